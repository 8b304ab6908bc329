#!/usr/bin/env python3
"""The qorv3 demo robot program.

Starts the virtual actuator ``qorsim`` with several actuators on loopback
addresses, connects to all of them as one joint group (printing firmware,
model and identity), enables position mode and makes every joint follow a
smooth trajectory for a few seconds. Each control period takes two calls for
the whole robot: one ``SetPositionNoAck`` with every joint's set-point and
one stream read (``GetSubsFrames`` over the group: every frame each joint
sent since the last cycle; the newest is the measured position). Then it
disables the joints, stops the simulator, prints a summary (tracking error per
joint, the loop's rate, period and processor time, frames sent, recorded, lost
and dropped by the kernel)
and writes a CSV of the run and a PNG plot of it.

    python examples/demo.py [--count 4] [--duration 5] [--rate 1000] [--out out/] [--short]
                            [--fifo PRIORITY] [--cpu N] [--lock-memory]

``--count 32`` is a robot: the summary then lists the worst joints and sums
up the others, and the plot shows the tracking error as a heat map. The loop
sleeps to each period's deadline in the library (``nq_qor_v3.PeriodicLoop``);
``--fifo``, ``--cpu`` and ``--lock-memory`` ask for the real-time settings
robot programs use (a SCHED_FIFO priority, one CPU, memory locked into RAM).

The figures are what this Python loop achieved on this machine: on a busy
machine the loop period, its p99 and the late periods show it.
"""

from __future__ import annotations

import argparse
import gc
import importlib.util
import json
import math
import sys
import time
from pathlib import Path
from typing import Any, Callable, List, Optional

import nq_qor_v3 as nq
import numpy as np
from rich.console import Console
from rich.table import Table

if importlib.util.find_spec("qorctl") is None:  # a checkout without the package installed
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
from qorctl.actuator import result_name, text_of
from qorctl.plots import DEMO_RUN_COLUMNS, LATE_FACTOR, plot_recording
from qorctl.sim import Qorsim, SimulatorError, find_qorsim

OK = nq.ret_e.SUCCESS
NO_NEW_FRAME_CODE = int(nq.ret_e.TIMEOUT)  # what the stream read says for a joint with nothing new
TIMEOUT_MS = 20.0  # per attempt, for the acknowledged set-up calls
RETRY = 2
FULL_TABLE = 10  # up to this many joints the tables list every joint
WORST_SHOWN = 8  # beyond it, the summary lists the worst joints and sums up the rest

# "[mrad]" is a unit, not markup; logs and pipes get room for the tables.
console = Console(highlight=False, markup=False, width=None if sys.stdout.isatty() else 140)


class DemoError(Exception):
    pass


def check(group: nq.QORGroup, op: str, ret: nq.ret_e) -> None:
    """Raises with every joint that failed the group call just made."""
    if ret == OK:
        return
    failed = [f"{group.Address(i)}: {result_name(r)}" for i, r in enumerate(group.Results()) if r != OK]
    raise DemoError(f"{op} failed: " + "; ".join(failed or [result_name(ret)]))


def connect(addresses: List[str]) -> nq.QORGroup:
    group = nq.QORGroup(addresses, nq.net_recv_mode_e.YIELD_WAIT)
    check(group, "Init", group.Init())  # every handshake at once
    return group


def span(items: List[str]) -> str:
    return items[0] if len(items) == 1 or items[0] == items[-1] else f"{items[0]} … {items[-1]}"


def address_span(addresses: List[str]) -> str:
    """127.0.10.1-32 for consecutive addresses (as qorctl takes them), else first … last."""
    import ipaddress

    first = ipaddress.IPv4Address(addresses[0])
    if len(addresses) > 1 and addresses == [str(first + i) for i in range(len(addresses))] \
            and str(first + len(addresses) - 1).rsplit(".", 1)[0] == str(first).rsplit(".", 1)[0]:
        return f"{addresses[0]}-{addresses[-1].rsplit('.', 1)[1]}"
    return span(addresses)


def describe(group: nq.QORGroup) -> Table:
    n = len(group)
    models = [nq.type_subversion_t() for _ in range(n)]
    check(group, "GetTypeSubversion", group.GetTypeSubversion(models, TIMEOUT_MS, RETRY))
    req = nq.comm_req_get_t()
    req.name = req.mcu_fw_version = req.sn = req.uid = True
    cfgs = [nq.comm_resp_get_t() for _ in range(n)]
    check(group, "GetCommConfig", group.GetCommConfig(req, cfgs, TIMEOUT_MS, RETRY))

    def val(cfg: nq.comm_resp_get_t, name: str) -> str:
        return str(getattr(cfg, name)) if getattr(cfg, name + "_valid") else "-"

    rows = [(str(i), group.Address(i), val(c, "mcu_fw_version"), text_of(m.type), text_of(m.sub_version),
             val(c, "name"), val(c, "sn"), val(c, "uid")) for i, (m, c) in enumerate(zip(models, cfgs))]
    t = Table(title="actuators", title_justify="left", caption_justify="left")
    if n <= FULL_TABLE:
        for col in ("joint", "address", "firmware", "model", "sub-version", "name", "serial number", "UID"):
            t.add_column(col)
        for row in rows:
            t.add_row(*row)
        return t
    # A robot: one row per kind of actuator (firmware, model, sub-version),
    # with the first and last of its joints' names and serial numbers.
    for col in ("joints", "addresses", "firmware", "model", "sub-version", "names", "serial numbers"):
        t.add_column(col)
    kinds: dict[tuple[str, ...], list[tuple[str, ...]]] = {}
    for row in rows:
        kinds.setdefault(row[2:5], []).append(row)
    for (fw, model, sub), members in kinds.items():
        cols = [list(c) for c in zip(*members)]
        t.add_row(f"{len(members)}: {span(cols[0])}", address_span(cols[1]), fw, model, sub, span(cols[5]),
                  span(cols[6]))
    t.caption = f"Each joint's identity and UID: qorctl info {address_span([group.Address(i) for i in range(n)])}"
    return t


class Trajectory:
    """Each joint's raised-cosine excursion from its start position: whole
    cycles within the run, so that every joint starts and ends at rest."""

    def __init__(self, start: np.ndarray, duration: float) -> None:
        k = np.arange(start.size)
        amplitude = 0.4 + 0.2 * (k % 4)  # a different excursion per joint
        self.omega = 2.0 * math.pi * (1 + k % 3) / duration
        # pos = start + a/2 (1 - cos wt), vel = a/2 w sin wt, in as few array operations as can be
        self._mid = start + 0.5 * amplitude
        self._minus_half = -0.5 * amplitude
        self._vel_amplitude = 0.5 * amplitude * self.omega
        self._phase = np.empty(start.size)

    def at(self, t: float, pos: np.ndarray, vel: np.ndarray) -> None:
        """Position and velocity of every joint at time t, into pos and vel (no allocation)."""
        np.multiply(self.omega, t, out=self._phase)
        np.cos(self._phase, out=pos)
        pos *= self._minus_half
        pos += self._mid
        np.sin(self._phase, out=vel)
        vel *= self._vel_amplitude


class Stream:
    """The joints' subscription streams, read frame by frame.

    ``read()`` is the one place where the loop takes what the actuators sent:
    one lossless stream read for the whole group (every frame each joint sent
    since the last read, so none is overtaken by a newer one), the newest of
    each joint's frames into ``pos`` (a joint with no new frame keeps its
    last one), and the per-joint counts of the summary: frames recorded,
    frames that never arrived, and frames the kernel dropped because the loop
    fell a whole queue behind. The library writes every joint's frames into
    one array (joints x MAX_FRAMES) and their counts into another, both made
    once: a period's read allocates nothing, and its work is a few numpy
    operations over every joint at once, not a Python loop over the joints.
    """

    MAX_FRAMES = 16  # per joint and read (16 ms of a 1 kHz stream); frames beyond it wait for the next read

    def __init__(self, group: nq.QORGroup) -> None:
        n = len(group)
        self.group = group
        self.frames_read = nq.subs_frames_array(n, self.MAX_FRAMES)
        self.pos_read = self.frames_read["pos"]  # views of two fields, made once
        self.seq_read = self.frames_read["seq"]
        self.counts = np.zeros(n, dtype=np.int64)
        # frames, lost, kernel_drops, taken_by_newest, invalid, duplicates, late,
        # restarts per joint, added to by each read
        self.stats = np.zeros((n, 8), dtype=np.int64)
        self.rows = np.arange(n)
        self.last = np.empty(n, dtype=np.int64)
        self.got = np.empty(n, dtype=bool)
        self.pos = np.zeros(n)
        self.seen = np.zeros(n, dtype=bool)  # a first frame came
        self.all_seen = False
        self.first_seq = np.zeros(n, dtype=np.int64)  # the unwrapped frame counter of the first frame
        self.last_seq = np.zeros(n, dtype=np.int64)
        self.failures = np.zeros(n, dtype=np.int64)  # reads that failed (no new frame is no failure)
        self.store: Any = None  # --mcap: every frame read, kept for the file (qorctl.recording.FrameStore)

    def read(self) -> None:
        ret = nq.GetSubsFrames(self.group, self.stats, self.frames_read, self.counts)
        if ret != OK and int(ret) != NO_NEW_FRAME_CODE:
            # The summary is the first joint's result that is not SUCCESS, and
            # some joint has nothing new in most periods (TIMEOUT, no
            # failure): the joints' own results are looked at only when the
            # summary is a failure, which keeps a group-wide list out of most
            # periods (a failing joint shows in every period in which the
            # joints before it have a frame).
            self.failures += [r != OK and int(r) != NO_NEW_FRAME_CODE for r in self.group.Results()]
        last, got = self.last, self.got
        np.subtract(self.counts, 1, out=last)  # each joint's newest frame; -1 where nothing came
        np.greater_equal(last, 0, out=got)
        if self.store is not None:
            self.store.add(self.frames_read, self.counts)
        # Column -1 (not written this time) where nothing came: masked out.
        np.copyto(self.pos, self.pos_read[self.rows, last], where=got)
        np.copyto(self.last_seq, self.seq_read[self.rows, last], where=got, casting="unsafe")
        if not self.all_seen:
            first = got & ~self.seen
            if first.any():
                self.first_seq[first] = self.seq_read[first, 0]
                self.seen |= first
                self.all_seen = bool(self.seen.all())

    def frames(self) -> np.ndarray:
        """How many frames each actuator sent from its first frame to its newest one read."""
        return np.where(self.seen, self.last_seq - self.first_seq + 1, 0)

    def recorded(self) -> np.ndarray:
        return self.stats[:, 0].astype(np.int64)

    def lost(self) -> np.ndarray:
        return self.stats[:, 1].astype(np.int64)

    def kernel_drops(self) -> np.ndarray:
        return self.stats[:, 2].astype(np.int64)


class Recording:
    """The run, one row per control period: time, period, and every joint's
    commanded and measured position. Allocated up front, so that the loop
    only writes into it."""

    def __init__(self, cycles: int, joints: int) -> None:
        self.t = np.zeros(cycles)
        self.dt = np.zeros(cycles)
        self.cmd = np.zeros((cycles, joints))
        self.meas = np.zeros((cycles, joints))
        self.size = 0

    def add(self, t: float, dt: float, cmd: np.ndarray, meas: np.ndarray) -> None:
        k = self.size
        if k < self.t.size:
            self.t[k] = t
            self.dt[k] = dt
            self.cmd[k] = cmd
            self.meas[k] = meas
            self.size = k + 1

    def error(self) -> np.ndarray:
        return self.cmd[: self.size] - self.meas[: self.size]


def start_motion(group: nq.QORGroup, rate: int, duration: float, stream: Stream) -> Trajectory:
    """Position mode holding the present positions, and the streams switched on."""
    state = np.zeros((len(group), 5))  # pos, vel, cur, tor, tor_e per joint, filled in place
    check(group, "GetPVCTTe", group.GetPVCTTe(state, TIMEOUT_MS, RETRY))
    trajectory = Trajectory(state[:, 0], duration)
    subs = nq.subs_config_t()
    subs.freq = min(rate, 2000)
    subs.keepalive_time_ms = 1000
    check(group, "EnableControl", group.EnableControl(nq.ctrl_mode_e.POSITION_MODE, TIMEOUT_MS, RETRY))
    check(group, "EnableSubscribe", group.EnableSubscribe(subs, TIMEOUT_MS, RETRY))
    # Wait for the first frame of every stream, so measurements are real from t = 0.
    deadline = time.monotonic() + 2.0
    while not stream.all_seen:
        stream.read()
        if time.monotonic() > deadline:
            silent = ", ".join(group.Address(int(i)) for i in np.flatnonzero(~stream.seen))
            raise DemoError(f"{silent}: no subscription frame within 2 s")
        time.sleep(0.001)
    return trajectory


def stop_motion(group: nq.QORGroup) -> List[str]:
    """Disables every joint and its stream; returns the failures (all are tried)."""
    problems = []
    off = nq.subs_config_t()
    off.enable = 0
    calls: List[tuple[str, Callable[[], nq.ret_e]]] = [
        ("DisableControl", lambda: group.DisableControl(TIMEOUT_MS, RETRY)),
        ("EnableSubscribe(off)", lambda: group.EnableSubscribe(off, TIMEOUT_MS, RETRY))]
    for op, call in calls:
        if call() != OK:
            problems += [f"{group.Address(i)}: {op} failed: {result_name(r)}"
                         for i, r in enumerate(group.Results()) if r != OK]
    return problems


class ProgressLine:
    """One line, rewritten in place on a terminal, at most twice a second.

    Cheap by design (a few microseconds): it is drawn inside the control loop,
    where a rich progress bar's 0.6 ms would make the period late. Off a
    terminal it stays silent."""

    def __init__(self, duration: float) -> None:
        self.duration = duration
        self.on = sys.stdout.isatty()
        self.next = 0.0
        self.t, self.cycles = 0.0, 0

    def update(self, t: float, cycles: int, now: float) -> None:
        self.t, self.cycles = t, cycles
        if not self.on or now < self.next:
            return
        self.next = now + 0.5
        done = round(30 * min(t / self.duration, 1.0))
        rate = f"{cycles / t:.0f} Hz" if t > 0 else "-"
        sys.stdout.write(f"\rmotion {'━' * done}{' ' * (30 - done)} {t:4.1f}/{self.duration:g} s  loop {rate}  ")
        sys.stdout.flush()

    def close(self) -> None:
        if self.on:
            self.next = 0.0
            self.update(self.t, self.cycles, 0.0)
            sys.stdout.write("\n")
            sys.stdout.flush()


def control_loop(group: nq.QORGroup, stream: Stream, trajectory: Trajectory, rate: int, duration: float,
                 rec: Recording, realtime: dict[str, Any]) -> dict[str, Any]:
    """The real-time part: each period, one set-point call and one stream read for every joint.

    The periods start on absolute deadlines (the start plus a whole number of
    periods), slept to in the library (``PeriodicLoop``: clock_nanosleep, no
    spinning), so a late start shortens the next wait instead of shifting
    every later period; a period missed entirely is skipped, not sent in a
    burst to catch up. ``realtime`` holds the loop's real-time settings
    (``--fifo``, ``--cpu``, ``--lock-memory``), asked for this thread only.
    """
    period = 1.0 / rate
    n = len(group)
    pos = np.empty(n)
    vel = np.empty(n)
    no_torque = np.zeros(n)  # no torque feed-forward
    send_failures = np.zeros(n, dtype=np.int64)
    progress = ProgressLine(duration)
    cycles = 0
    prev: Optional[float] = None
    # Nothing in the loop needs the cycle collector, and a collection of the
    # older generations can take milliseconds: it waits until the loop is done.
    gc_was_enabled = gc.isenabled()
    gc.disable()
    try:
        with nq.PeriodicLoop(period, **realtime) as clock:
            refused = clock.Refused()
            cpu0 = time.thread_time()
            trajectory.at(0.0, pos, vel)
            clock.Wait()  # period 0: starts the clock
            t0 = now = clock.Deadline()
            while True:
                t = now - t0
                if t > duration:
                    # The last period counts too: a stall at the very end is
                    # as late as one in the middle.
                    final = [now - prev] if prev is not None else []
                    break
                dt = now - prev if prev is not None else 0.0
                prev = now
                # The set-points first (computed before the wait), so that
                # they leave right at the deadline; then what the joints
                # measured, the newest frame of each.
                if group.SetPositionNoAck(pos, vel, no_torque) != OK:
                    send_failures += [r != OK for r in group.Results()]
                stream.read()
                rec.add(t, dt, pos, stream.pos)
                cycles += 1
                progress.update(t, cycles, now)
                # The trajectory follows the clock: the next period's
                # set-points are for the period the clock begins next (a
                # period missed entirely is passed over).
                trajectory.at(clock.Next() * period, pos, vel)
                lateness = clock.Wait()
                now = clock.Deadline() + lateness
            cpu = time.thread_time() - cpu0
            elapsed = now - t0
            stats = clock.Stats()
    finally:
        if gc_was_enabled:
            gc.enable()
        progress.close()
    periods = np.concatenate([rec.dt[1: rec.size], final])
    return {"periods": periods, "skipped": int(stats.skipped), "elapsed": elapsed, "cpu": cpu,
            "send_failures": send_failures, "late": int(np.count_nonzero(periods > LATE_FACTOR * period)),
            "refused": refused}


def joint_table(group: nq.QORGroup, stream: Stream, loop: dict[str, Any], rec: Recording) -> Table:
    e = rec.error()
    rms = 1e3 * np.sqrt(np.mean(e * e, axis=0)) if e.size else np.zeros(len(group))
    peak = 1e3 * np.max(np.abs(e), axis=0) if e.size else np.zeros(len(group))
    frames = stream.frames()
    recorded = stream.recorded()
    lost = stream.lost()
    drops = stream.kernel_drops()
    n = len(group)
    summarise = n > FULL_TABLE
    order = np.argsort(-rms, kind="stable")[:WORST_SHOWN] if summarise else np.arange(n)
    title = (f"tracking and stream, the {len(order)} joints with the largest RMS error first"
             if summarise else "tracking and stream, per joint")
    t = Table(title=title, title_justify="left", caption_justify="left",
              caption="Every frame is read (none is overtaken by a newer one): a frame is lost when it never "
                      "arrived, and dropped by the kernel when the loop fell a whole receive queue behind.")
    for col in ("joint", "address", "RMS error [mrad]", "max |error| [mrad]", "set-points failed",
                "frames sent", "recorded", "lost", "kernel drops"):
        t.add_column(col, justify="left" if col == "address" else "right")

    def lost_text(lost_n: int, sent: int) -> str:
        return f"{lost_n} ({100.0 * lost_n / max(1, sent):.1f} %)"

    for i in order:
        t.add_row(str(i), group.Address(int(i)), f"{rms[i]:.2f}", f"{peak[i]:.2f}", str(loop["send_failures"][i]),
                  str(frames[i]), str(recorded[i]), lost_text(lost[i], frames[i]), str(drops[i]))
    if summarise:
        rest = np.setdiff1d(np.arange(n), order)
        t.add_section()
        t.add_row(f"{rest.size} others", "", f"{rms[rest].min():.2f} – {rms[rest].max():.2f}",
                  f"≤ {peak[rest].max():.2f}", str(loop["send_failures"][rest].sum()), str(frames[rest].sum()),
                  str(recorded[rest].sum()), lost_text(lost[rest].sum(), frames[rest].sum()),
                  str(drops[rest].sum()))
        t.add_row(f"all {n}", "", f"{math.sqrt(float(np.mean(rms ** 2))):.2f}", f"{peak.max():.2f}",
                  str(loop["send_failures"].sum()), str(frames.sum()), str(recorded.sum()),
                  lost_text(lost.sum(), frames.sum()), str(drops.sum()))
    if stream.failures.any():
        t.caption = f"{t.caption} Stream reads that failed: {int(stream.failures.sum())}."
    return t


def loop_table(loop: dict[str, Any], rate: int, joints: int) -> Table:
    p = loop["periods"] * 1e3
    target = 1e3 / rate
    lt = Table(title="control loop", title_justify="left", show_header=False)
    lt.add_column("item")
    lt.add_column("value", justify="right")
    lt.add_row("target period", f"{target:.3f} ms ({rate} Hz), {joints} joints")
    if p.size:
        lt.add_row("achieved", f"{p.size / loop['elapsed']:.0f} Hz over {loop['elapsed']:.2f} s")
        lt.add_row("period mean", f"{float(np.mean(p)):.3f} ms")
        lt.add_row("period p99", f"{float(np.percentile(p, 99)):.3f} ms")
        lt.add_row("period max", f"{float(np.max(p)):.3f} ms")
    lt.add_row(f"late periods (> {LATE_FACTOR * target:.2f} ms)", str(loop["late"]))
    lt.add_row("periods skipped", str(loop["skipped"]))
    lt.add_row("loop thread CPU", f"{100.0 * loop['cpu'] / max(loop['elapsed'], 1e-9):.1f} % of a core")
    return lt


def write_summary(path: Path, loop: dict[str, Any], rate: int) -> None:
    """The loop's figures, as loop_table shows them, for a program that compares runs."""
    p = loop["periods"]
    summary = {"rate": rate, "periods": int(p.size), "elapsed_s": loop["elapsed"],
               "achieved_hz": p.size / max(loop["elapsed"], 1e-9),
               "period_mean_ms": float(np.mean(p)) * 1e3 if p.size else None,
               "period_p99_ms": float(np.percentile(p, 99)) * 1e3 if p.size else None,
               "period_max_ms": float(np.max(p)) * 1e3 if p.size else None,
               "late": loop["late"], "skipped": loop["skipped"],
               "cpu_share": loop["cpu"] / max(loop["elapsed"], 1e-9), "refused": loop["refused"]}
    path.write_text(json.dumps(summary, indent=1) + "\n", encoding="utf-8")


def write_csv(path: Path, group: nq.QORGroup, rec: Recording, rate: int) -> None:
    addresses = [group.Address(i) for i in range(len(group))]
    err = rec.error()
    target = f"{1.0 / rate:.6f}"
    with open(path, "w", newline="") as f:
        f.write(",".join(DEMO_RUN_COLUMNS) + "\n")
        for k in range(rec.size):
            t, dt = f"{rec.t[k]:.6f}", f"{rec.dt[k]:.6f}"
            f.writelines(f"{t},{j},{a},{c:.6f},{m:.6f},{e:.6f},{dt},{target}\n"
                         for j, (a, c, m, e) in enumerate(zip(addresses, rec.cmd[k], rec.meas[k], err[k])))


def parse_args(argv: Optional[List[str]] = None) -> argparse.Namespace:
    p = argparse.ArgumentParser(description="qorv3 demo: several simulated actuators follow a trajectory.")
    p.add_argument("--count", type=int, default=4,
                   help="number of actuators (default: %(default)s; 32 for a robot)")
    p.add_argument("--duration", type=float, default=5.0, help="seconds of motion (default: %(default)s)")
    p.add_argument("--rate", type=int, default=1000, help="control rate in Hz (default: %(default)s)")
    p.add_argument("--out", default="out", help="directory for the CSV and the PNG (default: %(default)s)")
    p.add_argument("--short", action="store_true", help="a 1.5 s run (for CI)")
    p.add_argument("--base", default="127.0.10.1", help="address of the first actuator (default: %(default)s)")
    p.add_argument("--qorsim", help="path of the qorsim binary (default: $QORSIM, then build*/tools/qorsim)")
    p.add_argument("--mcap", metavar="FILE",
                   help="also write every stream frame of the run to this MCAP file (Foxglove, PlotJuggler)")
    p.add_argument("--no-sim", action="store_true",
                   help="start no simulator: use actuators already answering at --base and the addresses after it")
    rt = p.add_argument_group("real-time settings of the loop's thread (see docs/performance.md, "
                              "\"The periodic loop\", for what they buy)")
    rt.add_argument("--fifo", type=int, default=0, metavar="PRIORITY",
                    help="run the loop under SCHED_FIFO at this priority, 1 to 99 (needs CAP_SYS_NICE or an "
                         "rtprio limit; default: normal scheduling)")
    rt.add_argument("--cpu", type=int, default=-1, metavar="N", help="pin the loop's thread to CPU N")
    rt.add_argument("--lock-memory", action="store_true",
                    help="lock the process's memory into RAM (no page faults in the loop; needs a memlock limit)")
    p.add_argument("--summary-json", metavar="PATH",
                   help="also write the loop's figures (periods, late, CPU) as JSON, for benchmarks")
    a = p.parse_args(argv)
    if a.short:
        a.duration = 1.5
    if not 1 <= a.count <= 64:
        p.error("--count must be 1 to 64")
    if not 10 <= a.rate <= 5000:
        p.error("--rate must be 10 to 5000 Hz")
    if not 0.1 <= a.duration <= 600:
        p.error("--duration must be 0.1 to 600 s")
    if not 0 <= a.fifo <= 99:
        p.error("--fifo must be 1 to 99 (0: normal scheduling)")
    return a


def main(argv: Optional[List[str]] = None) -> int:
    args = parse_args(argv)
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    sim = None
    group: Optional[nq.QORGroup] = None
    stream: Optional[Stream] = None
    moving = False
    try:
        if not args.no_sim:
            qorsim = find_qorsim(args.qorsim, repo=Path(__file__).resolve().parents[1])
            sim = Qorsim(qorsim, count=args.count, base=args.base)
            console.print(sim.ready_line)
            addresses = sim.addresses()
        else:
            import ipaddress

            addresses = [str(ipaddress.IPv4Address(args.base) + i) for i in range(args.count)]
        group = connect(addresses)
        console.print(describe(group))

        stream = Stream(group)
        if args.mcap:  # frames kept in memory, allocated once; written after the run
            from qorctl.recording import FrameStore

            stream.store = FrameStore(int((args.duration + 5) * min(args.rate, 2000)) * len(group))
        moving = True
        trajectory = start_motion(group, args.rate, args.duration, stream)
        console.print(f"following the trajectory: {len(group)} joints, {args.duration:g} s at {args.rate} Hz, "
                      f"streams at {min(args.rate, 2000)} Hz\n"
                      "  each period: one SetPositionNoAck and one stream read for the whole group")
        rec = Recording(int(args.duration * args.rate) + 2, len(group))
        realtime = {"fifo_priority": args.fifo, "cpu": args.cpu, "lock_memory": args.lock_memory}
        try:
            loop = control_loop(group, stream, trajectory, args.rate, args.duration, rec, realtime)
        finally:
            problems = stop_motion(group)
            moving = False
        for msg in problems:
            console.print(f"demo: {msg}", style="red")

        console.print(joint_table(group, stream, loop, rec))
        console.print(loop_table(loop, args.rate, len(group)))
        if loop["refused"]:
            console.print(f"demo: the system refused {', '.join(loop['refused'])}; the loop ran without", style="red")
        if args.summary_json:
            write_summary(Path(args.summary_json), loop, args.rate)
        csv_path = out / "demo_run.csv"
        png_path = out / "demo_run.png"
        write_csv(csv_path, group, rec, args.rate)
        plot_recording(csv_path, png_path,
                       title=f"qorv3 demo: {len(group)} joints, {args.rate} Hz target, {args.duration:g} s")
        console.print(f"wrote {csv_path} and {png_path}")
        if args.mcap:
            rec = stream.store.write_mcap(Path(args.mcap), [group.Address(i) for i in range(len(group))],
                                          min(args.rate, 2000), "examples/demo.py",
                                          [tuple(int(v) for v in row) for row in stream.stats])
            console.print(f"wrote {args.mcap} ({rec.total} stream frames)")
        return 1 if problems else 0
    except (DemoError, SimulatorError) as e:
        console.print(f"demo: {e}", style="bold red")
        return 1
    except KeyboardInterrupt:
        console.print("demo: interrupted", style="bold red")
        return 130
    finally:
        if group is not None:
            if moving:  # interrupted or failed while the joints were enabled
                group.StopAll(TIMEOUT_MS, RETRY)
            group = stream = None  # release the sockets before the simulator goes
        if sim is not None:
            sim.stop()
            console.print("qorsim stopped")


if __name__ == "__main__":
    sys.exit(main())
