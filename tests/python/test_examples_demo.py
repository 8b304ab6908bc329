"""The demo's main path in its short mode, at robot scale, and the two basic examples (C++
and Python), each run against qorsim so that none of them falls behind the
API. Addresses: 127.0.70.100-199.
"""

import csv
import json
import importlib.util
import os
import re
import socket
import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
if importlib.util.find_spec("qorctl") is None:  # not installed: the checkout's copy
    sys.path.insert(0, str(REPO / "tools"))
from qorctl.plots import DEMO_RUN_COLUMNS  # noqa: E402
from qorctl.sim import Qorsim, find_qorsim  # noqa: E402


@pytest.fixture(scope="module")
def qorsim_path():
    return find_qorsim(repo=REPO)


def built_example(qorsim_path, name):
    """A C or C++ example from the build that made qorsim (build/tools/qorsim/qorsim -> build/examples/NAME)."""
    exe = Path(qorsim_path).resolve().parents[2] / "examples" / name
    if not exe.exists():
        candidates = sorted(REPO.glob(f"build*/examples/{name}"), key=lambda p: p.stat().st_mtime)
        if not candidates:
            pytest.fail(f"examples/{name} is not built (cmake --build build)")
        exe = candidates[-1]
    return str(exe)


def run(cmd, timeout=120):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(REPO / "tools"), env.get("PYTHONPATH")]))
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, env=env, cwd=REPO)


def test_demo_short_run_prints_summary_writes_csv_and_plot_and_stops_qorsim(qorsim_path, tmp_path):
    base = "127.0.70.101"
    summary = tmp_path / "summary.json"
    # With the real-time options: where the system refuses them, the loop runs without and says so.
    r = run([sys.executable, "examples/demo.py", "--short", "--count", "3", "--base", base,
             "--out", str(tmp_path), "--qorsim", qorsim_path, "--fifo", "10", "--cpu", "0",
             "--summary-json", str(summary)])
    assert r.returncode == 0, r.stdout + r.stderr
    out = r.stdout
    figures = json.loads(summary.read_text())
    assert figures["periods"] > 100 and figures["rate"] == 1000
    assert set(figures["refused"]) <= {"fifo_priority", "cpu"}
    assert ("the system refused" in out) == bool(figures["refused"])
    # Connection: firmware, model and identity of each actuator.
    for addr in ("127.0.70.101", "127.0.70.102", "127.0.70.103"):
        assert out.count(addr) >= 2  # the actuators table and the summary
    for text in ("1.2.212.209", "QOR-V3-SIM", "qorsim-2", "QSIM00000003"):
        assert text in out
    # Summary: tracking per joint, loop timing, frames.
    for text in ("RMS error [mrad]", "max |error| [mrad]", "frames sent", "recorded", "lost", "kernel drops",
                 "period mean", "period p99", "achieved", "late periods (> 1.50 ms)", "loop thread CPU"):
        assert text in out
    assert "qorsim stopped" in out

    # The loop ran its whole 1.5 s. How many periods it managed in that time
    # is the machine's affair (on a loaded machine a stall skips periods, and
    # one near the start leaves few rows): the checks below hold for any.
    achieved = re.search(r"achieved\W+(\d+) Hz over (\S+) s", out)
    assert achieved and float(achieved[2]) >= 1.5, out

    csv_path, png_path = tmp_path / "demo_run.csv", tmp_path / "demo_run.png"
    with open(csv_path, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == DEMO_RUN_COLUMNS
    data = rows[1:]
    assert {row[1] for row in data} == {"0", "1", "2"}
    joints = [[row for row in data if row[1] == str(j)] for j in range(3)]
    # One row per period run, for every joint, at the period's start.
    assert len({len(rows_j) for rows_j in joints}) == 1
    assert abs(len(joints[0]) / float(achieved[2]) - int(achieved[1])) <= 1
    times = [float(row[0]) for row in joints[0]]
    assert times == sorted(times) and 0 <= times[0] and times[-1] <= 1.5
    # Each joint's command is its raised-cosine excursion from where it
    # started (amplitude 0.4, 0.6, 0.8 rad), and the error is command less
    # measurement.
    for j, rows_j in enumerate(joints):
        start = float(rows_j[0][3])
        assert all(-1e-6 <= float(row[3]) - start <= 0.4 + 0.2 * j + 1e-6 for row in rows_j)
    assert all(abs(float(row[5]) - (float(row[3]) - float(row[4]))) < 1e-5 for row in data)
    assert {row[7] for row in data} == {"0.001000"}  # the target period

    from PIL import Image

    with Image.open(png_path) as im:
        im.verify()
        assert im.format == "PNG" and im.size[0] > 600

    # The simulator is gone: its addresses can be bound again.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((base, 2334))


def test_demo_at_robot_scale_keeps_its_summary_on_one_screen(qorsim_path, tmp_path):
    base = "127.0.70.160"  # .160-.191
    r = run([sys.executable, "examples/demo.py", "--count", "32", "--duration", "0.5", "--base", base,
             "--out", str(tmp_path), "--qorsim", qorsim_path])
    assert r.returncode == 0, r.stdout + r.stderr
    lines = r.stdout.splitlines()
    # The actuators as kinds, not 32 rows: one row for the simulator's one kind.
    assert "127.0.70.160-191" in r.stdout and "qorsim-0 … qorsim-31" in r.stdout
    # The summary: the worst joints first, the rest summed up, the loop; one screen.
    start = next(i for i, line in enumerate(lines) if line.startswith("tracking and stream"))
    end = next(i for i, line in enumerate(lines) if line.startswith("wrote "))
    assert end - start <= 40, "\n".join(lines[start:end])
    joint_rows = [line.split("│") for line in lines[start:end] if "│ 127.0.70." in line]
    assert len(joint_rows) == 8
    rms = [float(cells[3]) for cells in joint_rows]
    assert rms == sorted(rms, reverse=True)
    assert any("24 others" in line for line in lines[start:end])
    assert any("all 32" in line for line in lines[start:end])
    assert len(lines) < 60

    with open(tmp_path / "demo_run.csv", newline="") as f:
        joints = {row["joint"] for row in csv.DictReader(f)}
    assert joints == {str(j) for j in range(32)}
    from PIL import Image

    with Image.open(tmp_path / "demo_run.png") as im:
        im.verify()
        assert im.format == "PNG" and im.size[0] > 1000 and im.size[1] > 1000


def test_demo_reports_a_missing_simulator(tmp_path):
    r = run([sys.executable, "examples/demo.py", "--short", "--base", "127.0.70.120", "--out", str(tmp_path),
             "--qorsim", str(tmp_path / "no-such-qorsim")])
    assert r.returncode == 1
    assert "qorsim not found" in r.stdout


@pytest.mark.parametrize("lang", ["cpp", "py"])
def test_basic_example_reads_decodes_and_moves(qorsim_path, lang):
    cmd = [built_example(qorsim_path, "basic")] if lang == "cpp" else [sys.executable, str(REPO / "examples" / "basic.py")]
    addr = "127.0.70.150"
    with Qorsim(qorsim_path, count=1, base=addr) as sim:
        sim.control({"cmd": "set", "errors": [0x2, 0, 0x1]})
        r = run(cmd + [addr])
        assert r.returncode == 0, r.stdout + r.stderr
        for text in (f"{addr}: model QOR-V3-SIM", "vbus 48", "2 error bit(s) set",
                     "level 3  word 0 bit  1  0x3101  ERROR1_OVER_CURRENT",
                     "level 1  word 2 bit  0  0x3300  WARNING3_MOS_HIGH_TMP",
                     "(target 0.2000), disabled"):
            assert text in r.stdout
        state = sim.control({"cmd": "status"})["actuators"][0]
        assert state["enabled"] is False
        assert abs(state["pos"] - 0.2) < 0.02  # it went where the example sent it

    r = run(cmd + [addr])  # nobody there now
    assert r.returncode == 1
    assert f"{addr}: Init failed" in r.stderr and "-302" in r.stderr
