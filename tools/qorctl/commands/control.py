"""``enable``, ``disable`` and ``set``: control modes and set-points, sent to
every address at once."""

from __future__ import annotations

import argparse
from typing import Any, Dict

from ..core import FINITE, Context, UsageError, add_command

ORDER = 40

FAULT_LEVEL = 3  # error-level bits: the drive does not run while one is set


def register(sub: argparse._SubParsersAction) -> None:
    p = add_command(sub, "enable", run_enable,
                    "enable a control mode (position mode holds the present position)",
                    description="Enables a control mode, then reads the error words: when the actuator "
                    "holds a fault it does not run, and qorctl names the fault, sends disable and fails.")
    p.add_argument("--mode", choices=["position", "velocity", "torque", "current", "pd"], default="position",
                   help="control mode (default: %(default)s)")

    add_command(sub, "disable", run_disable, "disable control",
                description="Disables every address at once, without the connection handshake, so that an "
                "address that does not answer delays none of the others.")

    p = add_command(sub, "set", run_set, "send one set-point (acknowledged unless --noack)")
    what = p.add_mutually_exclusive_group(required=True)
    what.add_argument("--position", type=FINITE, metavar="RAD", help="target position (position mode)")
    what.add_argument("--pd", type=FINITE, metavar="RAD", help="target position (PD mode; --vel is the target velocity)")
    what.add_argument("--velocity", type=FINITE, metavar="RAD_S", help="target velocity (velocity mode)")
    what.add_argument("--torque", type=FINITE, metavar="NM", help="target torque (torque mode)")
    what.add_argument("--current", type=FINITE, metavar="A", help="target current (current mode)")
    p.add_argument("--vel", type=FINITE, metavar="RAD_S",
                   help="velocity feed-forward with --position, target velocity with --pd (default 0)")
    p.add_argument("--tor-ff", type=FINITE, metavar="NM", help="torque feed-forward (default 0)")
    p.add_argument("--noack", action="store_true", help="send without asking for an acknowledgement")


def run_enable(ctx: Context, args: argparse.Namespace) -> int:
    from ..actuator import CTRL_MODES, QorError, decode_errors

    joints = ctx.joints(args.addresses)
    enabling = joints.live
    joints.call("EnableControl", CTRL_MODES[args.mode])
    # The error words of every joint asked: a refused enable is usually a
    # fault, and an actuator that holds one acknowledges the enable but does
    # not run (only its error words tell).
    words = joints.error_words_of(enabling)
    items: Dict[int, Dict[str, Any]] = {}
    for i in enabling:
        errors = decode_errors(words[i]) if words[i] is not None else None
        faults = [e for e in errors or [] if e["level"] == FAULT_LEVEL]
        if i in joints.failed:
            refused = joints.failed[i]
            joints.failed[i] = QorError(refused.address, refused.op, refused.code, errors=faults or None)
        elif errors is None:
            joints.failed[i] = QorError(joints.addresses[i], "GetErrCode", joints.group.Results()[i])
        elif faults:
            try:
                joints.actuator(i).call("DisableControl")  # leave it in the state the report gives
            except QorError:
                pass
            joints.failed[i] = QorError(joints.addresses[i], "EnableControl", reason="FAULT_HELD (the drive stays off)",
                                        errors=faults)
        else:
            items[i] = {"enabled": args.mode, "warnings": errors}

    def line(r):
        text = f"{r['address']}: enabled in {args.mode} mode"
        if r["warnings"]:
            text += " (" + ", ".join(f"{e['severity']} {e['name']}" for e in r["warnings"]) + ")"
        return text

    return ctx.report(ctx.collect(joints, items), line)


def run_disable(ctx: Context, args: argparse.Namespace) -> int:
    # Every joint at once and without a handshake: a stop must not wait for
    # an address that does not answer, nor for a firmware check.
    joints = ctx.joints(args.addresses, connect=False)
    joints.call("StopAll", name="DisableControl")
    items = {i: {"enabled": None} for i in joints.live}
    return ctx.report(ctx.collect(joints, items), lambda r: f"{r['address']}: disabled")


def run_set(ctx: Context, args: argparse.Namespace) -> int:
    vel = args.vel if args.vel is not None else 0.0
    tff = args.tor_ff if args.tor_ff is not None else 0.0
    if args.position is not None:
        op, argv, what = "SetPosition", [args.position, vel, tff], f"position {args.position} rad"
    elif args.pd is not None:
        op, argv, what = "SetPDPositionVelocity", [args.pd, vel, tff], f"PD position {args.pd} rad, velocity {vel} rad/s"
    elif args.velocity is not None:
        if args.vel is not None:
            raise UsageError("--vel belongs to --position (feed-forward) and --pd (target)")
        op, argv, what = "SetVelocity", [args.velocity, tff], f"velocity {args.velocity} rad/s"
    elif args.torque is not None:
        if args.vel is not None or args.tor_ff is not None:
            raise UsageError("--torque takes no --vel or --tor-ff")
        op, argv, what = "SetTorque", [args.torque], f"torque {args.torque} N·m"
    else:
        if args.vel is not None or args.tor_ff is not None:
            raise UsageError("--current takes no --vel or --tor-ff")
        op, argv, what = "SetCurrent", [args.current], f"current {args.current} A"
    if args.noack:
        op += "NoAck"

    # Any result but SUCCESS fails the address with its name: a set-point
    # the library refuses (ARG_ERR), a write the actuator refuses, silence.
    joints = ctx.joints(args.addresses)
    if args.noack:
        joints.noack(op, *argv)
    else:
        joints.call(op, *argv)
    items = {i: {"sent": op, "values": argv} for i in joints.live}

    def line(r):
        how = "sent, no acknowledgement asked" if args.noack else "acknowledged"
        return f"{r['address']}: {what} ({how})"

    return ctx.report(ctx.collect(joints, items), line)
