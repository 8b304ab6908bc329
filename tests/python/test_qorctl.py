"""qorctl against qorsim: every command's output, exit codes and failure
messages, wrong usage, the monitor's CSV, the plots, scans with silent
addresses, the encoder zero, refusals and held faults, and the optional
libraries.

Addresses: 127.0.70.1-79 (the examples' and the demo's tests use .100 and
up), and 127.15.106.101-104 for the tables' widths; the scripted peer of
conftest.py uses 127.0.50.x. Only the relay test starts qorsim with its power
board.
"""

import csv
import importlib.metadata
import importlib.util
import json
import os
import re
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

from conftest import ScriptedPeer  # noqa: E402

BASE = "127.0.70.1"  # three actuators: .1 .2 .3; nothing answers at .4 and after
A1, A2, A3, DEAD = "127.0.70.1", "127.0.70.2", "127.0.70.3", "127.0.70.9"


def qorctl_env(*first_on_path):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [*map(str, first_on_path), str(REPO / "tools"),
                                                      env.get("PYTHONPATH")]))
    return env


def qorctl(*args, timeout=60, env=None):
    return subprocess.run(
        [sys.executable, "-m", "qorctl", *args], capture_output=True, text=True, timeout=timeout,
        env=env or qorctl_env(), stdin=subprocess.DEVNULL,
    )


def qorctl_on_terminal(*args, answer=None, timeout=60):
    """Runs qorctl with standard input and standard error on a pseudo-terminal
    (stdout stays a pipe); types ``answer`` when given. Returns (exit code,
    stdout, what the terminal showed)."""
    import pty
    import select

    main_fd, term_fd = pty.openpty()
    proc = subprocess.Popen([sys.executable, "-m", "qorctl", *args], stdin=term_fd, stderr=term_fd,
                            stdout=subprocess.PIPE, text=True, env=qorctl_env())
    os.close(term_fd)
    if answer is not None:
        os.write(main_fd, answer.encode() + b"\n")
    shown = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([main_fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(main_fd, 4096)
            except OSError:  # the terminal's other side closed: qorctl is done
                break
            if not chunk:
                break
            shown += chunk
        elif proc.poll() is not None:
            break
    os.close(main_fd)
    out = proc.communicate(timeout=timeout)[0]
    return proc.returncode, out, shown.decode(errors="replace")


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


@pytest.mark.parametrize("command", [["info"], ["status"], ["errors"], ["gains", "get"], ["gains", "set", "--pd-kd", "1"],
                                     ["enable"], ["disable"], ["set", "--position", "0"]])
def test_failure_names_address_and_result_code_and_serves_the_rest(sim, command):
    r = qorctl(*command, f"{DEAD},{A1}", "--timeout", "200", "--retry", "1")
    assert r.returncode == 1
    # disable sends no handshake: the address fails the disable itself. Nothing
    # listens at DEAD, and the system says so at once (port unreachable).
    op = "DisableControl" if command == ["disable"] else "Init"
    assert f"qorctl: {DEAD}: {op} failed: TIMEOUT (-302): nothing listening (the system reported port 2334 " \
           "unreachable)\n" in r.stderr
    assert A1 not in r.stderr  # the actuator that answers was served
    assert A1 in r.stdout
    qorctl("disable", A1)


def test_disable_reaches_every_live_joint_at_once(sim):
    # A silent actuator (there, but answering nothing) among live ones: the
    # handshake alone would cost it 4 s; the disable goes out to every
    # address at once and needs none.
    assert qorctl("enable", A1, A3).returncode == 0
    sim.control({"cmd": "set", "actuator": 1, "silent": True})
    handshakes = [actuator_state(sim, i)["counters"]["json_rx"] for i in (0, 2)]
    try:
        r = qorctl("disable", f"{A1}-3", "--timeout", "100", "--retry", "1")
    finally:
        sim.control({"cmd": "set", "actuator": 1, "silent": False})
    assert r.returncode == 1
    # Something is there but stays silent: no answer, and no "nothing listening".
    assert r.stderr == f"qorctl: {A2}: DisableControl failed: TIMEOUT (-302)\n"
    assert r.stdout == f"{A1}: disabled\n{A3}: disabled\n"
    assert not actuator_state(sim, 0)["enabled"] and not actuator_state(sim, 2)["enabled"]
    assert [actuator_state(sim, i)["counters"]["json_rx"] for i in (0, 2)] == handshakes  # no handshake


def test_status_shows_motion_temperatures_voltage_and_decoded_errors(sim):
    sim.control({"cmd": "set", "actuator": 2, "errors": [0x2, 0x5, 0x1]})
    try:
        a1, a3 = qorctl_json("status", A1, A3)
        assert set(a1) >= {"pos", "vel", "cur", "tor", "tor_e", "temp_mos", "temp_coil", "vbus", "errors"}
        assert 40 < a1["vbus"] < 60 and 0 < a1["temp_coil"] < 100
        assert a1["errors"] == [] and a1["error_words"] == [0] * 8
        assert a3["error_words"][:3] == [2, 5, 1]  # integers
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
    assert res["address"] is None and res["error_words"] == [8, 0, 0, 0, 0, 0, 0, 1]
    assert [(e["word"], e["bit"], e["severity"], e["name"]) for e in res["errors"]] == [
        (0, 3, "error", "ERROR1_UNDER_VBUS"),
        (7, 0, "info", "INFO8_M7_FW_CHANGED"),
    ]
    r = qorctl("errors", "--words", "0x8", "0x10")
    assert r.returncode == 0
    assert r.stdout.splitlines()[0] == "words 0x00000008 0x00000010" + " 0x00000000" * 6
    assert r.stdout.count("words") == 1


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
    assert json.loads(r.stdout) == [{"address": A1, "enabled": "velocity", "warnings": []}]
    assert actuator_state(sim, 0)["mode"] == "velocity"
    qorctl("disable", A1)


@pytest.mark.parametrize(
    "args, named",
    [
        # Values of the common options, before or after the command.
        (["status", A1, "--timeout", "60001"], "--timeout"),
        (["--timeout", "nan", "status", A1], "--timeout"),
        (["status", A1, "--retry", "-1"], "--retry"),
        (["status", A1, "--retry", "1.5"], "--retry"),
        (["--json", "monitor", A1], "--json"),  # the live view has no JSON form
        (["monitor", A1, "--json"], "--json: monitor has no JSON output"),
        # A misspelt or misplaced option is named, with what was meant, by
        # the parser it belongs to (not its value taken for the command).
        (["--timout", "20", "status", A1], "unrecognized option --timout (did you mean --timeout?)"),
        (["status", "--timout", "20", A1], "qorctl status: error: unrecognized option --timout"),
        (["zero", A1, "--yess"], "(did you mean --yes?) (see qorctl zero --help)"),
        (["--yes", "zero", A1], "--yes is an option of zero: put it after the command"),
        (["gains", "set", A1, "--pos-kpp", "2"], "qorctl gains set: error: unrecognized option --pos-kpp"),
        # Addresses.
        (["status", "300.1.1.1"], "ADDRESS"),
        (["status", "127.0.70.5-2"], "ADDRESS"),
        (["status", "10.0.0.0/8"], "ADDRESS"),
        # Host bits set: the network meant is named, none is scanned.
        (["scan", "127.0.130.0/20"], "the /20 network holding 127.0.130.0 is 127.0.128.0/20"),
        (["status"], "ADDRESS"),
        (["relay", "on", "--board", "127.0.70.40-41"], "--board"),
        (["relay", "on", "--board", "127.000.0.1"], "--board"),
        ([], "COMMAND"),
        # Each command's own values.
        (["reboot", A1, "--wait", "0"], "--wait"),
        (["gains", "set", A1, "--comm-timeout", "-5"], "--comm-timeout"),
        (["gains", "set", A1, "--pos-kp", "nan"], "--pos-kp"),
        (["gains", "set", A1], "--pos-kp"),  # nothing to set
        (["monitor", A1, "--keepalive", "-3"], "--keepalive"),
        (["monitor", A1, "--rate", "0"], "--rate"),
        (["monitor", A1, "--rate", "2001"], "--rate"),
        (["monitor", A1, "--duration", "inf"], "--duration"),
        (["monitor", A1, "--csv", "/no/such/dir/rec.csv"], "--csv"),
        (["errors", "--words", *["1"] * 9], "--words"),
        (["errors", "--words", "0x100000000"], "--words"),
        (["errors", A1, "--words", "1"], "--words"),
        (["errors"], "ADDRESS"),
        (["plot", "x.csv", "-o", "x.xyz"], "--output"),
        (["scan", A1, "--workers", "0"], "--workers"),
        (["enable", A1, "--mode", "fast"], "--mode"),
        (["set", A1, "--position", "nan"], "--position"),
        (["set", A1, "--velocity", "-inf"], "--velocity"),
        (["set", A1, "--position", "1", "--tor-ff", "1e999"], "--tor-ff"),
        (["set", A1, "--torque", "1", "--vel", "1"], "--vel"),  # --vel belongs to position and PD
        (["set", A1, "--position", "1", "--torque", "1"], "--torque"),  # one set-point at a time
        (["set", A1], "--position"),
        (["zero", A1], "--yes"),  # standard input is not a terminal
    ],
)
def test_wrong_usage_is_one_line_naming_the_option_and_exit_2(args, named):
    r = qorctl(*args)
    assert r.returncode == 2, r.stderr
    assert r.stdout == ""
    lines = r.stderr.splitlines()
    assert len(lines) == 1 and "error:" in lines[0] and named in lines[0], r.stderr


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


@pytest.mark.parametrize("spec", ["127.1.2", "127.1.2.3-256", "127.1.2.3-1", "127.0.0.0/16", "a.b.c.d", "127.1.2.3,",
                                  "127.1.2.1/30", "127.1.2.0/255.255.0.0"])
def test_address_list_errors(spec):
    with pytest.raises(AddressError):
        expand([spec])


def test_monitor_records_stream_and_switches_it_off(sim, tmp_path):
    out = tmp_path / "rec.csv"
    r = qorctl("monitor", A1, A3, "--rate", "200", "--duration", "1.5", "--csv", str(out))
    assert r.returncode == 0, r.stderr
    for text in ("rate [Hz]", "frames", "lost", "kernel drops", A1, A3, "live", f"recorded to {out}"):
        assert text in r.stdout
    with open(out, newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == MONITOR_COLUMNS
    by_addr = {}
    for row in rows[1:]:
        by_addr.setdefault(row[1], []).append(row)
    assert set(by_addr) == {A1, A3}
    for index, addr in ((0, A1), (2, A3)):
        addr_rows = by_addr[addr]
        cnts = [int(row[2]) for row in addr_rows]
        assert cnts[0] == 0 and cnts == sorted(cnts) and cnts[-1] > 50  # ~300 frames at 200 Hz for 1.5 s
        assert all(40 < float(row[MONITOR_COLUMNS.index("vbus")]) < 60 for row in addr_rows)
        # Every frame sent is a row, or counted as dropped by the kernel.
        summary = re.search(addr.replace(".", r"\.") + r": (\d+) frames recorded, lost (\d+), kernel drops (\d+)",
                            r.stdout)
        recorded, lost, drops = map(int, summary.groups())
        assert recorded == len(addr_rows) and lost == 0
        assert recorded + drops == actuator_state(sim, index)["subs"]["frames"]
        if drops == 0:
            assert cnts == list(range(len(cnts)))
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


def test_plot_of_a_demo_run(tmp_path):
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
    r = qorctl("plot", str(run), "-o", str(tmp_path / "run.svg"), "--json")
    assert json.loads(r.stdout) == {"recording": str(run), "output": str(tmp_path / "run.svg"), "kind": "demo"}
    assert (tmp_path / "run.svg").read_text().lstrip().startswith("<?xml")


@pytest.mark.parametrize(
    "content, message",
    [
        (b"a,b\n1,2\n", "unknown recording"),
        (b"", "empty file, no header"),
        (b"t,address,pos,vel\n", "holds no rows"),
        (b"t,address,pos,vel\n0.1,127.0.70.1,x,0\n", "column pos, line 2: not a number: 'x'"),
        (b"t,address,pos,vel\n0.1,127.0.70.1,0\n", "column vel, line 2: missing"),
        (b"t,address,pos,vel\n\xff\xfe,1,2,3\n", "not a CSV recording"),
        (None, "No such file or directory"),
    ],
)
def test_plot_names_what_is_wrong_with_a_recording(tmp_path, content, message):
    rec = tmp_path / "rec.csv"
    if content is not None:
        rec.write_bytes(content)
    r = qorctl("plot", str(rec))
    assert r.returncode == 1 and r.stdout == ""
    assert r.stderr.startswith(f"qorctl: plot: {rec}: ") and message in r.stderr
    assert len(r.stderr.splitlines()) == 1


def test_reboot_waits_until_the_actuator_answers_again(sim):
    # A 2 s reboot, during which the actuator ignores every datagram: qorctl
    # asks again about every 50 ms (not once a second), and reports no time
    # shorter than the reboot took.
    sim.control({"cmd": "set", "actuator": 1, "reboot_ms": 2000})
    try:
        before = actuator_state(sim, 1)["counters"]
        r = qorctl("reboot", A2, "--wait", "20")
        after = actuator_state(sim, 1)["counters"]
    finally:
        sim.control({"cmd": "set", "actuator": 1, "reboot_ms": 300})
    assert r.returncode == 0, r.stderr
    back = re.fullmatch(r"127\.0\.70\.2: reboot requested, answering again after (\S+) s\n", r.stdout)
    assert back and float(back[1]) >= 1.9, r.stdout
    assert after["reboots"] == before["reboots"] + 1
    assert after["ignored"] - before["ignored"] >= 10  # handshakes while it was down


def test_scan_lists_the_actuators_that_answer(qorsim_path):
    # Four actuators at .20-.23, the second one silent (it is there but
    # answers nothing), and nothing at all at .18, .19 and .24-.26.
    with Qorsim(qorsim_path, count=4, base="127.0.70.20", extra=["--silent", "1"]):
        # Progress goes to stderr, so stdout stays pure JSON.
        r = qorctl("scan", "127.0.70.18-26", "--workers", "3", "--json")
        assert r.returncode == 0 and "scan: 9 addresses, 3 at a time" in r.stderr
        res = json.loads(r.stdout)
        assert res["scanned"] == 9 and res["answered"] == 3
        found = res["actuators"]
        assert [a["address"] for a in found] == ["127.0.70.20", "127.0.70.22", "127.0.70.23"]
        assert all(a["firmware"] == "1.2.212.209" and a["model"] == "QOR-V3-SIM" for a in found)

        res = qorctl_json("scan", "127.0.70.18-26", "--all")
        results = {a["address"]: (a["result"], a["code"], a.get("detail")) for a in res["actuators"]}
        assert len(results) == 9 and results["127.0.70.20"] == ("SUCCESS", 0, None)
        assert results["127.0.70.21"] == ("TIMEOUT", -302, None)  # there, but silent
        assert results["127.0.70.24"][:2] == ("TIMEOUT", -302) and "nothing listening" in results["127.0.70.24"][2]

        r = qorctl("scan", "127.0.70.16/29,127.0.70.23-25")  # .17-.22 and .23-.25
        assert r.returncode == 0
        assert "3 of 9 addresses answered" in r.stdout
        assert "127.0.70.22" in r.stdout and "127.0.70.21" not in r.stdout

        # On a terminal: a progress bar (rich) on stderr, the JSON on stdout.
        code, out, shown = qorctl_on_terminal("--json", "scan", "127.0.70.18-26")
        assert code == 0 and json.loads(out)["answered"] == 3
        assert "9/9" in shown and "3 answered" in shown

    r = qorctl("scan", "127.0.70.60-62")
    assert r.returncode == 1 and "no actuator answered" in r.stderr
    assert "0 of 3 addresses answered" in r.stdout


def test_relay_switches_a_board_alone_at_any_address(qorsim_path):
    # Only the power board runs: no actuator has to answer.
    with Qorsim(qorsim_path, count=0, base="127.0.70.45", power_board=True,
                extra=["--power-board", "127.0.70.45"]) as s:
        r = qorctl("relay", "on", "--board", "127.0.70.45")
        assert r.returncode == 0, r.stderr
        assert "power board 127.0.70.45: relay switched on; the board answered: {" in r.stdout
        assert s.control({"cmd": "status"})["power_board"]["relay"] == "on"
        r = qorctl("--json", "relay", "off", "--board", "127.0.70.45")
        assert r.returncode == 0
        out = json.loads(r.stdout)
        assert out["board"] == "127.0.70.45" and (out["result"], out["code"]) == ("SUCCESS", 0) and out["answer"]
        assert s.control({"cmd": "status"})["power_board"]["relay"] == "off"
    started = time.monotonic()
    r = qorctl("relay", "on", "--board", "127.0.70.45", "--timeout", "20", "--retry", "2")
    assert r.returncode == 1
    assert "power board 127.0.70.45: relay on: TIMEOUT (-302): nothing listening (the system reported port 2333 " \
           "unreachable)" in r.stderr
    assert time.monotonic() - started < 20  # three 20 ms waits, with a generous bound


def test_json_output_stays_clean_when_the_library_reports_damaged_replies():
    peer = ScriptedPeer("127.0.70.46")
    try:
        peer.before_reg_reply = [b"\x01\x00\x00\x00"]  # a refused head ahead of every answer
        r = qorctl("--json", "status", "127.0.70.46")
        assert r.returncode == 0, r.stderr
        json.loads(r.stdout)
        assert "version error, 1" in r.stderr
    finally:
        peer.close()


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


def test_json_and_connection_options_go_before_or_after_the_command(sim):
    before = qorctl("--json", "--timeout", "100", "status", A1)
    after = qorctl("status", A1, "--json", "--timeout", "100")
    for r in (before, after):
        assert r.returncode == 0, r.stderr
        (res,) = json.loads(r.stdout)
        assert res["address"] == A1 and "vbus" in res
    # The value after the command wins.
    r = qorctl("--timeout", "nan", "status", A1, "--timeout", "100")
    assert r.returncode == 2  # every value is checked, wherever it stands
    assert qorctl("--retry", "0", "info", A1, "--retry", "1").returncode == 0


def test_zero_asks_first_and_redefines_the_position(sim):
    sim.control({"cmd": "set", "actuator": 2, "load_torque": 0})
    assert qorctl("enable", A3).returncode == 0
    try:
        assert qorctl("set", A3, "--position", "0.4").returncode == 0
        assert wait_for(lambda: abs(actuator_state(sim, 2)["pos"] - 0.4) < 0.02)
    finally:
        assert qorctl("disable", A3).returncode == 0

    code, out, shown = qorctl_on_terminal("zero", A3, answer="n")
    assert code == 1 and "[y/N]" in shown and "not confirmed, nothing sent" in shown and out == ""
    assert abs(actuator_state(sim, 2)["pos"] - 0.4) < 0.05

    code, out, shown = qorctl_on_terminal("zero", A3, answer="y")
    match = re.fullmatch(r"127\.0\.70\.3: zero set \(position (\S+) rad before, (\S+) rad now\)\n", out)
    assert code == 0 and match, out
    assert abs(float(match[1]) - 0.4) < 0.05 and abs(float(match[2])) < 0.01
    assert abs(actuator_state(sim, 2)["pos"]) < 0.01

    (res,) = qorctl_json("zero", A3, "--yes")
    assert res["zeroed"] is True and abs(res["pos_after"]) < 0.01


@pytest.mark.parametrize(
    "fault, restore, named",
    [
        # A real fault of the simulated drive: it refuses to enable.
        ({"vbus": 70}, {"vbus": 48}, "ERROR1_OVER_VBUS (0x3102)"),
        # Error bits raised from outside: reported only, so qorctl itself
        # must leave the drive off.
        ({"errors": [0x2]}, {"errors": [0]}, "ERROR1_OVER_CURRENT (0x3101)"),
    ],
)
def test_enable_names_a_held_fault_and_fails(sim, fault, restore, named):
    sim.control({"cmd": "set", "actuator": 2, **fault})
    try:
        assert wait_for(lambda: actuator_state(sim, 2)["error_words"][0] != 0)
        # FAULT_HELD when the enable was acknowledged; a library that checks
        # the write's status reports the drive's refusal by its own code.
        r = qorctl("enable", A3)
        assert r.returncode == 1 and "enabled" not in r.stdout
        assert re.search(rf"qorctl: {A3}: EnableControl failed: (FAULT_HELD|NET_RXBUF_DATA_ERR)", r.stderr)
        assert named in r.stderr
        assert actuator_state(sim, 2)["enabled"] is False
        r = qorctl("enable", A3, "--json")
        (res,) = json.loads(r.stdout)
        assert r.returncode == 1 and res["error"]["result"] in ("FAULT_HELD", "NET_RXBUF_DATA_ERR")
        assert [e["level"] for e in res["error"]["errors"]] == [3]
    finally:
        sim.control({"cmd": "set", "actuator": 2, **restore})
    assert wait_for(lambda: actuator_state(sim, 2)["error_words"][0] == 0)


def test_enable_names_warnings_and_runs(sim):
    sim.control({"cmd": "set", "actuator": 2, "errors": [0, 0, 0x1]})
    try:
        r = qorctl("enable", A3)
        assert r.returncode == 0
        assert r.stdout.strip() == f"{A3}: enabled in position mode (warning WARNING3_MOS_HIGH_TMP)"
        assert actuator_state(sim, 2)["enabled"] is True
    finally:
        sim.control({"cmd": "clear", "actuator": 2})
        qorctl("disable", A3)


def test_set_and_enable_report_refusals_by_name(peer):
    """Any result but SUCCESS fails the address with its name and exit code 1."""
    peer.silent = True  # the handshake is answered, register requests are not
    for command, op in ((["set", "--position", "0.1"], "SetPosition"), (["enable"], "EnableControl")):
        r = qorctl(*command, peer.ip, "--timeout", "20", "--retry", "0")
        assert r.returncode == 1 and r.stdout == ""
        assert r.stderr == f"qorctl: {peer.ip}: {op} failed: TIMEOUT (-302)\n"


class WritesUnanswered(ScriptedPeer):
    """Answers reads, never a frame that writes."""

    def _serve_regs(self, data):
        writes = len(self.writes)
        reply = super()._serve_regs(data)
        return None if len(self.writes) > writes else reply


def test_a_refused_enable_names_the_fault_the_actuator_reports(peer_ip):
    p = WritesUnanswered(peer_ip)
    try:
        p.regs[1074] = 0x4  # error word 0, bit 2: over-voltage
        r = qorctl("enable", p.ip, "--timeout", "20", "--retry", "0")
        assert r.returncode == 1 and r.stdout == ""
        assert r.stderr == (f"qorctl: {p.ip}: EnableControl failed: TIMEOUT (-302); "
                            "errors: ERROR1_OVER_VBUS (0x3102)\n")
    finally:
        p.close()


def test_set_reports_a_set_point_the_library_refuses(peer):
    """A set-point that a float32 cannot hold: the library refuses it with
    ARG_ERR before sending anything (older libraries sent it as infinity)."""
    import nq_qor_v3 as nq

    q = nq.QOR()
    assert q.Init(peer.ip) == nq.ret_e.SUCCESS
    if q.SetPosition(1e40, 0, 0, 20, 0) != nq.ret_e.ARG_ERR:
        pytest.skip("this build of the library does not refuse set-points beyond float32")
    r = qorctl("set", peer.ip, "--position", "1e40")
    assert r.returncode == 1 and "SetPosition failed: ARG_ERR (-202)" in r.stderr


@pytest.fixture
def without_extras(tmp_path):
    """An environment in which rich, matplotlib and numpy cannot be imported."""
    blocked = tmp_path / "blocked"
    blocked.mkdir()
    for name in ("rich", "matplotlib", "numpy"):
        (blocked / f"{name}.py").write_text(f'raise ImportError("No module named {name!r}")\n')
    return qorctl_env(blocked)


def test_without_the_cli_extra_tables_and_plots_say_what_to_install(sim, without_extras, tmp_path):
    for args, needed in ((["status", A1], "rich"), (["monitor", A1, "--duration", "0.2"], "rich"),
                         (["plot", str(tmp_path / "rec.csv")], "matplotlib and numpy")):
        r = qorctl(*args, env=without_extras)
        assert r.returncode == 1 and r.stdout == ""
        assert r.stderr.splitlines() == [r.stderr.strip()] and "Traceback" not in r.stderr
        assert needed in r.stderr and "pip install 'nq_qor_v3[cli]'" in r.stderr

    # What needs no table works: JSON output, plain lines, scan's progress.
    r = qorctl("status", A1, "--json", env=without_extras)
    assert r.returncode == 0 and json.loads(r.stdout)[0]["address"] == A1
    for args in (["disable", A1], ["errors", "--words", "1", "--json"], ["scan", A1, "--json"]):
        r = qorctl(*args, env=without_extras)
        assert r.returncode == 0 and r.stderr == "", r.stderr


@pytest.fixture(scope="module")
def long_addresses(qorsim_path):
    """Three actuators whose addresses are as long as loopback ones get."""
    with Qorsim(qorsim_path, count=3, base="127.15.106.101") as s:
        s.control({"cmd": "set", "actuator": 2, "errors": [0x2, 0x5, 0x1]})
        yield s


@pytest.mark.parametrize("command", [["status", "{}-103"], ["errors", "{}-103"], ["gains", "get", "{}-103"],
                                     ["scan", "{}-104", "--all"], ["monitor", "{}-103", "--duration", "0.3"]])
def test_tables_fit_80_columns_without_cutting_an_address(long_addresses, command):
    addresses = long_addresses.addresses()
    r = qorctl(*[a.format(long_addresses.base) for a in command], env={**qorctl_env(), "COLUMNS": "80"})
    assert r.returncode == 0, r.stderr
    assert max(len(line.rstrip()) for line in r.stdout.splitlines()) <= 80, r.stdout
    assert "…" not in r.stdout
    for address in addresses:
        assert re.search(rf"(?<![\d.]){re.escape(address)}(?![\d.])", r.stdout), r.stdout


def test_monitor_records_without_the_table_library(long_addresses, without_extras, tmp_path):
    out = tmp_path / "rec.csv"
    r = qorctl("monitor", long_addresses.base, "--duration", "0.5", "--rate", "200", "--csv", str(out),
               env=without_extras)
    assert r.returncode == 0, r.stderr
    assert f"monitor: recording 1 actuators at 200 Hz to {out}" in r.stdout and f"recorded to {out}" in r.stdout
    with open(out, newline="") as f:
        assert len(list(csv.reader(f))) > 50


def test_monitor_plot_draws_live_in_a_terminal(sim, tmp_path):
    """monitor --plot in a real terminal (tmux): the six panels, one line per
    joint, and the counters of every joint, redrawn while the stream runs."""
    import shlex
    import shutil

    if shutil.which("tmux") is None:
        pytest.skip("tmux is not installed")
    pytest.importorskip("plotext")
    script = tmp_path / "run.sh"
    env = qorctl_env()
    script.write_text(
        "".join(f"export {k}={shlex.quote(v)}\n" for k, v in env.items() if k.isidentifier())
        + f"{shlex.quote(sys.executable)} -m qorctl monitor {A1} {A3} --plot --rate 500 --duration 4 "
        f"--refresh 5 --window 2; echo EXIT=$?; sleep 60\n")
    tmux = ["tmux", "-L", f"qorctl-test-{os.getpid()}"]
    subprocess.run(tmux + ["new-session", "-d", "-x", "160", "-y", "50", "bash", str(script)], check=True)

    def screen():
        return subprocess.run(tmux + ["capture-pane", "-p"], capture_output=True, text=True).stdout

    try:
        live = ""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            live = screen()
            if "pos [rad]" in live and re.search(r"127\.0\.70\.3: [1-9]\d* frames", live):
                break
            time.sleep(0.2)
        for text in ("pos [rad]", "vel [rad/s]", "cur [A]", "tor [N·m]", "temperature [°C]", "vbus [V]",
                     f"{A1}: ", f"{A3}: ", "lost 0", "subscription 500 Hz"):
            assert text in live, live
        # A steady 48 V bus is drawn on an axis of at least 2 V, not blown up to fill the panel.
        volts = [float(v) for v in re.findall(r"(\d+\.\d+)┤", live) if 40 < float(v) < 60]
        assert max(volts) - min(volts) >= 1.3, live
        # One colour per actuator (true colour: the first two of the palette).
        coloured = subprocess.run(tmux + ["capture-pane", "-p", "-e"], capture_output=True, text=True).stdout
        assert "38;2;31;119;180" in coloured and "38;2;255;127;14" in coloured
        while time.monotonic() < deadline and "EXIT=" not in screen():
            time.sleep(0.2)
        done = screen()
        assert "EXIT=0" in done, done
        assert "kernel drops" in done  # the summary table after the plot
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)
