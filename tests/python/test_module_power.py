"""nq_qor_v3.QORPowerBoard: the power board's relay without an actuator, at
an address of the caller's choosing, against a scripted board and qorsim's
board running alone.

Addresses 127.0.34.0/24; nothing here sends to the build's power-board
address, so these tests may run beside any other.
"""

import importlib.util
import math
import queue
import socket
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
PORT = 2333
ON = b'{"method": "SET","reqTarget": "open_relay"}'
OFF = b'{"method": "SET","reqTarget": "close_relay"}'


class Board:
    """A scripted power board: records (arrival time, request) pairs and
    answers each with `answer` after `delay` seconds (None: stays silent).
    Requests are taken in as they arrive, also while an answer is held back,
    so overlapping exchanges show in the arrival times."""

    def __init__(self, ip, answer=b"ok", delay=0.0):
        self.ip = ip
        self.answer = answer
        self.delay = delay
        self.requests = []  # (arrival time, bytes)
        self.answered = []  # time each answer left
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.bind((ip, PORT))
        self._sock.settimeout(0.05)
        self._stop = threading.Event()
        self._pending = queue.Queue()
        self._threads = [threading.Thread(target=f, daemon=True) for f in (self._receive, self._respond)]
        for t in self._threads:
            t.start()

    def _receive(self):
        while not self._stop.is_set():
            try:
                data, addr = self._sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            self.requests.append((time.monotonic(), data))
            if self.answer is not None:
                self._pending.put(addr)

    def _respond(self):
        while not self._stop.is_set():
            try:
                addr = self._pending.get(timeout=0.05)
            except queue.Empty:
                continue
            time.sleep(self.delay)
            self.answered.append(time.monotonic())
            self._sock.sendto(self.answer, addr)

    def sent(self):
        return [data for _, data in self.requests]

    def close(self):
        self._stop.set()
        for t in self._threads:
            t.join()
        self._sock.close()


@pytest.fixture
def board(request):
    b = Board(*getattr(request, "param", ("127.0.34.1",)))
    yield b
    b.close()


def test_switches_the_relay_with_the_exact_texts_and_reports_the_answer(board):
    board.answer = b'{"relay":"on"}'
    pb = m.QORPowerBoard(board.ip)
    assert pb.Address() == board.ip
    assert pb.Status() == R.SUCCESS
    assert pb.LastAnswer() == ""
    assert pb.OpenRelay(1000, 0) == R.SUCCESS
    assert pb.LastAnswer() == '{"relay":"on"}'
    board.answer = b"off \xff"  # not UTF-8: shown, not refused
    assert pb.CloseRelay(1000, 0) == R.SUCCESS
    assert pb.LastAnswer() == "off \ufffd"
    assert board.sent() == [ON, OFF]


@pytest.mark.parametrize("board", [("127.0.34.2", None)], indirect=True)
def test_silent_board_times_out_after_every_attempt(board):
    pb = m.QORPowerBoard(board.ip)
    start = time.monotonic()
    assert pb.OpenRelay(40, 2) == R.TIMEOUT
    elapsed = time.monotonic() - start
    assert 0.1 <= elapsed < 10  # three attempts of 40 ms; the bound only catches a hang
    assert pb.LastAnswer() == ""
    # The caller defaults: 5 ms per attempt, one retry.
    assert pb.CloseRelay() == R.TIMEOUT
    deadline = time.monotonic() + 5
    while len(board.requests) < 5 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert board.sent() == [ON, ON, ON, OFF, OFF]


@pytest.mark.parametrize("board", [("127.0.34.20",)], indirect=True)
def test_malformed_addresses_raise_before_anything_is_sent(board):
    # Several of these name 127.0.34.20 to the socket layer's lenient reader.
    for text in ["", "127.0.34", "127.8724", "127.0.8724", "0x7f.0.34.20", "127.0.34.020", "127.0.034.20",
                 "127.0.34.256", " 127.0.34.20", "127.0.34.20 ", "127.0.34.20:2333", "localhost", "0.0.0.0",
                 "255.255.255.255", "127.0.34.20\0", "127.0.34.20\0.5"]:
        with pytest.raises(ValueError):
            m.QORPowerBoard(text)
    with pytest.raises(TypeError):
        m.QORPowerBoard(0x7F002214)
    time.sleep(0.1)
    assert board.requests == []


def test_default_address_is_the_builds():
    # Opening a socket sends nothing: no power-board lock needed.
    pb = m.QORPowerBoard()
    assert pb.Address() == m.QORPowerBoard.DefaultAddress()
    assert m.QORPowerBoard(None).Address() == m.QORPowerBoard.DefaultAddress()
    assert pb.Status() == R.SUCCESS


def test_time_out_arguments_are_guarded_and_nothing_is_sent(board):
    pb = m.QORPowerBoard(board.ip)
    for timeout_ms, max_retry in [(-1, 0), (60000.5, 0), (math.nan, 0), (math.inf, 0), (-math.inf, 0), (5, -1),
                                  (5, 1001)]:
        assert pb.OpenRelay(timeout_ms, max_retry) == R.ARG_ERR
        assert pb.CloseRelay(timeout_ms=timeout_ms, max_retry=max_retry) == R.ARG_ERR
    time.sleep(0.1)
    assert board.requests == []
    assert pb.OpenRelay(60000, 1000) == R.SUCCESS


@pytest.mark.parametrize("board", [("127.0.34.3", b"ok", 0.2)], indirect=True)
def test_other_threads_run_while_a_request_waits(board):
    pb = m.QORPowerBoard(board.ip)
    ticks = 0
    done = threading.Event()

    def tick():
        nonlocal ticks
        while not done.is_set():
            ticks += 1
            time.sleep(0.001)

    t = threading.Thread(target=tick)
    t.start()
    try:
        assert pb.OpenRelay(5000, 0) == R.SUCCESS
    finally:
        done.set()
        t.join()
    assert ticks >= 10


@pytest.mark.parametrize("board", [("127.0.34.4", b"ok", 0.02)], indirect=True)
def test_two_threads_on_one_object_get_whole_exchanges(board):
    pb = m.QORPowerBoard(board.ip)
    results = []

    def work(open_relay):
        for _ in range(8):
            results.append(pb.OpenRelay(2000, 0) if open_relay else pb.CloseRelay(2000, 0))
            pb.LastAnswer()

    threads = [threading.Thread(target=work, args=(flag,)) for flag in (True, False)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [R.SUCCESS] * 16
    # One exchange at a time: every request arrived after the answer to the
    # one before it had left.
    arrivals = [at for at, _ in board.requests]
    assert len(arrivals) == 16
    assert all(arrivals[i + 1] >= board.answered[i] for i in range(15))
    assert sorted(board.sent()) == sorted([ON] * 8 + [OFF] * 8)


def test_switches_qorsims_board_running_without_actuators():
    base, address = "127.0.34.40", "127.0.34.41"
    sim = Qorsim(find_qorsim(repo=REPO), count=0, base=base, power_board=True, extra=["--power-board", address])
    try:
        assert sim.ready_line.startswith("qorsim ready: 0 actuators power-board %s:2333" % address)
        pb = m.QORPowerBoard(address)
        assert pb.OpenRelay(200, 2) == R.SUCCESS
        assert pb.LastAnswer() == '{"reqTarget":"open_relay","relay":"on"}'
        assert sim.control({"cmd": "status"})["power_board"]["relay"] == "on"
        assert pb.CloseRelay(200, 2) == R.SUCCESS
        assert pb.LastAnswer() == '{"reqTarget":"close_relay","relay":"off"}'
        assert sim.control({"cmd": "status"})["power_board"]["relay"] == "off"
    finally:
        assert sim.stop() == 0
    # Nobody answers any more.
    start = time.monotonic()
    assert pb.OpenRelay(50, 2) == R.TIMEOUT
    assert time.monotonic() - start < 10
    assert pb.LastAnswer() == ""
