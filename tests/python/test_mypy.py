"""mypy --strict passes on every Python example, on every Python snippet of
README.md and docs/*.md, and on the asyncio package: the stubs accept what
the documentation shows (float64 arrays, the stream's frames, the power
board) and the typed code is typed all the way.

Where the package is installed from the wheel, mypy finds the stubs as users'
mypy does (the stub-only package nq_qor_v3-stubs in site-packages); in a
build tree, the checkout's stubs.
"""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
DOCS = [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]
FENCE = re.compile(r"^(\s*)```python\s*$")


def snippets():
    """(name, code) of every fenced python block of the documents."""
    out = []
    for path in DOCS:
        lines = path.read_text(encoding="utf-8").splitlines()
        i = 0
        while i < len(lines):
            m = FENCE.match(lines[i])
            if m:
                start, indent, body = i + 1, m.group(1), []
                i += 1
                while not lines[i].strip().startswith("```"):
                    body.append(lines[i][len(indent):])
                    i += 1
                out.append((f"{path.stem}_line{start}", "\n".join(body) + "\n"))
            i += 1
    return out


def test_examples_snippets_and_the_asyncio_package_pass_mypy_strict(tmp_path):
    pytest.importorskip("mypy")
    pytest.importorskip("numpy")
    files = sorted(str(p) for p in (REPO / "examples").glob("*.py"))
    for name, code in snippets():
        path = tmp_path / "snippets" / f"{name}.py"
        path.parent.mkdir(exist_ok=True)
        path.write_text(code, encoding="utf-8")
        files.append(str(path))
    env = dict(os.environ)
    spec = importlib.util.find_spec("nq_qor_v3")
    installed = spec is not None and spec.origin is not None and \
        (Path(spec.origin).parent / "nq_qor_v3-stubs" / "__init__.pyi").exists()
    if not installed:
        stubs = tmp_path / "stubs"
        stubs.mkdir()
        shutil.copy(REPO / "python" / "nq_qor_v3.pyi", stubs / "nq_qor_v3.pyi")
        shutil.copytree(REPO / "python" / "nq_qor_v3_asyncio", stubs / "nq_qor_v3_asyncio")
        env["MYPYPATH"] = str(stubs)
    # qorctl (the command-line tool, which examples/demo.py borrows from) is
    # no typed library: what the examples take from it counts as Any.
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\nstrict = True\n[mypy-qorctl.*]\nfollow_imports = skip\n"
                      "ignore_missing_imports = True\n", encoding="utf-8")
    for target in (["-p", "nq_qor_v3_asyncio"], ["--scripts-are-modules", *files]):
        r = subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(config), "--cache-dir",
                            str(tmp_path / "cache"), *target], capture_output=True, text=True, cwd=tmp_path,
                           env=env, timeout=600)
        assert r.returncode == 0, r.stdout + r.stderr
