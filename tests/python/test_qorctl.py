"""qorctl against qorsim: every command's output, exit codes and failure
messages, the monitor's CSV, the plots and scans with silent addresses.

Addresses: 127.0.70.1-79 (the examples' and the demo's tests use .100 and
up). Only the relay test starts qorsim with its power board.
"""

import csv
import importlib.metadata
import importlib.util
import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
if importlib.util.find_spec("qorctl") is None:  # not installed: the checkout's copy
    sys.path.insert(0, str(REPO / "tools"))
from qorctl.addresses import AddressError, expand  # noqa: E402
from qorctl.plots import DEMO_COLUMNS, MONITOR_COLUMNS  # noqa: E402
from qorctl.sim import Qorsim, find_qorsim  # noqa: E402

BASE = "127.0.70.1"  # three actuators: .1 .2 .3; nothing answers at .4 and after
A1, A2, A3, DEAD = "127.0.70.1", "127.0.70.2", "127.0.70.3", "127.0.70.9"


def qorctl(*args, timeout=60):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(REPO / "tools"), env.get("PYTHONPATH")]))
    return subprocess.run(
        [sys.executable, "-m", "qorctl", *args], capture_output=True, text=True, timeout=timeout, env=env
    )


def qorctl_json(*args):
    r = qorctl(*args, "--json")
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


@pytest.fixture(scope="module")
def qorsim_path():
    return find_qorsim(repo=REPO)


@pytest.fixture(scope="module")
def sim(qorsim_path):
    with Qorsim(qorsim_path, count=3, base=BASE) as s:
        yield s


def actuator_state(sim, index):
    return sim.control({"cmd": "status", "actuator": index})["actuators"][0]


def test_info_reports_firmware_model_identity_and_network(sim):
    (info,) = qorctl_json("info", A2)
    assert info["address"] == A2
    assert info["firmware"] == "1.2.212.209"
    assert info["model"] == "QOR-V3-SIM" and info["sub_version"].startswith("qorsim-")
    assert info["name"] == "qorsim-1" and info["sn"] and info["uid"]
    assert info["static_ip"] == A2 and info["subnet_mask"] and info["dhcp"] is False

    r = qorctl("info", A1)
    assert r.returncode == 0
    for text in ("actuator 127.0.70.1", "firmware", "1.2.212.209", "QOR-V3-SIM", "MAC address", "DHCP"):
        assert text in r.stdout


@pytest.mark.parametrize("command", [["info"], ["status"], ["errors"], ["gains", "get"], ["enable"], ["disable"],
                                     ["set", "--position", "0"]])
def test_failure_names_address_and_result_code_and_serves_the_rest(sim, command):
    r = qorctl(*command, f"{A1},{DEAD}", "--timeout", "200", "--retry", "1")
    assert r.returncode == 1
    assert f"qorctl: {DEAD}: Init failed: TIMEOUT (-302)" in r.stderr
    assert A1 not in r.stderr  # the actuator that answers was served
    assert A1 in r.stdout


def test_status_shows_motion_temperatures_voltage_and_decoded_errors(sim):
    sim.control({"cmd": "set", "actuator": 2, "errors": [0x2, 0x5, 0x1]})
    try:
        a1, a3 = qorctl_json("status", A1, A3)
        assert set(a1) >= {"pos", "vel", "cur", "tor", "tor_e", "temp_mos", "temp_coil", "vbus", "errors"}
        assert 40 < a1["vbus"] < 60 and 0 < a1["temp_coil"] < 100
        assert a1["errors"] == []
        assert a3["error_words"][:3] == ["0x00000002", "0x00000005", "0x00000001"]
        assert [(e["name"], e["level"], e["code"]) for e in a3["errors"]] == [
            ("ERROR1_OVER_CURRENT", 3, "0x3101"),
            ("ERROR2_ENCODER_NOT_CAIL", 3, "0x3222"),
            ("WARNING3_MOS_HIGH_TMP", 1, "0x3300"),
        ]

        r = qorctl("status", f"{A1}-3")
        assert r.returncode == 0
        for text in ("pos [rad]", "vbus [V]", A1, A2, A3, "ERROR1_OVER_CURRENT", "warning"):
            assert text in r.stdout
        r = qorctl("errors", A3)
        assert r.returncode == 0 and "ERROR2_ENCODER_NOT_CAIL" in r.stdout and "0x3222" in r.stdout
    finally:
        sim.control({"cmd": "clear", "actuator": 2})


def test_errors_decodes_words_offline():
    (res,) = qorctl_json("errors", "--words", "0x8", "0", "0", "0", "0", "0", "0", "1")
    assert res["address"] is None
    assert [(e["word"], e["bit"], e["severity"], e["name"]) for e in res["errors"]] == [
        (0, 3, "error", "ERROR1_UNDER_VBUS"),
        (7, 0, "info", "INFO8_M7_FW_CHANGED"),
    ]
    assert qorctl("errors", "--words", "0x100000000").returncode == 2  # not a 32-bit word
    assert qorctl("errors").returncode == 2  # neither addresses nor words


def test_gains_set_changes_only_the_named_gains(sim):
    (before,) = qorctl_json("gains", "get", A2)
    (after,) = qorctl_json("gains", "set", A2, "--pos-kp", "7.5", "--pd-kd", "0.25", "--comm-timeout", "500")
    assert after["pos_kp"] == 7.5 and after["pd_kd"] == 0.25 and after["comm_timeout_ms"] == 500
    for k in ("vel_kp", "vel_ki", "pd_kp", "protect_vel_kp"):
        assert after[k] == pytest.approx(before[k])
    (again,) = qorctl_json("gains", "get", A2)
    assert again == after
    r = qorctl("gains", "get", A1, A2)
    assert r.returncode == 0 and "position loop Kp" in r.stdout and "7.50000" in r.stdout

    assert qorctl("gains", "set", A2).returncode == 2  # nothing to set
    assert qorctl("gains", "set", A2, "--pos-kp", "nan").returncode == 2
    qorctl("gains", "set", A2, "--pos-kp", str(before["pos_kp"]), "--pd-kd", str(before["pd_kd"]),
           "--comm-timeout", "0")


def wait_for(predicate, seconds=5.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def test_enable_set_disable_move_the_joint(sim):
    r = qorctl("enable", A1)
    assert r.returncode == 0 and "127.0.70.1: enabled in position mode" in r.stdout
    assert actuator_state(sim, 0)["mode"] == "position"
    try:
        r = qorctl("set", A1, "--position", "0.3")
        assert r.returncode == 0 and "acknowledged" in r.stdout
        assert wait_for(lambda: abs(actuator_state(sim, 0)["pos"] - 0.3) < 0.02)
        r = qorctl("set", A1, "--position", "-0.2", "--noack")
        assert r.returncode == 0 and "no acknowledgement" in r.stdout
        assert wait_for(lambda: abs(actuator_state(sim, 0)["pos"] + 0.2) < 0.02)
    finally:
        r = qorctl("disable", A1)
    assert r.returncode == 0 and "disabled" in r.stdout
    assert actuator_state(sim, 0)["enabled"] is False

    r = qorctl("enable", A1, "--mode", "velocity", "--json")
    assert json.loads(r.stdout) == [{"address": A1, "enabled": "velocity"}]
    assert actuator_state(sim, 0)["mode"] == "velocity"
    qorctl("disable", A1)


@pytest.mark.parametrize(
    "args",
    [
        ["--torque", "1", "--vel", "1"],  # --vel belongs to position and PD set-points
        ["--position", "1", "--torque", "1"],  # one set-point at a time
        ["--position", "inf"],
        [],
    ],
)
def test_set_rejects_bad_combinations(args):
    assert qorctl("set", A1, *args).returncode == 2


@pytest.mark.parametrize("args", [["status", "300.1.1.1"], ["status", "127.0.70.5-2"], ["status", "10.0.0.0/8"],
                                  ["status"], [], ["status", A1, "--timeout", "60001"]])
def test_usage_errors_exit_2(args):
    r = qorctl(*args)
    assert r.returncode == 2
    assert "usage" in r.stderr


@pytest.mark.parametrize(
    "specs, expected",
    [
        (["127.1.2.3"], ["127.1.2.3"]),
        (["127.1.2.254-255"], ["127.1.2.254", "127.1.2.255"]),
        (["127.1.2.3-127.1.2.4,127.1.2.3"], ["127.1.2.3", "127.1.2.4"]),  # repeats dropped, order kept
        (["127.1.2.0/30"], ["127.1.2.1", "127.1.2.2"]),
        (["127.1.2.9/32"], ["127.1.2.9"]),
        (["127.1.2.9", "127.1.2.8"], ["127.1.2.9", "127.1.2.8"]),
    ],
)
def test_address_lists(specs, expected):
    assert expand(specs) == expected


@pytest.mark.parametrize("spec", ["127.1.2", "127.1.2.3-256", "127.1.2.3-1", "127.0.0.0/16", "a.b.c.d", "127.1.2.3,"])
def test_address_list_errors(spec):
    with pytest.raises(AddressError):
        expand([spec])


def test_monitor_records_stream_and_switches_it_off(sim, tmp_path):
    out = tmp_path / "rec.csv"
    r = qorctl("monitor", A1, A3, "--rate", "200", "--duration", "1.5", "--csv", str(out))
    assert r.returncode == 0, r.stderr
    for text in ("rate [Hz]", "frames", "missed", A1, A3, "live", f"recorded to {out}"):
        assert text in r.stdout
    with open(out, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == MONITOR_COLUMNS
    by_addr = {}
    for row in rows[1:]:
        by_addr.setdefault(row[1], []).append(row)
    assert set(by_addr) == {A1, A3}
    for addr_rows in by_addr.values():
        cnts = [int(row[2]) for row in addr_rows]
        assert cnts == sorted(cnts) and cnts[-1] > 50  # ~300 frames at 200 Hz for 1.5 s
        assert all(40 < float(row[MONITOR_COLUMNS.index("vbus")]) < 60 for row in addr_rows)
    # The actuator stops streaming when qorctl is done.
    assert actuator_state(sim, 0)["subs"]["active"] is False

    png = tmp_path / "rec.png"
    r = qorctl("plot", str(out), "-o", str(png))
    assert r.returncode == 0 and "monitor recording" in r.stdout
    assert_png(png)


def test_monitor_reports_addresses_that_do_not_answer(sim):
    r = qorctl("monitor", A2, DEAD, "--duration", "0.5", "--timeout", "200", "--retry", "1")
    assert r.returncode == 1
    assert f"{DEAD}: Init failed: TIMEOUT (-302)" in r.stderr
    assert A2 in r.stdout


def assert_png(path):
    from PIL import Image

    with Image.open(path) as im:
        im.verify()
        assert im.format == "PNG" and im.size[0] > 400 and im.size[1] > 300


def test_plot_of_a_demo_run_and_of_a_bad_file(tmp_path):
    run = tmp_path / "run.csv"
    with open(run, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(DEMO_COLUMNS)
        for k in range(200):
            for j in range(2):
                w.writerow([k * 0.001, j, f"127.0.70.{j + 1}", 0.1 * j, 0.1 * j - 0.001, 0.001, 0.001])
    r = qorctl("plot", str(run))
    assert r.returncode == 0 and "demo recording" in r.stdout
    assert_png(tmp_path / "run.png")

    bad = tmp_path / "bad.csv"
    bad.write_text("a,b\n1,2\n")
    r = qorctl("plot", str(bad))
    assert r.returncode == 1 and "bad.csv" in r.stderr and "unknown recording" in r.stderr
    r = qorctl("plot", str(tmp_path / "missing.csv"))
    assert r.returncode == 1 and "missing.csv" in r.stderr


def test_reboot_waits_until_the_actuator_answers_again(sim):
    before = actuator_state(sim, 1)["counters"]["reboots"]
    r = qorctl("reboot", A2, "--wait", "20")
    assert r.returncode == 0, r.stderr
    assert "127.0.70.2: reboot requested, answering again after" in r.stdout
    assert actuator_state(sim, 1)["counters"]["reboots"] == before + 1


def test_scan_lists_the_actuators_that_answer(qorsim_path):
    # Four actuators at .20-.23, the second one silent (it is there but
    # answers nothing), and nothing at all at .18, .19 and .24-.26.
    with Qorsim(qorsim_path, count=4, base="127.0.70.20", extra=["--silent", "1"]):
        res = qorctl_json("scan", "127.0.70.18-26")
        assert res["scanned"] == 9 and res["answered"] == 3
        found = res["actuators"]
        assert [a["address"] for a in found] == ["127.0.70.20", "127.0.70.22", "127.0.70.23"]
        assert all(a["firmware"] == "1.2.212.209" and a["model"] == "QOR-V3-SIM" for a in found)

        res = qorctl_json("scan", "127.0.70.18-26", "--all")
        results = {a["address"]: a["result"] for a in res["actuators"]}
        assert len(results) == 9 and results["127.0.70.21"] == "TIMEOUT (-302)"

        r = qorctl("scan", "127.0.70.16/29,127.0.70.23-25")  # .17-.22 and .23-.25
        assert r.returncode == 0
        assert "3 of 9 addresses answered" in r.stdout
        assert "127.0.70.22" in r.stdout and "127.0.70.21" not in r.stdout

    r = qorctl("scan", "127.0.70.60-62")
    assert r.returncode == 1 and "no actuator answered" in r.stderr
    assert "0 of 3 addresses answered" in r.stdout


def test_relay_switches_the_power_board(qorsim_path):
    with Qorsim(qorsim_path, count=1, base="127.0.70.40", power_board=True) as s:
        r = qorctl("relay", "on", "127.0.70.40")
        assert r.returncode == 0 and "relay switched on" in r.stdout
        assert s.control({"cmd": "status"})["power_board"]["relay"] == "on"
        r = qorctl("relay", "off", "127.0.70.40")
        assert r.returncode == 0
        assert s.control({"cmd": "status"})["power_board"]["relay"] == "off"
    r = qorctl("relay", "on", "127.0.70.40", "--timeout", "20")
    assert r.returncode == 1 and "127.0.70.40: Init failed" in r.stderr
    assert qorctl("relay", "on", "127.0.70.40-41").returncode == 2


def test_console_script_is_installed():
    try:
        dist = importlib.metadata.distribution("nq_qor_v3")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("the package is not installed (running from a checkout)")
    (ep,) = [e for e in dist.entry_points if e.group == "console_scripts" and e.name == "qorctl"]
    assert ep.value == "qorctl.cli:main"
    script = Path(sys.executable).parent / "qorctl"
    r = subprocess.run([str(script), "--version"], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout.strip() == "qorctl 3.0.15"
