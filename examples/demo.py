#!/usr/bin/env python3
"""The qorv3 demo robot program.

Starts the virtual actuator ``qorsim`` with several actuators on loopback
addresses, connects to each (printing firmware, model and identity), enables
position mode and makes every joint follow a smooth trajectory for a few
seconds: one ``SetPositionNoAck`` set-point per joint and control period, while
the measured positions come in on the subscription stream. Then it disables
the joints, stops the simulator, prints a summary (tracking error per joint,
loop period mean and p99, frames received and lost) and writes a CSV of the
run and a PNG plot of it.

    python examples/demo.py [--count 4] [--duration 5] [--rate 1000] [--out out/] [--short]

The figures are what this Python loop achieved on this machine: on a busy
machine the loop period and its p99 show it.
"""

from __future__ import annotations

import argparse
import csv
import importlib.util
import math
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional

import nq_qor_v3 as nq
import numpy as np
from rich.console import Console
from rich.progress import BarColumn, Progress, TextColumn, TimeElapsedColumn
from rich.table import Table

if importlib.util.find_spec("qorctl") is None:  # a checkout without the package installed
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from qorctl.actuator import result_name, text_of
from qorctl.plots import DEMO_COLUMNS, plot_recording
from qorctl.sim import Qorsim, SimulatorError, find_qorsim

OK = nq.ret_e.SUCCESS
TIMEOUT_MS = 20.0  # per attempt, for the acknowledged set-up calls
RETRY = 2

# "[mrad]" is a unit, not markup; logs and pipes get room for the tables.
console = Console(highlight=False, markup=False, width=None if sys.stdout.isatty() else 140)


class DemoError(Exception):
    pass


def check(address: str, op: str, ret) -> None:
    if ret != OK:
        raise DemoError(f"{address}: {op} failed: {result_name(ret)}")


@dataclass
class Joint:
    index: int
    address: str
    q: nq.QOR
    start_pos: float = 0.0
    amplitude: float = 0.5
    freq_hz: float = 1.0
    data: nq.subs_data_t = field(default_factory=nq.subs_data_t)
    base_cnt: Optional[int] = None  # stream frame counter at the first frame
    frames: int = 0  # how far the actuator's frame counter advanced since then
    received: int = 0  # frames read after the first
    send_failures: int = 0
    stream_failures: int = 0
    errors: List[float] = field(default_factory=list)

    def target(self, t: float):
        """Raised-cosine excursion: starts and ends at rest at the start position."""
        w = 2.0 * math.pi * self.freq_hz
        pos = self.start_pos + 0.5 * self.amplitude * (1.0 - math.cos(w * t))
        vel = 0.5 * self.amplitude * w * math.sin(w * t)
        return pos, vel

    def read_stream(self) -> bool:
        """Takes the newest stream frame, if one came; True when it did."""
        ret = self.q.GetSubsData(self.data)
        if ret == OK:
            if self.base_cnt is None:
                self.base_cnt = self.data.cnt  # the first read also counts older frames
            else:
                self.received += 1
                self.frames = self.data.cnt - self.base_cnt
            return True
        if ret != nq.ret_e.TIMEOUT:  # TIMEOUT only means no new frame
            self.stream_failures += 1
        return False


def connect(index: int, address: str) -> Joint:
    q = nq.QOR()
    check(address, "Init", q.Init(address, nq.net_recv_mode_e.YIELD_WAIT))
    return Joint(index, address, q)


def describe(joints: List[Joint]) -> Table:
    t = Table(title="actuators", title_justify="left")
    for col in ("joint", "address", "firmware", "model", "sub-version", "name", "serial number", "UID"):
        t.add_column(col)
    for j in joints:
        ts = nq.type_subversion_t()
        check(j.address, "GetTypeSubversion", j.q.GetTypeSubversion(ts, TIMEOUT_MS, RETRY))
        req = nq.comm_req_get_t()
        req.name = req.mcu_fw_version = req.sn = req.uid = True
        cfg = nq.comm_resp_get_t()
        check(j.address, "GetCommConfig", j.q.GetCommConfig(req, cfg, TIMEOUT_MS, RETRY))

        def val(name):
            return getattr(cfg, name) if getattr(cfg, name + "_valid") else "-"

        t.add_row(str(j.index), j.address, val("mcu_fw_version"), text_of(ts.type), text_of(ts.sub_version),
                  val("name"), val("sn"), val("uid"))
    return t


def start_motion(joints: List[Joint], rate: int, duration: float) -> None:
    """Position mode holding the present position, and the stream switched on."""
    subs = nq.subs_config_t()
    subs.freq = min(rate, 2000)
    subs.keepalive_time_ms = 1000
    for j in joints:
        s = nq.pvctte_t()
        check(j.address, "GetPVCTTe", j.q.GetPVCTTe(s, TIMEOUT_MS, RETRY))
        j.start_pos = s.pos
        # A different excursion per joint: whole cycles, so each ends at rest.
        j.amplitude = 0.4 + 0.2 * (j.index % 4)
        j.freq_hz = (1 + j.index % 3) / duration
        check(j.address, "EnableControl", j.q.EnableControl(nq.ctrl_mode_e.POSITION_MODE, TIMEOUT_MS, RETRY))
        check(j.address, "EnableSubscribe", j.q.EnableSubscribe(subs, TIMEOUT_MS, RETRY))
    # Wait for the first frame of every stream, so measurements are real from t = 0.
    deadline = time.monotonic() + 2.0
    while any(j.base_cnt is None for j in joints):
        for j in joints:
            if j.base_cnt is None:
                j.read_stream()
        if time.monotonic() > deadline:
            silent = ", ".join(j.address for j in joints if j.base_cnt is None)
            raise DemoError(f"{silent}: no subscription frame within 2 s")
        time.sleep(0.001)


def stop_motion(joints: List[Joint]) -> List[str]:
    """Disables every joint and its stream; returns the failures (all are tried)."""
    problems = []
    off = nq.subs_config_t()
    off.enable = 0
    for j in joints:
        for op, ret in (("DisableControl", j.q.DisableControl(TIMEOUT_MS, RETRY)),
                        ("EnableSubscribe(off)", j.q.EnableSubscribe(off, TIMEOUT_MS, RETRY))):
            if ret != OK:
                problems.append(f"{j.address}: {op} failed: {result_name(ret)}")
    return problems


def control_loop(joints: List[Joint], rate: int, duration: float, rows: list, progress, task) -> dict:
    """The real-time part: one set-point per joint each period, measured from the stream."""
    period = 1.0 / rate
    periods: List[float] = []
    skipped = 0
    t0 = time.perf_counter()
    deadline = t0
    prev = None
    next_draw = t0
    while True:
        # Sleep most of the wait, then spin the last fraction of a
        # millisecond: sleeping alone wakes up too late too often.
        while True:
            left = deadline - time.perf_counter()
            if left <= 0:
                break
            if left > 0.0004:
                time.sleep(left - 0.0003)
        now = time.perf_counter()
        t = now - t0
        if t > duration:
            break
        dt = now - prev if prev is not None else 0.0
        if prev is not None:
            periods.append(dt)
        prev = now
        for j in joints:
            j.read_stream()
            pos, vel = j.target(t)
            meas = j.data.pvct.pos
            j.errors.append(pos - meas)
            rows.append((t, j.index, j.address, pos, meas, pos - meas, dt))
            if j.q.SetPositionNoAck(pos, vel, 0.0) != OK:
                j.send_failures += 1
        if now >= next_draw:
            progress.update(task, completed=min(t, duration),
                            rate=f"{len(periods) / t:.0f} Hz" if t > 0 else "-")
            progress.refresh()
            next_draw = now + 0.25
        # The trajectory follows the clock, so a late period is simply
        # skipped rather than sent in a burst to catch up.
        deadline += period
        late = time.perf_counter() - deadline
        if late > period:
            missed = int(late // period)
            skipped += missed
            deadline += missed * period
    elapsed = time.perf_counter() - t0
    progress.update(task, completed=duration)
    return {"periods": np.asarray(periods), "skipped": skipped, "elapsed": elapsed}


def summary(joints: List[Joint], loop: dict, rate: int) -> List[Table]:
    t = Table(title="tracking and stream, per joint", title_justify="left", caption_justify="left",
              caption="A frame is lost or overtaken when it never arrived or a newer one came before the "
                      "loop read it (GetSubsData hands out the newest); with the stream at the loop's rate, "
                      "timing jitter makes the second kind common.")
    for col in ("joint", "address", "RMS error [mrad]", "max |error| [mrad]", "set-points failed",
                "frames sent", "received", "lost or overtaken"):
        t.add_column(col, justify="left" if col == "address" else "right")
    for j in joints:
        e = np.asarray(j.errors)
        lost = max(0, j.frames - j.received)
        t.add_row(str(j.index), j.address, f"{1e3 * math.sqrt(float(np.mean(e * e))):.2f}",
                  f"{1e3 * float(np.max(np.abs(e))):.2f}", str(j.send_failures),
                  str(j.frames), str(j.received), f"{lost} ({100.0 * lost / max(1, j.frames):.1f} %)")
    p = loop["periods"] * 1e3
    lt = Table(title="control loop", title_justify="left", show_header=False)
    lt.add_column("item")
    lt.add_column("value", justify="right")
    lt.add_row("target period", f"{1e3 / rate:.3f} ms ({rate} Hz)")
    if p.size:
        lt.add_row("achieved", f"{p.size / loop['elapsed']:.0f} Hz over {loop['elapsed']:.2f} s")
        lt.add_row("period mean", f"{float(np.mean(p)):.3f} ms")
        lt.add_row("period p99", f"{float(np.percentile(p, 99)):.3f} ms")
        lt.add_row("period max", f"{float(np.max(p)):.3f} ms")
    lt.add_row("periods skipped (late)", str(loop["skipped"]))
    return [t, lt]


def write_csv(path: Path, rows: list) -> None:
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(DEMO_COLUMNS)
        for t, index, address, cmd, meas, err, dt in rows:
            w.writerow((f"{t:.6f}", index, address, f"{cmd:.6f}", f"{meas:.6f}", f"{err:.6f}", f"{dt:.6f}"))


def parse_args(argv=None):
    p = argparse.ArgumentParser(description="qorv3 demo: several simulated actuators follow a trajectory.")
    p.add_argument("--count", type=int, default=4, help="number of actuators (default: %(default)s)")
    p.add_argument("--duration", type=float, default=5.0, help="seconds of motion (default: %(default)s)")
    p.add_argument("--rate", type=int, default=1000, help="control rate in Hz (default: %(default)s)")
    p.add_argument("--out", default="out", help="directory for the CSV and the PNG (default: %(default)s)")
    p.add_argument("--short", action="store_true", help="a 1.5 s run (for CI)")
    p.add_argument("--base", default="127.0.10.1", help="address of the first actuator (default: %(default)s)")
    p.add_argument("--qorsim", help="path of the qorsim binary (default: $QORSIM, then build*/tools/qorsim)")
    p.add_argument("--no-sim", action="store_true",
                   help="start no simulator: use actuators already answering at --base and the addresses after it")
    a = p.parse_args(argv)
    if a.short:
        a.duration = 1.5
    if not 1 <= a.count <= 64:
        p.error("--count must be 1 to 64")
    if not 10 <= a.rate <= 5000:
        p.error("--rate must be 10 to 5000 Hz")
    if not 0.1 <= a.duration <= 600:
        p.error("--duration must be 0.1 to 600 s")
    return a


def main(argv=None) -> int:
    args = parse_args(argv)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    sim = None
    joints: List[Joint] = []
    try:
        if not args.no_sim:
            qorsim = find_qorsim(args.qorsim, repo=Path(__file__).resolve().parents[1])
            sim = Qorsim(qorsim, count=args.count, base=args.base)
            console.print(sim.ready_line)
            addresses = sim.addresses()
        else:
            import ipaddress

            addresses = [str(ipaddress.IPv4Address(args.base) + i) for i in range(args.count)]
        joints = [connect(i, a) for i, a in enumerate(addresses)]
        console.print(describe(joints))

        rows: list = []
        start_motion(joints, args.rate, args.duration)
        console.print(f"following the trajectory for {args.duration:g} s at {args.rate} Hz "
                      f"(SetPositionNoAck per joint, stream at {min(args.rate, 2000)} Hz)")
        columns = [TextColumn("[bold]motion"), BarColumn(), TextColumn("{task.completed:.1f}/{task.total:g} s"),
                   TextColumn("loop {task.fields[rate]}"), TimeElapsedColumn()]
        try:
            with Progress(*columns, console=console, auto_refresh=False, transient=False) as progress:
                task = progress.add_task("motion", total=args.duration, rate="-")
                loop = control_loop(joints, args.rate, args.duration, rows, progress, task)
        finally:
            problems = stop_motion(joints)
        for msg in problems:
            console.print(f"demo: {msg}", style="red")

        for table in summary(joints, loop, args.rate):
            console.print(table)
        csv_path = out / "demo_run.csv"
        png_path = out / "demo_run.png"
        write_csv(csv_path, rows)
        plot_recording(csv_path, png_path,
                       title=f"qorv3 demo: {len(joints)} joints, {args.rate} Hz target, {args.duration:g} s")
        console.print(f"wrote {csv_path} and {png_path}")
        return 1 if problems else 0
    except (DemoError, SimulatorError) as e:
        console.print(f"demo: {e}", style="bold red")
        return 1
    except KeyboardInterrupt:
        console.print("demo: interrupted", style="bold red")
        if joints:
            stop_motion(joints)
        return 130
    finally:
        del joints  # release the sockets before the simulator goes
        if sim is not None:
            sim.stop()
            console.print("qorsim stopped")


if __name__ == "__main__":
    sys.exit(main())
