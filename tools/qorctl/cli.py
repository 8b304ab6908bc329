"""qorctl: everyday work on QOR actuators from the command line.

Every command that talks to actuators takes one or more address arguments
(``192.168.1.10``, ``192.168.1.10-21``, ``192.168.1.0/28``, comma lists) and
works through them in order. A failure prints the address, the operation and
the library's result code on standard error and makes the exit code 1; the
other addresses are still served. Usage errors exit with 2.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import csv
import json
import math
import os
import sys
import time
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional

from rich import box
from rich.console import Console
from rich.live import Live
from rich.table import Table

from . import __version__
from .addresses import AddressError, expand

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2


class Context:
    """Options shared by every command, the consoles and the failure count."""

    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.timeout_ms: float = args.timeout
        self.retry: int = args.retry
        self.spin: bool = args.spin
        self.json: bool = getattr(args, "json", False)
        width = None
        if not sys.stdout.isatty() and "COLUMNS" not in os.environ:
            width = 160  # pipes and files: wide enough that tables do not wrap
        # No markup: unit labels such as "[rad]" must print as they are.
        self.out = Console(width=width, highlight=False, markup=False)
        self.failures = 0

    def fail(self, message: str) -> None:
        self.failures += 1
        print(f"qorctl: {message}", file=sys.stderr, flush=True)

    def connect(self, address: str):
        from .actuator import Actuator

        return Actuator(address, self.timeout_ms, self.retry, self.spin).connect()

    def each(self, addresses: List[str], work: Callable[[Any], Optional[Dict[str, Any]]]) -> List[Dict[str, Any]]:
        """Connects to each address in turn and runs ``work``; failures are reported and counted."""
        from .actuator import QorError

        results = []
        for address in addresses:
            try:
                act = self.connect(address)
                item = work(act) or {}
                results.append({"address": address, **item})
            except QorError as e:
                self.fail(str(e))
                results.append({"address": address, "error": e.as_dict()})
        return results

    def emit_json(self, data: Any) -> None:
        print(json.dumps(data, indent=2, ensure_ascii=False))

    def exit_code(self) -> int:
        return EXIT_FAILED if self.failures else EXIT_OK


def _fmt(v: Any, digits: int = 4) -> str:
    if v is None:
        return "-"
    if isinstance(v, bool):
        return "yes" if v else "no"
    if isinstance(v, float):
        return f"{v:.{digits}f}"
    return str(v)


SEVERITY_STYLE = {"error": "bold red", "limit": "red", "warning": "yellow", "info": "cyan"}


def _errors_table(rows: List[Dict[str, Any]], with_address: bool) -> Table:
    t = Table(box=box.SIMPLE_HEAD)
    if with_address:
        t.add_column("address")
    for col in ("level", "severity", "word", "bit", "code", "name"):
        t.add_column(col, justify="right" if col in ("level", "word", "bit") else "left")
    for r in rows:
        cells = [str(r["level"]), r["severity"], str(r["word"]), str(r["bit"]), r["code"], r["name"]]
        if with_address:
            cells.insert(0, r["address"])
        t.add_row(*cells, style=SEVERITY_STYLE.get(r["severity"]))
    return t


# ---------------------------------------------------------------- info


def cmd_info(ctx: Context, args: argparse.Namespace) -> int:
    def work(act):
        info = act.model()
        info.update(act.comm_config())
        return info

    results = ctx.each(args.addresses, work)
    if ctx.json:
        ctx.emit_json(results)
        return ctx.exit_code()
    labels = [
        ("firmware", "firmware"),
        ("model", "model"),
        ("sub_version", "sub-version"),
        ("name", "name"),
        ("type", "type"),
        ("uid", "UID"),
        ("sn", "serial number"),
        ("pcba_sn", "PCBA serial number"),
        ("gearbox_sn", "gearbox serial number"),
        ("mac_address", "MAC address"),
        ("static_ip", "static IP"),
        ("subnet_mask", "subnet mask"),
        ("gateway", "gateway"),
        ("dns_1", "DNS 1"),
        ("dns_2", "DNS 2"),
        ("dhcp", "DHCP"),
    ]
    for r in results:
        if "error" in r:
            continue
        t = Table(title=f"actuator {r['address']}", box=box.SIMPLE_HEAD, show_header=False, title_justify="left")
        t.add_column("item", style="bold")
        t.add_column("value")
        for key, label in labels:
            t.add_row(label, _fmt(r.get(key)))
        ctx.out.print(t)
    return ctx.exit_code()


# ---------------------------------------------------------------- status / errors


def cmd_status(ctx: Context, args: argparse.Namespace) -> int:
    from .actuator import decode_errors

    def work(act):
        s = act.motion()
        s.update(act.temp_vbus())
        words = act.error_words()
        s["error_words"] = [f"0x{w:08X}" for w in words]
        s["errors"] = decode_errors(words)
        return s

    results = ctx.each(args.addresses, work)
    if ctx.json:
        ctx.emit_json(results)
        return ctx.exit_code()
    ok = [r for r in results if "error" not in r]
    if ok:
        t = Table(title="motion state, temperatures and voltage", box=box.SIMPLE_HEAD, title_justify="left")
        cols = [
            ("address", "address"),
            ("pos", "pos [rad]"),
            ("vel", "vel [rad/s]"),
            ("cur", "cur [A]"),
            ("tor", "tor [N·m]"),
            ("tor_e", "tor_e [N·m]"),
            ("temp_mos", "MOS [°C]"),
            ("temp_coil", "coil [°C]"),
            ("vbus", "vbus [V]"),
            ("errors", "errors"),
        ]
        for key, label in cols:
            t.add_column(label, justify="left" if key == "address" else "right")
        for r in ok:
            worst = max((e["level"] for e in r["errors"]), default=None)
            n_err = str(len(r["errors"])) if r["errors"] else "none"
            style = None
            if worst is not None and worst >= 2:
                style = "red"
            elif worst is not None and worst == 1:
                style = "yellow"
            t.add_row(
                r["address"],
                *[_fmt(r[k], 2 if k in ("temp_mos", "temp_coil", "vbus") else 4) for k, _ in cols[1:-1]],
                n_err,
                style=style,
            )
        ctx.out.print(t)
        rows = [{"address": r["address"], **e} for r in ok for e in r["errors"]]
        if rows:
            ctx.out.print(_errors_table(rows, with_address=True))
        else:
            ctx.out.print("no errors reported")
    return ctx.exit_code()


def _parse_word(text: str) -> int:
    v = int(text, 0)
    if not 0 <= v <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError(f"{text} is not a 32-bit word")
    return v


def cmd_errors(ctx: Context, args: argparse.Namespace) -> int:
    from .actuator import decode_errors

    if args.words is not None:
        # Offline decoding of words copied from a log: no actuator involved.
        if args.addresses:
            raise UsageError("give either addresses or --words, not both")
        words = list(args.words) + [0] * (8 - len(args.words))
        results = [{"address": None, "error_words": [f"0x{w:08X}" for w in words], "errors": decode_errors(words)}]
    else:
        if not args.addresses:
            raise UsageError("give at least one address, or --words to decode words offline")

        def work(act):
            words = act.error_words()
            return {"error_words": [f"0x{w:08X}" for w in words], "errors": decode_errors(words)}

        results = ctx.each(args.addresses, work)
    if ctx.json:
        ctx.emit_json(results)
        return ctx.exit_code()
    for r in results:
        if "error" in r:
            continue
        head = f"actuator {r['address']}" if r["address"] else "decoded words"
        ctx.out.print(f"{head}: words {' '.join(r['error_words'])}", style="bold")
        if r["errors"]:
            ctx.out.print(_errors_table(r["errors"], with_address=False))
        else:
            ctx.out.print("  no errors")
    return ctx.exit_code()


# ---------------------------------------------------------------- gains

GAIN_ROWS = [
    ("pos_kp", "position loop Kp"),
    ("vel_kp", "velocity loop Kp"),
    ("vel_ki", "velocity loop Ki"),
    ("pd_kp", "PD Kp"),
    ("pd_kd", "PD Kd"),
    ("comm_timeout_ms", "communication time-out [ms] (0 = off)"),
    ("protect_pos_kp", "protection position Kp"),
    ("protect_vel_kp", "protection velocity Kp"),
    ("protect_vel_ki", "protection velocity Ki"),
]


def _print_gains(ctx: Context, results: List[Dict[str, Any]]) -> None:
    ok = [r for r in results if "error" not in r]
    if not ok:
        return
    t = Table(box=box.SIMPLE_HEAD)
    t.add_column("gain")
    for r in ok:
        t.add_column(r["address"], justify="right")
    for key, label in GAIN_ROWS:
        t.add_row(label, *[_fmt(r[key], 5) for r in ok])
    ctx.out.print(t)


def cmd_gains(ctx: Context, args: argparse.Namespace) -> int:
    if args.gains_command == "get":
        results = ctx.each(args.addresses, lambda act: act.gains())
    else:
        pid_keys = ("pos_kp", "vel_kp", "vel_ki")
        pd_keys = ("pd_kp", "pd_kd")
        given = {k: getattr(args, k) for k in pid_keys + pd_keys}
        if all(v is None for v in given.values()) and args.comm_timeout is None:
            raise UsageError("gains set: give at least one of --pos-kp --vel-kp --vel-ki --pd-kp --pd-kd --comm-timeout")
        for k, v in given.items():
            if v is not None and not math.isfinite(v):
                raise UsageError(f"gains set: --{k.replace('_', '-')} must be a finite number")

        def work(act):
            import nq_qor_v3 as nq

            now = act.gains()  # a partial change keeps the gains not named
            if any(given[k] is not None for k in pid_keys):
                act.call("SetPIDParams", *[given[k] if given[k] is not None else now[k] for k in pid_keys])
            if any(given[k] is not None for k in pd_keys):
                act.call("SetPDParams", *[given[k] if given[k] is not None else now[k] for k in pd_keys])
            if args.comm_timeout is not None:
                cfg = nq.comm_timeout_protect_config_t()
                cfg.config_timeout_ms = True
                cfg.set_timeout_ms = args.comm_timeout
                act.call("CommTimeoutProtect", cfg)
            return act.gains()

        results = ctx.each(args.addresses, work)
    if ctx.json:
        ctx.emit_json(results)
    else:
        _print_gains(ctx, results)
    return ctx.exit_code()


# ---------------------------------------------------------------- enable / disable / set


def _report(ctx: Context, results: list, line) -> int:
    """JSON output, or one line for each address that succeeded; the exit code."""
    if ctx.json:
        ctx.emit_json(results)
    else:
        for r in results:
            if "error" not in r:
                ctx.out.print(line(r))
    return ctx.exit_code()


def cmd_enable(ctx: Context, args: argparse.Namespace) -> int:
    from .actuator import CTRL_MODES

    def work(act):
        act.call("EnableControl", CTRL_MODES[args.mode])
        return {"enabled": args.mode}

    return _report(ctx, ctx.each(args.addresses, work), lambda r: f"{r['address']}: enabled in {args.mode} mode")


def cmd_disable(ctx: Context, args: argparse.Namespace) -> int:
    def work(act):
        act.call("DisableControl")
        return {"enabled": None}

    return _report(ctx, ctx.each(args.addresses, work), lambda r: f"{r['address']}: disabled")


def cmd_set(ctx: Context, args: argparse.Namespace) -> int:
    values = [args.position, args.velocity, args.torque, args.current, args.pd, args.vel, args.tor_ff]
    if any(v is not None and not math.isfinite(v) for v in values):
        raise UsageError("set: set-points must be finite numbers")
    vel = args.vel if args.vel is not None else 0.0
    tff = args.tor_ff if args.tor_ff is not None else 0.0
    if args.position is not None:
        op, argv, what = "SetPosition", [args.position, vel, tff], f"position {args.position} rad"
    elif args.pd is not None:
        op, argv, what = "SetPDPositionVelocity", [args.pd, vel, tff], f"PD position {args.pd} rad, velocity {vel} rad/s"
    elif args.velocity is not None:
        if args.vel is not None:
            raise UsageError("set: --vel belongs to --position (feed-forward) and --pd (target)")
        op, argv, what = "SetVelocity", [args.velocity, tff], f"velocity {args.velocity} rad/s"
    elif args.torque is not None:
        if args.vel is not None or args.tor_ff is not None:
            raise UsageError("set: --torque takes no --vel or --tor-ff")
        op, argv, what = "SetTorque", [args.torque], f"torque {args.torque} N·m"
    else:
        if args.vel is not None or args.tor_ff is not None:
            raise UsageError("set: --current takes no --vel or --tor-ff")
        op, argv, what = "SetCurrent", [args.current], f"current {args.current} A"

    def work(act):
        if args.noack:
            act.noack(op + "NoAck", *argv)
        else:
            act.call(op, *argv)
        return {"sent": op + ("NoAck" if args.noack else ""), "values": argv}

    def line(r):
        how = "sent, no acknowledgement asked" if args.noack else "acknowledged"
        return f"{r['address']}: {what} ({how})"

    return _report(ctx, ctx.each(args.addresses, work), line)


# ---------------------------------------------------------------- reboot / relay


def cmd_reboot(ctx: Context, args: argparse.Namespace) -> int:
    def work(act):
        act.call("Reboot")
        if args.wait is None:
            return {"rebooted": True}
        # The actuator goes quiet while it restarts: a fresh handshake shows
        # that it is back.
        deadline = time.monotonic() + args.wait
        time.sleep(0.2)
        last = None
        while time.monotonic() < deadline:
            from .actuator import QorError

            try:
                ctx.connect(act.address)
                return {"rebooted": True, "back_after_s": round(args.wait - (deadline - time.monotonic()), 2)}
            except QorError as e:
                last = e
                time.sleep(0.2)
        raise last or RuntimeError("unreachable")

    def line(r):
        back = f", answering again after {r['back_after_s']} s" if "back_after_s" in r else ""
        return f"{r['address']}: reboot requested{back}"

    return _report(ctx, ctx.each(args.addresses, work), line)


def cmd_relay(ctx: Context, args: argparse.Namespace) -> int:
    op = "OpenRelay" if args.state == "on" else "CloseRelay"

    def work(act):
        act.call(op)
        return {"relay": args.state}

    return _report(ctx, ctx.each([args.address], work), lambda r: f"power board relay switched {args.state} (through {r['address']})")


# ---------------------------------------------------------------- scan


def cmd_scan(ctx: Context, args: argparse.Namespace) -> int:
    from .actuator import QorError

    addresses = args.addresses

    def probe(address: str) -> Dict[str, Any]:
        try:
            act = ctx.connect(address)
        except QorError as e:
            return {"address": address, "answered": False, "result": e.result}
        found: Dict[str, Any] = {"address": address, "answered": True, "result": "SUCCESS (0)"}
        try:
            found.update(act.model())
            cfg = act.comm_config()
            found.update({k: cfg[k] for k in ("firmware", "name", "sn")})
        except QorError as e:
            # It answered the handshake; report what else failed.
            found["result"] = f"{e.op}: {e.result}"
        return found

    started = time.monotonic()
    workers = max(1, min(args.workers, len(addresses)))
    # A silent address costs the handshake's full four seconds; the library
    # lets go of the interpreter lock while it waits, so threads overlap them.
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
    try:
        results = list(pool.map(probe, addresses))
    except KeyboardInterrupt:
        # Handshakes already in flight end within their 4 s; queued ones are dropped.
        pool.shutdown(wait=False, cancel_futures=True)
        raise
    pool.shutdown()
    elapsed = time.monotonic() - started
    answered = [r for r in results if r["answered"]]
    if ctx.json:
        ctx.emit_json({"scanned": len(addresses), "answered": len(answered), "actuators": results if args.all else answered})
    else:
        shown = results if args.all else answered
        if shown:
            t = Table(box=box.SIMPLE_HEAD)
            for col in ("address", "firmware", "model", "sub-version", "name", "serial number", "result"):
                t.add_column(col)
            for r in shown:
                t.add_row(
                    r["address"],
                    _fmt(r.get("firmware")),
                    _fmt(r.get("model")),
                    _fmt(r.get("sub_version")),
                    _fmt(r.get("name")),
                    _fmt(r.get("sn")),
                    r["result"],
                    style=None if r["answered"] else "dim",
                )
            ctx.out.print(t)
        ctx.out.print(f"{len(answered)} of {len(addresses)} addresses answered ({elapsed:.1f} s)")
    if not answered:
        print("qorctl: scan: no actuator answered", file=sys.stderr)
        return EXIT_FAILED
    return EXIT_OK


# ---------------------------------------------------------------- monitor


class _Stream:
    """Bookkeeping of one actuator's subscription stream."""

    def __init__(self, act) -> None:
        import nq_qor_v3 as nq

        self.act = act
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


def _monitor_table(streams: List[_Stream], now: float, title: str) -> Table:
    t = Table(title=title, box=box.SIMPLE_HEAD, title_justify="left")
    for col in (
        "address",
        "pos [rad]",
        "vel [rad/s]",
        "cur [A]",
        "tor [N·m]",
        "MOS [°C]",
        "coil [°C]",
        "vbus [V]",
        "errors",
        "rate [Hz]",
        "frames",
        "missed",
        "state",
    ):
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
            s.act.address,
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


def cmd_monitor(ctx: Context, args: argparse.Namespace) -> int:
    import nq_qor_v3 as nq

    from .actuator import QorError
    from .plots import MONITOR_COLUMNS

    if not 1 <= args.rate <= 2000:
        raise UsageError("monitor: --rate must be 1 to 2000 Hz")
    if args.duration is not None and args.duration <= 0:
        raise UsageError("monitor: --duration must be above 0")

    streams: List[_Stream] = []
    cfg = nq.subs_config_t()
    cfg.freq = args.rate
    cfg.keepalive_time_ms = args.keepalive
    for address in args.addresses:
        try:
            act = ctx.connect(address)
            act.call("EnableSubscribe", cfg)
            streams.append(_Stream(act))
        except QorError as e:
            ctx.fail(str(e))
    if not streams:
        return EXIT_FAILED

    csv_file = None
    writer = None
    if args.csv:
        csv_file = open(args.csv, "w", newline="")
        writer = csv.writer(csv_file)
        writer.writerow(MONITOR_COLUMNS)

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
        with Live(_monitor_table(streams, start, title), console=ctx.out, auto_refresh=False) as live:
            while True:
                now = time.perf_counter()
                if now >= end:
                    break
                for s in streams:
                    ret = s.act.q.GetSubsData(s.data)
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
                                [f"{now - start:.6f}", s.act.address, s.data.cnt - s.base_cnt]
                                + [f"{v:.6g}" for v in (d.pvct.pos, d.pvct.vel, d.pvct.cur, d.pvct.tor, d.pvct.tor_e)]
                                + [f"{v:.6g}" for v in (d.temp_vbus.mos, d.temp_vbus.coil, d.temp_vbus.vbus)]
                                + list(d.error)
                                + [d.latency_from_recv_ns]
                            )
                    elif ret != nq.ret_e.TIMEOUT:  # TIMEOUT only means no new frame yet
                        from .actuator import result_name

                        s.fail = result_name(ret)
                if now >= next_draw:
                    live.update(_monitor_table(streams, now, title), refresh=True)
                    next_draw = now + 0.25
                next_poll += poll
                delay = next_poll - time.perf_counter()
                if delay > 0:
                    time.sleep(delay)
                else:
                    next_poll = time.perf_counter()  # fell behind: do not burst to catch up
            live.update(_monitor_table(streams, time.perf_counter(), title), refresh=True)
    except KeyboardInterrupt:
        interrupted = True
    finally:
        if csv_file is not None:
            csv_file.close()
        off = nq.subs_config_t()
        off.enable = 0
        for s in streams:
            try:
                s.act.call("EnableSubscribe", off)
            except QorError as e:
                ctx.fail(f"{e} (switching the subscription off)")
    if interrupted:
        ctx.out.print(_monitor_table(streams, time.perf_counter(), title))
    for s in streams:
        if s.base_cnt is None:
            ctx.fail(f"{s.act.address}: monitor: no subscription frame received ({s.fail or 'TIMEOUT (-302)'})")
    if args.csv:
        ctx.out.print()
        ctx.out.print(f"recorded to {args.csv}")
    return ctx.exit_code()


# ---------------------------------------------------------------- plot


def cmd_plot(ctx: Context, args: argparse.Namespace) -> int:
    from .plots import RecordingError, plot_recording

    out = args.output or str(Path(args.recording).with_suffix(".png"))
    try:
        kind = plot_recording(Path(args.recording), Path(out), title=args.title or "")
    except (OSError, RecordingError) as e:
        ctx.fail(f"plot: {args.recording}: {e}")
        return EXIT_FAILED
    ctx.out.print(f"wrote {out} ({kind} recording)")
    return EXIT_OK


# ---------------------------------------------------------------- parser


class UsageError(Exception):
    pass


def _addresses_arg(text: str) -> List[str]:
    try:
        return expand([text])
    except AddressError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def _flatten(groups: Optional[List[List[str]]]) -> List[str]:
    out: List[str] = []
    for g in groups or []:
        for a in g:
            if a not in out:
                out.append(a)
    return out


def build_parser() -> argparse.ArgumentParser:
    common = argparse.ArgumentParser(add_help=False)
    g = common.add_argument_group("connection")
    g.add_argument("--timeout", type=float, default=50.0, metavar="MS",
                   help="reply time-out per attempt in ms, 0-60000 (default: %(default)s)")
    g.add_argument("--retry", type=int, default=2, metavar="N",
                   help="attempts after the first, 0-1000 (default: %(default)s)")
    g.add_argument("--spin", action="store_true",
                   help="busy-wait for replies (SPIN_WAIT) instead of sleeping (YIELD_WAIT)")
    with_json = argparse.ArgumentParser(add_help=False)
    with_json.add_argument("--json", action="store_true", help="print the results as JSON")

    p = argparse.ArgumentParser(
        prog="qorctl",
        description="Everyday work on QOR actuators: identity, state, errors, gains, motion, "
        "live monitoring, recording and plotting, reboot, power-board relay and network scans.",
        epilog="ADDRESS: an IPv4 address, a run in the last octet (192.168.1.10-21), a CIDR network "
        "(192.168.1.0/28) or a comma list of these. Exit codes: 0 success, 1 a command failed "
        "(the message names the address and the result code), 2 usage error.",
    )
    p.add_argument("--version", action="version", version=f"qorctl {__version__}")
    sub = p.add_subparsers(dest="command", metavar="COMMAND", required=True)

    def add(name: str, help: str, parents=(common, with_json), addresses: bool = True):
        sp = sub.add_parser(name, help=help, description=help, parents=list(parents))
        if addresses:
            sp.add_argument("addresses", nargs="+", type=_addresses_arg, metavar="ADDRESS")
        return sp

    add("info", "firmware, model, identity and network configuration").set_defaults(func=cmd_info)
    add("status", "motion state, temperatures, bus voltage and decoded errors").set_defaults(func=cmd_status)

    sp = sub.add_parser("errors", help="the error words, decoded with their levels",
                        description="Reads and decodes the eight error words; --words decodes words "
                        "from a log without any actuator.", parents=[common, with_json])
    sp.add_argument("addresses", nargs="*", type=_addresses_arg, metavar="ADDRESS")
    sp.add_argument("--words", nargs="+", type=_parse_word, metavar="WORD",
                    help="decode these words (word 0 first, up to eight, 0x... accepted) instead of reading them")
    sp.set_defaults(func=cmd_errors)

    sp = sub.add_parser("gains", help="read or set the PID, PD and protection gains",
                        description="Reads or sets the position/velocity PID gains, the PD gains and the "
                        "communication time-out protection.")
    gsub = sp.add_subparsers(dest="gains_command", metavar="get|set", required=True)
    gp = gsub.add_parser("get", help="read the gains", parents=[common, with_json])
    gp.add_argument("addresses", nargs="+", type=_addresses_arg, metavar="ADDRESS")
    gp.set_defaults(func=cmd_gains)
    gp = gsub.add_parser("set", help="set some gains (the others keep their values); prints them read back",
                         parents=[common, with_json])
    gp.add_argument("addresses", nargs="+", type=_addresses_arg, metavar="ADDRESS")
    for name in ("pos-kp", "vel-kp", "vel-ki", "pd-kp", "pd-kd"):
        gp.add_argument(f"--{name}", type=float, metavar="X")
    gp.add_argument("--comm-timeout", type=int, metavar="MS",
                    help="communication time-out protection in ms (0 switches it off)")
    gp.set_defaults(func=cmd_gains)

    sp = add("enable", "enable a control mode (position mode holds the present position)")
    sp.add_argument("--mode", choices=["position", "velocity", "torque", "current", "pd"], default="position",
                    help="control mode (default: %(default)s)")
    sp.set_defaults(func=cmd_enable)
    add("disable", "disable control").set_defaults(func=cmd_disable)

    sp = add("set", "send one set-point (acknowledged unless --noack)")
    what = sp.add_mutually_exclusive_group(required=True)
    what.add_argument("--position", type=float, metavar="RAD", help="target position (position mode)")
    what.add_argument("--pd", type=float, metavar="RAD", help="target position (PD mode; --vel is the target velocity)")
    what.add_argument("--velocity", type=float, metavar="RAD_S", help="target velocity (velocity mode)")
    what.add_argument("--torque", type=float, metavar="NM", help="target torque (torque mode)")
    what.add_argument("--current", type=float, metavar="A", help="target current (current mode)")
    sp.add_argument("--vel", type=float, metavar="RAD_S",
                    help="velocity feed-forward with --position, target velocity with --pd (default 0)")
    sp.add_argument("--tor-ff", type=float, metavar="NM", help="torque feed-forward (default 0)")
    sp.add_argument("--noack", action="store_true", help="send without asking for an acknowledgement")
    sp.set_defaults(func=cmd_set)

    sp = add("monitor", "live table of the subscription stream, with rate and drop counters",
             parents=(common,))
    sp.add_argument("--rate", type=int, default=100, metavar="HZ", help="stream rate, 1-2000 Hz (default: %(default)s)")
    sp.add_argument("--duration", type=float, metavar="S", help="stop after S seconds (default: run until Ctrl-C)")
    sp.add_argument("--csv", metavar="FILE", help="record every frame read to this CSV file")
    sp.add_argument("--keepalive", type=int, default=2000, metavar="MS",
                    help="subscription keep-alive: the actuator stops streaming this long after qorctl "
                    "stops reading (default: %(default)s)")
    sp.set_defaults(func=cmd_monitor)

    sp = sub.add_parser("plot", help="PNG plot of a recording (qorctl monitor --csv, or a demo run)")
    sp.add_argument("recording", metavar="CSV")
    sp.add_argument("-o", "--output", metavar="PNG", help="output file (default: the CSV's name with .png)")
    sp.add_argument("--title", help="title of the figure")
    sp.set_defaults(func=cmd_plot, timeout=0, retry=0, spin=False)

    sp = add("reboot", "reboot actuators")
    sp.add_argument("--wait", type=float, metavar="S", nargs="?", const=15.0,
                    help="wait up to S seconds (default 15) until each answers again")
    sp.set_defaults(func=cmd_reboot)

    sp = sub.add_parser("relay", help="switch the power board's relay",
                        description="Switches the relay of the robot's power board (its address is built "
                        "into the library). The request goes through the connection to an actuator that "
                        "answers, given as ADDRESS.", parents=[common, with_json])
    sp.add_argument("state", choices=["on", "off"])
    sp.add_argument("address", metavar="ADDRESS")
    sp.set_defaults(func=cmd_relay)

    sp = add("scan", "handshake a range of addresses and list the actuators that answer")
    sp.add_argument("--all", action="store_true", help="list silent addresses too, with their result codes")
    sp.add_argument("--workers", type=int, default=32, metavar="N",
                    help="handshakes in flight at once (default: %(default)s)")
    sp.set_defaults(func=cmd_scan)
    return p


def main(argv: Optional[List[str]] = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    if hasattr(args, "addresses") and isinstance(args.addresses, list):
        args.addresses = _flatten(args.addresses)
    if hasattr(args, "address"):
        try:
            (args.address,) = expand([args.address])
        except (AddressError, ValueError):
            parser.error(f"relay: ADDRESS must be one IPv4 address, got {args.address}")
    if not 0 <= args.timeout <= 60000 or not math.isfinite(args.timeout):
        parser.error("--timeout must be 0 to 60000 ms")
    if not 0 <= args.retry <= 1000:
        parser.error("--retry must be 0 to 1000")
    try:
        ctx = Context(args)
        return args.func(ctx, args)
    except UsageError as e:
        parser.error(str(e))
    except KeyboardInterrupt:
        print("qorctl: interrupted", file=sys.stderr)
        return 130
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
