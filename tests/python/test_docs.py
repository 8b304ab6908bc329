"""Every command and code snippet of README.md and docs/*.md runs as written.

The fenced blocks of one document run in order, in one bash session started
in the repository's root (so a `cd`, an `export`, `source .venv/bin/activate`
or a simulator started in the background carries over to the blocks after
it), as a new user's shell would: no virtual environment active, HOME a
scratch folder, QORSIM unset. The fence's language says how a block runs:

- ``sh`` / ``bash``: as it is; ``console``: the lines that start with ``$ ``
  (the others are the output shown);
- ``python``: with the session's ``python``; a block that defines ``test_``
  functions is a test file and runs under pytest;
- ``cpp``: compiled against the installed SDK through pkg-config, as the
  README shows it, and run; it must be a whole program, or a GoogleTest file
  (``TEST``/``TEST_F``, linked with gtest_main);
- ``text``: an illustration (output, placeholders, addresses of a real
  network): never run. Every other block must say one of these.

One exception: the test command (``bash scripts/test.sh``) runs this very
test, so in its place the session checks that it is what CI runs (.ci/run).

The state a newcomer is in after the README's set-up: the virtual
environment .venv/ with the package installed (what ``bash scripts/demo.sh``
leaves), and the SDK installed into ~/qorv3 as the README's "Installing the
SDK" does (here from the build this suite runs against, into the session's
scratch HOME, before the first block). A runnable block may name a file
in a build folder (build/...) only after the document has built one
(``cmake --build``): after ``bash scripts/demo.sh`` there is none, so the
documents run ``qorsim`` (the environment's command) and use the installed
library.

Each document runs inside a network namespace of its own, whose only
interface is loopback: the documents' fixed simulator addresses collide with
nothing else running, and nothing a snippet sends can leave the machine.
Runnable blocks must name loopback addresses (127.x.y.z) only.
"""

import ipaddress
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
DOCS = [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]
RUN = {"sh": "sh", "bash": "sh", "console": "console", "python": "python", "cpp": "cpp"}
ILLUSTRATION = {"text"}
TEST_COMMAND = "bash scripts/test.sh"
FENCE = re.compile(r"^(\s*)(```+|~~~+)\s*([\w+-]*)")
QUAD = re.compile(r"(?<![\w.])(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})(?![\w.])")
# A file of a build folder (build/tools/qorsim/qorsim, build-asan/...).
BUILD_PATH = re.compile(r"(?<![\w./$-])build[\w-]*/[\w./-]+")
# Firmware versions have the shape of an address.
VERSION_CONTEXT = re.compile(r"(fw|firmware|version)[\"' :=]*$", re.IGNORECASE)


def blocks(path):
    """(line number, language, code) of every fenced block."""
    out, lines, i = [], path.read_text(encoding="utf-8").splitlines(), 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, fence, lang, start = m.group(1), m.group(2), m.group(3), i + 1
        i += 1
        body = []
        while i < len(lines) and not lines[i].strip().startswith(fence):
            # A block inside a list item is indented with it.
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        out.append((start, lang, "\n".join(body) + "\n"))
        i += 1
    return out


def problems(path):
    """What makes a document's blocks unfit to run: unmarked blocks and
    addresses off the loopback network."""
    found = []
    rel = path.relative_to(REPO)
    built = False
    for line, lang, code in blocks(path):
        if lang in ILLUSTRATION:
            continue
        if lang not in RUN:
            found.append(f"{rel}:{line}: block marked {lang or 'with no language'!r}: give it one of "
                         f"{sorted(RUN)} to run it, or 'text' for an illustration")
            continue
        built = built or "cmake --build" in code
        for m in BUILD_PATH.finditer(code if not built else ""):
            found.append(f"{rel}:{line}: {m.group(0)} is in a build folder, which the README's set-up does not "
                         "leave: run qorsim from the set-up's environment, use the installed SDK, or build it "
                         "in the document first")
        for m in QUAD.finditer(code):
            if VERSION_CONTEXT.search(code[: m.start()]):
                continue
            try:
                addr = ipaddress.IPv4Address(m.group(1))
            except ValueError:
                continue
            if not addr.is_loopback:
                found.append(f"{rel}:{line}: {addr} is not a loopback address (runnable blocks use "
                             "127.x.y.z; mark a block for a real network 'text')")
    return found


PRELUDE = r"""
set -eo pipefail
__doc_block() { printf '\n### %s\n' "$1" >&2; }
__doc_cpp() {  # $1: file name, stdin: the code
  local src="$__DOC_TMP/$1.cpp" exe="$__DOC_TMP/$1" extra=()
  cat > "$src"
  if grep -qE '^\s*TEST(_F)?\(' "$src"; then
    extra=(-lgtest_main -lgtest -pthread)
  elif ! grep -qE '\bint\s+main\s*\(' "$src"; then
    echo "a cpp block must be a whole program or a GoogleTest file" >&2; return 1
  fi
  local pc=(env PKG_CONFIG_PATH="$HOME/qorv3/lib/pkgconfig" pkg-config)
  c++ -std=c++17 -Wall -Wextra -Werror "$src" -o "$exe" $("${pc[@]}" --cflags --libs qorv3) "${extra[@]}" \
      -Wl,-rpath,"$("${pc[@]}" --variable=libdir qorv3)"
  "$exe"
}
__doc_python() {  # $1: file name, stdin: the code
  local src="$__DOC_TMP/$1.py"
  cat > "$src"
  if grep -qE '^def test_' "$src"; then
    python -m pytest -q -p no:cacheprovider "$src"
  else
    python "$src"
  fi
}
"""


def script(path):
    """The bash session that runs a document's blocks in order."""
    parts = [PRELUDE, f"cd {shlex.quote(str(REPO))}",
             '"$__DOC_CMAKE" --install "$__DOC_BUILD" --prefix "$HOME/qorv3" >/dev/null  # the installed SDK']
    rel = path.relative_to(REPO)
    for n, (line, lang, code) in enumerate(blocks(path)):
        kind = RUN.get(lang)
        if kind is None:
            continue
        parts.append(f"__doc_block {shlex.quote(f'{rel}:{line} ({lang})')}")
        name = f"block{n}_line{line}"
        if kind == "console":
            code = "\n".join(c[2:] for c in code.splitlines() if c.startswith("$ ")) + "\n"
            kind = "sh"
        if kind == "sh":
            code = "\n".join(
                "grep -qx 'exec bash scripts/test.sh' .ci/run  # the test command: what CI runs"
                if c.split("#")[0].strip() == TEST_COMMAND else c
                for c in code.splitlines())
            parts.append(code)
        else:
            parts.append(f"__doc_{kind} {name} <<'QORV3_DOC_BLOCK_END'\n{code}QORV3_DOC_BLOCK_END")
    parts.append("__doc_block 'end of document'")
    return "\n".join(parts) + "\n"


def in_own_network(cmd):
    """cmd inside a new network namespace with loopback up."""
    flags = "-n" if os.geteuid() == 0 else "-rn"
    return ["unshare", flags, "bash", "-c", 'ip link set lo up && exec "$@"', "netns", *cmd]


def namespace_available():
    try:
        return subprocess.run(in_own_network(["true"]), capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def build_dir():
    build = Path(os.environ.get("QORV3_BUILD_DIR", REPO / "build"))
    if not (build / "libqorv3.so").exists():
        pytest.fail(f"{build}/libqorv3.so is not built (cmake --build build): the documents use the SDK it installs")
    return build


@pytest.mark.parametrize("path", DOCS, ids=[str(p.relative_to(REPO)) for p in DOCS])
def test_document_runs_as_written(path, tmp_path):
    found = problems(path)
    assert not found, "\n".join(dict.fromkeys(found))
    if not any(lang in RUN for _, lang, _ in blocks(path)):
        return
    if Path(sys.prefix).resolve() != (REPO / ".venv").resolve():
        pytest.skip("the documents use the set-up's virtual environment .venv/, and this suite runs in another")
    if not namespace_available():
        pytest.fail("cannot make a network namespace (unshare -n, or -rn without root): the snippets "
                    "bind fixed loopback addresses and must run apart from everything else")
    home = tmp_path / "home"
    home.mkdir()
    session = tmp_path / "session.sh"
    session.write_text(script(path), encoding="utf-8")
    venv_bin = (REPO / ".venv" / "bin").resolve()
    env = {k: v for k, v in os.environ.items()
           if k not in ("QORSIM", "VIRTUAL_ENV", "PYTHONPATH", "PYTHONHOME", "PKG_CONFIG_PATH")}
    env["PATH"] = os.pathsep.join(p for p in env.get("PATH", "").split(os.pathsep)
                                  if p and Path(p).resolve() != venv_bin)
    cmake = Path(sys.executable).parent / "cmake"
    env.update(HOME=str(home), __DOC_TMP=str(tmp_path), __DOC_REPO=str(REPO), __DOC_BUILD=str(build_dir()),
               __DOC_CMAKE=str(cmake) if cmake.exists() else (shutil.which("cmake") or "cmake"))
    log = tmp_path / "session.log"
    with open(log, "w") as out:
        # Output to a file, not a pipe: the session's end is bash's exit, even
        # if a document left something running that still holds the output.
        proc = subprocess.Popen(in_own_network(["bash", str(session)]), stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, env=env, start_new_session=True)
        try:
            proc.wait(timeout=600)
        except subprocess.TimeoutExpired:
            pass
        finally:
            # Whatever a document left running goes with it.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
    text = log.read_text(encoding="utf-8", errors="replace")
    blocks_run = re.findall(r"^### (.*)$", text, re.MULTILINE)
    assert proc.returncode == 0 and blocks_run[-1:] == ["end of document"], (
        f"failed in {blocks_run[-1] if blocks_run else '?'} (exit code {proc.returncode}):\n{text[-6000:]}")
