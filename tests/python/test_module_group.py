"""nq_qor_v3.QORGroup against qorsim: arrays in and out as sequences, buffers
(array.array, memoryview) and numpy arrays, per-joint results with a silent
joint, a joint used alone, the interpreter lock released during a call, and
numpy never imported by the module itself.

Addresses 127.0.78.0/24.
"""

import array
import importlib.util
import math
import subprocess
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
T, N = 200, 2  # ms per attempt and retries: generous on a shared machine
BASE = "127.0.78.1"
IPS = ["127.0.78.1", "127.0.78.2", "127.0.78.3"]
ERRORS = [[0x10 + i, 0, 0, 0, 0, 0, 0, 0x80000000 | i] for i in range(3)]


@pytest.fixture(scope="module")
def sim():
    s = Qorsim(find_qorsim(repo=REPO), count=3, base=BASE)
    try:
        for i, words in enumerate(ERRORS):
            assert s.control({"cmd": "set", "actuator": i, "errors": words})["ok"]
        yield s
    finally:
        code = s.stop()
    assert code == 0, "qorsim exit code %s: %s" % (code, " | ".join(s.output))


@pytest.fixture
def group(sim):
    g = m.QORGroup(IPS)
    assert g.Init() == R.SUCCESS
    yield g
    sim.control({"cmd": "set", "silent": False})


def test_shape_of_the_group_and_construction_errors(sim):
    g = m.QORGroup(IPS, m.net_recv_mode_e.SPIN_WAIT)
    assert (len(g), g.Size(), g.Address(2)) == (3, 3, "127.0.78.3")
    assert g.Results() == [R.INTERFACE_HANDLE_ERR] * 3 and not g.Connected(0)
    assert g.Init() == R.SUCCESS and g.Results() == [R.SUCCESS] * 3 and g.Connected(2)
    with pytest.raises(IndexError):
        g.Address(3)
    for bad in ([], ["127.0.78.1"] * 1025, ["127.0.78.1\x00x"]):
        with pytest.raises(ValueError):
            m.QORGroup(bad)
    with pytest.raises(ValueError):
        m.QORGroup(IPS, m.net_recv_mode_e.NONE)
    with pytest.raises(TypeError):
        m.QORGroup("127.0.78.1")  # a text is no list of addresses


def test_values_in_as_lists_scalars_and_buffers(group):
    assert group.SetPIDParams([11, 12, 13], (1.5, 2.5, 3.5), 0.25) == R.SUCCESS
    pid = [m.pid_param_t() for _ in IPS]
    assert group.GetPIDParams(pid, T, N) == R.SUCCESS
    assert [(p.pos_kp, p.vel_kp, p.vel_ki) for p in pid] == [(11, 1.5, 0.25), (12, 2.5, 0.25), (13, 3.5, 0.25)]
    # A float64 buffer without numpy: array.array, read in place.
    assert group.SetPDParams(array.array("d", [21, 22, 23]), memoryview(array.array("d", [1, 2, 3]))) == R.SUCCESS
    pd = [m.pd_param_t() for _ in IPS]
    assert group.GetPDParams(pd, T, N) == R.SUCCESS
    assert [(p.pd_kp, p.pd_kd) for p in pd] == [(21, 1), (22, 2), (23, 3)]

    # Refused before anything is sent: a bad value anywhere, every joint ARG_ERR.
    assert group.SetTorque([0.1, math.nan, 0.2]) == R.ARG_ERR
    assert group.Results() == [R.ARG_ERR] * 3
    assert group.SetPositionNoAck(0.0, [0, 1e40, 0]) == R.ARG_ERR
    with pytest.raises(ValueError, match="2 values for 3 joints"):
        group.SetTorque([0.1, 0.2])
    with pytest.raises(TypeError):
        group.SetTorque(["0.1", "0.2", "0.3"])
    with pytest.raises(TypeError):
        group.SetTorque("123")
    with pytest.raises(TypeError):
        group.SetTorque(None)


def test_records_out_as_lists_and_buffers_without_numpy(group):
    errs = [m.err_code_t() for _ in IPS]
    assert group.GetErrCode(errs, T, N) == R.SUCCESS
    assert [list(e.arr) for e in errs] == ERRORS
    words = array.array("I", [0] * 24)
    assert group.GetErrCode(memoryview(words).cast("B").cast("I", (3, 8)), T, N) == R.SUCCESS
    assert [list(words[8 * i:8 * i + 8]) for i in range(3)] == ERRORS
    states = array.array("d", [0.0] * 15)
    assert group.GetPVCTTe(memoryview(states).cast("B").cast("d", (3, 5)), T, N) == R.SUCCESS
    temps = [m.temp_vbus_t() for _ in IPS]
    assert group.GetTempVbus(temps, T, N) == R.SUCCESS
    assert all(abs(t.vbus - 48) < 2 for t in temps)
    texts = [m.type_subversion_t() for _ in IPS]
    assert group.GetTypeSubversion(texts, T, N) == R.SUCCESS
    assert all("".join(t.type).startswith("QOR-V3-SIM") for t in texts)
    with pytest.raises(ValueError, match="shape"):
        group.GetPVCTTe(memoryview(array.array("d", [0.0] * 10)).cast("B").cast("d", (2, 5)))
    with pytest.raises(TypeError):
        group.GetPVCTTe([m.pvctte_t(), m.temp_vbus_t(), m.pvctte_t()])
    with pytest.raises(TypeError):
        group.GetTypeSubversion(array.array("d", [0.0] * 3))  # texts come only as records


def test_numpy_arrays_in_and_out_in_place(group):
    np = pytest.importorskip("numpy")
    assert group.EnableControl(m.ctrl_mode_e.VELOCITY_MODE, T, N) == R.SUCCESS
    assert group.SetVelocity(np.array([1.0, -1.0, 0.5]), np.zeros(3), T, N) == R.SUCCESS
    assert group.SetVelocityNoAck(np.array([1, -1, 0], dtype=np.float32)) == R.SUCCESS  # converted
    time.sleep(0.2)
    states = np.full((3, 5), np.nan)
    before = states.__array_interface__["data"][0]
    assert group.GetPVCTTe(states, T, N) == R.SUCCESS
    assert states.__array_interface__["data"][0] == before and not np.isnan(states).any()
    assert states[0, 1] > 0.1 and states[1, 1] < -0.1  # velocities: each joint its own
    errs = np.zeros((3, 8), dtype=np.uint32)
    assert group.GetErrCode(errs, T, N) == R.SUCCESS
    assert errs.tolist() == ERRORS
    pid = np.zeros((3, 3))
    assert group.GetPIDParams(pid, T, N) == R.SUCCESS and (pid > 0).all()
    with pytest.raises(ValueError, match="shape"):
        group.GetPVCTTe(np.zeros((3, 4)))
    with pytest.raises(ValueError, match="float64"):
        group.GetPVCTTe(np.zeros((3, 5), dtype=np.float32))
    with pytest.raises(ValueError):
        group.GetPVCTTe(np.zeros((5, 3)).T)  # not C-contiguous
    readonly = np.zeros((3, 5))
    readonly.setflags(write=False)
    with pytest.raises((BufferError, ValueError), match="read-only"):
        group.GetPVCTTe(readonly)
    assert group.StopAll(T, N) == R.SUCCESS


def test_silent_joint_fails_alone_and_its_record_is_kept(sim, group):
    assert sim.control({"cmd": "set", "actuator": 1, "silent": True})["ok"]
    states = [m.pvctte_t() for _ in IPS]
    states[1].pos = 123.0
    assert group.GetPVCTTe(states, 30, 1) == R.TIMEOUT
    assert group.Results() == [R.SUCCESS, R.TIMEOUT, R.SUCCESS]
    assert states[1].pos == 123.0
    # The joint alone, through the group's own connection.
    alone = group.Joint(1)
    assert alone.GetPVCTTe(m.pvctte_t(), 30, 0) == R.TIMEOUT
    assert sim.control({"cmd": "set", "actuator": 1, "silent": False})["ok"]
    assert alone.GetPVCTTe(m.pvctte_t(), T, N) == R.SUCCESS
    with pytest.raises(IndexError):
        group.Joint(3)


def test_joint_keeps_its_group_alive(sim):
    g = m.QORGroup(IPS)
    assert g.Init() == R.SUCCESS
    joint = g.Joint(2)
    del g
    errs = m.err_code_t()
    assert joint.GetErrCode(errs, T, N) == R.SUCCESS and list(errs.arr) == ERRORS[2]


def test_subscription_of_every_joint(group):
    cfg = m.subs_config_t()
    cfg.freq, cfg.keepalive_time_ms = 1000, 2000
    assert group.EnableSubscribe(cfg, T, N) == R.SUCCESS
    data = [m.subs_data_t() for _ in IPS]
    deadline = time.monotonic() + 5
    while any(d.cnt == 0 for d in data):
        assert time.monotonic() < deadline, "no stream frames"
        group.GetSubsData(data)
        time.sleep(0.005)
    assert [d.error[0] for d in data] == [w[0] for w in ERRORS]
    off = []
    for _ in IPS:
        c = m.subs_config_t()
        c.enable = 0
        off.append(c)
    assert group.EnableSubscribe(off, T, N) == R.SUCCESS


def test_interpreter_lock_is_released_for_the_whole_call(sim, group):
    assert sim.control({"cmd": "set", "actuator": 0, "silent": True})["ok"]
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    t = threading.Thread(target=tick)
    t.start()
    time.sleep(0.02)
    before = len(ticks)
    assert group.GetPVCTTe([m.pvctte_t() for _ in IPS], 300, 0) == R.TIMEOUT
    during = len(ticks) - before
    stop.set()
    t.join()
    assert during >= 20  # the other thread ran while the group waited 300 ms


def test_numpy_stays_optional(sim):
    # The module reads buffers through the buffer protocol: a group call with
    # an array.array never makes it import numpy.
    code = (
        "import sys, array, nq_qor_v3 as m\n"
        "g = m.QORGroup(%r)\n"
        "assert g.Init() == m.ret_e.SUCCESS\n"
        "assert g.SetTorqueNoAck(array.array('d', [0, 0, 0])) == m.ret_e.SUCCESS\n"
        "out = array.array('d', [0.0] * 15)\n"
        "assert g.GetPVCTTe(memoryview(out).cast('B').cast('d', (3, 5)), 200, 2) == m.ret_e.SUCCESS\n"
        "assert 'numpy' not in sys.modules, 'numpy was imported'\n" % IPS
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr


def test_stream_socket_shared_or_per_joint(group):
    """The group's stream socket by default (every joint's stream at one port),
    per-joint sockets on request; the group's reads work either way."""
    info = group.StreamSocketInfo()
    assert info["result"] == R.SUCCESS and info["shared"] and info["port"] != 0 and info["queue_bytes"] > 0
    sub = m.subs_config_t()
    sub.freq, sub.keepalive_time_ms = 1000, 1000
    data = [m.subs_data_t() for _ in IPS]
    for shared in (False, True):
        assert group.SetStreamSocket(shared) == R.SUCCESS
        assert group.EnableSubscribe(sub, T, N) == R.SUCCESS
        assert group.StreamSocketInfo()["shared"] == shared
        end = time.monotonic() + 10
        got = [False] * len(IPS)
        while not all(got) and time.monotonic() < end:
            group.GetSubsData(data)
            got = [g or r == R.SUCCESS for g, r in zip(got, group.Results())]
            time.sleep(0.005)
        assert all(got)
    sub.enable = 0
    assert group.EnableSubscribe(sub, T, N) == R.SUCCESS
    assert group.StreamSocketInfo()["foreign"] == 0
