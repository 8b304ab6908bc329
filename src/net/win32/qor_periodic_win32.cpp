// The periodic loop's Windows side: a high-resolution waitable timer (where
// the system has one; an ordinary one elsewhere) set to the time left until
// the deadline on the performance counter, and the thread's priority and
// affinity. Windows has no timer slack to set, and locking the whole process
// into RAM has no counterpart: lock_memory is refused.
#include <windows.h>

#include <new>

#include "net/qor_periodic.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

struct qor_periodic_saved {
  HANDLE timer = nullptr;
  bool priority = false;
  int old_priority = THREAD_PRIORITY_NORMAL;
  DWORD_PTR old_mask = 0;
};

qor_periodic_saved* qor_periodic_apply(const qor_periodic_options_t& o, uint32_t* refused) {
  auto* s = new (std::nothrow) qor_periodic_saved;
  if (s == nullptr) return nullptr;
  *refused = 0;
  s->timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (s->timer == nullptr) s->timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  const HANDLE self = GetCurrentThread();
  if (o.lock_memory != 0) *refused |= QOR_PERIODIC_REFUSED_MEMORY;
  if (o.cpu >= 0) {
    const DWORD_PTR old = o.cpu < static_cast<int>(8 * sizeof(DWORD_PTR))
                              ? SetThreadAffinityMask(self, static_cast<DWORD_PTR>(1) << o.cpu)
                              : 0;
    if (old != 0) {
      s->old_mask = old;
    } else {
      *refused |= QOR_PERIODIC_REFUSED_CPU;
    }
  }
  if (o.fifo_priority != 0) {
    // The nearest thing: the highest priority of the process's class.
    s->old_priority = GetThreadPriority(self);
    if (o.fifo_priority >= 1 && o.fifo_priority <= 99 && SetThreadPriority(self, THREAD_PRIORITY_TIME_CRITICAL)) {
      s->priority = true;
    } else {
      *refused |= QOR_PERIODIC_REFUSED_FIFO;
    }
  }
  return s;
}

void qor_periodic_restore(qor_periodic_saved* s) {
  if (s == nullptr) return;
  const HANDLE self = GetCurrentThread();
  if (s->priority) SetThreadPriority(self, s->old_priority);
  if (s->old_mask != 0) SetThreadAffinityMask(self, s->old_mask);
  if (s->timer != nullptr) CloseHandle(s->timer);
  delete s;
}

bool qor_periodic_sleep_until(qor_periodic_saved* s, int64_t deadline_ns) {
  for (;;) {
    const int64_t left = deadline_ns - qor_periodic_now_ns();
    if (left <= 0) return true;
    LARGE_INTEGER due;
    due.QuadPart = -((left + 99) / 100);  // relative, in 100 ns units, rounded up
    if (s->timer == nullptr || !SetWaitableTimer(s->timer, &due, 0, nullptr, nullptr, FALSE)) {
      Sleep(static_cast<DWORD>((left + 999999) / 1000000));
      continue;
    }
    WaitForSingleObject(s->timer, INFINITE);
  }
}
