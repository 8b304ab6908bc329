// The periodic loop: its accounting driven with chosen times (no timing
// assertion anywhere), and the real loop's settings put back.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <vector>

#include "net/qor_periodic.h"
#include "qorv3_periodic.h"

namespace {

constexpr int64_t kPeriod = 1000;  // the accounting has no unit: 1000 "ns"

// One period of a loop: the wait plans at `plan`, sleeps if the deadline is
// ahead, and begins at `begin`.
struct Step {
  int64_t plan, begin;
  uint64_t index;         // the period begun
  int64_t lateness;       // its start after its deadline
  bool slept;             // whether the wait had a deadline ahead to sleep to
  uint64_t skipped;       // total so far
  uint64_t late;          // total so far
};

TEST(Periodic, AbsoluteDeadlinesLatenessAndSkippedPeriods) {
  qor_periodic_clock c;
  c.period_ns = kPeriod;
  c.late_ns = kPeriod / 2;
  // The clock starts at 10,000: period k's deadline is 10,000 + 1000 k.
  const std::vector<Step> steps = {
      {10000, 10000, 0, 0, false, 0, 0},    // the first period starts the clock at once
      {10300, 11010, 1, 10, true, 0, 0},    // on time: slept to 11,000, woke 10 late
      {11900, 12000, 2, 0, true, 0, 0},     // a long period's work leaves no drift behind
      {12700, 13600, 3, 600, true, 0, 1},   // woke 600 late: a late period, nothing skipped
      {14100, 14100, 4, 100, false, 0, 1},  // its deadline has passed: begins at once
      {16900, 16900, 6, 900, false, 1, 2},  // 1,900 behind period 5: it is passed over, 6 begins late
      {18000, 18000, 8, 0, false, 2, 2},    // exactly a whole period behind 7: passed over
      {18001, 19000, 9, 0, true, 2, 2},     // back on the grid
      {35500, 35500, 25, 500, false, 17, 2},  // a long stall: 15 passed over; 500 late is not "late"
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(qor_periodic_plan(c, s.plan), s.index);
    EXPECT_EQ(qor_periodic_plan(c, s.plan + 5 * kPeriod), s.index) << "decided once per period";
    int64_t deadline = 0;
    EXPECT_EQ(qor_periodic_sleep_needed(c, s.plan, &deadline), s.slept);
    if (s.slept) EXPECT_EQ(deadline, 10000 + static_cast<int64_t>(s.index) * kPeriod);
    EXPECT_EQ(qor_periodic_begin(c, s.begin), s.lateness);
    EXPECT_EQ(c.index, s.index);
    EXPECT_EQ(c.stats.periods, i + 1);
    EXPECT_EQ(c.stats.skipped, s.skipped);
    EXPECT_EQ(c.stats.late, s.late);
    EXPECT_EQ(c.stats.last_lateness_ns, s.lateness);
    // Every deadline up to the one begun is either begun or passed over.
    EXPECT_EQ(c.stats.periods + c.stats.skipped, c.index + 1);
  }
  EXPECT_EQ(c.stats.max_lateness_ns, 900);
}

TEST(Periodic, InvalidPeriodAndRefusedSettings) {
  uint32_t refused = 99;
  EXPECT_EQ(qor_periodic_create(0, nullptr, &refused), nullptr);
  EXPECT_EQ(refused, 0u);
  EXPECT_FALSE(AC3::PeriodicLoop(-5).Valid());

  AC3::periodic_options_t bad;
  bad.fifo_priority = 1000;  // beyond SCHED_FIFO's range
  bad.cpu = CPU_SETSIZE;     // no such CPU
  AC3::PeriodicLoop loop(1000000, bad);
  ASSERT_TRUE(loop.Valid());
  EXPECT_EQ(loop.Refused(), QOR_PERIODIC_REFUSED_FIFO | QOR_PERIODIC_REFUSED_CPU);
  EXPECT_EQ(loop.Wait(), 0) << "the first period starts at once";
}

// The loop's thread gets its settings back: what a program's other work on
// that thread (the Python interpreter's, for one) runs with afterwards.
TEST(Periodic, SettingsArePutBack) {
  const int slack_before = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  int policy_before = -1;
  sched_param param_before{};
  ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy_before, &param_before), 0);
  cpu_set_t cpus_before;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof cpus_before, &cpus_before), 0);
  {
    AC3::periodic_options_t o;
    o.fifo_priority = 5;  // may be refused without the privilege: the loop runs either way
    o.cpu = 0;
    o.timer_slack_ns = 1;
    AC3::PeriodicLoop loop(200000, o);
    ASSERT_TRUE(loop.Valid());
    EXPECT_EQ(loop.Refused() & QOR_PERIODIC_REFUSED_SLACK, 0u);
    if ((loop.Refused() & QOR_PERIODIC_REFUSED_FIFO) != 0) {
      EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
    } else {  // a real-time thread has no slack at all
      int policy = -1;
      sched_param p{};
      pthread_getschedparam(pthread_self(), &policy, &p);
      EXPECT_EQ(policy, SCHED_FIFO);
      EXPECT_EQ(p.sched_priority, 5);
    }
    for (int i = 0; i < 5; ++i) loop.Wait();
    const AC3::periodic_stats_t s = loop.Stats();
    EXPECT_EQ(s.periods, 5u);
    EXPECT_EQ(s.periods + s.skipped, loop.Index() + 1);
    EXPECT_GE(qor_periodic_now_ns(), loop.DeadlineNs());
  }
  EXPECT_EQ(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), slack_before);
  int policy_after = -1;
  sched_param param_after{};
  pthread_getschedparam(pthread_self(), &policy_after, &param_after);
  EXPECT_EQ(policy_after, policy_before);
  EXPECT_EQ(param_after.sched_priority, param_before.sched_priority);
  cpu_set_t cpus_after;
  pthread_getaffinity_np(pthread_self(), sizeof cpus_after, &cpus_after);
  EXPECT_TRUE(CPU_EQUAL(&cpus_after, &cpus_before));
}

}  // namespace
