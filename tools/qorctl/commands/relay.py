"""``relay``: switch the relay of the robot's power board."""

from __future__ import annotations

import argparse

from ..core import Context, add_command, one_address

ORDER = 80


def register(sub: argparse._SubParsersAction) -> None:
    p = add_command(sub, "relay", run, "switch the power board's relay",
                    description="Switches the relay of the robot's power board (its address is built "
                    "into the library). The request goes through the connection to an actuator that "
                    "answers, given as ADDRESS.", addresses=None)
    p.add_argument("state", choices=["on", "off"])
    p.add_argument("address", type=one_address, metavar="ADDRESS")


def run(ctx: Context, args: argparse.Namespace) -> int:
    op = "OpenRelay" if args.state == "on" else "CloseRelay"

    def work(act):
        act.call(op)
        return {"relay": args.state}

    return ctx.report(ctx.each([args.address], work),
                      lambda r: f"power board relay switched {args.state} (through {r['address']})")
