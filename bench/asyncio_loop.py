#!/usr/bin/env python3
"""What nq_qor_v3_asyncio costs next to blocking calls, against qorsim.

    python bench/asyncio_loop.py [--seconds S] [--runs N] [--qorsim PATH]

Rows (the figures of docs/performance.md, "asyncio"):
- a 1 kHz asyncio loop over 12 joints, each period one set-point per joint
  and the stream's newest values of each joint: the CPU time of this process
  per period with awaited calls, against the same loop calling the blocking
  methods (pacing, coroutine and everything else alike); once with twelve
  QOR objects, once with one QORGroup;
- the same loop with acknowledged set-points (SetPosition), which wait for
  the actuators: awaited, they run on the objects' workers;
- 100 concurrent awaits on 100 joints: the threads the process runs, and the
  wall time of the 100 reads against 100 blocking reads one after the other.

Runs alternate the two forms, N runs each; medians. It binds 127.16.20.1 to
127.16.20.112: run it in a network namespace of its own (unshare -n with the
loopback up, or /work/isolated) or where those addresses are free.
"""

from __future__ import annotations

import argparse
import asyncio
import importlib.util
import statistics
import sys
import threading
import time
from pathlib import Path
from typing import Any, Awaitable, Callable

import nq_qor_v3 as q
import nq_qor_v3_asyncio as aq

REPO = Path(__file__).resolve().parents[1]
if importlib.util.find_spec("qorctl") is None:
    sys.path.insert(0, str(REPO / "tools"))
from qorctl.sim import Qorsim, find_qorsim  # noqa: E402

BASE = "127.16.20.1"
PERIOD = 0.001
T, R = 50, 2


def ips(n: int) -> list[str]:
    return [f"127.16.20.{1 + i}" for i in range(n)]


async def paced(seconds: float, body: Callable[[int], Awaitable[None]]) -> tuple[float, int, int]:
    """Runs body(i) every PERIOD to absolute deadlines; (CPU s, periods, late)."""
    loop = asyncio.get_running_loop()
    start = loop.time()
    cpu = time.process_time()
    n = late = 0
    while True:
        deadline = start + (n + 1) * PERIOD
        await body(n)
        n += 1
        now = loop.time()
        if now - start >= seconds:
            break
        if now > deadline:
            late += 1
        else:
            await asyncio.sleep(deadline - now)
    return time.process_time() - cpu, n, late


def loop_rows(seconds: float, runs: int) -> list[tuple[str, float, float]]:
    joints = [aq.QOR() for _ in range(12)]
    group = aq.QORGroup(ips(12))
    data = [q.subs_data_t() for _ in joints]
    stats = [q.subs_stream_stats_t() for _ in joints]
    config = q.subs_config_t()
    config.freq = 1000

    async def setup() -> None:
        assert await asyncio.gather(*(j.Init(ip) for j, ip in zip(joints, ips(12)))) == [q.ret_e.SUCCESS] * 12
        assert await group.Init() == q.ret_e.SUCCESS
        for j in joints:
            assert await j.EnableSubscribe(config, T, R) == q.ret_e.SUCCESS

    async def joints_async(i: int) -> None:
        for j in joints:
            await j.SetPositionNoAck(0.001 * (i % 100))
        for j, d in zip(joints, data):
            await j.GetSubsData(d)

    async def joints_blocking(i: int) -> None:
        for j in joints:
            j.sync.SetPositionNoAck(0.001 * (i % 100))
        for j, d in zip(joints, data):
            j.sync.GetSubsData(d)

    async def group_async(i: int) -> None:
        await group.SetPositionNoAck(0.001 * (i % 100))
        await aq.GetSubsFrames(group, stats, 8, numpy=False)

    async def group_blocking(i: int) -> None:
        group.sync.SetPositionNoAck(0.001 * (i % 100))
        q.GetSubsFrames(group.sync, stats, 8, numpy=False)

    async def acked_async(i: int) -> None:
        await asyncio.gather(*(j.SetPosition(0.001 * (i % 100), 0, 0, T, R) for j in joints))
        for j, d in zip(joints, data):
            await j.GetSubsData(d)

    async def acked_blocking(i: int) -> None:
        for j in joints:
            j.sync.SetPosition(0.001 * (i % 100), 0, 0, T, R)
        for j, d in zip(joints, data):
            j.sync.GetSubsData(d)

    async def group_acked_async(i: int) -> None:
        await group.SetPosition(0.001 * (i % 100), 0, 0, T, R)
        await aq.GetSubsFrames(group, stats, 8, numpy=False)

    async def group_acked_blocking(i: int) -> None:
        group.sync.SetPosition(0.001 * (i % 100), 0, 0, T, R)
        q.GetSubsFrames(group.sync, stats, 8, numpy=False)

    rows = []

    async def main() -> None:
        await setup()
        for name, a, b in (("12 QOR objects: SetPositionNoAck + GetSubsData each", joints_async, joints_blocking),
                           ("one QORGroup: SetPositionNoAck + GetSubsFrames", group_async, group_blocking),
                           ("12 QOR objects: SetPosition (acknowledged) + GetSubsData", acked_async,
                            acked_blocking),
                           ("one QORGroup: SetPosition (acknowledged) + GetSubsFrames", group_acked_async,
                            group_acked_blocking)):
            cpu_a, cpu_b, late_a, late_b = [], [], [], []
            for _ in range(runs):
                ca, na, la = await paced(seconds, a)
                cb, nb, lb = await paced(seconds, b)
                cpu_a.append(ca / na * 1e6)
                cpu_b.append(cb / nb * 1e6)
                late_a.append(la / na)
                late_b.append(lb / nb)
            ma, mb = statistics.median(cpu_a), statistics.median(cpu_b)
            print(f"{name}: awaited {ma:.1f} us CPU per period, blocking {mb:.1f} us, ratio {ma / mb:.2f} "
                  f"(late periods {statistics.median(late_a):.1%} / {statistics.median(late_b):.1%})", flush=True)
            rows.append((name, ma, mb))
        for j in joints:
            j.close()
        group.close()

    asyncio.run(main())
    return rows


def concurrency_row() -> None:
    before = threading.active_count()

    async def main() -> None:
        joints = [aq.QOR() for _ in range(100)]
        assert await asyncio.gather(*(j.Init(ip) for j, ip in zip(joints, ips(100)))) == [q.ret_e.SUCCESS] * 100
        records = [q.pvctte_t() for _ in joints]
        walls: list[float] = []
        blocking: list[float] = []
        threads = 0
        for _ in range(20):
            t0 = time.perf_counter()
            results = await asyncio.gather(*(j.GetPVCTTe(s, T, R) for j, s in zip(joints, records)))
            walls.append(time.perf_counter() - t0)
            threads = max(threads, threading.active_count() - before)
            assert results == [q.ret_e.SUCCESS] * 100
            t0 = time.perf_counter()
            for j, s in zip(joints, records):
                j.sync.GetPVCTTe(s, T, R)
            blocking.append(time.perf_counter() - t0)
        print(f"100 concurrent awaits on 100 joints: {threads} threads beside the main one (100 objects); "
              f"{statistics.median(walls) * 1e3:.1f} ms for the 100 reads, "
              f"{statistics.median(blocking) * 1e3:.1f} ms one after the other", flush=True)
        for j in joints:
            j.close()

    asyncio.run(main())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=2.0, help="length of each run (default 2)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each form (default 5)")
    parser.add_argument("--qorsim", help="the qorsim to start (default: found as qorctl.sim finds it)")
    args = parser.parse_args()
    with Qorsim(find_qorsim(args.qorsim, repo=REPO), count=100, base=BASE):
        loop_rows(args.seconds, args.runs)
        concurrency_row()
    return 0


if __name__ == "__main__":
    sys.exit(main())
