"""The documentation's power-up walk-throughs run as written: every code block
of README's "Powering up a robot", docs/library.md's "The power board" and
docs/qorsim.md's "The power board alone", in order, from a directory where
build/ and include/ are this build's (text blocks are illustrations and are
skipped). A C++ block names its file in its first comment line.

Addresses 127.0.35.0/24 (the blocks' own).
"""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BLOCK = re.compile(r"^```(\w*)\n(.*?)^```$", re.S | re.M)

SECTIONS = [
    ("README.md", "## Powering up a robot"),
    ("docs/library.md", "## The power board"),
    ("docs/qorsim.md", "### The power board alone"),
]


def build_dir():
    qorsim = os.environ.get("QORSIM")
    if qorsim:
        return Path(qorsim).resolve().parents[2]
    return REPO / "build"


def section(path, heading):
    text = (REPO / path).read_text(encoding="utf-8")
    start = text.index(heading + "\n")
    level = heading.split(" ")[0]
    nxt = re.compile(r"^#{1,%d} " % len(level), re.M).search(text, start + len(heading))
    return text[start:nxt.start() if nxt else len(text)]


def stop_simulators(blocks):
    """Quits every qorsim the blocks started, whatever happened to them."""
    for base in set(re.findall(r"qorsim .*--count 0 --base (\S+)", "\n".join(b for _, b in blocks))):
        subprocess.run([str(build_dir() / "tools/qorsim/qorsim"), "--base", base, "--send-control",
                        '{"cmd":"quit"}'], capture_output=True, timeout=30)


@pytest.mark.parametrize("path,heading", SECTIONS, ids=[p for p, _ in SECTIONS])
def test_walk_through_runs_as_written(path, heading, tmp_path):
    blocks = [(lang, body) for lang, body in BLOCK.findall(section(path, heading)) if lang != "text"]
    assert blocks, "no code blocks under " + heading
    (tmp_path / "build").symlink_to(build_dir(), target_is_directory=True)
    (tmp_path / "include").symlink_to(REPO / "include", target_is_directory=True)
    outputs = []
    try:
        for i, (lang, body) in enumerate(blocks):
            if lang == "sh":
                cmd = ["bash", "-e", "-c", body]
            elif lang == "python":
                cmd = [sys.executable, "-c", body]
            elif lang == "cpp":
                name = re.match(r"// (\S+\.cpp)", body)
                assert name, "a C++ block starts with // FILE.cpp"
                (tmp_path / name.group(1)).write_text(body)
                continue
            else:
                pytest.fail("block %d: unknown language %r" % (i, lang))
            # Output goes to a file: a simulator a block leaves in the
            # background inherits it, and must not hold a pipe open that this
            # test would wait on.
            log = tmp_path / ("block%d.log" % i)
            with log.open("wb") as f:
                r = subprocess.run(cmd, cwd=tmp_path, stdout=f, stderr=subprocess.STDOUT, timeout=120)
            outputs.append(log.read_text(errors="replace"))
            assert r.returncode == 0, "block %d of %s failed:\n%s\n--- output:\n%s" % (i, path, body, outputs[-1])
        # The walk-through reached the board.
        assert '"relay":' in "".join(outputs), outputs
    finally:
        stop_simulators(blocks)
