"""Fixtures of the nq_qor_v3 tests: a scripted actuator on a loopback address.

Every test that talks to a peer gets its own address in 127.0.50.0/24, so the
suites of other components (which use other 127.x ranges) can run at the same
time. Nothing here touches the power board's address.
"""

import itertools
import json
import socket
import struct
import threading
import time

import pytest

JSON_PORT = 2334
REG_PORT = 2340
SUBS_PORT = 2342

_next_host = itertools.count(1)


def f32(value):
    """The 32-bit word of a float32."""
    return struct.unpack("<I", struct.pack("<f", value))[0]


def from_f32(word):
    return struct.unpack("<f", struct.pack("<I", word))[0]


def text_words(text):
    """Eight register words holding up to 32 bytes of text in wire order."""
    raw = text.ljust(32, b"\0")[:32]
    return list(struct.unpack("<8I", raw))


class ScriptedPeer:
    """A scripted actuator on one loopback address.

    Answers the firmware handshake and the configuration query on the JSON
    port, answers register reads from `regs` and acknowledges register writes
    (storing their words in `regs`), and records every request it receives.
    `silent` stops all register replies; `comm_config` is the JSON object sent
    back to a configuration query (bytes are sent as they are);
    `before_reg_reply` lists datagrams sent ahead of every register reply.
    """

    def __init__(self, ip, firmware="1.2.212.209"):
        self.ip = ip
        self.firmware = firmware
        self.regs = {}
        self.silent = False
        self.comm_config = {}
        self.before_reg_reply = []
        self.json_requests = []
        self.reg_requests = []  # (bytes, time.monotonic() at arrival)
        self.writes = []  # (frame cnt, cmd, addr, [words]) in arrival order
        self._stop = threading.Event()
        self._socks = {}
        self._threads = []
        for port, serve in ((JSON_PORT, self._serve_json), (REG_PORT, self._serve_regs), (SUBS_PORT, None)):
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.bind((ip, port))
            sock.settimeout(0.05)
            self._socks[port] = sock
            if serve is not None:
                thread = threading.Thread(target=self._loop, args=(sock, serve), daemon=True)
                thread.start()
                self._threads.append(thread)

    def close(self):
        self._stop.set()
        for thread in self._threads:
            thread.join()
        for sock in self._socks.values():
            sock.close()

    def _loop(self, sock, serve):
        while not self._stop.is_set():
            try:
                data, addr = sock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            reply = serve(data)
            if reply is not None:
                if serve == self._serve_regs:
                    for extra in self.before_reg_reply:
                        sock.sendto(extra, addr)
                sock.sendto(reply, addr)

    def _serve_json(self, data):
        self.json_requests.append(data)
        try:
            request = json.loads(data)
        except ValueError:
            return b"{}"
        if request.get("reqTarget") == "/":
            return json.dumps({"firmware_version": self.firmware}).encode()
        if request.get("reqTarget") == "/custom":
            if isinstance(self.comm_config, bytes):
                return self.comm_config
            return json.dumps(self.comm_config).encode()
        return b"{}"

    def _serve_regs(self, data):
        self.reg_requests.append((data, time.monotonic()))
        if len(data) < 4:
            return None
        cnt = struct.unpack_from("<H", data, 2)[0]
        no_response = data[1] & 0x80
        reply = bytearray(struct.pack("<HH", 0, cnt))
        pos = 4
        while pos + 2 <= len(data):
            head = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            cmd, count, addr = head & 3, ((head >> 2) & 7) + 1, head >> 5
            if cmd == 0:
                reply += struct.pack("<H", addr << 5 | (count - 1) << 2)
                reply += struct.pack("<%dI" % count, *(self.regs.get(addr + i, 0) for i in range(count)))
            else:
                words = list(struct.unpack_from("<%dI" % count, data, pos))
                pos += 4 * count
                self.writes.append((cnt, cmd, addr, words))
                for i, word in enumerate(words):
                    self.regs[addr + i] = word
                if cmd == 2:
                    reply += struct.pack("<HI", addr << 5 | 2, 0)
        if no_response or self.silent:
            return None
        return bytes(reply)

    def push_subscription(self, blocks, cnt=1):
        """Send one subscription frame (type 3) to the host endpoint that the
        last subscription configuration named; `blocks` maps a first register
        address to its words."""
        host = socket.inet_ntoa(struct.pack(">I", self.regs[1282]))
        frame = bytearray(struct.pack("<HH", 3 << 4, cnt))
        for addr, words in blocks.items():
            frame += struct.pack("<H", addr << 5 | (len(words) - 1) << 2)
            frame += struct.pack("<%dI" % len(words), *words)
        self._socks[SUBS_PORT].sendto(bytes(frame), (host, self.regs[1283]))


@pytest.fixture
def peer_ip():
    """A fresh loopback address for this test, in 127.0.50.0/24."""
    return "127.0.50.%d" % (next(_next_host) % 254 + 1)


@pytest.fixture
def peer(peer_ip):
    p = ScriptedPeer(peer_ip)
    yield p
    p.close()


@pytest.fixture
def qor(peer):
    """A QOR connected to the scripted peer (YIELD_WAIT)."""
    import nq_qor_v3 as m

    q = m.QOR()
    assert q.Init(peer.ip) == m.ret_e.SUCCESS
    yield q
    del q
