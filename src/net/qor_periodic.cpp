// The periodic loop: absolute deadlines, overruns counted, no burst to catch
// up. The sleep and the real-time settings are the platform's
// (posix/qor_periodic_posix.cpp, win32/qor_periodic_win32.cpp).
#include <new>

#include "net/qor_net.h"
#include "net/qor_periodic.h"

struct qor_periodic_t {
  qor_periodic_clock clock;
  qor_periodic_saved* saved = nullptr;
};

namespace {

// Plans and sleeps; false if a signal cut the sleep short (nothing begun).
bool sleep_to_next(qor_periodic_t* loop) {
  // Planning first fixes the period to sleep to; a call repeated after a signal gets the same
  // plan, because it stays until the next begin. Before the first period nothing is slept and the
  // begin starts the clock.
  int64_t now = qor_periodic_now_ns();
  qor_periodic_plan(loop->clock, now);
  int64_t deadline = 0;
  if (!qor_periodic_sleep_needed(loop->clock, now, &deadline)) return true;
  return qor_periodic_sleep_until(loop->saved, deadline);
}

}  // namespace

extern "C" {

qor_periodic_options_t qor_periodic_default_options(void) {
  qor_periodic_options_t o{};
  o.late_ns = 0;
  o.fifo_priority = 0;
  o.cpu = -1;
  o.lock_memory = 0;
  o.timer_slack_ns = 1;
  return o;
}

qor_periodic_t* qor_periodic_create(int64_t period_ns, const qor_periodic_options_t* options, uint32_t* refused) {
  if (refused != nullptr) *refused = 0;
  if (period_ns <= 0) return nullptr;
  const qor_periodic_options_t o = options != nullptr ? *options : qor_periodic_default_options();
  auto* loop = new (std::nothrow) qor_periodic_t;
  if (loop == nullptr) return nullptr;
  loop->clock.period_ns = period_ns;
  // Unset or non-positive late_ns counts a period as late past half the period: with a 1 ms
  // period, lateness over 500000 ns.
  loop->clock.late_ns = o.late_ns > 0 ? o.late_ns : period_ns / 2;
  uint32_t no = 0;
  // A null `refused` still gets a target, so the refused bits land in a local and are dropped.
  loop->saved = qor_periodic_apply(o, refused != nullptr ? refused : &no);
  // Null means out of memory with nothing changed, so only the loop itself is freed.
  if (loop->saved == nullptr) {
    delete loop;
    return nullptr;
  }
  return loop;
}

void qor_periodic_destroy(qor_periodic_t* loop) {
  if (loop == nullptr) return;
  qor_periodic_restore(loop->saved);
  delete loop;
}

uint64_t qor_periodic_next(qor_periodic_t* loop) { return qor_periodic_plan(loop->clock, qor_periodic_now_ns()); }

int64_t qor_periodic_wait(qor_periodic_t* loop) {
  // The deadline stands through signals, because the plan stays in place until qor_periodic_begin
  // clears it.
  while (!sleep_to_next(loop)) {
    // A signal: the deadline still stands.
  }
  return qor_periodic_begin(loop->clock, qor_periodic_now_ns());
}

int qor_periodic_wait_or_signal(qor_periodic_t* loop, int64_t* lateness) {
  // A signal returns 1 with no period begun; the next call sleeps to the same deadline.
  if (!sleep_to_next(loop)) return 1;
  const int64_t l = qor_periodic_begin(loop->clock, qor_periodic_now_ns());
  if (lateness != nullptr) *lateness = l;
  return 0;
}

// The deadline of the period begun last; 0 before the first begin.
int64_t qor_periodic_deadline_ns(const qor_periodic_t* loop) { return loop->clock.deadline(loop->clock.index); }
uint64_t qor_periodic_index(const qor_periodic_t* loop) { return loop->clock.index; }
qor_periodic_stats_t qor_periodic_stats(const qor_periodic_t* loop) { return loop->clock.stats; }
int64_t qor_periodic_now_ns(void) { return static_cast<int64_t>(qor_net_now_ns()); }

}  // extern "C"
