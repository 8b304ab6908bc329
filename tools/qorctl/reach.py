"""Telling "nothing listens there" from "something there stays silent".

The library reports both as TIMEOUT: its result codes say only that no reply
came. The difference matters to a person at a terminal (a typo in the
address, an actuator not yet powered, a program that is not running, against
a device that hangs), and the system knows it: a datagram to a port nobody
serves comes back at once as a port-unreachable report (ECONNREFUSED on a
connected socket) from a host that is up. So after a time-out qorctl asks
once more, with a datagram of its own, and says "nothing listening" where
the system reported it. A silent host, a host that is down or a network that
drops the report stays "no answer".
"""

from __future__ import annotations

import selectors
import socket
import time
from typing import Iterable, Set

JSON_PORT = 2334
POWER_PORT = 2333
# What Init sends first: a read-only question every actuator answers.
FIRMWARE_QUERY = b'{"method":"GET","reqTarget":"/","property":""}'
# A report from a host that is up comes within a round trip; this is
# generous for a local network and costs nothing when the reports come.
WAIT_S = 0.2
# Sockets open at once (a scan may ask about thousands of addresses).
BATCH = 256


def unreachable(addresses: Iterable[str], port: int, payload: bytes = FIRMWARE_QUERY,
                wait_s: float = WAIT_S) -> Set[str]:
    """The addresses whose ``port`` the system reported unreachable when
    sent ``payload``; an address that answers, stays silent or cannot be
    sent to is not among them."""
    found: Set[str] = set()
    todo = list(dict.fromkeys(addresses))
    for first in range(0, len(todo), BATCH):
        found |= _batch(todo[first:first + BATCH], port, payload, wait_s)
    return found


def _batch(addresses, port: int, payload: bytes, wait_s: float) -> Set[str]:
    found: Set[str] = set()
    sel = selectors.DefaultSelector()
    try:
        for address in addresses:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setblocking(False)
            try:
                s.connect((address, port))
                s.send(payload)
            except ConnectionRefusedError:
                found.add(address)
                s.close()
                continue
            except OSError:
                s.close()
                continue
            sel.register(s, selectors.EVENT_READ, address)
        deadline = time.monotonic() + wait_s
        while sel.get_map():
            left = deadline - time.monotonic()
            if left <= 0:
                break
            for key, _ in sel.select(left):
                try:
                    key.fileobj.recv(2048)  # an answer: something listens
                except ConnectionRefusedError:
                    found.add(key.data)
                except OSError:
                    pass
                sel.unregister(key.fileobj)
                key.fileobj.close()
    finally:
        for key in list(sel.get_map().values()):
            key.fileobj.close()
        sel.close()
    return found


def nothing_listening(port: int) -> str:
    return f"nothing listening (the system reported port {port} unreachable)"
