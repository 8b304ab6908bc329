"""``reboot``: restart actuators, optionally waiting until they answer again."""

from __future__ import annotations

import argparse
import time

from ..core import Context, add_command, number

ORDER = 70

WAIT_S = 15.0


def register(sub: argparse._SubParsersAction) -> None:
    p = add_command(sub, "reboot", run, "reboot actuators")
    p.add_argument("--wait", type=number(float, 0, 3600, lo_open=True, unit="s"), metavar="S", nargs="?",
                   const=WAIT_S, help=f"wait up to S seconds (default {WAIT_S:g}, at most 3600) until each "
                   "answers again")


def run(ctx: Context, args: argparse.Namespace) -> int:
    from ..actuator import QorError

    def work(act):
        act.call("Reboot")
        if args.wait is None:
            return {"rebooted": True}
        # The actuator goes quiet while it restarts: a fresh handshake shows
        # that it is back. At least one handshake is tried, however short the wait.
        started = time.monotonic()
        deadline = started + args.wait
        time.sleep(min(0.2, args.wait))
        while True:
            try:
                ctx.connect(act.address)
                return {"rebooted": True, "back_after_s": round(time.monotonic() - started, 2)}
            except QorError:
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.2)

    def line(r):
        back = f", answering again after {r['back_after_s']} s" if "back_after_s" in r else ""
        return f"{r['address']}: reboot requested{back}"

    return ctx.report(ctx.each(args.addresses, work), line)
