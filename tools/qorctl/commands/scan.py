"""``scan``: handshake a range of addresses and list the actuators that answer."""

from __future__ import annotations

import argparse
import sys
import time
from typing import Any, Dict, List, Optional

from ..core import EXIT_FAILED, EXIT_OK, Context, add_command, explain_timeouts, fmt, have, number

ORDER = 90

# Each handshake in flight holds one joint with four sockets.
MAX_WORKERS = 128
# Without a terminal, a progress line this often (a short scan prints none).
PLAIN_PROGRESS_S = 5.0


def register(sub: argparse._SubParsersAction) -> None:
    p = add_command(sub, "scan", run, "handshake a range of addresses and list the actuators that answer",
                    table=True)
    p.add_argument("--all", action="store_true", help="list silent addresses too, with their result codes")
    p.add_argument("--workers", type=number(int, 1, MAX_WORKERS), default=32, metavar="N",
                   help=f"handshakes in flight at once, 1-{MAX_WORKERS} (default: %(default)s)")


class Progress:
    """Progress on standard error: rich's bar on a terminal when rich is there,
    a rewritten line on a terminal without it, an occasional line otherwise."""

    def __init__(self, total: int) -> None:
        self.total = total
        self.done = 0
        self.answered = 0
        self.tty = sys.stderr.isatty()
        self.rich = None
        self.last_line = time.monotonic()
        if self.tty and have("rich"):
            from rich.console import Console
            from rich.progress import BarColumn, MofNCompleteColumn, Progress as Bar, TextColumn, TimeElapsedColumn

            self.rich = Bar(TextColumn("scan"), BarColumn(), MofNCompleteColumn(), TextColumn("{task.description}"),
                            TimeElapsedColumn(), console=Console(stderr=True), transient=True)
            self.task = self.rich.add_task("0 answered", total=total)
            self.rich.start()

    def text(self) -> str:
        return f"scan: {self.done} of {self.total} addresses done, {self.answered} answered"

    def advance(self, answered: bool) -> None:
        self.done += 1
        self.answered += int(answered)
        if self.rich is not None:
            self.rich.update(self.task, advance=1, description=f"{self.answered} answered")
        elif self.tty:
            print("\r" + self.text(), end="", file=sys.stderr, flush=True)
        elif time.monotonic() - self.last_line >= PLAIN_PROGRESS_S and self.done < self.total:
            print(self.text(), file=sys.stderr, flush=True)
            self.last_line = time.monotonic()

    def close(self) -> None:
        if self.rich is not None:
            self.rich.stop()
        elif self.tty:
            print("\r\033[K", end="", file=sys.stderr, flush=True)


def probe(ctx: Context, chunk: List[str], all_listed: bool) -> List[Dict[str, Any]]:
    """Handshakes with every address of ``chunk`` at once; then the model and
    identity of those that answered, again all at once."""
    joints = ctx.joints(chunk)
    answered = joints.live
    failed_init = dict(joints.failed)
    # Only the silent ones are listed, and only with --all: no probe otherwise.
    if all_listed:
        explain_timeouts(failed_init.values())
    model = joints.model() if answered else {}
    config = joints.comm_config() if answered else {}
    found: List[Dict[str, Any]] = []
    for k, address in enumerate(chunk):
        if k in failed_init:
            e = failed_init[k]
            found.append({"address": address, "answered": False, "result": e.result.split(" ")[0],
                          "code": e.code, **({"detail": e.detail} if e.detail else {})})
            continue
        item: Dict[str, Any] = {"address": address, "answered": True, "result": "SUCCESS", "code": 0}
        item.update(model.get(k, {}))
        if k in config:
            item.update({key: config[k][key] for key in ("firmware", "name", "sn")})
        if k in joints.failed:
            # It answered the handshake; report what else failed.
            e = joints.failed[k]
            item.update({"op": e.op, "result": e.result.split(" ")[0], "code": e.code})
        found.append(item)
    return found


def result_text(r: Dict[str, Any]) -> str:
    text = f"{r['result']} ({r['code']})"
    if "op" in r:
        text = f"{r['op']}: {text}"
    if r.get("detail"):
        text += f", {r['detail'].split(' (')[0]}"
    return text


def run(ctx: Context, args: argparse.Namespace) -> int:
    addresses = args.addresses
    started = time.monotonic()
    workers = min(args.workers, len(addresses))
    if len(addresses) > workers:
        rounds = -(-len(addresses) // workers)
        print(f"scan: {len(addresses)} addresses, {workers} at a time; a silent address costs 4 s "
              f"(up to {4 * rounds} s in all)", file=sys.stderr, flush=True)
    results: List[Optional[Dict[str, Any]]] = [None] * len(addresses)
    progress = Progress(len(addresses))
    # A silent address costs the handshake's full four seconds, once for all
    # the addresses handshaken with at the same time.
    try:
        for first in range(0, len(addresses), workers):
            for k, r in enumerate(probe(ctx, addresses[first:first + workers], args.all)):
                results[first + k] = r
                progress.advance(r["answered"])
    except KeyboardInterrupt:
        progress.close()
        raise
    progress.close()
    elapsed = time.monotonic() - started
    answered = [r for r in results if r and r["answered"]]
    shown = results if args.all else answered
    if ctx.json:
        ctx.emit_json({"scanned": len(addresses), "answered": len(answered), "actuators": shown})
    else:
        if shown:
            from ..tables import Col, show

            show(ctx.out, [Col("address", "left", key=True), *[Col(c, "left") for c in (
                "firmware", "model", "sub-version", "name", "serial number", "result")]],
                 [[r["address"], fmt(r.get("firmware")), fmt(r.get("model")), fmt(r.get("sub_version")),
                   fmt(r.get("name")), fmt(r.get("sn")), result_text(r)] for r in shown],
                 row_styles=[None if r["answered"] else "dim" for r in shown])
        ctx.out.print(f"{len(answered)} of {len(addresses)} addresses answered ({elapsed:.1f} s)")
    if not answered:
        print("qorctl: scan: no actuator answered", file=sys.stderr)
        return EXIT_FAILED
    return EXIT_OK
