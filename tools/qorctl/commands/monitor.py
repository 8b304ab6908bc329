"""``monitor``: a live table or plot of the subscription stream, optionally
recorded to CSV (one row per frame, or ``--wide``: one row per period) and
to MCAP.

Every frame the actuators send is read (the library's lossless stream read),
so the recordings hold every frame, and the counters tell apart frames that
never arrived ("lost") from frames the kernel dropped because qorctl fell a
whole receive queue behind ("kernel drops"). Recording needs no table
library: without rich, a recording monitor prints plain lines.
"""

from __future__ import annotations

import argparse
import csv
import math
import sys
import time
from collections import deque
from typing import Any, List, Optional

from ..core import EXIT_FAILED, Context, UsageError, add_command, have, need, number, output_file
from ..recording import frames_as_rows  # noqa: F401  (kept importable from here)

ORDER = 50

MAX_RATE_HZ = 2000
# The actuator drops the stream when no refresh comes within the keep-alive
# time; qorctl refreshes while it polls, so half a second leaves room for a
# slow redraw.
KEEPALIVE_MS = (500, 3_600_000)
# Reads per second: each read takes every frame queued since the last one
# (up to MAX_FRAMES), so the rate only bounds how long frames wait in the
# kernel's queue (a 2 kHz stream queues 10 frames between reads).
POLL_S = 0.005
MAX_FRAMES = 1024
# The live plot: what it shows, and how often it is redrawn.
PLOT_REFRESH_HZ = (1, 10)
PLOT_POINTS = 300  # per joint and window: a terminal is a few hundred columns wide
# (title, fields, quantity of the axis rule in plots.MIN_SPAN)
PLOTS = (("pos [rad]", ("pos",), "pos"), ("vel [rad/s]", ("vel",), "vel"), ("cur [A]", ("cur",), "cur"),
         ("tor [N·m]", ("tor",), "tor"), ("temperature [°C] (coil: •)", ("mos", "coil"), "temp"),
         ("vbus [V]", ("vbus",), "vbus"))
HISTORY = ("t", "pos", "vel", "cur", "tor", "mos", "coil", "vbus")


def register(sub: argparse._SubParsersAction) -> None:
    p = add_command(sub, "monitor", run, "live table or plot of the subscription stream, with rate and loss counters",
                    json_output=False)
    p.add_argument("--rate", type=number(int, 1, MAX_RATE_HZ, unit="Hz"), default=100, metavar="HZ",
                   help=f"stream rate, 1-{MAX_RATE_HZ} Hz (default: %(default)s)")
    p.add_argument("--duration", type=number(float, 0, lo_open=True, unit="s"), metavar="S",
                   help="stop after S seconds (default: run until Ctrl-C)")
    p.add_argument("--csv", type=output_file(".csv"), metavar="FILE",
                   help="record every frame to this CSV file, one row per frame")
    p.add_argument("--wide", action="store_true",
                   help="--csv: one row per stream period and one column per actuator and value, for spreadsheets "
                   "and CSV plotters")
    p.add_argument("--mcap", type=output_file(".mcap"), metavar="FILE",
                   help="record every frame to this MCAP file (Foxglove, PlotJuggler): one channel per actuator")
    p.add_argument("--keepalive", type=number(int, *KEEPALIVE_MS, unit="ms"), default=2000, metavar="MS",
                   help="subscription keep-alive, %d-%d ms: the actuator stops streaming this long after qorctl "
                   "stops reading (default: %%(default)s)" % KEEPALIVE_MS)
    p.add_argument("--plot", action="store_true",
                   help="draw position, velocity, current, torque, temperatures and bus voltage live in the "
                   "terminal (needs plotext, part of the cli extra)")
    p.add_argument("--window", type=number(float, 0.5, 3600, unit="s"), default=10.0, metavar="S",
                   help="--plot: seconds of history shown (default: %(default)s)")
    p.add_argument("--refresh", type=number(float, *PLOT_REFRESH_HZ, unit="Hz"), default=5.0, metavar="HZ",
                   help="--plot: redraws per second, %g-%g (default: %%(default)s)" % PLOT_REFRESH_HZ)


class Stream:
    """Bookkeeping of one actuator's subscription stream (joint ``index`` of the group)."""

    def __init__(self, address: str, index: int, joint: Any) -> None:
        import nq_qor_v3 as nq

        self.address = address
        self.index = index
        self.joint = joint
        self.stats = nq.subs_stream_stats_t()
        self.base_seq: Optional[int] = None  # unwrapped counter of the first frame
        self.first_ns = 0  # receive time of the first frame
        self.last_ns = 0
        self.last_seq = 0
        self.last: Optional[tuple] = None  # newest frame: cnt, seq, t, pos ... vbus, errors
        self.fail: Optional[str] = None
        # The plot's history: (t, pos, vel, cur, tor, mos, coil, vbus), thinned
        # to about PLOT_POINTS points per window.
        self.history: deque = deque()
        self.next_point_ns = 0

    @property
    def recorded(self) -> int:
        return self.stats.frames

    def rate(self) -> float:
        span = (self.last_ns - self.first_ns) / 1e9
        return (self.last_seq - self.base_seq) / span if self.base_seq is not None and span > 0 else 0.0


def table(ctx: Context, streams: List[Stream], now_ns: int, title: str):
    """The live table, split in parts that fit the terminal (the address in each)."""
    from ..tables import Col, group

    columns = [Col("address", "left", key=True), Col("pos [rad]"), Col("vel [rad/s]"), Col("cur [A]"),
               Col("tor [N·m]"), Col("MOS [°C]"), Col("coil [°C]"), Col("vbus [V]"), Col("errors"),
               Col("rate [Hz]"), Col("frames"), Col("lost"), Col("kernel drops"), Col("state", "left")]
    rows, styles = [], []
    for s in streams:
        f = s.last
        if s.fail:
            state = s.fail
        elif f is None:
            state = "waiting"
        elif now_ns - s.last_ns > 500_000_000:
            state = "stale"
        else:
            state = "live"
        values = [""] * 7 if f is None else [
            f"{f[3]:.4f}", f"{f[4]:.4f}", f"{f[5]:.3f}", f"{f[6]:.3f}", f"{f[8]:.1f}", f"{f[9]:.1f}", f"{f[10]:.2f}"]
        n_err = sum(bin(w).count("1") for w in f[11]) if f is not None else 0
        rows.append([s.address, *values, str(n_err) if n_err else "none", f"{s.rate():.1f}", str(s.recorded),
                     str(s.stats.lost), str(s.stats.kernel_drops), state])
        styles.append("red" if state not in ("live", "waiting") else None)
    return group(ctx.out, columns, rows, title=title, row_styles=styles)


def rgb(color: str) -> tuple:
    return tuple(int(color[i: i + 2], 16) for i in (1, 3, 5))


def paint(text: str, color: str) -> str:
    """``text`` in ``color`` (#rrggbb) on a terminal that shows true colour."""
    r, g, b = rgb(color)
    return f"\x1b[1;38;2;{r};{g};{b}m{text}\x1b[0m"


class PlotView:
    """The live plot: one panel per quantity, one line per joint, redrawn in
    place (plotext draws with text, so it works over SSH)."""

    def __init__(self, streams: List[Stream], window_s: float, title: str) -> None:
        import plotext

        self.plt = plotext
        self.streams = streams
        self.window_ns = int(window_s * 1e9)
        self.title = title
        sys.stdout.write("\x1b[?25l\x1b[2J")  # hide the cursor, clear once

    def draw(self, now_ns: int) -> None:
        import shutil

        from ..plots import MIN_SPAN, joint_color, span_limits

        plt = self.plt
        cols, lines = shutil.get_terminal_size((100, 40))
        plt.main()  # the whole figure: the last draw left its last panel active
        plt.clf()
        plt.theme("clear")
        plt.plotsize(cols, max(12, lines - 3 - len(self.streams)))
        plt.subplots(3, 2)
        for k, (name, fields, quantity) in enumerate(PLOTS):
            plt.subplot(k // 2 + 1, k % 2 + 1)
            plt.title(name)
            lo, hi = math.inf, -math.inf
            for s in self.streams:
                if not s.history:
                    continue
                ts = [(p[0] - now_ns) / 1e9 for p in s.history]
                for n, field in enumerate(fields):
                    col = HISTORY.index(field)
                    ys = [p[col] for p in s.history]
                    lo, hi = min(lo, min(ys)), max(hi, max(ys))
                    # One colour per actuator in every panel; the second
                    # series of a panel (the coil) in dots.
                    plt.plot(ts, ys, color=rgb(joint_color(s.index)), marker="hd" if n == 0 else "•")
            if lo <= hi:
                plt.ylim(*span_limits(lo, hi, MIN_SPAN[quantity]))
            plt.xlim(-self.window_ns / 1e9, 0)
        # The counters, each address in its colour: the plots' legend.
        head = [self.title] + [
            f"{paint(s.address, joint_color(s.index))}: {s.recorded} frames, {s.rate():.0f} Hz, lost {s.stats.lost}, "
            f"kernel drops {s.stats.kernel_drops}" + (f", {s.fail}" if s.fail else "") for s in self.streams]
        sys.stdout.write("\x1b[H" + "\n".join(head) + "\n" + plt.build() + "\x1b[J")
        sys.stdout.flush()

    def close(self) -> None:
        sys.stdout.write("\x1b[?25h\n")
        sys.stdout.flush()


class Recorders:
    """The files a monitor records to: CSV (long or wide) and MCAP."""

    def __init__(self, args: argparse.Namespace, addresses: List[str], start_ns: int) -> None:
        self.args = args
        self.start_ns = start_ns
        self.csv_file = None
        self.long = None
        self.wide = None
        self.mcap = None
        try:
            if args.csv:
                self.csv_file = open(args.csv, "w", newline="")
                if args.wide:
                    from ..recording import WideCsv

                    self.wide = WideCsv(self.csv_file, addresses, args.rate, start_ns)
                else:
                    from ..plots import MONITOR_COLUMNS

                    self.long = csv.writer(self.csv_file)
                    self.long.writerow(MONITOR_COLUMNS)
            if args.mcap:
                from ..recording import McapRecorder

                self.mcap = McapRecorder(args.mcap, addresses, args.rate, source="qorctl monitor")
        except BaseException:
            self.close(None)
            raise

    def add(self, s: Stream, rows: List[tuple], read_ns: int) -> None:
        if self.long is not None:
            base, start_ns = s.base_seq, self.start_ns
            self.long.writerows(
                [f"{(f[2] - start_ns) / 1e9:.6f}", s.address, f[1] - base]
                + ["%.6g" % v for v in f[3:11]] + list(f[11]) + [read_ns - f[2]]
                for f in rows)
        if self.wide is not None:
            self.wide.add(s.index, rows)
        if self.mcap is not None:
            self.mcap.add(s.index, rows)

    def flush(self) -> None:
        if self.wide is not None:
            self.wide.flush()

    def close(self, stats: Optional[List[Any]]) -> None:
        try:
            if self.wide is not None:
                self.wide.flush(final=True)
            if self.mcap is not None:
                self.mcap.close(stats)
        finally:
            if self.csv_file is not None:
                self.csv_file.close()


def run(ctx: Context, args: argparse.Namespace) -> int:
    import nq_qor_v3 as nq

    from ..actuator import QorError, result_name

    recording = bool(args.csv or args.mcap)
    if args.wide and not args.csv:
        raise UsageError("--wide is the layout of --csv: give --csv FILE too")
    if args.plot:
        need("plotext", purpose="monitor --plot")
    if args.mcap:
        need("mcap", purpose="monitor --mcap")
    # Recording alone needs no table library: without rich it prints plain lines.
    tables = have("rich")
    if not tables and not recording:
        need("rich", purpose="monitor without --csv or --mcap")

    cfg = nq.subs_config_t()
    cfg.freq = args.rate
    cfg.keepalive_time_ms = args.keepalive
    joints = ctx.joints(args.addresses)
    start_ns = time.time_ns()
    try:
        # Joint i of the group is column/channel i of the recordings, failed or not.
        files = Recorders(args, joints.addresses, start_ns)
    except OSError as e:
        what = "--csv" if args.csv and e.filename == str(args.csv) else "--mcap"
        ctx.fail(f"monitor: {what} {e.filename}: {e.strerror}")
        return EXIT_FAILED
    joints.call("EnableSubscribe", cfg)
    ctx.collect(joints, {})  # reports the addresses that failed
    streams: List[Stream] = [Stream(joints.addresses[i], i, joints.group.Joint(i)) for i in joints.live]
    # One read per period for the whole group (the group's stream socket: one
    # system call for every joint); joints that failed keep a record too.
    all_stats = [nq.subs_stream_stats_t() for _ in joints.addresses]
    for s in streams:
        s.stats = all_stats[s.index]
    if not streams:
        files.close(None)
        return EXIT_FAILED

    start = time.perf_counter()
    end = start + args.duration if args.duration is not None else math.inf
    title = f"subscription {args.rate} Hz"
    draw_every = 1.0 / args.refresh if args.plot else 0.25
    point_ns = int(args.window * 1e9 / PLOT_POINTS)

    def read_all() -> None:
        ret, per_joint = nq.GetSubsFrames(joints.group, all_stats, MAX_FRAMES)
        # The summary is SUCCESS only when every joint had a frame: otherwise
        # each joint's own result tells nothing new (TIMEOUT) from a failure.
        results = joints.group.Results() if ret != nq.ret_e.SUCCESS else None
        for s in streams:
            r = results[s.index] if results is not None else nq.ret_e.SUCCESS
            if r == nq.ret_e.TIMEOUT:  # nothing new yet
                continue
            if r != nq.ret_e.SUCCESS:
                s.fail = result_name(r)
                continue
            s.fail = None
            rows = frames_as_rows(per_joint[s.index])
            if s.base_seq is None:
                s.base_seq, s.first_ns = rows[0][1], rows[0][2]
            last = rows[-1]
            s.last, s.last_seq, s.last_ns = last, last[1], last[2]
            files.add(s, rows, time.time_ns())
            if args.plot:
                for f in rows:
                    if f[2] >= s.next_point_ns:
                        s.history.append((f[2], f[3], f[4], f[5], f[6], f[8], f[9], f[10]))
                        s.next_point_ns = f[2] + point_ns
                while s.history and s.history[0][0] < last[2] - int(args.window * 1e9):
                    s.history.popleft()
        files.flush()

    interrupted = False
    live = None
    view = None
    try:
        if args.plot:
            view = PlotView(streams, args.window, title)
        elif tables:
            from rich.live import Live

            live = Live(table(ctx, streams, time.time_ns(), title), console=ctx.out, auto_refresh=False)
            live.start()
        else:
            where = " and ".join(str(f) for f in (args.csv, args.mcap) if f)
            ctx.say(f"monitor: recording {len(streams)} actuators at {args.rate} Hz to {where}"
                    + ("" if args.duration is not None else "; Ctrl-C stops"))
        next_poll = start
        next_draw = start
        while True:
            now = time.perf_counter()
            if now >= end:
                break
            read_all()
            if now >= next_draw:
                if view is not None:
                    view.draw(time.time_ns())
                elif live is not None:
                    live.update(table(ctx, streams, time.time_ns(), title), refresh=True)
                next_draw = now + draw_every
            next_poll += POLL_S
            delay = next_poll - time.perf_counter()
            if delay > 0:
                time.sleep(delay)
            else:
                next_poll = time.perf_counter()  # fell behind: do not burst to catch up
    except KeyboardInterrupt:
        interrupted = True
    finally:
        off = nq.subs_config_t()
        off.enable = 0
        joints.group.EnableSubscribe(off, ctx.timeout_ms, ctx.retry)
        results = joints.group.Results()
        if not interrupted:
            # The frames sent before the stream stopped.
            time.sleep(0.02)
            read_all()
        by_joint: List[Optional[Any]] = [None] * len(joints.addresses)
        for s in streams:
            by_joint[s.index] = s.stats
        files.close(by_joint)
        if live is not None:
            live.update(table(ctx, streams, time.time_ns(), title), refresh=True)
            live.stop()
        if view is not None:
            view.close()
        for s in streams:
            if results[s.index] != nq.ret_e.SUCCESS:
                ctx.fail(f"{QorError(s.address, 'EnableSubscribe', results[s.index])} (switching the subscription off)")
    if tables and (interrupted or view is not None):
        ctx.out.print(table(ctx, streams, time.time_ns(), title))
    for s in streams:
        if s.last is None:
            ctx.fail(f"{s.address}: monitor: no subscription frame received ({s.fail or 'TIMEOUT (-302)'})")
    if recording:
        ctx.say()
        for s in streams:
            ctx.say(f"{s.address}: {s.recorded} frames recorded, lost {s.stats.lost}, "
                    f"kernel drops {s.stats.kernel_drops}")
        for f in (args.csv, args.mcap):
            if f:
                ctx.say(f"recorded to {f}")
    return ctx.exit_code()
