"""``status`` and ``errors``: motion state, temperatures, voltage and the
decoded error words."""

from __future__ import annotations

import argparse
from typing import Any, Dict, List

from ..core import Context, UsageError, add_command, fmt

ORDER = 20

SEVERITY_STYLE = {"error": "bold red", "limit": "red", "warning": "yellow", "info": "cyan"}
ERROR_WORDS = 8


def register(sub: argparse._SubParsersAction) -> None:
    add_command(sub, "status", run_status, "motion state, temperatures, bus voltage and decoded errors", table=True)

    p = add_command(sub, "errors", run_errors, "the error words, decoded with their levels",
                    description="Reads and decodes the eight error words; --words decodes words "
                    "from a log without any actuator.", addresses="*", table=True)
    p.add_argument("--words", nargs="+", type=word, action=AtMost, limit=ERROR_WORDS, metavar="WORD",
                   help="decode these words (word 0 first, up to eight, 0x... accepted) instead of reading them")


def word(text: str) -> int:
    try:
        v = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a 32-bit word (decimal or 0x...), got {text!r}") from None
    if not 0 <= v <= 0xFFFFFFFF:
        raise argparse.ArgumentTypeError(f"{text} is not a 32-bit word")
    return v


class AtMost(argparse.Action):
    """nargs="+" with an upper bound on the number of values."""

    def __init__(self, *args: Any, limit: int, **kwargs: Any) -> None:
        self.limit = limit
        super().__init__(*args, **kwargs)

    def __call__(self, parser, namespace, values, option_string=None) -> None:
        if len(values) > self.limit:
            raise argparse.ArgumentError(self, f"at most {self.limit} values, got {len(values)}")
        setattr(namespace, self.dest, values)


def errors_table(ctx: Context, rows: List[Dict[str, Any]], with_address: bool) -> None:
    """Prints the decoded errors, split to fit the terminal."""
    from ..tables import Col, show

    cols = [Col("level"), Col("severity", "left"), Col("word"), Col("bit"), Col("code", "left"),
            Col("name", "left")]
    if with_address:
        cols.insert(0, Col("address", "left", key=True))
    cells = []
    for r in rows:
        c = [str(r["level"]), r["severity"], str(r["word"]), str(r["bit"]), r["code"], r["name"]]
        if with_address:
            c.insert(0, r["address"])
        cells.append(c)
    show(ctx.out, cols, cells, row_styles=[SEVERITY_STYLE.get(r["severity"]) for r in rows])


def run_status(ctx: Context, args: argparse.Namespace) -> int:
    from ..actuator import decode_errors

    joints = ctx.joints(args.addresses)
    motion = joints.motion()
    temps = joints.temp_vbus()
    words = joints.error_words()
    items = {
        i: {**motion[i], **temps[i], "error_words": words[i], "errors": decode_errors(words[i])}
        for i in joints.live
    }
    results = ctx.collect(joints, items)
    if ctx.json:
        ctx.emit_json(results)
        return ctx.exit_code()
    ok = [r for r in results if "error" not in r]
    if not ok:
        return ctx.exit_code()
    from ..tables import Col, show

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
    cells, styles = [], []
    for r in ok:
        worst = max((e["level"] for e in r["errors"]), default=None)
        style = None
        if worst is not None and worst >= 2:
            style = "red"
        elif worst == 1:
            style = "yellow"
        cells.append([
            r["address"],
            *[fmt(r[k], 2 if k in ("temp_mos", "temp_coil", "vbus") else 4) for k, _ in cols[1:-1]],
            str(len(r["errors"])) if r["errors"] else "none",
        ])
        styles.append(style)
    show(ctx.out, [Col(label, "left" if key == "address" else "right", key=key == "address") for key, label in cols],
         cells, title="motion state, temperatures and voltage", row_styles=styles)
    rows = [{"address": r["address"], **e} for r in ok for e in r["errors"]]
    if rows:
        errors_table(ctx, rows, with_address=True)
    else:
        ctx.out.print("no errors reported")
    return ctx.exit_code()


def run_errors(ctx: Context, args: argparse.Namespace) -> int:
    from ..actuator import decode_errors

    if args.words is not None:
        # Offline decoding of words copied from a log: no actuator involved.
        if args.addresses:
            raise UsageError("give either ADDRESS arguments or --words, not both")
        words = list(args.words) + [0] * (ERROR_WORDS - len(args.words))
        results = [{"address": None, "error_words": words, "errors": decode_errors(words)}]
    else:
        if not args.addresses:
            raise UsageError("give at least one ADDRESS, or --words to decode words offline")

        joints = ctx.joints(args.addresses)
        words = joints.error_words()
        items = {i: {"error_words": words[i], "errors": decode_errors(words[i])}
                 for i in joints.live}
        results = ctx.collect(joints, items)
    if ctx.json:
        ctx.emit_json(results)
        return ctx.exit_code()
    for r in results:
        if "error" in r:
            continue
        words = " ".join(f"0x{w:08X}" for w in r["error_words"])
        ctx.out.print(f"actuator {r['address']}: words {words}" if r["address"] else f"words {words}", style="bold")
        if r["errors"]:
            errors_table(ctx, r["errors"], with_address=False)
        else:
            ctx.out.print("  no errors")
    return ctx.exit_code()
