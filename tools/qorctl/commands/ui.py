"""``ui``: a page in the browser to watch, drive, tune and record the joints.

The page is served on this machine (127.0.0.1 unless ``--listen`` says
otherwise, and then only with the token printed at start). The command
prints the page's address when it is ready and runs until Ctrl-C (or
SIGTERM); then it disables every joint the page enabled, switches the
streams off and stops the simulator it started.
"""

from __future__ import annotations

import argparse
import ipaddress
import secrets
import signal
import sys
from pathlib import Path
from typing import Any, List, Optional

from ..core import EXIT_FAILED, Context, UsageError, add_command, need, number, one_address

ORDER = 55

DEFAULT_PORT = 8390
LOCAL = "127.0.0.1"


def listen_address(text: str) -> str:
    try:
        return str(ipaddress.ip_address(text))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected an IP address (such as 0.0.0.0 for every interface), "
                                         f"got {text!r}") from None


def directory(text: str) -> Path:
    path = Path(text)
    if not path.is_dir():
        raise argparse.ArgumentTypeError(f"{text!r} is no directory")
    return path


def register(sub: argparse._SubParsersAction) -> None:
    p = add_command(
        sub, "ui", run, "a page in the browser: live plots, enable and jog, gains, tuning tests, recordings",
        description="Serves a page for the joints at ADDRESS (or for --sim N simulated ones): live plots of the "
        "stream, one colour per joint; identity and decoded errors; enable, disable, stop all (Esc), set-points "
        "and gains; step and sine tuning tests with rise time, overshoot and settling time; MCAP recordings. "
        "Needs the ui extra: pip install 'nq_qor_v3[ui]'.",
        addresses="*", json_output=False)
    p.add_argument("--sim", type=number(int, 1, 64), metavar="N",
                   help="start qorsim with N actuators (1-64) and use them instead of ADDRESS arguments")
    p.add_argument("--sim-base", type=one_address, default="127.0.10.1", metavar="ADDRESS",
                   help="--sim: address of the first simulated actuator (default: %(default)s)")
    p.add_argument("--port", type=number(int, 0, 65535), default=DEFAULT_PORT, metavar="PORT",
                   help="TCP port of the page, 0 for any free one (default: %(default)s)")
    p.add_argument("--listen", type=listen_address, default=LOCAL, metavar="ADDRESS",
                   help="address the page listens on (default: %(default)s, this machine only); any other "
                   "address makes every request need the token printed at start")
    p.add_argument("--rate", type=number(int, 1, 2000, unit="Hz"), default=1000, metavar="HZ",
                   help="stream rate, 1-2000 Hz (default: %(default)s)")
    p.add_argument("--comm-timeout", type=number(int, 0, 60000, unit="ms"), default=500, metavar="MS",
                   help="communication time-out protection armed on each joint the page enables, while it is "
                   "enabled, where none is set; 0 arms none (default: %(default)s)")
    p.add_argument("--record-dir", type=directory, default=Path("."), metavar="DIR",
                   help="where the page's recordings go (default: the current directory)")


def run(ctx: Context, args: argparse.Namespace) -> int:
    need("aiohttp", "uplot", "mcap", "numpy", purpose="qorctl ui", extra="ui")
    if args.sim and args.addresses:
        raise UsageError("give either ADDRESS arguments or --sim N, not both")
    if not args.sim and not args.addresses:
        raise UsageError("give the actuators' ADDRESS arguments, or --sim N to simulate N of them")
    sim = None
    try:
        if args.sim:
            from ..sim import Qorsim, SimulatorError, find_qorsim

            try:
                sim = Qorsim(find_qorsim(), count=args.sim, base=args.sim_base)
            except SimulatorError as e:
                ctx.fail(f"ui: {e}")
                return EXIT_FAILED
            ctx.say(sim.ready_line)
            addresses = sim.addresses()
        else:
            addresses = args.addresses
        return serve(ctx, args, addresses)
    finally:
        if sim is not None:
            sim.stop()


def serve(ctx: Context, args: argparse.Namespace, addresses: List[str]) -> int:
    import asyncio

    from ..ui.engine import Engine

    joints = ctx.joints(addresses)
    ctx.collect(joints, {})  # names the addresses that did not answer
    if not joints.live:
        return EXIT_FAILED
    engine = Engine(joints, args.rate, ctx.timeout_ms, ctx.retry, args.comm_timeout, args.record_dir)
    engine.describe()
    token = None if args.listen == LOCAL else secrets.token_urlsafe(24)
    asyncio.run(_serve(ctx, args, engine, token))
    return ctx.exit_code()


async def _serve(ctx: Context, args: argparse.Namespace, engine: Any, token: Optional[str]) -> None:
    import asyncio

    from aiohttp import web

    from ..ui.server import Guard, make_app

    def log(line: str) -> None:
        print(f"qorctl ui: {line}", flush=True)

    guard = Guard(args.listen, token)
    runner = web.AppRunner(make_app(engine, guard, log), handle_signals=False, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, args.listen, args.port)
    try:
        await site.start()
    except OSError as e:
        await runner.cleanup()
        ctx.fail(f"ui: cannot listen on {args.listen} port {args.port}: {e.strerror}")
        return
    guard.port = runner.addresses[0][1]
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    engine.start()
    host = f"[{args.listen}]" if ":" in args.listen else args.listen
    url = f"http://{host}:{guard.port}/" + (f"?token={token}" if token else "")
    protect = (f"while enabled, each has its communication time-out protection armed at {args.comm_timeout} ms "
               "(where none was set), so that a server that dies leaves it to its protection gains"
               if args.comm_timeout else "no communication time-out protection is armed (--comm-timeout 0)")
    log(f"{len(engine.addresses)} joints, stream {args.rate} Hz")
    log(f"safety: joints enabled from the page are disabled when the last page closes or loses its "
        f"connection, and when this server stops; {protect}")
    if token:
        log(f"listening on {args.listen}: every request needs the token (it is in the address below)")
    log(f"open {url}  (Ctrl-C stops)")
    try:
        await stop.wait()
    finally:
        for sig in (signal.SIGINT, signal.SIGTERM):
            loop.remove_signal_handler(sig)
        lines = await loop.run_in_executor(None, _close, engine)
        for line in lines:
            log(line)
        await runner.cleanup()
        log("stopped")
        sys.stdout.flush()


def _close(engine: Any) -> List[str]:
    engine.cancel_test()
    with engine.command_lock:
        return engine.close()
