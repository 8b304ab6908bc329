"""``gains get`` and ``gains set``: PID, PD and communication time-out protection."""

from __future__ import annotations

import argparse
from typing import Any, Dict, List

from ..core import FINITE, Context, UsageError, add_command, fmt, number

ORDER = 30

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
PID_KEYS = ("pos_kp", "vel_kp", "vel_ki")
PD_KEYS = ("pd_kp", "pd_kd")


def register(sub: argparse._SubParsersAction) -> None:
    p = sub.add_parser("gains", help="read or set the PID, PD and protection gains",
                       description="Reads or sets the position/velocity PID gains, the PD gains and the "
                       "communication time-out protection.")
    gsub = p.add_subparsers(dest="gains_command", metavar="get|set", required=True)
    add_command(gsub, "get", run_get, "read the gains", table=True)
    sp = add_command(gsub, "set", run_set, "set some gains (the others keep their values); prints them read back",
                     table=True)
    for key in PID_KEYS + PD_KEYS:
        sp.add_argument(f"--{key.replace('_', '-')}", dest=key, type=FINITE, metavar="X")
    sp.add_argument("--comm-timeout", type=number(int, 0, 0xFFFFFFFF, unit="ms"), metavar="MS",
                    help="communication time-out protection in ms, 0-4294967295 (0 switches it off)")


def print_gains(ctx: Context, results: List[Dict[str, Any]]) -> None:
    ok = [r for r in results if "error" not in r]
    if not ok:
        return
    from ..tables import Col, show

    # One column per address: a table too wide for the terminal goes on
    # in another with the gains' names again.
    show(ctx.out, [Col("gain", "left", key=True), *[Col(r["address"]) for r in ok]],
         [[label, *[fmt(r[key], 5) for r in ok]] for key, label in GAIN_ROWS])


def finish(ctx: Context, results: List[Dict[str, Any]]) -> int:
    if ctx.json:
        ctx.emit_json(results)
    else:
        print_gains(ctx, results)
    return ctx.exit_code()


def run_get(ctx: Context, args: argparse.Namespace) -> int:
    joints = ctx.joints(args.addresses)
    return finish(ctx, ctx.collect(joints, joints.gains()))


def run_set(ctx: Context, args: argparse.Namespace) -> int:
    given = {k: getattr(args, k) for k in PID_KEYS + PD_KEYS}
    if all(v is None for v in given.values()) and args.comm_timeout is None:
        raise UsageError("give at least one of --pos-kp --vel-kp --vel-ki --pd-kp --pd-kd --comm-timeout")

    # Joint by joint (after handshakes with all at once): each step depends on
    # what that joint answered before.
    def work(act):
        import nq_qor_v3 as nq

        now = act.gains()  # the library sets the gains in sets: keep the ones not named
        if any(given[k] is not None for k in PID_KEYS):
            act.call("SetPIDParams", *[given[k] if given[k] is not None else now[k] for k in PID_KEYS])
        if any(given[k] is not None for k in PD_KEYS):
            act.call("SetPDParams", *[given[k] if given[k] is not None else now[k] for k in PD_KEYS])
        if args.comm_timeout is not None:
            cfg = nq.comm_timeout_protect_config_t()
            cfg.config_timeout_ms = True
            cfg.set_timeout_ms = args.comm_timeout
            act.call("CommTimeoutProtect", cfg)
        return act.gains()

    return finish(ctx, ctx.each(args.addresses, work))
