"""Actuator address lists as a field engineer types them.

One argument may name one address (``192.168.1.10``), a run in the last
octet (``192.168.1.10-21``), a network in CIDR form (``192.168.1.0/28``, its
host addresses) or several of these separated by commas. Order is kept and
duplicates are dropped.
"""

from __future__ import annotations

import ipaddress
from typing import Iterable, List

# A typo such as 10.0.0.0/8 would otherwise start millions of handshakes.
MAX_ADDRESSES = 4096


class AddressError(ValueError):
    pass


def _expand_one(item: str) -> List[str]:
    item = item.strip()
    if not item:
        raise AddressError("empty address")
    if "/" in item:
        try:
            net = ipaddress.IPv4Network(item, strict=False)
        except ValueError as e:
            raise AddressError(f"not an IPv4 network: {item} ({e})") from None
        # 127.0.130.0/20 is the network 127.0.128.0/20: taken as written it
        # would reach thousands of addresses outside the range typed. Say
        # which network it is rather than guess what was meant.
        addr = ipaddress.IPv4Address(item.partition("/")[0])
        if net.network_address != addr:
            raise AddressError(f"{item} has host bits set: the /{net.prefixlen} network holding {addr} is {net} "
                               f"({net[0]} to {net[-1]}); write {net} for all of it, or a run such as "
                               f"{addr}-{net[-1]}")
        if net.num_addresses > MAX_ADDRESSES:
            raise AddressError(f"{item} holds {net.num_addresses} addresses, more than {MAX_ADDRESSES}")
        hosts = list(net.hosts()) or [net.network_address]
        return [str(a) for a in hosts]
    if "-" in item:
        first_text, _, last_text = item.partition("-")
        try:
            first = ipaddress.IPv4Address(first_text)
        except ValueError:
            raise AddressError(f"not an IPv4 address: {first_text}") from None
        if "." in last_text:
            try:
                last = ipaddress.IPv4Address(last_text)
            except ValueError:
                raise AddressError(f"not an IPv4 address: {last_text}") from None
        else:
            if not last_text.isdigit() or int(last_text) > 255:
                raise AddressError(f"bad range end in {item}: expected a last octet 0-255")
            last = ipaddress.IPv4Address((int(first) & 0xFFFFFF00) | int(last_text))
        if last < first:
            raise AddressError(f"empty range {item}: the end lies before the start")
        count = int(last) - int(first) + 1
        if count > MAX_ADDRESSES:
            raise AddressError(f"{item} holds {count} addresses, more than {MAX_ADDRESSES}")
        return [str(first + i) for i in range(count)]
    try:
        return [str(ipaddress.IPv4Address(item))]
    except ValueError:
        raise AddressError(f"not an IPv4 address: {item}") from None


def expand(specs: Iterable[str]) -> List[str]:
    """Every address named by the given arguments, in order, without repeats."""
    out: List[str] = []
    seen = set()
    for spec in specs:
        for item in spec.split(","):
            for addr in _expand_one(item):
                if addr not in seen:
                    seen.add(addr)
                    out.append(addr)
    if len(out) > MAX_ADDRESSES:
        raise AddressError(f"{len(out)} addresses, more than {MAX_ADDRESSES}")
    return out
