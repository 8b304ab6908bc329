"""Start and stop the virtual actuator ``qorsim`` as a child process.

Used by the demo and the tests: they need simulated actuators on loopback
addresses and must never leave one running behind them.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import threading
from collections import deque
from pathlib import Path
from typing import Optional, Sequence

READY_PREFIX = "qorsim ready:"
CONTROL_PORT = 2399


class SimulatorError(RuntimeError):
    """qorsim could not be found or did not come up."""


BUNDLED = Path(__file__).resolve().parent / "bin" / "qorsim"
"""Where the wheel puts qorsim (the `qorsim` command starts this one)."""


def find_qorsim(explicit: Optional[str] = None, repo: Optional[Path] = None) -> str:
    """Path of the qorsim binary.

    Looked up in this order: the explicit path, the QORSIM environment
    variable, build*/tools/qorsim/qorsim under the repository (newest first),
    the one installed with this package, then PATH.
    """
    if explicit:
        if not os.access(explicit, os.X_OK):
            raise SimulatorError(f"qorsim not found or not executable: {explicit}")
        return explicit
    env = os.environ.get("QORSIM")
    if env:
        if not os.access(env, os.X_OK):
            raise SimulatorError(f"QORSIM={env} is not an executable file")
        return env
    if repo is None:
        # tools/qorctl/sim.py -> the repository root, when run from a checkout.
        repo = Path(__file__).resolve().parents[2]
    candidates = [p for p in repo.glob("build*/tools/qorsim/qorsim") if os.access(p, os.X_OK)]
    if candidates:
        return str(max(candidates, key=lambda p: p.stat().st_mtime))
    if os.access(BUNDLED, os.X_OK):
        return str(BUNDLED)
    found = shutil.which("qorsim")
    if found:
        return found
    raise SimulatorError(
        "qorsim not found: set QORSIM to its path or put it on PATH "
        "(pip install nq_qor_v3 installs the qorsim command; a CMake build makes build/tools/qorsim/qorsim)"
    )


def qorsim_main() -> None:
    """The `qorsim` command of the installed package: becomes the bundled binary."""
    import sys

    if not os.access(BUNDLED, os.X_OK):
        sys.stderr.write("qorsim: this installation of nq_qor_v3 was built without qorsim "
                         "(QORV3_BUILD_TOOLS=OFF)\n")
        sys.exit(127)
    # exec, not a child: signals, exit codes and the ready line are qorsim's own.
    os.execv(BUNDLED, [str(BUNDLED), *sys.argv[1:]])


class Qorsim:
    """A running qorsim; a context manager that stops it on exit.

    ``Qorsim(path, count=4, base="127.0.10.1", power_board=False)`` starts the
    simulator and waits for its ready line; ``stop()`` sends SIGTERM and waits.
    """

    def __init__(
        self,
        path: str,
        count: int = 1,
        base: str = "127.0.10.1",
        power_board: bool = False,
        extra: Sequence[str] = (),
        ready_timeout: float = 15.0,
    ) -> None:
        self.path = path
        self.count = count
        self.base = base
        args = [path, "--count", str(count), "--base", base]
        if not power_board:
            args.append("--no-power-board")
        args.extend(extra)
        self.args = args
        self.ready_line = ""
        # The last lines qorsim printed, kept for error reports; the pipes are
        # drained all the time so that qorsim never blocks on a full pipe.
        self.output: deque = deque(maxlen=200)
        self.proc = subprocess.Popen(
            args,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        self._ready = threading.Event()
        self._readers = [self._drain(self.proc.stderr), self._drain(self.proc.stdout)]
        try:
            self._wait_ready(ready_timeout)
        except BaseException:
            self.stop()
            raise

    def _wait_ready(self, timeout: float) -> None:
        if not self._ready.wait(timeout):
            if self.proc.poll() is None:
                raise SimulatorError(f"qorsim printed no ready line within {timeout:.0f} s")
        if not self.ready_line:
            self.proc.wait()
            for t in self._readers:
                t.join(1.0)
            raise SimulatorError(
                f"qorsim exited with code {self.proc.returncode} before it was ready: " + " | ".join(self.output)
            )

    def _drain(self, stream) -> threading.Thread:
        def run() -> None:
            try:
                for line in stream:
                    line = line.rstrip("\n")
                    self.output.append(line)
                    if not self.ready_line and line.startswith(READY_PREFIX):
                        self.ready_line = line
                        self._ready.set()
            except (OSError, ValueError):
                pass
            if stream is self.proc.stdout:
                self._ready.set()  # end of output: qorsim has exited

        t = threading.Thread(target=run, name="qorsim-output", daemon=True)
        t.start()
        return t

    def addresses(self) -> list:
        """The actuators' addresses, base first."""
        import ipaddress

        first = ipaddress.IPv4Address(self.base)
        return [str(first + i) for i in range(self.count)]

    def control(self, command: dict, timeout: float = 5.0) -> dict:
        """Sends one command to qorsim's control channel (the base address, UDP
        2399) and returns its JSON reply, e.g. ``control({"cmd": "status"})``."""
        import json
        import socket

        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.settimeout(timeout)
            s.connect((self.base, CONTROL_PORT))
            s.send(json.dumps(command).encode())
            return json.loads(s.recv(65535))

    def running(self) -> bool:
        return self.proc.poll() is None

    def stop(self, timeout: float = 10.0) -> int:
        """Stops qorsim (SIGTERM, then SIGKILL if it lingers); returns its exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for t in self._readers:
            t.join(2.0)
        return self.proc.returncode

    def __enter__(self) -> "Qorsim":
        return self

    def __exit__(self, *exc) -> None:
        self.stop()
