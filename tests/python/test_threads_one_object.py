"""Two threads sharing one nq_qor_v3.QOR object against qorsim: every call
gets a whole exchange of its own.

Each thread writes gains only it writes and reads them back, and reads
registers whose values are known (injected error words, the type texts, the
temperatures and bus voltage of a joint at rest), so a call that took the
other thread's reply, or a record filled half from one reply and half from
another, shows as a value that does not belong to the read. Nothing is
faulty on the way: every call must succeed.

Addresses 127.0.66.0/24.
"""

import importlib.util
import sys
import threading
from pathlib import Path

import pytest

import nq_qor_v3 as m

REPO = Path(__file__).resolve().parents[2]
if importlib.util.find_spec("qorctl") is None:  # not installed: the checkout's copy
    sys.path.insert(0, str(REPO / "tools"))
from qorctl.sim import Qorsim, find_qorsim  # noqa: E402

R = m.ret_e
T, N = 200, 2  # ms per attempt and retries: generous on a shared machine
ROUNDS = 1000  # per thread, three calls each
ERRORS = [0x1, 0x20, 0x400, 0x8000, 0x10000, 0x200000, 0x4000000, 0x80000000]
TYPE, SUB_VERSION = "QOR-V3-THREADS", "two-threads-one-object"


def text(chars):
    return "".join(chars).split("\0", 1)[0]


@pytest.fixture(scope="module")
def sim():
    s = Qorsim(
        find_qorsim(repo=REPO),
        base="127.0.66.1",
        extra=["--errors", ",".join(hex(w) for w in ERRORS), "--type", TYPE, "--sub-version", SUB_VERSION],
    )
    try:
        yield s
    finally:
        code = s.stop()
    assert code == 0, "qorsim exit code %s: %s" % (code, " | ".join(s.output))


@pytest.mark.parametrize("mode", [m.net_recv_mode_e.YIELD_WAIT, m.net_recv_mode_e.SPIN_WAIT], ids=["yield", "spin"])
def test_two_threads_on_one_object_get_whole_results(sim, mode):
    q = m.QOR()
    assert q.Init("127.0.66.1", mode) == R.SUCCESS
    # A joint at rest, disabled: it neither heats nor draws current.
    assert q.DisableControl(T, N) == R.SUCCESS
    at_rest = m.temp_vbus_t()
    assert q.GetTempVbus(at_rest, T, N) == R.SUCCESS
    rest = (at_rest.mos, at_rest.coil, at_rest.vbus)

    failures = []
    calls = [0, 0]
    start = threading.Barrier(2)

    def expect(who, what, result, got=None, want=None):
        calls[who] += 1
        if result != R.SUCCESS or got != want:
            failures.append((who, what, result, got, want))

    def pid_owner():
        start.wait()
        for i in range(ROUNDS):
            want = (1 + i / 64, 0.5 + i / 128, i / 256)  # exact in float32
            expect(0, "SetPIDParams", q.SetPIDParams(*want, T, N))
            p = m.pid_param_t()
            expect(0, "GetPIDParams", q.GetPIDParams(p, T, N), (p.pos_kp, p.vel_kp, p.vel_ki), want)
            if i % 2 == 0:
                e = m.err_code_t()
                expect(0, "GetErrCode", q.GetErrCode(e, T, N), list(e.arr), ERRORS)
            else:
                t = m.temp_vbus_t()
                expect(0, "GetTempVbus", q.GetTempVbus(t, T, N), (t.mos, t.coil, t.vbus), rest)

    def pd_owner():
        start.wait()
        for i in range(ROUNDS):
            want = (10 + i / 64, 0.25 + i / 128)
            expect(1, "SetPDParams", q.SetPDParams(*want, T, N))
            p = m.pd_param_t()
            expect(1, "GetPDParams", q.GetPDParams(p, T, N), (p.pd_kp, p.pd_kd), want)
            if i % 2 == 0:
                t = m.type_subversion_t()
                r = q.GetTypeSubversion(t, T, N)
                expect(1, "GetTypeSubversion", r, (text(t.type), text(t.sub_version)), (TYPE, SUB_VERSION))
            else:
                p = m.pvctte_t()
                r = q.GetPVCTTe(p, T, N)
                expect(1, "GetPVCTTe", r, (p.cur, p.tor_e), (0.0, 0.0))  # no current at rest

    threads = [threading.Thread(target=pid_owner), threading.Thread(target=pd_owner)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not any(t.is_alive() for t in threads)
    assert failures[:10] == [], "%d calls went wrong" % len(failures)
    assert calls == [3 * ROUNDS, 3 * ROUNDS]
    # Nothing is left over for the next call on the object.
    p = m.pid_param_t()
    assert q.GetPIDParams(p, T, N) == R.SUCCESS
    assert (p.pos_kp, p.vel_kp, p.vel_ki) == (1 + (ROUNDS - 1) / 64, 0.5 + (ROUNDS - 1) / 128, (ROUNDS - 1) / 256)
