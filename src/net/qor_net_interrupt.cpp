// Interrupting the waits (qorv3_interrupt.h).
//
// How a wait learns of an interrupt: every wait sleeps in the platform's
// poll, and the poll watches one more descriptor, an eventfd that the
// interrupt makes readable (a write, which is async-signal-safe). A wait
// therefore wakes the moment it is interrupted, whichever thread interrupts
// it, and a wait that is never interrupted costs exactly what it cost
// before: the same system calls, with one more entry in the poll. A flag
// polled in slices would have cost a wake-up every slice of every long wait
// and left up to a slice of delay; slices remain only where they cannot be
// avoided: on Windows (no such descriptor for WSAPoll), when the eventfd
// could not be made, and for a thread's own check (qor_set_wait_check),
// which must be asked from time to time because what it looks at (the
// Python interpreter's signal flags) has no descriptor.
//
// The interrupted state is a process-wide flag, set and cleared by the
// caller, not a count of pending wake-ups: a wait reads the flag when the
// descriptor wakes it, and a wake-up it finds with the flag cleared is left
// over from an interrupt that was cleared meanwhile and is consumed.
#include <atomic>

#include "net/qor_net.h"
#include "net/qor_net_sys.h"
#include "qorv3_interrupt.h"

namespace {

std::atomic<int> g_interrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

struct wait_check {
  qor_wait_check_fn check;
  void* ctx;
  bool said_stop;
};
thread_local wait_check t_check{nullptr, nullptr, false};

}  // namespace

extern "C" {

void qor_interrupt_waits(void) {
  g_interrupted.store(1);
  qor_sys::wake_raise();
}

void qor_interrupt_clear(void) {
  g_interrupted.store(0);
  qor_sys::wake_lower();
}

int qor_interrupt_pending(void) { return g_interrupted.load(); }

void qor_set_wait_check(qor_wait_check_fn check, void* ctx) { t_check = wait_check{check, ctx, false}; }

}  // extern "C"

bool qor_net_stop_requested() {
  return g_interrupted.load(std::memory_order_relaxed) != 0 || t_check.said_stop;
}

bool qor_net_wait_must_end() {
  if (qor_net_stop_requested()) return true;
  if (t_check.check != nullptr && t_check.check(t_check.ctx) != 0) {
    t_check.said_stop = true;
    return true;
  }
  return false;
}

bool qor_net_wake_ready(const qor_sys::pollent* wake) {
  if (wake == nullptr || !qor_sys::poll_ready(*wake)) return false;
  if (g_interrupted.load() == 0) qor_sys::wake_lower();  // left over from an interrupt since cleared
  return true;
}

int qor_net_sleep_cap_ms() {
  return t_check.check != nullptr || qor_sys::wake_handle() < 0 ? kWaitSliceMs : INT32_MAX;
}
