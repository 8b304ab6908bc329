"""nq_qor_v3 from asyncio: a group of joints in position mode at 1 kHz for
half a second (a set-point per period, every stream frame recorded), inside
an `async with` block that stops every joint on every way out: the block's
end, an error, cancellation, Ctrl-C.
    python examples/basic_async.py [BASE [COUNT]]    (default 127.0.10.1, 2)"""
import asyncio
import math
import sys

import nq_qor_v3 as q
import nq_qor_v3_asyncio as aq

TO, RETRY = 20.0, 2  # ms per attempt, attempts after the first


async def main(base: str, count: int) -> int:
    prefix, last = base.rsplit(".", 1)
    group = aq.QORGroup([f"{prefix}.{int(last) + i}" for i in range(count)])
    if await group.Init() != q.ret_e.SUCCESS:
        print("Init failed:", await group.Results(), file=sys.stderr)
        return 1
    config = q.subs_config_t()
    config.freq = 1000
    start = [q.pvctte_t() for _ in range(count)]
    if (await group.EnableSubscribe(config, TO, RETRY) != q.ret_e.SUCCESS
            or await group.GetPVCTTe(start, TO, RETRY) != q.ret_e.SUCCESS):
        print("set-up failed:", await group.Results(), file=sys.stderr)
        return 1
    stats = [q.subs_stream_stats_t() for _ in range(count)]
    loop = asyncio.get_running_loop()
    try:
        async with group.enabled(q.ctrl_mode_e.POSITION_MODE):
            t0 = loop.time()
            for period in range(500):  # 1 kHz to absolute deadlines
                targets = [s.pos + 0.2 * math.sin(period * 0.01) for s in start]
                await group.SetPositionNoAck(targets)
                await aq.GetSubsFrames(group, stats, 16, numpy=False)
                await asyncio.sleep(max(0.0, t0 + (period + 1) * 0.001 - loop.time()))
    except q.QORError as e:  # the enable or the stop failed
        print(e, file=sys.stderr)
        return 1
    finally:
        group.close()
    for i, s in enumerate(stats):
        print(f"{group.Address(i)}: {s.frames} frames recorded, {s.lost} lost")
    print("every joint stopped")
    return 0 if all(s.frames > 0 for s in stats) else 1


if __name__ == "__main__":
    sys.exit(asyncio.run(main(sys.argv[1] if len(sys.argv) > 1 else "127.0.10.1",
                              int(sys.argv[2]) if len(sys.argv) > 2 else 2)))
