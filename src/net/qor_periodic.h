// The periodic loop's accounting (qorv3_periodic.h), kept apart from the
// clock and the sleep so that it can be driven with any times, and the
// platform's half: the real-time settings and the sleep to a deadline.
#ifndef QORV3_QOR_PERIODIC_INTERNAL_H
#define QORV3_QOR_PERIODIC_INTERNAL_H

#include <cstdint>

#include "qorv3_periodic.h"

// Deadlines and counts of a loop: period k's deadline is start + k * period.
struct qor_periodic_clock {
  int64_t period_ns = 0;
  int64_t late_ns = 0;
  bool started = false;
  int64_t start_ns = 0;
  uint64_t index = 0;  // the period begun last
  bool planned = false;
  uint64_t next = 0;  // the period the next begin starts, once planned
  qor_periodic_stats_t stats{};

  int64_t deadline(uint64_t k) const { return start_ns + static_cast<int64_t>(k) * period_ns; }
};

// The period the next begin starts, decided at time `now` (once per period:
// later calls before the begin return the same): the one after the last, or,
// when `now` is a whole period or more past that one's deadline, the latest
// deadline that has passed, the ones in between counted as skipped.
inline uint64_t qor_periodic_plan(qor_periodic_clock& c, int64_t now) {
  if (!c.started) return 0;
  if (c.planned) return c.next;
  uint64_t next = c.index + 1;
  const int64_t behind = now - c.deadline(next);
  // Periods whose deadlines have all passed by more than a period are passed
  // over: running them now, back to back, would send stale set-points in a
  // burst. The latest deadline that has passed still begins (late).
  if (behind >= c.period_ns) {
    const uint64_t missed = static_cast<uint64_t>(behind / c.period_ns);
    next += missed;
    c.stats.skipped += missed;
  }
  c.next = next;
  c.planned = true;
  return next;
}

// Whether there is a deadline to sleep to (false before the first period,
// which starts the clock at once, and for a deadline that has passed), and
// which.
inline bool qor_periodic_sleep_needed(const qor_periodic_clock& c, int64_t now, int64_t* deadline) {
  if (!c.started) return false;
  *deadline = c.deadline(c.next);
  return *deadline > now;
}

// Begins the planned period at time `now`: its lateness (>= 0), counted.
inline int64_t qor_periodic_begin(qor_periodic_clock& c, int64_t now) {
  int64_t lateness = 0;
  if (!c.started) {
    c.started = true;
    c.start_ns = now;
    c.index = 0;
  } else {
    c.index = c.next;
    lateness = now - c.deadline(c.index);
    if (lateness < 0) lateness = 0;  // a clock read just before the deadline it slept to
  }
  c.planned = false;
  qor_periodic_stats_t& s = c.stats;
  ++s.periods;
  if (lateness > c.late_ns) ++s.late;
  if (lateness > s.max_lateness_ns) s.max_lateness_ns = lateness;
  s.last_lateness_ns = lateness;
  return lateness;
}

// ---- platform (posix/, win32/) ----------------------------------------------

// What the settings replaced, to be put back; and the platform's timer.
struct qor_periodic_saved;
// Applies the options to the calling thread; *refused gets the refused bits.
// Null only when out of memory (then nothing was changed).
qor_periodic_saved* qor_periodic_apply(const qor_periodic_options_t& options, uint32_t* refused);
void qor_periodic_restore(qor_periodic_saved* saved);
// Sleeps until the monotonic clock reads `deadline_ns`: true then, false if
// a signal cut the sleep short.
bool qor_periodic_sleep_until(qor_periodic_saved* saved, int64_t deadline_ns);

#endif
