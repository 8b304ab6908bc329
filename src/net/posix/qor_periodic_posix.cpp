// The periodic loop's POSIX (Linux) side: the sleep to an absolute deadline
// on the monotonic clock, and the real-time settings of the calling thread.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>

#include <new>

#include "net/qor_periodic.h"

struct qor_periodic_saved {
  bool fifo = false;
  int policy = SCHED_OTHER;
  sched_param param{};
  bool cpu = false;
  cpu_set_t cpus;
  bool memory = false;
  bool slack = false;
  long slack_ns = 0;
};

qor_periodic_saved* qor_periodic_apply(const qor_periodic_options_t& o, uint32_t* refused) {
  auto* s = new (std::nothrow) qor_periodic_saved;
  if (s == nullptr) return nullptr;
  *refused = 0;
  const pthread_t self = pthread_self();
  // Memory first, so that what the settings below allocate is locked too.
  if (o.lock_memory != 0) {
    if (mlockall(MCL_CURRENT | MCL_FUTURE) == 0) {
      s->memory = true;
    } else {
      *refused |= QOR_PERIODIC_REFUSED_MEMORY;
    }
  }
  if (o.cpu >= 0) {
    bool ok = o.cpu < CPU_SETSIZE && pthread_getaffinity_np(self, sizeof s->cpus, &s->cpus) == 0;
    if (ok) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(static_cast<size_t>(o.cpu), &one);
      ok = pthread_setaffinity_np(self, sizeof one, &one) == 0;
    }
    if (ok) {
      s->cpu = true;
    } else {
      *refused |= QOR_PERIODIC_REFUSED_CPU;
    }
  }
  if (o.fifo_priority != 0) {
    bool ok = o.fifo_priority >= sched_get_priority_min(SCHED_FIFO) &&
              o.fifo_priority <= sched_get_priority_max(SCHED_FIFO) &&
              pthread_getschedparam(self, &s->policy, &s->param) == 0;
    if (ok) {
      sched_param p{};
      p.sched_priority = o.fifo_priority;
      ok = pthread_setschedparam(self, SCHED_FIFO, &p) == 0;
    }
    if (ok) {
      s->fifo = true;
    } else {
      *refused |= QOR_PERIODIC_REFUSED_FIFO;
    }
  }
  if (o.timer_slack_ns >= 0) {
    // 0 would mean "the thread's default" to the kernel, not "none".
    const unsigned long ns = o.timer_slack_ns > 0 ? static_cast<unsigned long>(o.timer_slack_ns) : 1ul;
    const int old = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (old >= 0 && prctl(PR_SET_TIMERSLACK, ns, 0, 0, 0) == 0) {
      s->slack = true;
      s->slack_ns = old;
    } else {
      *refused |= QOR_PERIODIC_REFUSED_SLACK;
    }
  }
  return s;
}

void qor_periodic_restore(qor_periodic_saved* s) {
  if (s == nullptr) return;
  const pthread_t self = pthread_self();
  if (s->slack) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(s->slack_ns), 0, 0, 0);
  if (s->fifo) pthread_setschedparam(self, s->policy, &s->param);
  if (s->cpu) pthread_setaffinity_np(self, sizeof s->cpus, &s->cpus);
  if (s->memory) munlockall();
  delete s;
}

bool qor_periodic_sleep_until(qor_periodic_saved*, int64_t deadline_ns) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
  at.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
  // The monotonic clock of qor_net_now_ns: an absolute deadline on it is
  // immune to the wall clock being set, and a late start of this sleep does
  // not move it.
  const int r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
  return r != EINTR;
}
