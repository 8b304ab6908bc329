"""``monitor``: a live table of the subscription stream, optionally recorded to CSV."""

from __future__ import annotations

import argparse
import csv
import math
import time
from typing import List, Optional

from ..core import EXIT_FAILED, Context, add_command, number, output_file

ORDER = 50

MAX_RATE_HZ = 2000
# The actuator drops the stream when no refresh comes within the keep-alive
# time; qorctl refreshes while it polls, so half a second leaves room for a
# slow redraw.
KEEPALIVE_MS = (500, 3_600_000)


def register(sub: argparse._SubParsersAction) -> None:
    p = add_command(sub, "monitor", run, "live table of the subscription stream, with rate and drop counters",
                    json_output=False, extras=("rich",))
    p.add_argument("--rate", type=number(int, 1, MAX_RATE_HZ, unit="Hz"), default=100, metavar="HZ",
                   help=f"stream rate, 1-{MAX_RATE_HZ} Hz (default: %(default)s)")
    p.add_argument("--duration", type=number(float, 0, lo_open=True, unit="s"), metavar="S",
                   help="stop after S seconds (default: run until Ctrl-C)")
    p.add_argument("--csv", type=output_file(".csv"), metavar="FILE",
                   help="record every frame read to this CSV file")
    p.add_argument("--keepalive", type=number(int, *KEEPALIVE_MS, unit="ms"), default=2000, metavar="MS",
                   help="subscription keep-alive, %d-%d ms: the actuator stops streaming this long after qorctl "
                   "stops reading (default: %%(default)s)" % KEEPALIVE_MS)


class Stream:
    """Bookkeeping of one actuator's subscription stream (joint ``index`` of the group)."""

    def __init__(self, address: str, index: int) -> None:
        import nq_qor_v3 as nq

        self.address = address
        self.index = index
        self.data = nq.subs_data_t()
        self.base_cnt: Optional[int] = None  # counter value at the first frame
        self.first_t = 0.0
        self.last_t = 0.0
        self.frames = 0  # how far the actuator's frame counter advanced
        self.reads = 0  # frames this program read
        self.fail: Optional[str] = None

    @property
    def missed(self) -> int:
        return max(0, self.frames - self.reads)


def table(streams: List[Stream], now: float, title: str):
    from rich import box
    from rich.table import Table

    t = Table(title=title, box=box.SIMPLE_HEAD, title_justify="left")
    for col in ("address", "pos [rad]", "vel [rad/s]", "cur [A]", "tor [N·m]", "MOS [°C]", "coil [°C]", "vbus [V]",
                "errors", "rate [Hz]", "frames", "missed", "state"):
        t.add_column(col, justify="left" if col in ("address", "state", "errors") else "right")
    for s in streams:
        d = s.data
        span = s.last_t - s.first_t
        rate = s.frames / span if span > 0 else 0.0
        if s.fail:
            state = s.fail
        elif s.base_cnt is None:
            state = "waiting"
        elif now - s.last_t > 0.5:
            state = "stale"
        else:
            state = "live"
        n_err = sum(bin(w).count("1") for w in d.error) if s.base_cnt is not None else 0
        t.add_row(
            s.address,
            f"{d.pvct.pos:.4f}",
            f"{d.pvct.vel:.4f}",
            f"{d.pvct.cur:.3f}",
            f"{d.pvct.tor:.3f}",
            f"{d.temp_vbus.mos:.1f}",
            f"{d.temp_vbus.coil:.1f}",
            f"{d.temp_vbus.vbus:.2f}",
            str(n_err) if n_err else "none",
            f"{rate:.1f}",
            str(s.frames),
            str(s.missed),
            state,
            style="red" if state not in ("live", "waiting") else None,
        )
    return t


def run(ctx: Context, args: argparse.Namespace) -> int:
    import nq_qor_v3 as nq
    from rich.live import Live

    from ..actuator import QorError, result_name
    from ..plots import MONITOR_COLUMNS

    csv_file = None
    writer = None
    if args.csv:
        try:
            csv_file = open(args.csv, "w", newline="")
        except OSError as e:
            ctx.fail(f"monitor: --csv {args.csv}: {e.strerror}")
            return EXIT_FAILED
        writer = csv.writer(csv_file)
        writer.writerow(MONITOR_COLUMNS)

    cfg = nq.subs_config_t()
    cfg.freq = args.rate
    cfg.keepalive_time_ms = args.keepalive
    joints = ctx.joints(args.addresses)
    joints.call("EnableSubscribe", cfg)
    ctx.collect(joints, {})  # reports the addresses that failed
    streams: List[Stream] = [Stream(joints.addresses[i], i) for i in joints.live]
    # One read of every joint per poll; the joints that failed report
    # INTERFACE_HANDLE_ERR or take no part in what is shown.
    by_index = {s.index: s for s in streams}
    records = [by_index[i].data if i in by_index else nq.subs_data_t() for i in range(len(joints.addresses))]
    if not streams:
        if csv_file is not None:
            csv_file.close()
        return EXIT_FAILED

    # Polling twice as fast as the stream reads nearly every frame on its
    # own, so "missed" counts frames lost on the way rather than overtaken.
    poll = 1.0 / min(2000.0, max(50.0, 2.0 * args.rate))
    start = time.perf_counter()
    end = start + args.duration if args.duration is not None else math.inf
    next_poll = start
    next_draw = start
    title = f"subscription {args.rate} Hz"
    interrupted = False
    try:
        with Live(table(streams, start, title), console=ctx.out, auto_refresh=False) as live:
            while True:
                now = time.perf_counter()
                if now >= end:
                    break
                joints.group.GetSubsData(records)
                results = joints.group.Results()
                for s in streams:
                    ret = results[s.index]
                    if ret == nq.ret_e.SUCCESS:
                        if s.base_cnt is None:
                            # The first read also counts frames from before we
                            # listened: start counting from it.
                            s.base_cnt = s.data.cnt
                            s.first_t = now
                        else:
                            s.reads += 1
                            s.frames = s.data.cnt - s.base_cnt
                        s.last_t = now
                        s.fail = None
                        if writer is not None:
                            d = s.data
                            writer.writerow(
                                [f"{now - start:.6f}", s.address, s.data.cnt - s.base_cnt]
                                + [f"{v:.6g}" for v in (d.pvct.pos, d.pvct.vel, d.pvct.cur, d.pvct.tor, d.pvct.tor_e)]
                                + [f"{v:.6g}" for v in (d.temp_vbus.mos, d.temp_vbus.coil, d.temp_vbus.vbus)]
                                + list(d.error)
                                + [d.latency_from_recv_ns]
                            )
                    elif ret != nq.ret_e.TIMEOUT:  # TIMEOUT only means no new frame yet
                        s.fail = result_name(ret)
                if now >= next_draw:
                    live.update(table(streams, now, title), refresh=True)
                    next_draw = now + 0.25
                next_poll += poll
                delay = next_poll - time.perf_counter()
                if delay > 0:
                    time.sleep(delay)
                else:
                    next_poll = time.perf_counter()  # fell behind: do not burst to catch up
            live.update(table(streams, time.perf_counter(), title), refresh=True)
    except KeyboardInterrupt:
        interrupted = True
    finally:
        if csv_file is not None:
            csv_file.close()
        off = nq.subs_config_t()
        off.enable = 0
        joints.group.EnableSubscribe(off, ctx.timeout_ms, ctx.retry)
        results = joints.group.Results()
        for s in streams:
            if results[s.index] != nq.ret_e.SUCCESS:
                ctx.fail(f"{QorError(s.address, 'EnableSubscribe', results[s.index])} (switching the subscription off)")
    if interrupted:
        ctx.out.print(table(streams, time.perf_counter(), title))
    for s in streams:
        if s.base_cnt is None:
            ctx.fail(f"{s.address}: monitor: no subscription frame received ({s.fail or 'TIMEOUT (-302)'})")
    if args.csv:
        ctx.out.print()
        ctx.out.print(f"recorded to {args.csv}")
    return ctx.exit_code()
