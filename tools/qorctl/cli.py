"""qorctl: everyday work on QOR actuators from the command line.

Every command that talks to actuators takes one or more address arguments
(``192.168.1.10``, ``192.168.1.10-21``, ``192.168.1.0/28``, comma lists) and
works through them in order. A failure prints the address, the operation and
the library's result code on standard error and makes the exit code 1; the
other addresses are still served. Usage errors exit with 2.

The commands live in the ``commands`` package, one module per group; this
module builds the parser from them and runs the chosen one.
"""

from __future__ import annotations

import os
import sys
from typing import List, Optional

from . import __version__, commands
from .core import (
    EXIT_FAILED,
    Context,
    MissingExtra,
    Parser,
    UsageError,
    add_connection_options,
    add_json_option,
    flatten,
    need,
)


def build_parser() -> Parser:
    p = Parser(
        prog="qorctl",
        description="Everyday work on QOR actuators: identity, state, errors, gains, motion, encoder zero, "
        "live monitoring, recording and plotting, reboot, power-board relay and network scans.",
        epilog="ADDRESS: an IPv4 address, a run in the last octet (192.168.1.10-21), a CIDR network "
        "(192.168.1.0/28) or a comma list of these. The connection options and --json may stand before or "
        "after COMMAND. Exit codes: 0 success, 1 a command failed (the message names the address and the "
        "result code), 2 usage error.",
    )
    p.add_argument("--version", action="version", version=f"qorctl {__version__}")
    add_connection_options(p, top=True)
    add_json_option(p, top=True)
    sub = p.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for module in commands.modules():
        module.register(sub)
    return p


def main(argv: Optional[List[str]] = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    command = args.command_parser
    name = command.prog[len(parser.prog) + 1:]
    try:
        try:
            if args.json and not args.json_output:
                raise UsageError(f"--json: {name} has no JSON output")
            if isinstance(getattr(args, "addresses", None), list):
                args.addresses = flatten(args.addresses)
            # Optional libraries are checked before anything is sent.
            if args.extras:
                need(*args.extras, purpose=name)
            if args.table and not args.json:
                need("rich", purpose=f"{name} without --json")
            if args.json:
                # The library's trace lines (a damaged reply, ...) must not
                # land in the middle of the JSON on standard output.
                import nq_qor_v3

                nq_qor_v3.set_trace_output("stderr")
            return args.func(Context(args), args)
        except UsageError as e:
            command.error(str(e))
        except MissingExtra as e:
            print(f"qorctl: {e}", file=sys.stderr)
            return EXIT_FAILED
        except KeyboardInterrupt:
            print("qorctl: interrupted", file=sys.stderr)
            return 130
    except BrokenPipeError:
        # The reader went away (qorctl ... | head): stop quietly, and keep
        # the interpreter from complaining about stdout at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_FAILED
    return EXIT_FAILED


if __name__ == "__main__":
    sys.exit(main())
