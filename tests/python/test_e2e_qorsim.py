"""End to end: the module nq_qor_v3 against qorsim. Every method once, a
position hold and step, torque mode accelerating the joint, a 1 kHz
subscription, the communication time-out protection, reboot, the power
board's relay, two threads driving two actuators, and each fault-injection
switch as a Python client sees it.

Addresses 127.0.75.0/24. One simulator serves the tests that do not disturb
each other (one actuator each); reboot, relay and every fault case get a
short-lived simulator of their own. Only the relay test binds the power
board's address.
"""

import contextlib
import importlib.util
import sys
import threading
import time
from pathlib import Path

import pytest

import nq_qor_v3 as m

REPO = Path(__file__).resolve().parents[2]
if importlib.util.find_spec("qorctl") is None:  # not installed: the checkout's copy
    sys.path.insert(0, str(REPO / "tools"))
from qorctl.sim import Qorsim, find_qorsim  # noqa: E402

R = m.ret_e
MODE = m.ctrl_mode_e
T, N = 200, 2  # ms per attempt and retries: generous on a shared machine

# The shared simulator: one actuator per test (index: address).
BASE = "127.0.75.1"
EVERY, POS, PD, TORQUE, SUBS, PROTECT, WORKER_A, WORKER_B, MUTE = range(9)


def ip_of(index):
    return "127.0.75.%d" % (index + 1)


@pytest.fixture(scope="module")
def qorsim_path():
    return find_qorsim(repo=REPO)


@contextlib.contextmanager
def running(path, base, **kwargs):
    """A qorsim that must stop cleanly (exit code 0) when the block ends."""
    sim = Qorsim(path, base=base, **kwargs)
    try:
        yield sim
    finally:
        code = sim.stop()
    assert code == 0, "qorsim exit code %s: %s" % (code, " | ".join(sim.output))


@pytest.fixture(scope="module")
def sim(qorsim_path):
    with running(qorsim_path, BASE, count=MUTE + 1) as s:
        yield s


def state(sim, index=0):
    return sim.control({"cmd": "status", "actuator": index})["actuators"][0]


def setting(sim, index=0, **settings):
    assert sim.control({"cmd": "set", "actuator": index, **settings})["ok"]


def connect(ip, mode=m.net_recv_mode_e.YIELD_WAIT):
    q = m.QOR()
    assert q.Init(ip, mode) == R.SUCCESS
    return q


def eventually(predicate, seconds=5.0):
    end = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > end:
            return False
        time.sleep(0.005)
    return True


def pvct(q):
    p = m.pvctte_t()
    assert q.GetPVCTTe(p, T, N) == R.SUCCESS
    return p


def pid(q, timeout_ms=T, max_retry=N):
    rec = m.pid_param_t()
    assert q.GetPIDParams(rec, timeout_ms, max_retry) == R.SUCCESS
    return (rec.pos_kp, rec.vel_kp, rec.vel_ki)


def err_names(err):
    parsed = m.parsed_err_code_t()
    assert m.QOR.ParseErrCode(err, parsed) == R.SUCCESS
    return {item.str_for_log for item in parsed.vec}


def text(chars):
    return "".join(chars).split("\0", 1)[0]


def test_every_method_once(sim):
    q = connect(ip_of(EVERY))
    steps = [
        (q.EnableControl, (MODE.CURRENT_MODE,)),
        (q.SetCurrent, (1.0,)),
        (q.EnableControl, (MODE.TORQUE_MODE,)),
        (q.SetTorque, (0.0,)),
        (q.EnableControl, (MODE.VELOCITY_MODE,)),
        (q.SetVelocity, (1.0, 0.0)),
        (q.EnableControl, (MODE.PD_MODE,)),
        (q.SetPDPositionVelocity, (0.0, 0.0, 0.0)),
        (q.EnableControl, (MODE.POSITION_MODE,)),
        (q.SetPosition, (0.0, 0.0, 0.0)),
    ]
    for method, args in steps:
        assert method(*args, timeout_ms=T, max_retry=N) == R.SUCCESS, method.__name__
    for method, args in [
        (q.SetCurrentNoAck, (1.5,)),
        (q.SetTorqueNoAck, (0.0,)),
        (q.SetVelocityNoAck, (0.0, 0.0)),
        (q.SetPDPositionVelocityNoAck, (0.0, 0.0, 0.0)),
        (q.SetPositionNoAck, (0.0,)),
    ]:
        assert method(*args) == R.SUCCESS, method.__name__
    assert state(sim, EVERY)["enabled"] is True
    assert q.SetAbsEncoderZero(T, N) == R.SUCCESS
    assert abs(pvct(q).pos) < 0.01
    assert q.DisableControl(T, N) == R.SUCCESS
    assert state(sim, EVERY)["enabled"] is False

    tv = m.temp_vbus_t()
    assert q.GetTempVbus(tv, T, N) == R.SUCCESS
    assert tv.coil > 20.0 and tv.mos > 20.0 and abs(tv.vbus - 48.0) < 1.0
    err = m.err_code_t()
    assert q.GetErrCode(err, T, N) == R.SUCCESS
    assert err.arr == [0] * 8 and err_names(err) == set()

    assert q.SetPIDParams(25, 3, 1.5, T, N) == R.SUCCESS
    assert pid(q) == (25.0, 3.0, 1.5)
    assert q.SetPDParams(30, 0.5, T, N) == R.SUCCESS
    pd = m.pd_param_t()
    assert q.GetPDParams(pd, T, N) == R.SUCCESS
    assert (pd.pd_kp, pd.pd_kd) == (30.0, 0.5)

    ct = m.comm_timeout_protect_config_t()
    ct.set_timeout_ms = 500
    ct.config_protect_vel_kp = True
    ct.set_protect_pid.vel_kp = 0.75  # through the nested view
    assert q.CommTimeoutProtect(ct, T, N) == R.SUCCESS
    assert ct.get_timeout_ms == 500
    assert (ct.get_protect_pid.pos_kp, ct.get_protect_pid.vel_kp) == (0.0, 0.75)
    assert state(sim, EVERY)["comm_timeout_ms"] == 500

    ts = m.type_subversion_t()
    assert q.GetTypeSubversion(ts, T, N) == R.SUCCESS
    assert text(ts.type) == "QOR-V3-SIM"
    assert text(ts.sub_version).startswith("qorsim-")

    req = m.comm_req_get_t()
    req.name = req.static_IP = req.DHCP_enable = req.mcu_fw_version = True
    resp = m.comm_resp_get_t()
    assert q.GetCommConfig(req, resp, T, N) == R.SUCCESS
    assert (resp.name_valid, resp.name) == (True, "qorsim-%d" % EVERY)
    assert resp.static_IP == ip_of(EVERY)
    assert resp.mcu_fw_version == "1.2.212.209"
    assert (resp.DHCP_enable_valid, resp.DHCP_enable) == (True, False)
    assert not resp.sn_valid  # not asked

    sc = m.subs_config_t()
    sc.freq = 500
    assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
    sd = m.subs_data_t()
    assert eventually(lambda: q.GetSubsData(sd) == R.SUCCESS)
    assert sd.cnt > 0 and abs(sd.temp_vbus.vbus - 48.0) < 1.0
    sc.enable = 0
    assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
    assert state(sim, EVERY)["subs"]["active"] is False


@pytest.mark.parametrize(
    "index, mode, command",
    [
        (POS, MODE.POSITION_MODE, lambda q, p: q.SetPosition(p, 0, 0, T, N)),
        (PD, MODE.PD_MODE, lambda q, p: q.SetPDPositionVelocityNoAck(p)),
    ],
    ids=["position", "pd"],
)
def test_position_hold_and_step_converge(sim, index, mode, command):
    q = connect(ip_of(index))
    p0 = pvct(q).pos
    assert q.EnableControl(mode, T, N) == R.SUCCESS
    time.sleep(0.2)
    assert abs(pvct(q).pos - p0) < 0.01  # holds where it was
    assert command(q, p0 + 0.5) == R.SUCCESS
    end = time.monotonic() + 2.0
    while True:
        p = pvct(q)
        if abs(p.pos - (p0 + 0.5)) < 0.02 and abs(p.vel) < 0.05:
            break
        assert time.monotonic() < end, "no convergence: pos %.4f vel %.4f" % (p.pos, p.vel)
        time.sleep(0.01)
    assert abs(state(sim, index)["pos"] - (p0 + 0.5)) < 0.02  # the model agrees
    assert q.DisableControl(T, N) == R.SUCCESS


def test_torque_mode_accelerates_the_joint(sim):
    q = connect(ip_of(TORQUE))
    assert q.EnableControl(MODE.TORQUE_MODE, T, N) == R.SUCCESS
    assert q.SetTorqueNoAck(0.5) == R.SUCCESS
    time.sleep(0.1)
    a = pvct(q)
    time.sleep(0.2)
    b = pvct(q)
    assert a.vel > 1.0
    assert b.vel > a.vel + 5.0  # about 50 rad/s² less friction
    assert b.pos > a.pos
    assert abs(b.tor_e - 0.5) < 0.01 and abs(b.cur - 5.0) < 0.1
    assert q.DisableControl(T, N) == R.SUCCESS


def test_subscription_at_one_kilohertz_for_one_second_counts_every_frame(sim):
    q = connect(ip_of(SUBS))
    sc = m.subs_config_t()
    sc.freq = 1000
    sc.keepalive_time_ms = 2000  # kept alive only by GetSubsData's refreshes
    assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
    sd = m.subs_data_t()
    reads = 0
    # 2500 frames, longer than the keep-alive time: 2.5 s when the machine
    # keeps up, longer on a loaded one (the deadline only catches a stream
    # that stopped).
    end = time.monotonic() + 30
    while sd.cnt < 2500 and time.monotonic() < end:
        if q.GetSubsData(sd) == R.SUCCESS:
            reads += 1
        time.sleep(0.0005)
    sc.enable = 0
    assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
    time.sleep(0.05)
    q.GetSubsData(sd)  # the frames sent before switching off (TIMEOUT if none)
    subs = state(sim, SUBS)["subs"]
    # The running count follows the actuator's frame counter, so it counts
    # every frame, including those the client did not get to parse.
    assert sd.cnt == subs["frames"] and sd.cnt >= 2500
    assert reads > 0
    assert subs["expired"] == 0
    assert abs(sd.temp_vbus.vbus - 48.0) < 1.0 and sd.error == [0] * 8
    assert 0 <= sd.latency_from_recv_ns < 10**9


def test_comm_timeout_protection_trips_and_enable_leaves_it(sim):
    q = connect(ip_of(PROTECT))
    ct = m.comm_timeout_protect_config_t()
    ct.set_timeout_ms = 1000  # far beyond the commands' spacing, however late a loaded machine runs them
    ct.config_protect_pos_kp = ct.config_protect_vel_kp = ct.config_protect_vel_ki = True
    gains = m.pid_param_t()
    gains.pos_kp, gains.vel_kp, gains.vel_ki = 0.0, 0.5, 0.0  # damping only
    ct.set_protect_pid = gains
    assert q.CommTimeoutProtect(ct, T, N) == R.SUCCESS
    assert q.EnableControl(MODE.VELOCITY_MODE, T, N) == R.SUCCESS
    assert q.SetVelocity(10.0, 0.0, T, N) == R.SUCCESS
    err = m.err_code_t()
    for _ in range(30):  # a command every 50 ms for 1.5 s keeps it alive
        time.sleep(0.05)
        assert q.GetErrCode(err, T, N) == R.SUCCESS
        assert "WARNING3_COMM_TIMEOUT" not in err_names(err)
    assert abs(pvct(q).vel - 10.0) < 0.5
    time.sleep(1.0)  # silence; the simulator's control channel is no command
    assert eventually(lambda: state(sim, PROTECT)["protect"] is True)
    assert q.GetErrCode(err, T, N) == R.SUCCESS
    assert err.arr[2] & (1 << 6)
    assert "WARNING3_COMM_TIMEOUT" in err_names(err)
    assert eventually(lambda: abs(pvct(q).vel) < 0.1)
    assert q.SetVelocity(10.0, 0.0, T, N) == R.SUCCESS  # ignored while protected
    time.sleep(0.1)
    assert abs(pvct(q).vel) < 0.1
    assert q.EnableControl(MODE.VELOCITY_MODE, T, N) == R.SUCCESS
    assert q.GetErrCode(err, T, N) == R.SUCCESS
    assert "WARNING3_COMM_TIMEOUT" not in err_names(err)
    assert state(sim, PROTECT)["counters"]["comm_timeouts"] == 1
    assert q.DisableControl(T, N) == R.SUCCESS


def test_threads_drive_their_own_actuators_while_a_third_waits(sim):
    """Two threads, each with its own QOR, get their own values back; a third
    blocked in a long wait does not hold them up (the interpreter lock is
    released during the call)."""
    workers = {
        WORKER_A: (connect(ip_of(WORKER_A)), 10.0),
        WORKER_B: (connect(ip_of(WORKER_B), m.net_recv_mode_e.SPIN_WAIT), 100.0),
    }
    mute = connect(ip_of(MUTE))
    setting(sim, MUTE, silent=True)
    results, failures = {}, []
    waiting = threading.Event()

    def wait_on_mute():
        waiting.set()
        results["mute"] = mute.GetPVCTTe(m.pvctte_t(), 2000, 0)

    def work(index):
        q, base = workers[index]
        try:
            for i in range(100):
                want = (base + i, 1.0 + i / 8, 0.25)  # exact in float32
                r = q.SetPIDParams(*want, timeout_ms=T, max_retry=N)
                got = pid(q) if r == R.SUCCESS else None
                if r != R.SUCCESS or got != want:
                    failures.append((index, i, r, got))
            p = m.pvctte_t()
            results[index] = q.GetPVCTTe(p, T, N)
        except BaseException as e:  # an assertion in pid() too
            failures.append((index, repr(e)))

    blocked = threading.Thread(target=wait_on_mute)
    blocked.start()
    assert waiting.wait(5)
    threads = [threading.Thread(target=work, args=(i,)) for i in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert blocked.is_alive(), "the waiting call did not let the others run"
    blocked.join(10)
    setting(sim, MUTE, silent=False)
    assert failures == []
    assert results == {WORKER_A: R.SUCCESS, WORKER_B: R.SUCCESS, "mute": R.TIMEOUT}
    for index in workers:  # each worker's traffic went to its own actuator
        assert state(sim, index)["counters"]["reg_rx"] >= 201


def test_reboot_goes_silent_and_comes_back_reset(qorsim_path):
    ip = "127.0.75.30"
    with running(qorsim_path, ip, extra=["--reboot-ms", "500"]) as s:
        q = connect(ip)
        assert q.SetPDParams(5, 5, T, N) == R.SUCCESS
        assert q.EnableControl(MODE.TORQUE_MODE, T, N) == R.SUCCESS
        sc = m.subs_config_t()
        sc.freq = 200
        assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
        sd = m.subs_data_t()
        assert eventually(lambda: q.GetSubsData(sd) == R.SUCCESS)
        t0 = time.monotonic()
        assert q.Reboot(T, N) == R.SUCCESS
        p = m.pvctte_t()
        during = q.GetPVCTTe(p, 50, 0)
        if time.monotonic() - t0 < 0.45:
            assert during == R.TIMEOUT
        assert eventually(lambda: q.GetPVCTTe(p, 50, 0) == R.SUCCESS)
        pd = m.pd_param_t()
        assert q.GetPDParams(pd, T, N) == R.SUCCESS
        assert pd.pd_kp == 20.0  # defaults again
        st = state(s)
        assert st["enabled"] is False and st["counters"]["reboots"] == 1
        # The stream is gone: once the old frames are drained nothing comes.
        time.sleep(0.05)
        q.GetSubsData(sd)
        assert q.GetSubsData(sd) == R.TIMEOUT
        assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
        assert eventually(lambda: q.GetSubsData(sd) == R.SUCCESS)
        # A new connection handshakes as before.
        other = m.QOR()
        assert other.Init(ip, m.net_recv_mode_e.SPIN_WAIT) == R.SUCCESS


def test_relay_switches_the_power_board(qorsim_path):
    ip = "127.0.75.40"
    with running(qorsim_path, ip, power_board=True) as s:
        q = connect(ip)
        assert q.OpenRelay(T, N) == R.SUCCESS
        assert s.control({"cmd": "status"})["power_board"]["relay"] == "on"
        assert q.CloseRelay(T, N) == R.SUCCESS
        board = s.control({"cmd": "status"})["power_board"]
        assert board["relay"] == "off" and board["switches"] == 2


# ---- Fault injection: one short-lived simulator per case ----------------
# Each case gets a connected QOR whose register mirror holds the default PID
# gains (20, 2, 0.5), and a function that sets faults on the actuator.


def fault_drop(q, sim, fault):
    fault(drop=1)  # answers lost, requests still served
    assert q.GetPVCTTe(m.pvctte_t(), 30, 1) == R.TIMEOUT
    assert q.SetPIDParams(21, 2, 0.5, 30, 0) == R.TIMEOUT
    assert q.SetTorqueNoAck(0.0) == R.SUCCESS
    before = state(sim)["counters"]["dropped_out"]
    fault(drop=0.5, seed=7)  # with no retry, each lost answer is a TIMEOUT
    results = [q.GetPVCTTe(m.pvctte_t(), 50, 0) for _ in range(20)]
    dropped = state(sim)["counters"]["dropped_out"] - before
    assert 0 < dropped < 20
    assert results.count(R.TIMEOUT) >= dropped and R.SUCCESS in results
    fault(drop=0)
    assert pid(q)[0] == 21.0  # the write whose answer was lost took effect


def fault_drop_in(q, sim, fault):
    fault(drop_in=1)  # requests lost: nothing served
    assert q.SetPIDParams(22, 2, 0.5, 30, 0) == R.TIMEOUT
    fault(drop_in=0)
    assert pid(q)[0] == 20.0
    assert state(sim)["counters"]["dropped_in"] == 1


def fault_silent(q, sim, fault):
    fault(silent=True)
    assert q.GetPVCTTe(m.pvctte_t(), 30, 0) == R.TIMEOUT
    assert q.GetCommConfig(m.comm_req_get_t(), m.comm_resp_get_t(), 30, 0) == R.TIMEOUT
    assert q.SetPIDParams(23, 2, 0.5, 30, 0) == R.TIMEOUT
    fault(silent=False)
    assert pid(q)[0] == 20.0  # it did not act either


def fault_duplicate(q, sim, fault):
    # Every answer twice. A copy already waiting when the next exchange starts
    # is drained; one still on its way would be taken as the next answer, so
    # the calls leave it time to arrive.
    fault(duplicate=1)
    for kp in (31.0, 32.0):
        assert q.SetPIDParams(kp, 2, 0.5, T, N) == R.SUCCESS
        time.sleep(0.02)
        assert pid(q)[0] == kp
        time.sleep(0.02)
    assert state(sim)["counters"]["duplicated"] == 4


def fault_delay(q, sim, fault):
    fault(delay=1, delay_ms=150)
    assert q.GetPVCTTe(m.pvctte_t(), 30, 0) == R.TIMEOUT
    t0 = time.monotonic()
    assert q.GetPVCTTe(m.pvctte_t(), 1000, 0) == R.SUCCESS
    assert time.monotonic() - t0 > 0.1  # no answer came sooner


def fault_reorder(q, sim, fault):
    pd = m.pd_param_t()
    assert q.GetPDParams(pd, T, N) == R.SUCCESS
    fault(reorder=1)  # a held answer goes out only behind the next one
    assert q.GetPIDParams(m.pid_param_t(), 20, 0) == R.TIMEOUT
    assert q.GetPDParams(pd, T, 0) == R.SUCCESS
    assert pd.pd_kp == 20.0
    assert state(sim)["counters"]["reordered"] >= 1


def fault_malformed(kind):
    def case(q, sim, fault):
        assert q.SetPIDParams(40, 3, 0.75, T, N) == R.SUCCESS  # not read back yet
        fault(malformed=1, malformed_kind=kind)
        # Every answer is damaged: none is taken, the read fails and the
        # record keeps what it held.
        rec = m.pid_param_t()
        rec.pos_kp = -1.0
        assert q.GetPIDParams(rec, T, N) == R.NET_RXBUF_DATA_ERR
        assert rec.pos_kp == -1.0
        # JSON answers are always cut in half: not JSON at all.
        assert q.GetCommConfig(m.comm_req_get_t(), m.comm_resp_get_t(), T, 0) == R.INTERFACE_HANDLE_ERR
        fault(malformed=0)
        assert pid(q) == (40.0, 3.0, 0.75)

    return case


def fault_errors(q, sim, fault):
    fault(errors=[2, 0, 64, 0, 0, 0, 0, 512])
    err = m.err_code_t()
    assert q.GetErrCode(err, T, N) == R.SUCCESS
    assert err.arr == [2, 0, 64, 0, 0, 0, 0, 512]
    assert {"ERROR1_OVER_CURRENT", "WARNING3_COMM_TIMEOUT", "ERROR8_SPI_FLASH_ERROR"} <= err_names(err)


def fault_fw(q, sim, fault):
    fault(fw="1.2.211.999")  # below the gate
    assert m.QOR().Init(sim.base) == R.SDK_VER_NOT_MATCH
    assert pid(q)[0] == 20.0  # the connected client carries on
    fault(fw="1.2.212.209")
    assert m.QOR().Init(sim.base) == R.SUCCESS


FAULTS = [
    ("drop", fault_drop),
    ("drop_in", fault_drop_in),
    ("silent", fault_silent),
    ("duplicate", fault_duplicate),
    ("delay", fault_delay),
    ("reorder", fault_reorder),
    ("malformed-version", fault_malformed("version")),
    ("malformed-type", fault_malformed("type")),
    ("malformed-encrypt", fault_malformed("encrypt")),
    ("malformed-truncate", fault_malformed("truncate")),
    ("errors", fault_errors),
    ("fw", fault_fw),
]


@pytest.mark.parametrize("number, case", list(enumerate(c for _, c in FAULTS)), ids=[n for n, _ in FAULTS])
def test_fault_switch_seen_from_the_client(qorsim_path, number, case):
    ip = "127.0.75.%d" % (100 + number)
    with running(qorsim_path, ip) as s:
        q = connect(ip)
        assert pid(q) == (20.0, 2.0, 0.5)  # the mirror holds the defaults

        def fault(**settings):
            setting(s, 0, **settings)

        case(q, s, fault)
