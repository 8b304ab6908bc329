"""``relay``: switch the relay of the robot's power board, with no actuator needed."""

from __future__ import annotations

import argparse

from ..core import Context, add_command, result_fields
from ..reach import POWER_PORT, nothing_listening, unreachable

ORDER = 80


def board_address(text: str) -> str:
    """An argparse type: one IPv4 address written as four decimal numbers."""
    parts = text.split(".")
    if len(parts) != 4 or not all(p.isdigit() and len(p) <= 3 and (p == "0" or not p.startswith("0"))
                                  and int(p) <= 255 for p in parts):
        raise argparse.ArgumentTypeError(f"expected an IPv4 address such as 192.0.2.7, got {text!r}")
    return text


def register(sub: argparse._SubParsersAction) -> None:
    p = add_command(sub, "relay", run, "switch the power board's relay",
                    description="Switches the relay of the robot's power board, which powers the actuators: "
                    "no actuator needs to answer, so this powers up a cold robot. The board is the one at "
                    "--board, or the address built into the library.", addresses=None)
    p.add_argument("state", choices=["on", "off"])
    p.add_argument("--board", type=board_address, metavar="ADDRESS",
                   help="the power board's IPv4 address (default: the address built into the library)")


def run(ctx: Context, args: argparse.Namespace) -> int:
    import nq_qor_v3 as q

    from ..actuator import result_name

    try:
        board = q.QORPowerBoard(args.board)
    except ValueError as e:  # the library's own check is stricter than none
        ctx.fail(f"--board {args.board}: {e}")
        return ctx.exit_code()
    op = board.OpenRelay if args.state == "on" else board.CloseRelay
    ret = op(ctx.timeout_ms, ctx.retry)
    result = {"board": board.Address(), "relay": args.state, **result_fields(ret), "answer": board.LastAnswer()}
    if ret != q.ret_e.SUCCESS:
        what = "not sent"
        if ret == q.ret_e.TIMEOUT:
            # An empty datagram: it asks the board for nothing.
            dead = unreachable([board.Address()], POWER_PORT, payload=b"")
            what = nothing_listening(POWER_PORT) if dead else "no answer"
        ctx.fail(f"power board {board.Address()}: relay {args.state}: {result_name(ret)}: {what}")
        result["error"] = {**result_fields(ret), "detail": what}
    if ctx.json:
        ctx.emit_json(result)
    elif "error" not in result:
        ctx.say(f"power board {board.Address()}: relay switched {args.state}; the board answered: "
                f"{result['answer'] or '(an empty answer)'}")
    return ctx.exit_code()
