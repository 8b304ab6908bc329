"""Recordings of the subscription stream, for the viewers robot engineers use.

- ``McapRecorder`` writes MCAP, the log format Foxglove and PlotJuggler
  open: one channel per joint (``/joint/0``, ``/joint/1`` ...), one JSON
  message per stream frame, described by a JSON schema that names every field
  and its unit, so that a viewer plots the file without any configuration.
  A message's log time is the kernel's receive time of its frame (when the
  data was taken), its publish time when it was written; the lossless read's
  counts (frames, lost, kernel drops ...) go into the file's metadata.
- ``WideCsv`` writes one row per stream period and one column per joint and
  field, the layout spreadsheets and CSV plotters expect.
- ``FrameStore`` keeps every frame of a control loop's stream reads in
  memory, allocated up front, and writes them as MCAP after the run, so that
  recording costs the loop a few array operations per period.

Frames come in as rows: tuples ``(cnt, seq, rx_realtime_ns, pos, vel, cur,
tor, tor_e, mos, coil, vbus, errors)`` (``frames_as_rows`` makes them from
what ``nq_qor_v3.GetSubsFrames`` returns). The mcap package is imported only
when an MCAP file is written.
"""

from __future__ import annotations

import csv
import json
import math
import time
from pathlib import Path
from typing import Any, Dict, IO, List, Optional, Sequence

# The values of a frame, in row order after (cnt, seq, rx_realtime_ns):
# (name in recordings, unit, what it is).
VALUES = [
    ("pos", "rad", "position"),
    ("vel", "rad/s", "velocity"),
    ("cur", "A", "current"),
    ("tor", "N·m", "torque at the joint, past the joint's own friction"),
    ("tor_e", "N·m", "electromagnetic torque (torque constant × current)"),
    ("temp_mos", "°C", "power stage (MOS) temperature"),
    ("temp_coil", "°C", "winding temperature"),
    ("vbus", "V", "bus voltage"),
]
ERROR_WORDS = 8
# The counters of the lossless read (subs_stream_stats_t) kept in a recording's metadata.
STATS = ("frames", "lost", "kernel_drops", "taken_by_newest", "invalid")

SCHEMA_NAME = "qorv3.StreamFrame"
SCHEMA: Dict[str, Any] = {
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "title": SCHEMA_NAME,
    "description": "One frame of a QOR actuator's subscription stream. Log time: the kernel's receive time of "
                   "the frame; publish time: when it was written.",
    "type": "object",
    "properties": {
        "cnt": {"type": "integer", "minimum": 0, "maximum": 65535,
                "description": "the actuator's 16-bit frame counter"},
        "seq": {"type": "integer",
                "description": "the frame counter unwrapped (keeps counting past 65535); a gap is a frame that "
                               "never arrived"},
        **{name: {"type": ["number", "null"], "unit": unit, "description": f"{what} [{unit}]"}
           for name, unit, what in VALUES},
        "error": {"type": "array", "items": {"type": "integer", "minimum": 0, "maximum": 0xFFFFFFFF},
                  "minItems": ERROR_WORDS, "maxItems": ERROR_WORDS,
                  "description": "the eight error words, word 0 first (qorctl errors --words decodes them)"},
    },
    "required": ["cnt", "seq", *[name for name, _, _ in VALUES], "error"],
}

# One message per frame, built with one formatting operation: float32 values
# need 9 significant digits to come back exactly. A value that is no finite
# number (JSON has none) is written as null.
_MESSAGE = ('{"cnt":%d,"seq":%d,' + ",".join(f'"{name}":%.9g' for name, _, _ in VALUES)
            + ',"error":[' + ",".join(["%d"] * ERROR_WORDS) + "]}")


# The fields of a numpy frame record that a row holds, in its order (the
# record has more: the marks duplicate, late, restart).
ROW_FIELDS = ["cnt", "seq", "rx_realtime_ns", "pos", "vel", "cur", "tor", "tor_e", "mos", "coil", "vbus", "error"]


def frames_as_rows(frames: Any) -> List[tuple]:
    """A read's frames as plain tuples (cnt, seq, rx_ns, pos, vel, cur, tor,
    tor_e, mos, coil, vbus, errors), from a numpy array or a list of records."""
    if hasattr(frames, "dtype"):
        return frames[ROW_FIELDS].tolist()
    return [(f.cnt, f.seq, f.rx_realtime_ns, f.pvct.pos, f.pvct.vel, f.pvct.cur, f.pvct.tor, f.pvct.tor_e,
             f.temp_vbus.mos, f.temp_vbus.coil, f.temp_vbus.vbus, f.error) for f in frames]


def message(row: Sequence[Any]) -> bytes:
    """The JSON message of one frame."""
    values = row[3:11]
    if math.isfinite(sum(values)):
        return (_MESSAGE % (row[0], row[1], *values, *row[11])).encode()
    return json.dumps({"cnt": row[0], "seq": row[1],
                       **{name: v if math.isfinite(v) else None for (name, _, _), v in zip(VALUES, values)},
                       "error": list(row[11])}, separators=(",", ":")).encode()


def topic(joint: int) -> str:
    return f"/joint/{joint}"


def stats_tuple(stats: Any) -> tuple:
    """The counters of one subs_stream_stats_t (or such a tuple), in the order of STATS."""
    if isinstance(stats, tuple):
        return stats
    return tuple(int(getattr(stats, name)) for name in STATS)


class McapRecorder:
    """Writes the frames of several joints' streams to one MCAP file.

    ``add(joint, rows)`` as frames are read; ``close(stats)`` with each
    joint's lossless-read counters (``subs_stream_stats_t``): the counts of
    the recording (what the counters advanced by since ``start_stats``, the
    counters when recording began) go into the metadata, one record per
    joint named after its channel. Not thread-safe: one thread writes.
    """

    def __init__(self, path: Path, addresses: Sequence[str], rate_hz: float, source: str,
                 start_stats: Optional[Sequence[Any]] = None) -> None:
        from mcap.writer import CompressionType, Writer

        from . import __version__

        self.path = Path(path)
        self.addresses = list(addresses)
        self.rate_hz = rate_hz
        self.source = source
        self.started_ns = time.time_ns()
        self.frames = [0] * len(self.addresses)
        self.first_seq: List[Optional[int]] = [None] * len(self.addresses)
        self.last_seq: List[Optional[int]] = [None] * len(self.addresses)
        self._start = [stats_tuple(s) for s in start_stats] if start_stats is not None else None
        self._file: IO[bytes] = open(self.path, "wb")
        try:
            # zstd chunks: a 1 kHz stream of 12 joints makes about 2 MB of JSON a second.
            self._writer = Writer(self._file, compression=CompressionType.ZSTD)
            self._writer.start(profile="", library=f"qorv3 {__version__} (mcap-python)")
            schema = self._writer.register_schema(name=SCHEMA_NAME, encoding="jsonschema",
                                                  data=json.dumps(SCHEMA, ensure_ascii=False).encode())
            self._channels = [
                self._writer.register_channel(topic=topic(i), message_encoding="json", schema_id=schema,
                                              metadata={"address": a, "joint": str(i)})
                for i, a in enumerate(self.addresses)]
        except BaseException:
            self._file.close()
            raise
        self.closed = False

    @property
    def total(self) -> int:
        return sum(self.frames)

    def add(self, joint: int, rows: Sequence[Sequence[Any]]) -> None:
        if not rows:
            return
        channel = self._channels[joint]
        add = self._writer.add_message
        now = time.time_ns()
        for row in rows:
            add(channel, log_time=row[2], data=message(row), publish_time=now, sequence=row[1] & 0xFFFFFFFF)
        self.frames[joint] += len(rows)
        if self.first_seq[joint] is None:
            self.first_seq[joint] = rows[0][1]
        self.last_seq[joint] = rows[-1][1]

    def close(self, stats: Optional[Sequence[Any]] = None) -> None:
        """Writes the metadata and the file's summary; ``stats``: each joint's
        subs_stream_stats_t now (None for all or for a joint: the recording's
        own frame counts only)."""
        if self.closed:
            return
        self.closed = True
        try:
            w = self._writer
            w.add_metadata("recording", {
                "source": self.source,
                "joints": str(len(self.addresses)),
                "rate_hz": f"{self.rate_hz:g}",
                "started_ns": str(self.started_ns),
                "stopped_ns": str(time.time_ns()),
                "frames": str(self.total),
            })
            for i, address in enumerate(self.addresses):
                meta = {"address": address, "recorded": str(self.frames[i])}
                if self.first_seq[i] is not None:
                    meta["first_seq"] = str(self.first_seq[i])
                    meta["last_seq"] = str(self.last_seq[i])
                    # What the actuator sent from the first frame recorded to the last.
                    meta["sent"] = str(self.last_seq[i] - self.first_seq[i] + 1)
                if stats is not None and stats[i] is not None:
                    now = stats_tuple(stats[i])
                    start = self._start[i] if self._start is not None else (0,) * len(STATS)
                    meta.update({name: str(n - s) for name, n, s in zip(STATS, now, start)})
                w.add_metadata(topic(i), meta)
            w.finish()
        finally:
            self._file.close()


class WideCsv:
    """One row per stream period, one column per joint and field.

    Row k is the period that starts k / rate seconds after ``start_ns``;
    each joint's frames are placed by their frame counter, from the period in
    which its first frame arrived, so that the joints stay aligned however
    late a read comes. A period whose frame never arrived leaves its cells
    empty. Rows are written once every joint has moved past them (or a second
    later, for a joint that went quiet).
    """

    FIELDS = ["rx", "cnt", *[name for name, _, _ in VALUES], *[f"error{i}" for i in range(ERROR_WORDS)]]

    def __init__(self, out: IO[str], addresses: Sequence[str], rate_hz: float, start_ns: int) -> None:
        self.writer = csv.writer(out)
        self.addresses = list(addresses)
        self.rate = float(rate_hz)
        self.start_ns = start_ns
        self.width = len(self.FIELDS)
        self.offset: List[Optional[int]] = [None] * len(self.addresses)  # row of seq 0
        self.newest: List[int] = [-1] * len(self.addresses)
        self.pending: Dict[int, List[str]] = {}
        self.written = -1  # the last row written
        self.rows = 0
        self.writer.writerow(self.header(self.addresses))

    @classmethod
    def header(cls, addresses: Sequence[str]) -> List[str]:
        return ["t"] + [f"{a}/{f}" for a in addresses for f in cls.FIELDS]

    def add(self, joint: int, rows: Sequence[Sequence[Any]]) -> None:
        if not rows:
            return
        if self.offset[joint] is None:
            first = rows[0]
            self.offset[joint] = round((first[2] - self.start_ns) / 1e9 * self.rate) - first[1]
        offset = self.offset[joint]
        at = 1 + joint * self.width
        blank = [""] * (1 + len(self.addresses) * self.width)
        for f in rows:
            k = f[1] + offset
            if k <= self.written:
                continue  # a frame from before a row already written (a counter that went back)
            cells = self.pending.get(k)
            if cells is None:
                cells = self.pending[k] = blank.copy()
            cells[at: at + self.width] = [f"{(f[2] - self.start_ns) / 1e9:.6f}", f[0],
                                          *("%.9g" % v for v in f[3:11]), *f[11]]
            self.newest[joint] = max(self.newest[joint], k)

    def flush(self, final: bool = False) -> None:
        if not self.pending:
            return
        if final:
            upto = max(self.pending)
        else:
            started = [n for n in self.newest if n >= 0]
            # Every joint that streams has moved past these rows; a joint
            # silent for a second holds nobody back.
            upto = max(min(started), max(started) - int(self.rate)) - 1
        for k in sorted(k for k in self.pending if k <= upto):
            cells = self.pending.pop(k)
            cells[0] = f"{k / self.rate:.6f}"
            self.writer.writerow(cells)
            self.written = k
            self.rows += 1


class FrameStore:
    """Every frame of a control loop's group stream reads, kept in memory.

    ``add(whole, counts)`` takes what one ``GetSubsFrames(group, ...)`` call
    returned (``frames[0].base``, joints x capacity, and each joint's count)
    in a few array operations, whatever the number of joints; the buffer is
    allocated once, at the first read (``capacity`` frames over all joints),
    and frames beyond it are counted, not kept. ``write_mcap`` writes them
    afterwards.
    """

    def __init__(self, capacity: int) -> None:
        self.capacity = capacity
        self.frames: Any = None  # allocated by the first add, with the reads' record type
        self.joint: Any = None
        self.size = 0
        self.overflow = 0

    def add(self, whole: Any, counts: Any) -> None:
        import numpy as np

        if self.frames is None:
            self.frames = np.zeros(self.capacity, dtype=whole.dtype)
            self.joint = np.zeros(self.capacity, dtype=np.int32)
        rows, cols = np.nonzero(np.arange(whole.shape[1]) < counts[:, None])
        n = rows.size
        room = min(n, self.frames.size - self.size)
        if room:
            self.frames[self.size: self.size + room] = whole[rows[:room], cols[:room]]
            self.joint[self.size: self.size + room] = rows[:room]
            self.size += room
        self.overflow += n - room

    def write_mcap(self, path: Path, addresses: Sequence[str], rate_hz: float, source: str,
                   stats: Optional[Sequence[Any]] = None) -> McapRecorder:
        rec = McapRecorder(path, addresses, rate_hz, source)
        try:
            if self.size:
                kept = self.frames[: self.size]
                joints = self.joint[: self.size]
                for j in range(len(addresses)):
                    rec.add(j, frames_as_rows(kept[joints == j]))
        finally:
            rec.close(stats)
        return rec
