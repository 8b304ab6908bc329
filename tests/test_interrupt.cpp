// Interrupting the library's waits (qorv3_interrupt.h): from another thread,
// from a signal handler, and through a thread's own wait check. Every wait
// here is given 20 s per attempt against a peer that never answers; an
// interrupt 100 ms in must end it long before that (the bound is generous, for
// a loaded machine: it catches a wait that runs on, not a slow one).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "net/qor_net.h"
#include "qorv3_group.h"
#include "qorv3_interrupt.h"
#include "qorv3_power.h"
#include "support/net_fixture.h"
#include "support/scripted_peer.h"

using namespace qortest;
using AC3::QOR;
using mode = QOR::net_recv_mode_e;
using ret = QOR::ret_e;
constexpr int kLong = 20000;    // ms per attempt
constexpr double kBound = 3000;  // ms: far below any wait that ran its course

namespace {

// One blocking call of the library against silent peers; its result.
struct Case {
  const char* name;
  std::function<int()> call;
};

std::vector<Case> Cases() {
  return {
      {"exchange YIELD_WAIT",
       [] {
         Socket s("127.14.1.1");
         uint8_t buf[1400];
         return qor_net_send_recv(s.fd, mode::YIELD_WAIT, kRequest.data(), 6, buf, sizeof buf, kLong, 3);
       }},
      {"exchange SPIN_WAIT",
       [] {
         Socket s("127.14.1.1");
         uint8_t buf[1400];
         return qor_net_send_recv(s.fd, mode::SPIN_WAIT, kRequest.data(), 6, buf, sizeof buf, kLong, 3);
       }},
      {"QOR::Init handshake", [] { return int(QOR().Init("127.14.1.1", mode::YIELD_WAIT)); }},
      {"QORGroup::Init YIELD_WAIT",
       [] { return int(AC3::QORGroup({"127.14.1.1", "127.14.1.2"}, mode::YIELD_WAIT).Init(kLong, 3)); }},
      {"QORGroup::Init SPIN_WAIT",
       [] { return int(AC3::QORGroup({"127.14.1.1", "127.14.1.2"}, mode::SPIN_WAIT).Init(kLong, 3)); }},
      {"QORPowerBoard::OpenRelay", [] { return int(AC3::QORPowerBoard("127.14.1.9").OpenRelay(kLong, 3)); }},
  };
}

// Runs `c` while `interrupt` runs 100 ms later on another thread.
void ExpectCutShort(const Case& c, const std::function<void()>& interrupt) {
  SCOPED_TRACE(c.name);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    interrupt();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(c.call(), QOR_RET_INTERRUPTED);
  EXPECT_LT(Elapsed(t0), kBound);
  later.join();
  qor_interrupt_clear();
}

// One actuator that never answers (the groups' second joint, 127.14.1.2, has
// nothing bound at all) and a power board that never answers.
struct Silent : ::testing::Test {
  ScriptedPeer a{"127.14.1.1"};
  ScriptedPeer board{"127.14.1.9", {kPortPower}};
};

}  // namespace

TEST_F(Silent, AnInterruptFromAnotherThreadEndsEveryWait) {
  for (const Case& c : Cases()) ExpectCutShort(c, [] { qor_interrupt_waits(); });
  EXPECT_EQ(AC3::kInterrupted, ret(-304));
}

#ifndef _WIN32
// The handler calls nothing but qor_interrupt_waits (async-signal-safe). The
// signal goes to the waiting thread itself (the wait sees it as an
// interrupted poll) and to the process (any thread may take it).
TEST_F(Silent, AnInterruptFromASignalHandlerEndsEveryWait) {
  struct sigaction sa {}, old {};
  sa.sa_handler = [](int) { qor_interrupt_waits(); };
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  const pthread_t waiter = pthread_self();
  for (const Case& c : Cases()) {
    ExpectCutShort(c, [waiter] { pthread_kill(waiter, SIGUSR1); });
    ExpectCutShort(c, [] { kill(getpid(), SIGUSR1); });
  }
  sigaction(SIGUSR1, &old, nullptr);
}
#endif

// While interrupted, a call that would wait sends nothing and returns at
// once; one that does not wait still sends. Cleared, the waits are as before.
TEST_F(Silent, InterruptedUntilClearedThenWaitsAsBefore) {
  Socket s("127.14.1.1");
  uint8_t buf[1400];
  qor_interrupt_waits();
  EXPECT_EQ(qor_interrupt_pending(), 1);
  for (mode m : {mode::YIELD_WAIT, mode::SPIN_WAIT}) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qor_net_send_recv(s.fd, m, kRequest.data(), 6, buf, sizeof buf, kLong, 3), QOR_RET_INTERRUPTED);
    EXPECT_LT(Elapsed(t0), kBound);
  }
  EXPECT_EQ(qor_net_send(s.fd, kRequest.data(), 6), 0);
  ASSERT_TRUE(a.WaitFor(kPortRmaio, 1));
  qor_interrupt_clear();
  EXPECT_EQ(qor_interrupt_pending(), 0);
  for (mode m : {mode::YIELD_WAIT, mode::SPIN_WAIT}) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qor_net_send_recv(s.fd, m, kRequest.data(), 6, buf, sizeof buf, 30, 0), -302);
    EXPECT_GE(Elapsed(t0), 29.0);
  }
  EXPECT_EQ(a.CountOn(kPortRmaio), 3u);  // the NoAck send, then one per exchange after the clear
}

// A thread's own check ends that thread's waits and no other's, and only
// until the check is set again.
TEST_F(Silent, AThreadsWaitCheckEndsOnlyItsOwnWaits) {
  std::atomic<bool> stop{false};
  std::atomic<int> asked{0};
  auto check = [](void* ctx) {
    auto* s = static_cast<std::pair<std::atomic<bool>*, std::atomic<int>*>*>(ctx);
    s->second->fetch_add(1);
    return s->first->load() ? 1 : 0;
  };
  std::pair<std::atomic<bool>*, std::atomic<int>*> ctx{&stop, &asked};
  int other_result = 0;
  double other_ms = 0;
  std::thread other([&] {  // no check: its wait runs its course
    Socket s("127.14.1.1");
    uint8_t buf[1400];
    const auto t0 = std::chrono::steady_clock::now();
    other_result = qor_net_send_recv(s.fd, mode::YIELD_WAIT, kRequest.data(), 6, buf, sizeof buf, 400, 0);
    other_ms = Elapsed(t0);
  });
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  qor_set_wait_check(check, &ctx);
  for (const Case& c : Cases()) {
    if (std::string(c.name) == "exchange SPIN_WAIT") continue;  // keeps a core busy; the group's SPIN_WAIT covers it
    SCOPED_TRACE(c.name);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(), QOR_RET_INTERRUPTED);
    EXPECT_LT(Elapsed(t0), kBound);
  }
  later.join();
  other.join();
  EXPECT_GT(asked.load(), 0);
  EXPECT_EQ(other_result, -302);
  EXPECT_GE(other_ms, 399.0);
  qor_set_wait_check(nullptr, nullptr);
  Socket s("127.14.1.1");
  uint8_t buf[1400];
  EXPECT_EQ(qor_net_send_recv(s.fd, mode::YIELD_WAIT, kRequest.data(), 6, buf, sizeof buf, 30, 0), -302);
}
