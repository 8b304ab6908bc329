"""PeriodicLoop: its accounting, refused settings, closing, and a signal during its sleep.

No assertion on how precisely it wakes: a loaded machine only makes periods
late or skipped, which the accounting below takes either way.
"""

import signal
import threading
import time

import nq_qor_v3 as q
import pytest


def test_periods_begun_and_passed_over_add_up_to_the_deadlines():
    with q.PeriodicLoop(0.01) as loop:
        assert loop.Wait() == 0.0  # the first period starts the clock at once
        start = loop.Deadline()
        loop.Wait()
        time.sleep(0.05)  # five periods' worth of work: at least three deadlines are passed over
        upcoming = loop.Next()
        assert loop.Next() == upcoming  # decided once per period
        lateness = loop.Wait()
        assert loop.Index() == upcoming >= 5
        assert 0.0 <= lateness < 0.01 or loop.Stats().late >= 1
        assert loop.Deadline() == pytest.approx(start + 0.01 * upcoming, abs=1e-6)
        stats = loop.Stats()
        assert stats.periods == 3
        assert stats.skipped >= 3
        assert stats.periods + stats.skipped == loop.Index() + 1
        assert stats.max_lateness_ns >= stats.last_lateness_ns >= 0


def test_refused_settings_are_named_and_the_loop_still_runs():
    with q.PeriodicLoop(0.001, fifo_priority=1000, cpu=100000) as loop:
        assert sorted(loop.Refused()) == ["cpu", "fifo_priority"]
        loop.Wait()
        loop.Wait()
        assert loop.Stats().periods == 2


@pytest.mark.parametrize("kwargs", [{"period_s": 0}, {"period_s": -1.0}, {"period_s": float("nan")},
                                    {"period_s": float("inf")}, {"period_s": 0.001, "late_s": -1.0}])
def test_bad_periods_raise(kwargs):
    with pytest.raises(ValueError):
        q.PeriodicLoop(**kwargs)


def test_a_closed_loop_raises_and_closes_once():
    loop = q.PeriodicLoop(0.001)
    loop.Close()
    loop.Close()
    for call in (loop.Wait, loop.Next, loop.Stats, loop.Index):
        with pytest.raises(ValueError):
            call()


def test_a_signal_during_the_sleep_is_handled_at_once():
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")

    class Stop(Exception):
        pass

    def handler(signum, frame):
        raise Stop()

    old = signal.signal(signal.SIGALRM, handler)
    try:
        with q.PeriodicLoop(30.0) as loop:
            loop.Wait()
            signal.setitimer(signal.ITIMER_REAL, 0.1)
            t0 = time.monotonic()
            with pytest.raises(Stop):
                loop.Wait()  # its deadline is 30 s away
            assert time.monotonic() - t0 < 20.0
            assert loop.Stats().periods == 1  # nothing was begun
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
