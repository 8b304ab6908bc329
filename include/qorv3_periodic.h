// qorv3 periodic loop: the clock of a control loop.
//
// A control loop runs its work once per period. Its periods start on
// absolute deadlines, start + k * period, so that a late start shortens the
// next wait instead of shifting every later period (no drift): Wait() sleeps
// in the kernel until the next deadline (clock_nanosleep with TIMER_ABSTIME
// on the monotonic clock) and spins nowhere. A loop that fell more than a
// whole period behind does not run the periods it missed in a burst: their
// deadlines are passed over and counted (`skipped`), and the loop goes on with
// the latest deadline that has passed.
//
// Real-time settings, on request only (periodic_options_t): a SCHED_FIFO
// priority and a CPU for the thread that runs the loop, the process's memory
// locked into RAM, and the timer slack (Linux wakes an ordinary thread up to
// 50 us after the time asked for, to batch wake-ups; the loop asks for 1 ns
// unless told otherwise). They apply to the thread that creates the loop,
// which is meant to be the thread that runs it; destroying the loop (on that
// thread) puts back what was there before. A setting the system refuses (no
// privilege, no such CPU, a value out of range) is left as it was and named
// in the refused mask; the loop runs either way. What they buy depends on
// the machine: docs/performance.md, "The periodic loop".
//
// Threading contract: one loop, one thread. Nothing here allocates after
// creation.
//
// The sleep is no wait for an answer: qor_interrupt_waits() does not end it
// (it lasts at most a period). A program that stops on a signal uses
// qor_periodic_wait_or_signal, which returns as soon as a signal reaches the
// sleeping thread.
//
// The flat functions at the end are also declared for C compilers, for
// bindings that read C declarations.
#ifndef QORV3_PERIODIC_H
#define QORV3_PERIODIC_H

// The C layer's common definitions (QORV3_API, <stdint.h>), so that this
// header compiles as C99 and beside any other qorv3 header.
#include "qorv3_c.h"

#ifdef __cplusplus
extern "C" {
#endif

// What to ask of the system for the loop's thread. Start from
// qor_periodic_default_options() (or the C++ record's initialisers).
typedef struct qor_periodic_options_t {
  // Periods that start more than this after their deadline are counted late;
  // 0 or below: half a period.
  int64_t late_ns;
  // SCHED_FIFO priority (1 ... 99) for the thread; 0 leaves its scheduling
  // as it is. A real-time thread that never sleeps can starve the rest of the
  // machine: give it to a loop that sleeps every period.
  int32_t fifo_priority;
  // The one CPU (0, 1, ...) the thread may run on; -1 leaves its affinity.
  int32_t cpu;
  // Nonzero: lock every page of the process, present and future, into RAM
  // (no page fault in the loop; mlockall). Unlocked again on destruction.
  int32_t lock_memory;
  // The thread's timer slack in ns (Linux): how late the kernel may end a
  // sleep to batch wake-ups. 1 by default; -1 leaves it as it is.
  int64_t timer_slack_ns;
} qor_periodic_options_t;

// Bits of the refused mask: settings asked for that the system refused.
#define QOR_PERIODIC_REFUSED_FIFO 1u
#define QOR_PERIODIC_REFUSED_CPU 2u
#define QOR_PERIODIC_REFUSED_MEMORY 4u
#define QOR_PERIODIC_REFUSED_SLACK 8u

// The loop's accounting so far.
typedef struct qor_periodic_stats_t {
  // Periods begun: Wait() calls that returned.
  uint64_t periods;
  // Of them, begun more than late_ns after their deadline.
  uint64_t late;
  // Deadlines passed over because the loop was more than a whole period
  // behind them (periods + skipped = the periods the elapsed time holds).
  uint64_t skipped;
  // The latest start of a period after its deadline, and the last one (ns).
  int64_t max_lateness_ns;
  int64_t last_lateness_ns;
} qor_periodic_stats_t;

typedef struct qor_periodic_t qor_periodic_t;

QORV3_API qor_periodic_options_t qor_periodic_default_options(void);
// Makes a loop of `period_ns` (> 0) and applies `options` (null: the
// defaults) to the calling thread; *refused (if given) receives the mask of
// refused settings. Null for a period of 0 or below, or out of memory.
QORV3_API qor_periodic_t* qor_periodic_create(int64_t period_ns, const qor_periodic_options_t* options,
                                              uint32_t* refused);
// Puts back the settings it changed (call it on the loop's thread) and frees
// the loop; null is ignored.
QORV3_API void qor_periodic_destroy(qor_periodic_t* loop);
// The number of the period the next qor_periodic_wait begins (its deadline
// is start + index * period; the first call's period is 0, and starts the
// clock). Decides now whether deadlines are passed over, so that work done
// before the wait (the next period's set-points) is for the right period.
QORV3_API uint64_t qor_periodic_next(qor_periodic_t* loop);
// Sleeps until the next period's deadline (at once for the first period, and
// for a deadline that has passed) and begins it: the lateness of its start
// in ns (>= 0).
QORV3_API int64_t qor_periodic_wait(qor_periodic_t* loop);
// The same, except that a signal delivered during the sleep ends the call at
// once with 1 and nothing begun (call again to sleep on to the same
// deadline); 0 once the period has begun, with its lateness in *lateness (if
// given). For programs that handle signals between sleeps, as the Python
// module does for Ctrl-C.
QORV3_API int qor_periodic_wait_or_signal(qor_periodic_t* loop, int64_t* lateness);
// The deadline of the period begun last, on the monotonic clock (ns), and
// the period's number.
QORV3_API int64_t qor_periodic_deadline_ns(const qor_periodic_t* loop);
QORV3_API uint64_t qor_periodic_index(const qor_periodic_t* loop);
QORV3_API qor_periodic_stats_t qor_periodic_stats(const qor_periodic_t* loop);
// The monotonic clock the loop sleeps on, in ns (CLOCK_MONOTONIC on Linux).
QORV3_API int64_t qor_periodic_now_ns(void);

#ifdef __cplusplus
}  // extern "C"

namespace AC3 {

struct periodic_options_t : qor_periodic_options_t {
  periodic_options_t() : qor_periodic_options_t(qor_periodic_default_options()) {}
};
using periodic_stats_t = qor_periodic_stats_t;

// The loop as a class: applies its options on construction, puts them back
// on destruction (both on the loop's thread).
//
//   AC3::PeriodicLoop loop(1000000);  // 1 kHz
//   for (;;) {
//     loop.Wait();
//     robot.SetPositionNoAck(...);
//     robot.GetSubsData(...);
//   }
class PeriodicLoop {
 public:
  explicit PeriodicLoop(int64_t period_ns, const periodic_options_t& options = periodic_options_t())
      : loop_(qor_periodic_create(period_ns, &options, &refused_)) {}
  ~PeriodicLoop() { qor_periodic_destroy(loop_); }
  PeriodicLoop(const PeriodicLoop&) = delete;
  PeriodicLoop& operator=(const PeriodicLoop&) = delete;

  // False for a period of 0 or below (every call then does nothing).
  bool Valid() const { return loop_ != nullptr; }
  // The settings the system refused (QOR_PERIODIC_REFUSED_* bits).
  uint32_t Refused() const { return refused_; }
  uint64_t Next() { return loop_ != nullptr ? qor_periodic_next(loop_) : 0; }
  int64_t Wait() { return loop_ != nullptr ? qor_periodic_wait(loop_) : 0; }
  int64_t DeadlineNs() const { return loop_ != nullptr ? qor_periodic_deadline_ns(loop_) : 0; }
  uint64_t Index() const { return loop_ != nullptr ? qor_periodic_index(loop_) : 0; }
  periodic_stats_t Stats() const { return loop_ != nullptr ? qor_periodic_stats(loop_) : periodic_stats_t{}; }

 private:
  uint32_t refused_ = 0;
  qor_periodic_t* loop_;
};

}  // namespace AC3
#endif  // __cplusplus

#endif  // QORV3_PERIODIC_H
