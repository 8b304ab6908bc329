"""The wheel as a user gets it: built and tagged the way scripts/wheel.sh does
(scikit-build-core in the kept build folder, then auditwheel repair),
installed into a fresh virtual environment that has nothing else and no
package index, and used there: the module (import, a connection to qorsim),
`qorctl --help` and `qorsim --help`.

Marked slow (a wheel build, a virtual environment); the test command runs it.
Addresses: 127.0.110.0/24.
"""

import email
import os
import re
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

import pytest

pytestmark = pytest.mark.slow

REPO = Path(__file__).resolve().parents[2]
VENV = Path(sys.prefix)


def project_version():
    text = (REPO / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(qorv3\s+VERSION\s+([0-9.]+)", text).group(1)


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("wheelhouse")
    env = dict(os.environ, QORV3_VENV=str(VENV))
    r = subprocess.run(["bash", "-c", 'source scripts/common.sh && build_wheel "$1"', "build_wheel", str(out)],
                       cwd=REPO, env=env, capture_output=True, text=True, timeout=900)
    assert r.returncode == 0, r.stdout + r.stderr
    (whl,) = out.glob("*.whl")
    return whl


@pytest.fixture(scope="module")
def fresh(wheel, tmp_path_factory):
    """A virtual environment with the wheel and nothing else (no index: a
    declared dependency would fail the install)."""
    venv = tmp_path_factory.mktemp("venv")
    subprocess.run([sys.executable, "-m", "venv", "--clear", str(venv)], check=True, timeout=300)
    r = subprocess.run([str(venv / "bin" / "python"), "-m", "pip", "install", "-q", "--no-index",
                        "--disable-pip-version-check", str(wheel)], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    return venv


def run_in(venv, *cmd, timeout=60):
    """Runs a command of the fresh environment as its user would: its bin/
    first on PATH, nothing of this checkout or of the test's environment."""
    env = {k: v for k, v in os.environ.items() if k not in ("QORSIM", "PYTHONPATH", "VIRTUAL_ENV")}
    paths = [p for p in env.get("PATH", "").split(os.pathsep) if p and Path(p).resolve() != (VENV / "bin").resolve()]
    env["PATH"] = os.pathsep.join([str(venv / "bin"), *paths])
    return subprocess.run(list(cmd), capture_output=True, text=True, timeout=timeout, env=env, cwd=venv)


def test_wheel_is_manylinux_tagged_with_libraries_in_a_folder_and_no_dependencies(wheel):
    version = project_version()
    assert re.fullmatch(rf"nq_qor_v3-{re.escape(version)}-cp\d+-cp\d+-manylinux_\d+_\d+_x86_64\.whl", wheel.name), \
        wheel.name
    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
        meta = email.message_from_bytes(z.read(f"nq_qor_v3-{version}.dist-info/METADATA"))
        entry_points = z.read(f"nq_qor_v3-{version}.dist-info/entry_points.txt").decode()
    # Top level: the module, its stubs (once), the library folder, the
    # asyncio package, qorctl, metadata.
    top = {n.split("/")[0] for n in names}
    ext = sysconfig.get_config_var("EXT_SUFFIX")
    assert top == {f"nq_qor_v3{ext}", "nq_qor_v3-stubs", "nq_qor_v3.libs", "nq_qor_v3_asyncio", "qorctl",
                   f"nq_qor_v3-{version}.dist-info"}, top
    assert "nq_qor_v3_asyncio/py.typed" in names
    libs = {n for n in names if re.search(r"\.so(\.\d+)*$", n) and not n.endswith(ext)}
    assert libs and all(n.startswith("nq_qor_v3.libs/") for n in libs), libs
    assert "qorctl/bin/qorsim" in names and "nq_qor_v3-stubs/__init__.pyi" in names
    assert "qorctl/share/wireshark/qorv3.lua" in names
    assert {"qorctl/ui/static/index.html", "qorctl/ui/static/app.js"} <= set(names)  # the page of qorctl ui
    assert any(n.endswith("dist-info/licenses/LICENSE") for n in names)

    assert meta["Version"] == version
    assert meta["License-Expression"] == "MIT"
    requires = meta.get_all("Requires-Dist") or []
    assert all("extra ==" in r for r in requires), requires
    cli = {re.split(r"[<>=;]", r)[0].strip() for r in requires if 'extra == "cli"' in r}
    assert cli == {"rich", "matplotlib", "numpy", "plotext", "mcap"}
    ui = {re.split(r"[<>=;\[]", r)[0].strip() for r in requires if 'extra == "ui"' in r}
    assert ui == {"nq_qor_v3", "aiohttp", "uplot-python"}
    # Developer tools are no extra a user can install (requirements-dev.txt has them).
    assert not {re.split(r"[<>=;\s]", r)[0] for r in requires} & {"pytest", "pybind11-stubgen", "auditwheel"}
    assert "qorctl = " in entry_points and "qorsim = " in entry_points


def test_fresh_environment_runs_qorsim(fresh):
    r = run_in(fresh, "qorsim", "--help")
    assert r.returncode == 0 and "--send-control" in r.stdout, r.stdout + r.stderr
    r = run_in(fresh, "qorsim", "--version")
    assert (r.returncode, r.stdout.strip()) == (0, f"qorsim {project_version()}"), r.stderr


def test_fresh_environment_runs_qorctl_without_its_extra(fresh):
    r = run_in(fresh, "qorctl", "--help")
    assert r.returncode == 0 and "usage: qorctl" in r.stdout, r.stdout + r.stderr
    r = run_in(fresh, "qorctl", "--version")
    assert (r.returncode, r.stdout.strip()) == (0, f"qorctl {project_version()}"), r.stderr
    r = run_in(fresh, "qorctl", "ui", "--sim", "1")
    assert r.returncode == 1 and "pip install 'nq_qor_v3[ui]'" in r.stderr, r.stderr


def test_fresh_environment_runs_the_module_against_the_bundled_qorsim(fresh):
    """The module, its libraries from the wheel's folder, and a connection to
    the qorsim that find_qorsim() finds the way a user's program would."""
    version = project_version()
    python = str(fresh / "bin" / "python")
    script = r"""
import pathlib, sys
import nq_qor_v3 as q
from qorctl.sim import Qorsim, find_qorsim
print(q.__version__)
path = find_qorsim()
print(path)
with Qorsim(path, count=1, base="127.0.110.1") as sim:
    joint = q.QOR()
    assert joint.Init("127.0.110.1") == q.ret_e.SUCCESS
    s = q.pvctte_t()
    assert joint.GetPVCTTe(s, 50, 2) == q.ret_e.SUCCESS
    assert sim.control({"cmd": "status"})["actuators"][0]["counters"]["reg_rx"] >= 1
with open("/proc/self/maps") as maps:
    libs = {pathlib.Path(l.split()[-1]) for l in maps if "libqorv3" in l or "libcjson" in l}
for lib in sorted(libs):
    print(lib)
"""
    r = run_in(fresh, python, "-c", script)
    assert r.returncode == 0, r.stdout + r.stderr
    lines = r.stdout.split()
    assert lines[0] == version
    site = Path(run_in(fresh, python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))").stdout.strip())
    assert Path(lines[1]) == site / "qorctl" / "bin" / "qorsim"
    loaded = {Path(p).name: Path(p).parent for p in lines[2:]}
    assert set(loaded) == {"libqorv3.so.3", "libcjson.so.1"}, loaded
    assert set(loaded.values()) == {site / "nq_qor_v3.libs"}


def test_fresh_environment_finds_the_wireshark_dissector(fresh):
    python = str(fresh / "bin" / "python")
    r = run_in(fresh, python, "-m", "qorctl.wireshark")
    assert r.returncode == 0, r.stderr
    site = Path(run_in(fresh, python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))").stdout.strip())
    path = Path(r.stdout.strip())
    assert path == site / "qorctl" / "share" / "wireshark" / "qorv3.lua"
    assert path.read_bytes() == (REPO / "tools" / "wireshark" / "qorv3.lua").read_bytes()
