"""``reboot``: restart actuators, optionally waiting until they answer again."""

from __future__ import annotations

import argparse
import time

from ..core import Context, add_command, number

ORDER = 70

WAIT_S = 15.0
POLL_S = 0.05
GRACE_S = 0.2


def register(sub: argparse._SubParsersAction) -> None:
    p = add_command(sub, "reboot", run, "reboot actuators")
    p.add_argument("--wait", type=number(float, 0, 3600, lo_open=True, unit="s"), metavar="S", nargs="?",
                   const=WAIT_S, help=f"wait up to S seconds (default {WAIT_S:g}, at most 3600) until each "
                   "answers again")


def run(ctx: Context, args: argparse.Namespace) -> int:
    from ..actuator import Joints, QorError

    joints = ctx.joints(args.addresses)
    joints.call("Reboot")
    rebooted = joints.live
    items = {i: {"rebooted": True} for i in rebooted}
    if args.wait is not None and rebooted:
        # The actuators go quiet while they restart: a fresh handshake shows
        # that one is back. Fresh joints for that (the old connections are the
        # actuators' past), all handshakes at once, again and again until each
        # answered or the wait is over; at least one round, however short
        # the wait. Each round is one handshake attempt of --timeout (not
        # Init's own second per attempt), and rounds start at most POLL_S
        # apart, so the time reported is within about that of the truth; a
        # host that refuses at once is not asked more often than that.
        started = time.monotonic()
        deadline = started + args.wait
        again = Joints([joints.addresses[i] for i in rebooted], ctx.timeout_ms, ctx.retry, ctx.spin)
        waiting = dict(enumerate(rebooted))  # index in `again` -> index in `joints`
        # An actuator acknowledges before it goes quiet: a handshake at once
        # could still reach the old run.
        time.sleep(min(GRACE_S, args.wait))
        while True:
            round_started = time.monotonic()
            again.group.Init(ctx.timeout_ms, 0)
            results = again.group.Results()
            for k in list(waiting):
                if again.group.Connected(k):
                    items[waiting.pop(k)]["back_after_s"] = round(time.monotonic() - started, 2)
            now = time.monotonic()
            if not waiting or now >= deadline:
                break
            time.sleep(max(0.0, min(POLL_S - (now - round_started), deadline - now)))
        for k, i in waiting.items():
            joints.failed[i] = QorError(joints.addresses[i], "Init", results[k])

    def line(r):
        back = f", answering again after {r['back_after_s']} s" if "back_after_s" in r else ""
        return f"{r['address']}: reboot requested{back}"

    return ctx.report(ctx.collect(joints, items), line)
