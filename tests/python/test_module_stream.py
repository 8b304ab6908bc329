"""GetSubsFrames against qorsim: every frame of a 1 kHz stream, in order,
as a numpy structured array or a list of records, with the accounting of
frames GetSubsData took in between; the group form, every joint's frames in
one call.

Addresses 127.0.79.0/24.
"""

import importlib.util
import sys
import time
from pathlib import Path

import pytest

import nq_qor_v3 as m

REPO = Path(__file__).resolve().parents[2]
if importlib.util.find_spec("qorctl") is None:
    sys.path.insert(0, str(REPO / "tools"))
from qorctl.sim import Qorsim, find_qorsim  # noqa: E402

R = m.ret_e
T, N = 200, 2


@pytest.fixture(scope="module")
def sim():
    s = Qorsim(find_qorsim(repo=REPO), base="127.0.79.1", count=5)
    yield s
    assert s.stop() == 0, " | ".join(s.output)


def sent_frames(sim, index):
    return sim.control({"cmd": "status", "actuator": index})["actuators"][0]["subs"]["frames"]


def subscribe(ip, freq, enable=1):
    q = m.QOR()
    assert q.Init(ip, m.net_recv_mode_e.YIELD_WAIT) == R.SUCCESS
    sc = m.subs_config_t()
    sc.freq = freq
    sc.keepalive_time_ms = 1000  # kept alive by the reads' refreshes
    assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
    return q, sc


def test_every_frame_of_a_one_kilohertz_stream_in_order(sim):
    numpy = pytest.importorskip("numpy")
    q, sc = subscribe("127.0.79.1", 1000)
    stats = m.subs_stream_stats_t()
    arrays, records = [], []
    end = time.monotonic() + 0.6
    while time.monotonic() < end:
        r, frames = m.GetSubsFrames(q, stats, max_frames=64)  # numpy when installed
        assert r in (R.SUCCESS, R.TIMEOUT) and (len(frames) > 0) == (r == R.SUCCESS)
        arrays.append(frames)
        time.sleep(0.002)  # frames for the list form too, not only what came between two calls
        r, frames = m.GetSubsFrames(q, stats, numpy=False)
        records += frames
        time.sleep(0.002)
    assert records, "the list form read no frame"
    sc.enable = 0
    assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
    time.sleep(0.05)
    arrays.append(m.GetSubsFrames(q, stats, numpy=True)[1])
    got = numpy.concatenate(arrays)
    sent = sent_frames(sim, 0)

    assert 300 < sent and stats.frames == len(got) + len(records)
    assert stats.frames + stats.kernel_drops == sent and stats.lost == 0 and stats.invalid == 0
    # One sequence, handed out once, in order, across both forms.
    seq = sorted(list(got["seq"]) + [f.seq for f in records])
    if stats.kernel_drops == 0:
        assert seq == list(range(seq[0], seq[0] + sent))
    assert (numpy.diff(got["seq"].astype("int64")) > 0).all()
    assert (numpy.diff(got["rx_realtime_ns"]) >= 0).all()
    assert (got["cnt"] == got["seq"] % 65536).all()
    assert abs(got["vbus"] - 48.0).max() < 1.0 and (got["error"] == 0).all()
    f = records[0]
    assert abs(f.temp_vbus.vbus - 48.0) < 1.0 and f.error == [0] * 8 and f.rx_realtime_ns > 0


def test_mixing_with_get_subs_data_and_arguments(sim):
    q, sc = subscribe("127.0.79.2", 1000)
    stats = m.subs_stream_stats_t()
    sd = m.subs_data_t()
    end = time.monotonic() + 0.3
    while time.monotonic() < end:
        m.GetSubsFrames(q, stats, numpy=False)
        time.sleep(0.003)
        q.GetSubsData(sd)  # takes what came meanwhile: taken, not lost
        time.sleep(0.003)
    sc.enable = 0
    assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
    time.sleep(0.05)
    q.GetSubsData(sd)
    time.sleep(0.01)
    # A last frame of the lossless read settles the accounting of the takes.
    sc.enable, sc.freq = 1, 100
    assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
    assert eventually(lambda: m.GetSubsFrames(q, stats, numpy=False)[0] == R.SUCCESS)
    sc.enable = 0
    assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
    assert stats.taken_by_newest > 0 and stats.lost == 0
    assert sd.cnt <= sent_frames(sim, 1)

    with pytest.raises(ValueError):
        m.GetSubsFrames(q, stats, max_frames=0)
    with pytest.raises(ValueError):
        m.GetSubsFrames(q, stats, max_frames=1025)
    with pytest.raises(RuntimeError):
        m.GetSubsFrames(q, None)
    assert m.GetSubsFrames(m.QOR(), stats)[0] == R.INTERFACE_HANDLE_ERR


def eventually(predicate, seconds=5.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.005)
    return False


def test_group_form_every_joint_in_one_call(sim):
    """Joints 3 and 4 stream, joint 5 does not: each joint's frames in its own
    entry (numpy views into one array, or lists), every frame once, in order."""
    numpy = pytest.importorskip("numpy")
    g = m.QORGroup(["127.0.79.3", "127.0.79.4", "127.0.79.5"])
    assert g.Init() == R.SUCCESS, g.Results()
    configs = [m.subs_config_t() for _ in range(3)]
    for c in configs:
        c.freq, c.keepalive_time_ms = 1000, 1000
    configs[2].enable = 0
    assert g.EnableSubscribe(configs, T, N) == R.SUCCESS
    stats = [m.subs_stream_stats_t() for _ in range(3)]
    seqs = [[], [], []]
    kept, counts = m.subs_frames_array(3, 8), numpy.zeros(3, dtype=numpy.int64)
    # The counts as one int64 array, a row per joint in the record's order
    # (frames, lost, kernel_drops, taken_by_newest, invalid, duplicates, late,
    # restarts), added to by the kept-arrays form below.
    as_array = numpy.zeros((3, 8), dtype=numpy.int64)
    # 300 frames of each streaming joint, however long a loaded machine takes
    # (the deadline only catches a stream that stopped).
    end = time.monotonic() + 30
    while min(len(seqs[0]), len(seqs[1])) < 300 and time.monotonic() < end:
        r, frames = m.GetSubsFrames(g, stats, max_frames=16, numpy=True)
        assert len(frames) == 3 and frames[0].base is frames[1].base and frames[0].base.shape == (3, 16)
        results = g.Results()
        assert r == next((x for x in results if x != R.SUCCESS), R.SUCCESS)
        assert results[2] == R.TIMEOUT and len(frames[2]) == 0
        for i in (0, 1):
            assert (results[i] == R.SUCCESS) == (len(frames[i]) > 0)
            seqs[i] += list(frames[i]["seq"])
        time.sleep(0.002)
        r, frames = m.GetSubsFrames(g, stats, max_frames=16, numpy=False)
        for i in (0, 1):
            assert all(isinstance(f, m.subs_frame_t) for f in frames[i])
            seqs[i] += [f.seq for f in frames[i]]
        time.sleep(0.002)
        # Into arrays kept from call to call (a control loop's form).
        counts[:] = -1
        r = m.GetSubsFrames(g, as_array, kept, counts)
        assert r == next((x for x in g.Results() if x != R.SUCCESS), R.SUCCESS) and counts[2] == 0
        for i in (0, 1):
            seqs[i] += list(kept["seq"][i, :counts[i]])
        time.sleep(0.002)
    for c in configs:
        c.enable = 0
    assert g.EnableSubscribe(configs, T, N) == R.SUCCESS
    time.sleep(0.05)
    r, frames = m.GetSubsFrames(g, stats, max_frames=1024)
    for i in (0, 1):
        seqs[i] += list(frames[i]["seq"])
        sent = sent_frames(sim, 2 + i)
        total = stats[i].frames + as_array[i, 0]
        assert sent >= 300 and total == len(seqs[i]) and stats[i].lost == 0 and as_array[i, 1] == 0
        assert total + stats[i].kernel_drops + as_array[i, 2] == sent
        assert numpy.all(numpy.diff(numpy.array(seqs[i], dtype="int64")) > 0)
    assert stats[2].frames == 0 and sent_frames(sim, 4) == 0
    assert as_array[0, 0] > 0 and not as_array[2].any()
    before = as_array.copy()
    assert m.GetSubsFrames(g, as_array, kept, counts) == R.TIMEOUT and (as_array == before).all()
    for wrong in (numpy.zeros((3, 5), dtype=numpy.int64), numpy.zeros((3, 8), dtype=numpy.uint32),
                  numpy.zeros((2, 8), dtype=numpy.int64)):
        with pytest.raises(ValueError):
            m.GetSubsFrames(g, wrong, kept, counts)

    for frames_arg, counts_arg in ((numpy.zeros((3, 8)), counts), (m.subs_frames_array(2, 8), counts),
                                   (kept, numpy.zeros(3, dtype=numpy.int32)), (kept[:, ::2], counts)):
        with pytest.raises(ValueError):
            m.GetSubsFrames(g, stats, frames_arg, counts_arg)
    with pytest.raises(TypeError):
        m.GetSubsFrames(g, stats, [1, 2, 3], counts)

    with pytest.raises(ValueError):
        m.GetSubsFrames(g, stats[:2])  # one per joint
    with pytest.raises(TypeError):
        m.GetSubsFrames(g, [stats[0], stats[1], None])
    with pytest.raises(ValueError):
        m.GetSubsFrames(g, stats, max_frames=0)


def test_marks_and_counts_of_repeated_frames():
    """Under repeated frames (qorsim's duplicate fault on the stream): the
    numpy form and the list form carry the marks, the counts add up to the
    frames the actuator sent, and GetSubsData drops the repeats, counted by
    GetSubsStats. Address 127.12.4.1."""
    numpy = pytest.importorskip("numpy")
    s = Qorsim(find_qorsim(repo=REPO), base="127.12.4.1", count=2)
    try:
        recorder, sc = subscribe("127.12.4.1", 1000)
        loop, sc2 = subscribe("127.12.4.2", 1000)
        s.control({"cmd": "set", "duplicate": 0.2})
        stats, loop_stats = m.subs_stream_stats_t(), m.subs_stream_stats_t()
        sd = m.subs_data_t()
        arrays, records = [], []
        end = time.monotonic() + 0.4
        while time.monotonic() < end:
            arrays.append(m.GetSubsFrames(recorder, stats, numpy=True)[1])
            loop.GetSubsData(sd)
            time.sleep(0.002)
            records += m.GetSubsFrames(recorder, stats, numpy=False)[1]
            time.sleep(0.002)
        s.control({"cmd": "clear"})
        for q, c in ((recorder, sc), (loop, sc2)):
            c.enable = 0
            assert q.EnableSubscribe(c, T, N) == R.SUCCESS
        time.sleep(0.05)
        arrays.append(m.GetSubsFrames(recorder, stats, max_frames=1024, numpy=True)[1])
        loop.GetSubsData(sd)
        assert m.GetSubsStats(loop, loop_stats) == R.SUCCESS
        got = numpy.concatenate(arrays)
        sent = sent_frames(s, 0)

        dup = int(got["duplicate"].sum()) + sum(f.duplicate for f in records)
        assert dup > 0 and stats.duplicates == dup and stats.late == 0 and stats.restarts == 0
        assert stats.frames == len(got) + len(records) == sent + dup and stats.lost == 0
        # Without the repeats, every frame once, by its place.
        once = sorted(list(got["seq"][got["duplicate"] == 0]) + [f.seq for f in records if not f.duplicate])
        assert once == list(range(once[0], once[0] + sent))
        assert loop_stats.duplicates > 0 and loop_stats.taken_by_newest == sent_frames(s, 1) + loop_stats.duplicates
        assert sd.cnt == sent_frames(s, 1)
        assert m.GetSubsStats(m.QOR(), loop_stats) == R.INTERFACE_HANDLE_ERR
    finally:
        assert s.stop() == 0, " | ".join(s.output)
