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

import argparse
import difflib
import os
import re
import sys
from typing import Dict, List, Optional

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


# argparse's test for a negative number given as a value (``--position -0.2``).
NEGATIVE_NUMBER = re.compile(r"^-\d+$|^-\d*\.\d+$")


def _find_option(parser: argparse.ArgumentParser, token: str) -> Optional[argparse.Action]:
    """The option a token names, as argparse would read it: exactly, with
    ``=value``, as a unique prefix of a long option, or a short option with
    its value attached (``-ofile.png``)."""
    actions = parser._option_string_actions
    name = token.split("=", 1)[0]
    if name in actions:
        return actions[name]
    if token.startswith("--"):
        found = {actions[o] for o in actions if o.startswith(name)}
        return found.pop() if len(found) == 1 else None
    return actions.get(token[:2])


def _subcommands(parser: argparse.ArgumentParser) -> Dict[str, argparse.ArgumentParser]:
    for action in parser._actions:
        if isinstance(action, argparse._SubParsersAction):
            return dict(action.choices)
    return {}


def check_options(parser: Parser, argv: List[str]) -> None:
    """Stops at the first option that no parser knows, naming it.

    Left to argparse, a misspelt option is skipped and its value read as
    the next positional argument: ``--timout 20 status A`` says
    "invalid choice: '20'", and an option after the command is blamed on
    ``qorctl`` itself. Here the tokens are walked as argparse walks them
    (the command, then its own options), and the parser that reads the
    unknown option reports it, with the options it may have meant."""
    current: argparse.ArgumentParser = parser
    i = 0
    while i < len(argv):
        token = argv[i]
        i += 1
        if token == "--":
            return
        if not token.startswith("-") or token == "-" or NEGATIVE_NUMBER.match(token):
            sub = _subcommands(current)
            if token in sub:
                current = sub[token]
            continue
        action = _find_option(current, token)
        if action is not None:
            # Skip the option's value, as argparse takes it.
            if action.nargs != 0 and "=" not in token and not (len(token) > 2 and token[1] != "-"):
                if action.nargs in (None, 1) or (action.nargs == "?" and i < len(argv)
                                                  and not argv[i].startswith("-")):
                    i += 1
            continue
        name = token.split("=", 1)[0]
        if name == "--json" and current.get_default("json_output") is False:
            current.error(f"--json: {current.prog[len(parser.prog) + 1:]} has no JSON output")
        # An option of the command that follows, typed before it?
        later = [t for t in argv[i:] if t in _subcommands(current)]
        if later and _find_option(_subcommands(current)[later[0]], token) is not None:
            current.error(f"{name} is an option of {later[0]}: put it after the command "
                          f"({current.prog} {later[0]} ... {name})")
        known = [o for o in current._option_string_actions if o.startswith("--") and o not in ("--help", "--version")]
        close = difflib.get_close_matches(name, known, n=2, cutoff=0.6)
        hint = f" (did you mean {' or '.join(close)}?)" if close else ""
        current.error(f"unrecognized option {name}{hint}")


def main(argv: Optional[List[str]] = None) -> int:
    parser = build_parser()
    argv = sys.argv[1:] if argv is None else list(argv)
    check_options(parser, argv)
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
