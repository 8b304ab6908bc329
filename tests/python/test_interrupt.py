"""Stopping a program during a call that waits: Ctrl-C (SIGINT) raises
KeyboardInterrupt at once whatever the call's time-out, qorctl exits with 130,
and interrupt_waits() ends the waits of other threads.

Every call here waits up to 20 s per attempt, four attempts, on a peer that
never answers; the bounds are generous (a few seconds) and catch a call that
runs on, not a slow machine. Addresses: 127.14.2.x.
"""

import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

from conftest import ScriptedPeer
from test_qorctl import qorctl_env

ANSWERS = "127.14.2.1"  # answers the handshake, never a register request
ANSWERS2 = "127.14.2.2"
SILENT = "127.14.2.3"  # answers nothing at all
BOARD = "127.14.2.9"  # a power board that never answers
BOUND_S = 5.0


class Silent:
    """UDP ports bound on an address, never answered; counts what arrives."""

    def __init__(self, ip, ports):
        self.count = 0
        self._socks = []
        for port in ports:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((ip, port))
            s.settimeout(0.05)
            self._socks.append(s)
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._read, args=(s,), daemon=True) for s in self._socks]
        for t in self._threads:
            t.start()

    def _read(self, s):
        while not self._stop.is_set():
            try:
                s.recv(2048)
                self.count += 1
            except socket.timeout:
                pass

    def close(self):
        self._stop.set()
        for t in self._threads:
            t.join()
        for s in self._socks:
            s.close()


@pytest.fixture(scope="module")
def peers():
    a, b = ScriptedPeer(ANSWERS), ScriptedPeer(ANSWERS2)
    a.silent = b.silent = True
    silent, board = Silent(SILENT, (2334, 2340, 2342)), Silent(BOARD, (2333,))
    yield {"regs": [a, b], "silent": silent, "board": board}
    for p in (a, b, silent, board):
        p.close()


# The child: sets up, says "ready", makes one call and reports how it ended,
# with the monotonic time of its end (one clock for both processes).
CHILD = r"""
import signal, sys, threading, time
import nq_qor_v3 as m
case = sys.argv[1]
T, N = 20000, 3
A, A2, S, B = sys.argv[2:6]
def connected(mode=m.net_recv_mode_e.YIELD_WAIT):
    q = m.QOR()
    assert q.Init(A, mode) == m.ret_e.SUCCESS
    return q
if case == "read":
    q = connected(); call = lambda: q.GetPVCTTe(m.pvctte_t(), T, N)
elif case == "read SPIN_WAIT":
    q = connected(m.net_recv_mode_e.SPIN_WAIT); call = lambda: q.GetPVCTTe(m.pvctte_t(), T, N)
elif case == "read by keyword":  # pybind11's own call path, not the short one
    q = connected(); call = lambda: q.GetPVCTTe(rx_PVCTTe=m.pvctte_t(), timeout_ms=T, max_retry=N)
elif case == "Init":
    call = lambda: m.QOR().Init(S)
elif case == "group read":
    g = m.QORGroup([A, A2]); assert g.Init() == m.ret_e.SUCCESS
    call = lambda: g.GetPVCTTe([m.pvctte_t(), m.pvctte_t()], T, N)
elif case == "group Init":
    g = m.QORGroup([S, A]); call = lambda: g.Init(T, N)
elif case == "OpenRelay":
    b = m.QORPowerBoard(B); call = lambda: b.OpenRelay(T, N)
elif case == "waiting for the object":  # another thread's call holds it
    q = connected()
    other = []
    t = threading.Thread(target=lambda: other.append(q.GetPVCTTe(m.pvctte_t(), T, N)))
    t.start(); time.sleep(0.2)
    call = lambda: q.GetPVCTTe(m.pvctte_t(), T, N)
elif case == "handler that does not raise":
    q = connected(); seen = []
    signal.signal(signal.SIGINT, lambda *a: seen.append(1))
    call = lambda: (q.GetPVCTTe(m.pvctte_t(), T, N), seen)
print("ready", flush=True)
try:
    r = call()
    print("returned", repr(r), time.monotonic(), flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", time.monotonic(), flush=True)
if case == "waiting for the object":  # the other thread's call is not the main thread's: interrupt it
    m.interrupt_waits(); t.join()
    print("other thread", int(other[0]), flush=True)
"""

CASES = ["read", "read SPIN_WAIT", "read by keyword", "Init", "group read", "group Init", "OpenRelay",
         "waiting for the object", "handler that does not raise"]


@pytest.mark.parametrize("case", CASES)
def test_ctrl_c_ends_a_waiting_call_at_once(peers, case):
    counters = {"Init": peers["silent"], "group Init": peers["silent"], "OpenRelay": peers["board"]}
    proc = subprocess.Popen([sys.executable, "-c", CHILD, case, ANSWERS, ANSWERS2, SILENT, BOARD],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "ready"
        # Signal once the request is out: the call is waiting.
        if case in counters:
            seen = counters[case].count
            while counters[case].count == seen:
                time.sleep(0.01)
        else:
            time.sleep(0.3)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{case}: still waiting 30 s after SIGINT")
    finally:
        proc.kill()
    ended = time.monotonic() - sent
    lines = out.split("\n")
    assert proc.returncode == 0, err
    if case == "handler that does not raise":
        # The handler ran once the call had ended; the call says why it ended.
        assert lines[0].startswith("returned (<ret_e.???: -304>, [1])"), out
    else:
        assert lines[0].startswith("KeyboardInterrupt"), out + err
    print(f"{case}: SIGINT to the call's end {1000 * (float(lines[0].split()[-1]) - sent):.1f} ms")
    assert ended < BOUND_S
    if case == "waiting for the object":
        assert lines[1] == "other thread -304"


def test_qorctl_exits_130_on_ctrl_c(peers):
    peer = peers["regs"][0]
    seen = len(peer.reg_requests)
    proc = subprocess.Popen([sys.executable, "-m", "qorctl", "status", "--timeout", "20000", ANSWERS],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=qorctl_env())
    try:
        while len(peer.reg_requests) == seen:  # connected, and waiting for the status read
            assert proc.poll() is None, proc.communicate()
            time.sleep(0.01)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        pytest.fail("qorctl still running 30 s after SIGINT")
    finally:
        proc.kill()
    print(f"qorctl: SIGINT to exit {1000 * (time.monotonic() - sent):.1f} ms")
    assert time.monotonic() - sent < BOUND_S
    assert proc.returncode == 130, err
    assert "interrupted" in err


def test_interrupt_waits_ends_other_threads_calls_until_cleared(peers):
    """Only the main thread gets KeyboardInterrupt; interrupt_waits() ends
    the waits of every thread, and calls that wait return INTERRUPTED at once
    until clear_interrupt()."""
    import nq_qor_v3 as m

    q = m.QOR()
    assert q.Init(ANSWERS) == m.ret_e.SUCCESS
    results = []
    worker = threading.Thread(target=lambda: results.append(q.GetPVCTTe(m.pvctte_t(), 20000, 3)))
    worker.start()
    time.sleep(0.2)
    t0 = time.monotonic()
    m.interrupt_waits()
    worker.join(BOUND_S)
    try:
        assert not worker.is_alive() and time.monotonic() - t0 < BOUND_S
        assert results == [m.INTERRUPTED] and int(m.INTERRUPTED) == -304
        assert m.interrupt_pending()
        assert q.GetPVCTTe(m.pvctte_t(), 20000, 3) == m.INTERRUPTED
        assert q.SetTorqueNoAck(0.0) == m.ret_e.SUCCESS  # does not wait: goes on working
    finally:
        m.clear_interrupt()
    assert not m.interrupt_pending()
    assert q.GetPVCTTe(m.pvctte_t(), 20, 0) == m.ret_e.TIMEOUT
