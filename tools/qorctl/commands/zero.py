"""``zero``: make the present position of each joint its new zero.

This redefines the joint's coordinate: every position set-point afterwards,
and whatever calibration the robot program holds, refers to the new zero,
and an absolute encoder's zero is normally kept by the drive across power
cycles. So the command asks first.
"""

from __future__ import annotations

import argparse
import sys

from ..core import EXIT_FAILED, Context, UsageError, add_command

ORDER = 45

DESCRIPTION = (
    "Sets the absolute encoder's zero (SetAbsEncoderZero): the present position of each joint becomes "
    "0 rad. DANGER: this redefines the joint's coordinate for every later position set-point and for the "
    "robot's calibration, and the drive normally keeps it across power cycles. Zero a joint that is "
    "disabled: a target held in position or PD mode may refer to the old zero, and the joint would move. "
    "qorctl asks for confirmation on the terminal; --yes skips the question (needed when standard input "
    "is not a terminal)."
)


def register(sub: argparse._SubParsersAction) -> None:
    p = add_command(sub, "zero", run, "make the present position the joint's zero (asks first)",
                    description=DESCRIPTION)
    p.add_argument("--yes", action="store_true", help="do not ask for confirmation")


def confirmed(addresses) -> bool:
    if len(addresses) == 1:
        what = f"the joint at {addresses[0]}"
    else:
        shown = ", ".join(addresses[:4]) + (f" and {len(addresses) - 4} more" if len(addresses) > 4 else "")
        what = f"the {len(addresses)} joints at {shown}"
    # The question goes to stderr: with --json, stdout carries only JSON.
    print(f"Redefine the zero of {what}? The present position becomes 0 rad for every later "
          "set-point. [y/N] ", end="", file=sys.stderr, flush=True)
    try:
        answer = input()
    except EOFError:
        answer = ""
    return answer.strip().lower() in ("y", "yes")


def run(ctx: Context, args: argparse.Namespace) -> int:
    if not args.yes:
        if not sys.stdin.isatty():
            raise UsageError("--yes is needed when standard input is not a terminal "
                             "(zero redefines each joint's position)")
        if not confirmed(args.addresses):
            print("qorctl: zero: not confirmed, nothing sent", file=sys.stderr)
            return EXIT_FAILED

    def work(act):
        before = act.motion()["pos"]
        act.call("SetAbsEncoderZero")
        after = act.motion()["pos"]
        return {"zeroed": True, "pos_before": before, "pos_after": after}

    return ctx.report(
        ctx.each(args.addresses, work),
        lambda r: f"{r['address']}: zero set (position {r['pos_before']:.4f} rad before, {r['pos_after']:.4f} rad now)",
    )
