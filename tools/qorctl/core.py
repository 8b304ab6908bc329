"""What every qorctl command shares: the argument types, the common options,
the run context (connections, failure count, output) and the optional
libraries.

A command module registers its subcommands with ``add_command`` and writes
its results through the ``Context``; everything that decides exit codes,
JSON output and usage errors lives here, so that each command behaves the
same way.
"""

from __future__ import annotations

import argparse
import importlib
import json
import math
import os
import sys
from pathlib import Path
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence

from .addresses import AddressError, expand

EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2

TIMEOUT_CODE = -302  # ret_e.TIMEOUT

# rich (tables, live views, progress), matplotlib and numpy (plots) come with
# the package's "cli" extra: the binding itself needs none of them.
EXTRA_HINT = "pip install 'nq_qor_v3[cli]'"


class UsageError(Exception):
    """A wrong combination of arguments found after parsing (exit code 2)."""


class MissingExtra(Exception):
    """An optional library that this command needs is not installed."""


def need(*modules: str, purpose: str, extra: str = "cli") -> None:
    """Imports ``modules`` or raises MissingExtra naming the extra to install."""
    missing = []
    for name in modules:
        try:
            importlib.import_module(name)
        except ImportError:
            missing.append(name)
    if missing:
        names = " and ".join(missing)
        hint = EXTRA_HINT.replace("[cli]", f"[{extra}]")
        raise MissingExtra(f"{purpose} needs {names}, part of the {extra} extra: {hint}")


def have(module: str) -> bool:
    try:
        importlib.import_module(module)
    except ImportError:
        return False
    return True


# ---------------------------------------------------------------- argument types
#
# Every value is checked while parsing, so a wrong value is a usage error
# naming its option (exit code 2), never an exception from deep inside.


def _num(v: float) -> str:
    return str(int(v)) if float(v).is_integer() else repr(v)


def number(kind: type = float, lo: Optional[float] = None, hi: Optional[float] = None,
           lo_open: bool = False, unit: str = "") -> Callable[[str], Any]:
    """An argparse type: a finite int or float within [lo, hi] (lo excluded when lo_open)."""
    what = "an integer" if kind is int else "a number"
    unit = f" {unit}" if unit else ""
    if lo is not None and hi is not None:
        span = f"above {_num(lo)} and up to {_num(hi)}" if lo_open else f"from {_num(lo)} to {_num(hi)}"
        expected = f"{what} {span}{unit}"
    elif lo is not None:
        expected = f"{what} above {_num(lo)}{unit}" if lo_open else f"{what} of {_num(lo)}{unit} or more"
    elif hi is not None:
        expected = f"{what} up to {_num(hi)}{unit}"
    else:
        expected = f"a finite number{unit}" if kind is float else f"{what}{unit}"

    def parse(text: str) -> Any:
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected {expected}, got {text!r}") from None
        ok = math.isfinite(value)
        if ok and lo is not None:
            ok = value > lo if lo_open else value >= lo
        if ok and hi is not None:
            ok = value <= hi
        if not ok:
            raise argparse.ArgumentTypeError(f"expected {expected}, got {text!r}")
        return value

    parse.__name__ = kind.__name__
    return parse


FINITE = number(float)


def addresses_arg(text: str) -> List[str]:
    try:
        return expand([text])
    except AddressError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def one_address(text: str) -> str:
    found = addresses_arg(text)
    if len(found) != 1:
        raise argparse.ArgumentTypeError(f"expected one IPv4 address, got {text!r} ({len(found)} addresses)")
    return found[0]


def output_file(*suffixes: str) -> Callable[[str], Path]:
    """An argparse type: a file to write, in an existing directory, with one of ``suffixes``."""

    def parse(text: str) -> Path:
        path = Path(text)
        if suffixes and path.suffix.lower() not in suffixes:
            raise argparse.ArgumentTypeError(
                f"{text!r}: the file name must end in {' or '.join(suffixes)}")
        parent = path.parent if str(path.parent) else Path(".")
        if not parent.is_dir():
            raise argparse.ArgumentTypeError(f"{text!r}: no directory {str(parent)!r}")
        if path.is_dir():
            raise argparse.ArgumentTypeError(f"{text!r} is a directory")
        return path

    parse.__name__ = "file"
    return parse


# ---------------------------------------------------------------- parser


class Parser(argparse.ArgumentParser):
    """Usage errors as one line on standard error, exit code 2."""

    def error(self, message: str):  # type: ignore[override]
        self.exit(EXIT_USAGE, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


# Common options are accepted before and after the subcommand: the top-level
# parser holds the defaults, a subcommand's copies default to "not given" so
# that they only override what was typed after the subcommand.


TIMEOUT_MS = 50.0
RETRY = 2


def add_connection_options(parser: argparse.ArgumentParser, top: bool) -> None:
    def default(value: Any) -> Any:
        return value if top else argparse.SUPPRESS

    g = parser.add_argument_group("connection")
    g.add_argument("--timeout", type=number(float, 0, 60000, unit="ms"), default=default(TIMEOUT_MS), metavar="MS",
                   help=f"reply time-out per attempt in ms, 0-60000 (default: {TIMEOUT_MS:g})")
    g.add_argument("--retry", type=number(int, 0, 1000), default=default(RETRY), metavar="N",
                   help=f"attempts after the first, 0-1000 (default: {RETRY})")
    g.add_argument("--spin", action="store_true", default=default(False),
                   help="busy-wait for replies (SPIN_WAIT) instead of sleeping (YIELD_WAIT)")


def add_json_option(parser: argparse.ArgumentParser, top: bool, shown: bool = True) -> None:
    parser.add_argument("--json", action="store_true", default=False if top else argparse.SUPPRESS,
                        help="print the results as JSON on standard output" if shown else argparse.SUPPRESS)


def add_command(
    sub: "argparse._SubParsersAction",
    name: str,
    func: Callable[["Context", argparse.Namespace], int],
    help: str,
    description: Optional[str] = None,
    addresses: Optional[str] = "+",
    connection: bool = True,
    json_output: bool = True,
    table: bool = False,
    extras: Sequence[str] = (),
) -> argparse.ArgumentParser:
    """Declares one subcommand and returns its parser for the command's own options.

    ``addresses``: nargs of the ADDRESS arguments ("+", "*", or None for none).
    ``table``: its output without --json is a rich table (rich needed then).
    ``extras``: optional libraries it always needs (e.g. matplotlib).
    """
    p = sub.add_parser(name, help=help, description=description or help)
    if addresses:
        p.add_argument("addresses", nargs=addresses, type=addresses_arg, metavar="ADDRESS")
    if connection:
        add_connection_options(p, top=False)
    # Taken by every command, so that one without JSON output says so
    # (cli.main) instead of calling --json an unknown argument.
    add_json_option(p, top=False, shown=json_output)
    p.set_defaults(func=func, json_output=json_output, table=table, extras=tuple(extras), command_parser=p)
    return p


def flatten(groups: Optional[List[List[str]]]) -> List[str]:
    out: List[str] = []
    for g in groups or []:
        for a in g:
            if a not in out:
                out.append(a)
    return out


# ---------------------------------------------------------------- context


class Context:
    """Options shared by every command, the output and the failure count."""

    def __init__(self, args: argparse.Namespace) -> None:
        self.args = args
        self.timeout_ms: float = args.timeout
        self.retry: int = args.retry
        self.spin: bool = args.spin
        self.json: bool = bool(getattr(args, "json", False))
        self.failures = 0
        self._console = None

    # Output. JSON and plain lines go to standard output through print; rich
    # is only loaded for tables and live views. Diagnostics go to stderr, so
    # that stdout stays pure JSON with --json.

    @property
    def out(self):
        """The rich console for tables (the command declared table=True or needs rich)."""
        if self._console is None:
            need("rich", purpose="this output")
            from rich.console import Console

            width = None
            if not sys.stdout.isatty() and "COLUMNS" not in os.environ:
                width = 160  # pipes and files: wide enough that tables do not wrap
            # No markup: unit labels such as "[rad]" must print as they are.
            self._console = Console(width=width, highlight=False, markup=False)
        return self._console

    def say(self, text: str = "") -> None:
        print(text, flush=True)

    def fail(self, message: str) -> None:
        self.failures += 1
        print(f"qorctl: {message}", file=sys.stderr, flush=True)

    def emit_json(self, data: Any) -> None:
        print(json.dumps(data, indent=2, ensure_ascii=False), flush=True)

    def exit_code(self) -> int:
        return EXIT_FAILED if self.failures else EXIT_OK

    # Actuators.

    def joints(self, addresses: List[str], connect: bool = True):
        """The addresses as one joint group, connected with all handshakes at
        once (unless ``connect`` is false: StopAll needs none)."""
        from .actuator import Joints

        j = Joints(addresses, self.timeout_ms, self.retry, self.spin)
        return j.connect() if connect else j

    def collect(self, joints, items: Dict[int, Optional[Dict[str, Any]]]) -> List[Dict[str, Any]]:
        """One result per address, in order: ``items`` for the joints that
        did not fail, the error for the others (reported and counted)."""
        explain_timeouts(joints.failed.values())
        results = []
        for i, address in enumerate(joints.addresses):
            if i in joints.failed:
                e = joints.failed[i]
                self.fail(str(e))
                results.append({"address": address, "error": e.as_dict()})
            else:
                results.append({"address": address, **(items.get(i) or {})})
        return results

    def each(self, addresses: List[str], work: Callable[[Any], Optional[Dict[str, Any]]]) -> List[Dict[str, Any]]:
        """Connects to every address at once (a joint group), then runs ``work``
        on each connected joint alone, in order; failures are reported and
        counted. For commands whose steps depend on a joint's own answers."""
        from .actuator import QorError

        joints = self.joints(addresses)
        items: Dict[int, Optional[Dict[str, Any]]] = {}
        for i in joints.live:
            try:
                items[i] = work(joints.actuator(i))
            except QorError as e:
                joints.failed[i] = e
        return self.collect(joints, items)

    def report(self, results: List[Dict[str, Any]], line: Callable[[Dict[str, Any]], str]) -> int:
        """JSON output, or one plain line for each address that succeeded; the exit code."""
        if self.json:
            self.emit_json(results)
        else:
            for r in results:
                if "error" not in r:
                    self.say(line(r))
        return self.exit_code()


def explain_timeouts(errors: Iterable[Any]) -> None:
    """Names "nothing listening" in the time-outs where the system reported
    the actuator's port unreachable (the library says TIMEOUT for both)."""
    from .reach import JSON_PORT, nothing_listening, unreachable

    timeouts = [e for e in errors if e.code == TIMEOUT_CODE and not e.detail]
    if timeouts:
        dead = unreachable([e.address for e in timeouts], JSON_PORT)
        for e in timeouts:
            if e.address in dead:
                e.explain(nothing_listening(JSON_PORT))


def result_fields(ret: Any) -> Dict[str, Any]:
    """A result code for JSON: its name and, beside it, the number."""
    from .actuator import result_name

    return {"result": result_name(ret).split(" ")[0], "code": int(ret)}


def fmt(v: Any, digits: int = 4) -> str:
    if v is None:
        return "-"
    if isinstance(v, bool):
        return "yes" if v else "no"
    if isinstance(v, float):
        return f"{v:.{digits}f}"
    return str(v)
