"""What the page's server does with the actuators.

``Engine`` owns the joint group. A thread of its own reads every frame of
every joint's stream (the lossless group read, every 5 ms) and hands them to:

- the live view: one point per joint and 5 ms slot, aligned across joints
  on the wall clock, queued for every connected page (a page that draws
  slowly gets bigger batches: screen updates are dropped, data is not);
- the recording (MCAP), when one runs: every frame;
- the tuning test, when one runs: every frame of its joint;
- the joints' newest values and their error words: a change of the words
  becomes an event with the decoded names.

Commands (enable, disable, set-points, gains, stop) come from the web
server's worker threads and go to the library, which serialises the calls on
the group with its own lock. The engine remembers which joints the page
enabled, and in which mode, and disables them when it is released (the last
page closed, the server stops); while a joint is enabled from the page its
communication time-out protection is armed (unless the page's user set one),
so that a server that dies or loses its network leaves no joint driven: the
actuator switches to its protection gains by itself.
"""

from __future__ import annotations

import math
import threading
import time
from collections import deque
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Sequence

import nq_qor_v3 as nq

from ..actuator import CTRL_MODES, Actuator, QorError, decode_errors, result_name
from ..recording import STATS, McapRecorder, frames_as_rows, stats_tuple
from . import tuning

READ_PERIOD_S = 0.005
MAX_FRAMES = 256  # per joint and read; what does not fit waits for the next read
KEEPALIVE_MS = 1000  # the stream stops a second after the server does
# The live view: one point per joint and slot; the page shows up to this much history.
SLOT_NS = 5_000_000
VIEW_FIELDS = ("pos", "vel", "cur", "tor", "mos", "coil", "vbus")
RING = 512  # slots held while their joints' frames come in (2.5 s)
NO_TIME = 2**63 - 1
PENDING_SLOTS = 60 * 200  # per page: a page that stopped drawing keeps the last minute
FAULT_LEVEL = 3
SETPOINT = {  # mode -> (call, arguments after the value)
    "position": ("SetPosition", (0.0, 0.0)),
    "velocity": ("SetVelocity", (0.0,)),
    "torque": ("SetTorque", ()),
    "current": ("SetCurrent", ()),
    "pd": ("SetPDPositionVelocity", (0.0, 0.0)),
}
# What a tuning test commands and watches, per mode.
TEST_MODES = {"position": "pos", "pd": "pos", "velocity": "vel"}
TEST_PRE_S, TEST_POST_S = 0.2, 0.3
GAIN_KEYS = ("pos_kp", "vel_kp", "vel_ki", "pd_kp", "pd_kd")


class EngineError(Exception):
    """A request the engine refuses or that failed; its text is shown on the page."""


class Page:
    """One connected page's queue of live-view slots (filled by the stream
    thread, emptied by the page's sender coroutine)."""

    def __init__(self, wake: Callable[[], None]) -> None:
        self.blocks: deque = deque()
        self.slots = 0
        self.rx_first = 0
        self.rx_last = 0
        self.wake = wake


class Test:
    def __init__(self, spec: Dict[str, Any], joint: int, field: str) -> None:
        self.spec = spec
        self.joint = joint
        self.field = field
        self.frames: List[tuple] = []  # (rx_ns, value)
        self.commands: List[tuple] = []  # (time_ns, commanded value)
        self.capturing = True
        self.cancelled = False


class Engine:
    def __init__(self, joints: Any, rate_hz: int, timeout_ms: float, retry: int, comm_timeout_ms: int,
                 record_dir: Path) -> None:
        import numpy as np

        self.np = np
        self.joints = joints
        self.group = joints.group
        self.addresses: List[str] = list(joints.addresses)
        self.n = len(self.addresses)
        self.rate_hz = rate_hz
        self.timeout_ms = timeout_ms
        self.retry = retry
        self.comm_timeout_ms = comm_timeout_ms
        self.record_dir = Path(record_dir)
        self.identity: List[Dict[str, Any]] = [{} for _ in range(self.n)]
        self.stats = [nq.subs_stream_stats_t() for _ in range(self.n)]
        # The stream thread holds this while it reads and hands frames out;
        # recording and tests are switched on and off under it.
        self.lock = threading.Lock()
        self.newest = np.full((self.n, len(VIEW_FIELDS)), np.nan)
        self.newest_ns = np.zeros(self.n, dtype=np.int64)
        self.first_seq = np.full(self.n, -1, dtype=np.int64)
        self.last_seq = np.zeros(self.n, dtype=np.int64)
        self.first_ns = np.zeros(self.n, dtype=np.int64)
        self.words = np.zeros((self.n, 8), dtype=np.uint32)
        self.errors: List[List[Dict[str, Any]]] = [[] for _ in range(self.n)]
        self.read_fail: List[Optional[str]] = [None] * self.n
        # What the page did: mode each joint was enabled in, its last
        # set-point, and the protection time-out to restore at disable.
        self.enabled: Dict[int, str] = {}
        self.target: Dict[int, float] = {}
        self.armed: Dict[int, int] = {}
        self.events: deque = deque(maxlen=500)
        self.event_seq = 0
        self._events_lock = threading.Lock()
        self.pages: List[Page] = []
        self.recorder: Optional[McapRecorder] = None
        self.last_recording: Optional[Dict[str, Any]] = None
        self.test: Optional[Test] = None
        self.test_status = ""
        self.runs: List[Dict[str, Any]] = []
        # The live view's slots: ring row = slot % RING.
        self.ring = np.full((RING, self.n, len(VIEW_FIELDS)), np.nan)
        self.ring_rx = np.zeros((RING, 2), dtype=np.int64)  # earliest, latest receive time per slot
        self.ring_rx[:, 0] = NO_TIME
        self.emitted: Optional[int] = None  # the newest slot handed to the pages
        self.newest_slot = -1
        # Commands from the page one at a time: a stop pressed during an
        # enable comes after it, never before.
        self.command_lock = threading.RLock()
        self._stop = threading.Event()
        self._thread: Optional[threading.Thread] = None
        self.reads = 0
        self.read_cpu_s = 0.0

    # ------------------------------------------------------------ set-up

    def describe(self) -> None:
        """Firmware, model and identity of every joint (read once, at start)."""
        model = self.joints.model()
        config = self.joints.comm_config()
        for i in range(self.n):
            self.identity[i] = {**model.get(i, {}), **config.get(i, {})}

    def start(self) -> None:
        cfg = nq.subs_config_t()
        cfg.freq = self.rate_hz
        cfg.keepalive_time_ms = KEEPALIVE_MS
        self.group.EnableSubscribe(cfg, self.timeout_ms, self.retry)
        for i, ret in enumerate(self.group.Results()):
            if ret != nq.ret_e.SUCCESS:
                self.event(i, f"stream not switched on: EnableSubscribe failed: {result_name(ret)}", "error")
        self._thread = threading.Thread(target=self._run, name="qorctl-ui-stream", daemon=True)
        self._thread.start()

    def close(self) -> List[str]:
        """Disables what the page enabled, stops the stream and any recording;
        returns what it did, as lines for the terminal."""
        lines = self.release("the server stops")
        self._stop.set()
        if self._thread is not None:
            self._thread.join(2.0)
        off = nq.subs_config_t()
        off.enable = 0
        self.group.EnableSubscribe(off, self.timeout_ms, self.retry)
        done = self.stop_recording()
        if done is not None:
            lines.append(f"recording stopped: {done['path']} ({done['frames']} frames)")
        return lines

    # ------------------------------------------------------------ events

    def event(self, joint: Optional[int], text: str, level: str = "info") -> None:
        with self._events_lock:  # from the stream thread and the command threads
            self.event_seq += 1
            self.events.append({"seq": self.event_seq, "t": time.time(), "joint": joint, "text": text,
                                "level": level})
        for p in list(self.pages):
            p.wake()

    def events_after(self, seq: int) -> List[Dict[str, Any]]:
        return [e for e in list(self.events) if e["seq"] > seq]

    # ------------------------------------------------------------ the stream thread

    def _run(self) -> None:
        next_read = time.perf_counter()
        while not self._stop.is_set():
            cpu = time.thread_time()
            try:
                self._read()
            except Exception as e:  # a fault of ours must not end the stream (nor hide)
                self.event(None, f"stream thread: {e!r}", "error")
                self._stop.wait(1.0)
            self.reads += 1
            self.read_cpu_s += time.thread_time() - cpu
            next_read += READ_PERIOD_S
            delay = next_read - time.perf_counter()
            if delay > 0:
                self._stop.wait(delay)
            else:
                next_read = time.perf_counter()

    def _read(self) -> None:
        np = self.np
        with self.lock:
            ret, frames = nq.GetSubsFrames(self.group, self.stats, MAX_FRAMES, True)
            counts = np.fromiter(map(len, frames), dtype=np.intp, count=len(frames))
            if ret != nq.ret_e.SUCCESS:
                self._read_failures()
            if counts.any():
                self._take(frames[0].base, counts)
            else:
                self._flush_view(time.time_ns())

    def _read_failures(self) -> None:
        for i, r in enumerate(self.group.Results()):
            failed = None if r in (nq.ret_e.SUCCESS, nq.ret_e.TIMEOUT) else result_name(r)
            if failed != self.read_fail[i]:
                self.read_fail[i] = failed
                if failed:
                    self.event(i, f"stream read failed: {failed}", "error")

    def _take(self, whole: Any, counts: Any) -> None:
        np = self.np
        n = self.n
        rows = np.arange(n)
        last = counts - 1
        got = last >= 0
        newest = whole[rows, np.maximum(last, 0)]
        for k, f in enumerate(VIEW_FIELDS):
            np.copyto(self.newest[:, k], newest[f], where=got)
        np.copyto(self.newest_ns, newest["rx_realtime_ns"], where=got)
        np.copyto(self.last_seq, newest["seq"].astype(np.int64), where=got)
        first = got & (self.first_seq < 0)
        if first.any():
            self.first_seq[first] = whole["seq"][first, 0]
            self.first_ns[first] = whole["rx_realtime_ns"][first, 0]
        valid = np.arange(whole.shape[1]) < counts[:, None]
        jj, mm = np.nonzero(valid)
        self._watch_errors(whole, jj, mm)
        rec, test = self.recorder, self.test
        if rec is not None:
            try:
                for j in np.flatnonzero(got):
                    rec.add(int(j), frames_as_rows(whole[j, : counts[j]]))
            except OSError as e:  # a full disk: the recording ends, the page goes on
                self.recorder = None
                self.event(None, f"recording stopped: {rec.path}: {e.strerror or e}", "error")
                try:
                    rec.close([stats_tuple(s) for s in self.stats])
                except OSError:
                    pass
        if test is not None and test.capturing and counts[test.joint]:
            part = whole[test.joint, : counts[test.joint]]
            test.frames.extend(zip(part["rx_realtime_ns"].tolist(), part[test.field].tolist()))
        self._view(whole, jj, mm)

    def _watch_errors(self, whole: Any, jj: Any, mm: Any) -> None:
        np = self.np
        words = whole["error"][jj, mm]  # frames x 8, in joint order, oldest first per joint
        if not words.size:
            return
        # Each frame against the one before it (the joint's last words for its
        # first frame of this read), so that a change and its undoing within
        # one read are both seen.
        prev = np.empty_like(words)
        prev[1:] = words[:-1]
        first = np.r_[True, jj[1:] != jj[:-1]]
        prev[first] = self.words[jj[first]]
        for k in np.flatnonzero((words != prev).any(axis=1)):
            j = int(jj[k])
            w = words[k]
            before = {e["code"]: e for e in self.errors[j]}
            after = decode_errors([int(x) for x in w])
            now = {e["code"]: e for e in after}
            for code, e in now.items():
                if code not in before:
                    level = "error" if e["level"] >= 2 else "warning" if e["level"] == 1 else "info"
                    self.event(j, f"{e['severity']} {e['name']} ({code})", level)
            for code, e in before.items():
                if code not in now:
                    self.event(j, f"cleared: {e['name']} ({code})", "info")
            self.words[j] = w
            self.errors[j] = after

    def _view(self, whole: Any, jj: Any, mm: Any) -> None:
        np = self.np
        rx = whole["rx_realtime_ns"][jj, mm]
        slot = rx // SLOT_NS
        if self.emitted is None or (slot < self.emitted - RING).all():
            # The first frames, or the wall clock set back: the view starts here.
            self.ring[:] = np.nan
            self.ring_rx[:] = (NO_TIME, 0)
            self.emitted = int(slot.min()) - 1
            self.newest_slot = -1
        late = slot <= self.emitted
        if late.any():  # for slots already drawn: kept in recordings, not on the screen
            keep = ~late
            jj, mm, rx, slot = jj[keep], mm[keep], rx[keep], slot[keep]
            if not slot.size:
                return
        top = int(slot.max())
        if top - self.emitted >= RING:
            # A jump of the wall clock, or a long stall: start the view anew.
            self.ring[:] = np.nan
            self.ring_rx[:] = (NO_TIME, 0)
            self.emitted = top - RING // 2
            keep = slot > self.emitted
            jj, mm, rx, slot = jj[keep], mm[keep], rx[keep], slot[keep]
        r = slot % RING
        vals = np.stack([whole[f][jj, mm] for f in VIEW_FIELDS], axis=1)
        self.ring[r, jj, :] = vals
        np.minimum.at(self.ring_rx[:, 0], r, rx)
        np.maximum.at(self.ring_rx[:, 1], r, rx)
        self.newest_slot = max(self.newest_slot, top)
        # The newest slot stays open for frames still on their way.
        self._emit(self.newest_slot - 1)

    def _flush_view(self, now_ns: int) -> None:
        # No frame in this read: a slot well in the past is complete.
        if self.emitted is not None and self.newest_slot > self.emitted and now_ns // SLOT_NS > self.newest_slot + 2:
            self._emit(self.newest_slot)

    def _emit(self, upto: int) -> None:
        np = self.np
        if self.emitted is None or upto <= self.emitted:
            return
        ks = np.arange(self.emitted + 1, upto + 1)
        r = ks % RING
        block = self.ring[r]
        rx = self.ring_rx[r]
        self.ring[r] = np.nan
        self.ring_rx[r] = (NO_TIME, 0)
        self.emitted = upto
        present = ~np.isnan(block).all(axis=(1, 2))
        if not present.any():
            return
        block, ks, rx = block[present], ks[present], rx[present]
        out = np.empty((len(ks), 1 + self.n * len(VIEW_FIELDS)))
        out[:, 0] = ks * (SLOT_NS / 1e9)
        out[:, 1:] = block.reshape(len(ks), -1)
        rx_first, rx_last = int(rx[:, 0].min()), int(rx[:, 1].max())
        for p in list(self.pages):
            p.blocks.append(out)
            p.slots += len(out)
            p.rx_first = rx_first if not p.rx_first else min(p.rx_first, rx_first)
            p.rx_last = max(p.rx_last, rx_last)
            while p.slots > PENDING_SLOTS and len(p.blocks) > 1:
                p.slots -= len(p.blocks.popleft())
            p.wake()

    # ------------------------------------------------------------ pages

    def attach(self, wake: Callable[[], None]) -> Page:
        page = Page(wake)
        with self.lock:
            self.pages.append(page)
        return page

    def detach(self, page: Page) -> bool:
        """Forgets the page; True when it was the last one."""
        with self.lock:
            if page in self.pages:
                self.pages.remove(page)
            return not self.pages

    def take(self, page: Page) -> Optional[bytes]:
        """The page's queued slots as one binary message: float64 values, the
        earliest and latest receive time (ms since the epoch) of the frames
        in it, the slot count, then per slot its time (s) and every joint's
        view fields (NaN where a joint had no frame)."""
        np = self.np
        with self.lock:
            if not page.blocks:
                return None
            blocks = list(page.blocks)
            head = np.array([page.rx_first / 1e6, page.rx_last / 1e6, page.slots], dtype=np.float64)
            page.blocks.clear()
            page.slots = page.rx_first = page.rx_last = 0
        return head.tobytes() + np.concatenate(blocks).astype("<f8").tobytes()

    # ------------------------------------------------------------ state for the page

    def config(self) -> Dict[str, Any]:
        from ..plots import MIN_SPAN, joint_color

        return {
            "joints": [{"index": i, "address": a, "color": joint_color(i), **self.identity[i]}
                       for i, a in enumerate(self.addresses)],
            "rate_hz": self.rate_hz,
            "slot_s": SLOT_NS / 1e9,
            "fields": list(VIEW_FIELDS),
            "min_span": MIN_SPAN,
            "modes": list(CTRL_MODES),
            "test_modes": list(TEST_MODES),
            "comm_timeout_ms": self.comm_timeout_ms,
        }

    def state(self) -> Dict[str, Any]:
        np = self.np
        now = time.time_ns()
        with self.lock:  # a consistent copy, not one the stream thread is writing
            stats = [stats_tuple(s) for s in self.stats]
            newest = self.newest.copy()
            newest_ns, first_ns = self.newest_ns.copy(), self.first_ns.copy()
            first_seq, last_seq = self.first_seq.copy(), self.last_seq.copy()
            words, errors = self.words.copy(), list(self.errors)
        joints = []
        for i in range(self.n):
            seen = first_seq[i] >= 0
            span = (newest_ns[i] - first_ns[i]) / 1e9
            rate = (last_seq[i] - first_seq[i]) / span if seen and span > 0 else 0.0
            if self.read_fail[i]:
                stream = self.read_fail[i]
            elif not seen:
                stream = "waiting"
            elif now - newest_ns[i] > 500_000_000:
                stream = "stale"
            else:
                stream = "live"
            joints.append({
                "values": [None if not np.isfinite(v) else float(v) for v in newest[i]],
                "words": [int(w) for w in words[i]],
                "errors": errors[i],
                "enabled": self.enabled.get(i),
                "target": self.target.get(i),
                "armed_ms": self.comm_timeout_ms if i in self.armed else None,
                "stream": stream,
                "rate_hz": rate,
                **dict(zip(STATS, stats[i])),
            })
        rec = self.recorder
        test = self.test
        return {
            "joints": joints,
            "recording": None if rec is None else {"path": str(rec.path), "frames": rec.total,
                                                   "seconds": (now - rec.started_ns) / 1e9},
            "last_recording": self.last_recording,
            "test": {"running": test is not None, "status": self.test_status,
                     "runs": [r["id"] for r in self.runs]},
        }

    # ------------------------------------------------------------ commands

    def _joint(self, i: Any) -> int:
        if not isinstance(i, int) or isinstance(i, bool) or not 0 <= i < self.n:
            raise EngineError(f"no joint {i!r}")
        return i

    def _joints(self, items: Any) -> List[int]:
        if not isinstance(items, list) or not items:
            raise EngineError("choose at least one joint")
        return sorted({self._joint(i) for i in items})

    def actuator(self, i: int) -> Actuator:
        return Actuator(self.addresses[i], self.timeout_ms, self.retry, q=self.group.Joint(i))

    def enable(self, joints: Any, mode: Any) -> List[str]:
        if mode not in CTRL_MODES:
            raise EngineError(f"no mode {mode!r}")
        done, failed = [], []
        for i in self._joints(joints):
            act = self.actuator(i)
            try:
                self._arm(i, act)
                act.call("EnableControl", CTRL_MODES[mode])
                # An actuator that holds a fault acknowledges the enable and
                # does not run: only its error words tell.
                faults = [e for e in decode_errors(act.error_words()) if e["level"] == FAULT_LEVEL]
                if faults:
                    act.call("DisableControl")
                    raise QorError(act.address, "EnableControl", reason="FAULT_HELD (the drive stays off)",
                                   errors=faults)
            except QorError as e:
                self._disarm(i, act)
                failed.append(str(e))
                self.event(i, f"enable {mode}: {e}", "error")
                continue
            self.enabled[i] = mode
            pos = self.newest[i, 0]
            self.target[i] = float(pos) if mode in ("position", "pd") and math.isfinite(pos) else 0.0
            done.append(i)
            self.event(i, f"enabled in {mode} mode", "action")
        if failed:
            raise EngineError("; ".join(failed))
        return [self.addresses[i] for i in done]

    def _arm(self, i: int, act: Actuator) -> None:
        """Arms the communication time-out protection, unless one is set."""
        if not self.comm_timeout_ms or i in self.armed:
            return
        prot = nq.comm_timeout_protect_config_t()
        prot.config_timeout_ms = False
        act.call("CommTimeoutProtect", prot)
        if prot.get_timeout_ms:
            return  # the user's own protection stays as it is
        prot = nq.comm_timeout_protect_config_t()
        prot.config_timeout_ms = True
        prot.set_timeout_ms = self.comm_timeout_ms
        act.call("CommTimeoutProtect", prot)
        self.armed[i] = 0

    def _disarm(self, i: int, act: Actuator) -> None:
        if i not in self.armed:
            return
        prot = nq.comm_timeout_protect_config_t()
        prot.config_timeout_ms = True
        prot.set_timeout_ms = self.armed[i]
        try:
            act.call("CommTimeoutProtect", prot)
            del self.armed[i]
        except QorError as e:
            self.event(i, f"protection time-out not restored: {e}", "error")

    def disable(self, joints: Any) -> List[str]:
        failed = []
        chosen = self._joints(joints)
        self._cancel_test(chosen)
        for i in chosen:
            act = self.actuator(i)
            try:
                act.call("DisableControl")
            except QorError as e:
                failed.append(str(e))
                self.event(i, f"disable: {e}", "error")
                continue
            self.enabled.pop(i, None)
            self._disarm(i, act)
            self.event(i, "disabled", "action")
        if failed:
            raise EngineError("; ".join(failed))
        return [self.addresses[i] for i in chosen]

    def stop_all(self) -> str:
        """Disables every joint at once (connected or not), and stops a test."""
        self._cancel_test(range(self.n))
        self.group.StopAll(self.timeout_ms, self.retry)
        results = self.group.Results()
        failed = [f"{self.addresses[i]}: {result_name(r)}" for i, r in enumerate(results) if r != nq.ret_e.SUCCESS]
        for i, r in enumerate(results):
            if r == nq.ret_e.SUCCESS:
                self.enabled.pop(i, None)
        for i in list(self.armed):
            self._disarm(i, self.actuator(i))
        text = "stop: every joint disabled" if not failed else "stop: not disabled: " + ", ".join(failed)
        self.event(None, text, "error" if failed else "action")
        if failed:
            raise EngineError(text)
        return text

    def release(self, why: str) -> List[str]:
        """Disables every joint the page enabled (the last page went, or the
        server stops)."""
        lines = []
        self._cancel_test(range(self.n))
        for i in sorted(self.enabled):
            act = self.actuator(i)
            try:
                act.call("DisableControl")
                self.enabled.pop(i, None)
                lines.append(f"{self.addresses[i]}: disabled ({why})")
                self.event(i, f"disabled: {why}", "action")
            except QorError as e:
                lines.append(f"{e} ({why}); its protection time-out stays armed" if i in self.armed else str(e))
                continue
            self._disarm(i, act)
        return lines

    def setpoint(self, joints: Any, value: Any = None, delta: Any = None) -> Dict[str, float]:
        """Sends each chosen joint a set-point in the mode the page enabled it
        in: ``value``, or its last set-point plus ``delta`` (a jog)."""
        chosen = self._joints(joints)
        number = value if value is not None else delta
        if isinstance(number, bool) or not isinstance(number, (int, float)) or not math.isfinite(number):
            raise EngineError("the set-point must be a finite number")
        missing = [self.addresses[i] for i in chosen if i not in self.enabled]
        if missing:
            raise EngineError(f"enable {', '.join(missing)} first: a set-point follows the mode it was enabled in")
        sent = {}
        for i in chosen:
            mode = self.enabled[i]
            target = float(number) if value is not None else self.target.get(i, 0.0) + float(number)
            op, extra = SETPOINT[mode]
            try:
                self.actuator(i).call(op, target, *extra)
            except QorError as e:
                self.event(i, str(e), "error")
                raise EngineError(str(e)) from None
            self.target[i] = target
            sent[self.addresses[i]] = target
            self.event(i, f"{mode} set-point {target:.4g}", "action")
        return sent

    def gains(self, joint: Any) -> Dict[str, Any]:
        try:
            return self.actuator(self._joint(joint)).gains()
        except QorError as e:
            raise EngineError(str(e)) from None

    def set_gains(self, joint: Any, values: Any) -> Dict[str, Any]:
        i = self._joint(joint)
        if not isinstance(values, dict) or not values:
            raise EngineError("no gains given")
        known = set(GAIN_KEYS) | {"comm_timeout_ms"}
        for k, v in values.items():
            if k not in known:
                raise EngineError(f"no gain {k!r}")
            if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
                raise EngineError(f"{k}: a finite number, please")
        if "comm_timeout_ms" in values:
            ms = values["comm_timeout_ms"]
            if ms != int(ms) or not 0 <= ms <= 0xFFFFFFFF:
                raise EngineError("comm_timeout_ms: an integer from 0 to 4294967295")
        act = self.actuator(i)
        try:
            now = act.gains()  # the gains go in sets: keep the ones not named
            if any(k in values for k in GAIN_KEYS[:3]):
                act.call("SetPIDParams", *[float(values.get(k, now[k])) for k in GAIN_KEYS[:3]])
            if any(k in values for k in GAIN_KEYS[3:]):
                act.call("SetPDParams", *[float(values.get(k, now[k])) for k in GAIN_KEYS[3:]])
            if "comm_timeout_ms" in values:
                prot = nq.comm_timeout_protect_config_t()
                prot.config_timeout_ms = True
                prot.set_timeout_ms = int(values["comm_timeout_ms"])
                act.call("CommTimeoutProtect", prot)
                self.armed.pop(i, None)  # the user's own setting now: kept at disable
            after = act.gains()
        except QorError as e:
            self.event(i, str(e), "error")
            raise EngineError(str(e)) from None
        self.event(i, "gains written: " + ", ".join(f"{k} {after[k]:g}" for k in values), "action")
        return after

    # ------------------------------------------------------------ recording

    def start_recording(self) -> Dict[str, Any]:
        with self.lock:
            if self.recorder is not None:
                raise EngineError(f"already recording to {self.recorder.path}")
            name = time.strftime("qorctl-ui-%Y%m%d-%H%M%S.mcap")
            path = self.record_dir / name
            try:
                self.recorder = McapRecorder(path, self.addresses, self.rate_hz, source="qorctl ui",
                                             start_stats=self.stats)
            except OSError as e:
                raise EngineError(f"cannot record to {path}: {e.strerror}") from None
        self.event(None, f"recording to {path}", "action")
        return {"path": str(path)}

    def stop_recording(self) -> Optional[Dict[str, Any]]:
        with self.lock:
            rec = self.recorder
            self.recorder = None
            stats = [stats_tuple(s) for s in self.stats]
        if rec is None:
            return None
        rec.close(stats)
        done = {"path": str(rec.path), "name": rec.path.name, "frames": rec.total,
                "per_joint": list(rec.frames)}
        self.last_recording = done
        self.event(None, f"recorded {rec.total} frames to {rec.path}", "action")
        return done

    # ------------------------------------------------------------ tuning

    def cancel_test(self) -> None:
        self._cancel_test(range(self.n))

    def _cancel_test(self, joints: Any) -> None:
        test = self.test
        if test is not None and test.joint in set(joints):
            test.cancelled = True

    def start_test(self, spec: Any) -> Dict[str, Any]:
        if not isinstance(spec, dict):
            raise EngineError("no test given")
        i = self._joint(spec.get("joint"))
        kind = spec.get("kind")
        if kind not in ("step", "sine"):
            raise EngineError("the test is a step or a sine")
        mode = self.enabled.get(i)
        if mode not in TEST_MODES:
            raise EngineError(f"enable {self.addresses[i]} in {' or '.join(TEST_MODES)} mode first")
        numbers = {}
        for key, lo, hi in (("amplitude", -100.0, 100.0), ("duration", 0.1, 10.0), ("frequency", 0.05, 50.0)):
            v = spec.get(key, 1.0)
            if isinstance(v, bool) or not isinstance(v, (int, float)) or not lo <= v <= hi:
                raise EngineError(f"{key}: a number from {lo:g} to {hi:g}")
            numbers[key] = float(v)
        if numbers["amplitude"] == 0:
            raise EngineError("amplitude: not 0")
        with self.lock:
            if self.test is not None:
                raise EngineError("a test is running")
            test = Test({"joint": i, "kind": kind, "mode": mode, **numbers}, i, TEST_MODES[mode])
            self.test = test
        self.test_status = f"{kind} test on {self.addresses[i]}: running"
        threading.Thread(target=self._run_test, args=(test,), name="qorctl-ui-test", daemon=True).start()
        return {"started": test.spec}

    def _run_test(self, test: Test) -> None:
        spec = test.spec
        i = test.joint
        act = self.actuator(i)
        op, extra = SETPOINT[spec["mode"]]
        noack = op + "NoAck"
        run: Dict[str, Any] = {"id": len(self.runs) + 1, "address": self.addresses[i], **spec}
        try:
            run["gains"] = {k: act.gains()[k] for k in GAIN_KEYS}
            base = self.target.get(i, 0.0)
            amplitude, duration, freq = spec["amplitude"], spec["duration"], spec["frequency"]
            t0 = time.time_ns() + int(TEST_PRE_S * 1e9)
            end = t0 + int(duration * 1e9)
            stop = end + int(TEST_POST_S * 1e9)
            last_sent = None
            while not test.cancelled:
                now = time.time_ns()
                if now >= stop:
                    break
                if now < t0 or now >= end:
                    cmd = base
                elif spec["kind"] == "step":
                    cmd = base + amplitude
                else:
                    cmd = base + amplitude * math.sin(2 * math.pi * freq * (now - t0) / 1e9)
                if cmd != last_sent:
                    # The time a set-point leaves (an acknowledged one is
                    # applied before its answer comes back).
                    test.commands.append((time.time_ns(), cmd))
                    # Steps acknowledged (an edge must arrive); a sine as a
                    # stream of set-points without acknowledgement.
                    if spec["kind"] == "step":
                        act.call(op, cmd, *extra)
                    else:
                        act.noack(noack, cmd, *extra)
                    last_sent = cmd
                time.sleep(0.001 if spec["kind"] == "sine" else 0.002)
            # Every frame up to the end of the test, however far behind the
            # stream thread runs on a busy machine.
            deadline = time.monotonic() + 2.0
            while not test.cancelled and self.newest_ns[i] < stop and time.monotonic() < deadline:
                time.sleep(0.005)
        except QorError as e:
            test.cancelled = True
            run["error"] = str(e)
        finally:
            with self.lock:
                test.capturing = False
                self.test = None
        if test.cancelled:
            self.test_status = f"{spec['kind']} test on {self.addresses[i]}: stopped" + (
                f" ({run['error']})" if "error" in run else "")
            self.event(i, self.test_status, "error")
            return
        self.target[i] = base
        self.runs.append(self._figures(run, test, base, t0))
        self.test_status = f"run {run['id']} done"
        self.event(i, f"{spec['kind']} test done: run {run['id']}", "action")

    def _figures(self, run: Dict[str, Any], test: Test, base: float, t0: int) -> Dict[str, Any]:
        np = self.np
        frames = np.array(test.frames, dtype=float).reshape(-1, 2)
        t = (frames[:, 0] - t0) / 1e9
        y = frames[:, 1]
        cmd = np.array(test.commands, dtype=float).reshape(-1, 2)
        # The test's window: from the first set-point off the base to the
        # one that went back to it, as they were sent.
        duration = test.spec["duration"]
        moved = np.flatnonzero(cmd[:, 1] != base)
        if moved.size:
            t0 = int(cmd[moved[0], 0])
            t = (frames[:, 0] - t0) / 1e9
            if moved[-1] + 1 < len(cmd):
                duration = (cmd[moved[-1] + 1, 0] - t0) / 1e9
        inside = (t >= 0) & (t < duration)
        before = t < 0
        y0 = float(y[before].mean()) if before.any() else base
        if test.spec["kind"] == "step":
            figures = tuning.step_figures(t[inside], y[inside], y0, test.spec["amplitude"])
        else:
            figures = tuning.sine_figures(t[inside], y[inside], test.spec["amplitude"], test.spec["frequency"])
        run.update({
            "figures": figures,
            "y0": y0,
            "t": t.round(6).tolist(),
            "y": y.tolist(),
            "cmd_t": ((cmd[:, 0] - t0) / 1e9).round(6).tolist(),
            "cmd": cmd[:, 1].tolist(),
            "frames": int(t.size),
        })
        return run

    def run_data(self, run_id: int) -> Dict[str, Any]:
        for r in self.runs:
            if r["id"] == run_id:
                return r
        raise EngineError(f"no run {run_id}")

    def summary(self) -> Sequence[Dict[str, Any]]:
        return [{k: v for k, v in r.items() if k not in ("t", "y", "cmd_t", "cmd")} for r in self.runs]
