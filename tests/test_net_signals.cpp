// POSIX signals against the waits: a signal that interrupts a wait never
// gives it a fresh time-out. (Windows has no signals that interrupt a socket
// call: this suite is built for POSIX systems only.)
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <thread>

#include "net/qor_net.h"
#include "support/net_fixture.h"
#include "support/scripted_peer.h"

using namespace qortest;
using mode = AC3::QOR::net_recv_mode_e;
constexpr int kTimeout = -302;

// A periodic signal never restarts a wait with its full time-out: each wait
// ends at its own deadline. (The timer is stopped from another thread after
// 1.5 s, so a wait that restarts would end then, not hang the test.)
TEST(Exchange, SignalsDoNotExtendTheWait) {
  ScriptedPeer peer("127.0.23.10");
  Socket s("127.0.23.10");
  struct sigaction sa {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: every tick interrupts the wait
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  itimerval every_10ms{{0, 10000}, {0, 10000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every_10ms, nullptr), 0);
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
  });
  uint8_t buf[1400];
  for (mode m : {mode::YIELD_WAIT, mode::SPIN_WAIT}) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qor_net_recv(s.fd, m, buf, sizeof buf, 50), kTimeout);
    EXPECT_LT(Elapsed(t0), 600.0);
  }
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(qor_net_send_recv(s.fd, mode::YIELD_WAIT, kRequest.data(), 6, buf, sizeof buf, 50, 1), kTimeout);
  EXPECT_LT(Elapsed(t0), 700.0);
  stopper.join();
  sigaction(SIGALRM, &old, nullptr);
}
