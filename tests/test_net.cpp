// The request/reply exchange: drain, retries with identical bytes, the two
// wait modes, empty datagrams and send failures. Bounds on time are generous:
// they catch a wait that never ends or never happens, not a slow machine.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/qor_net.h"
#include "support/net_fixture.h"
#include "support/scripted_peer.h"

using namespace qortest;
using mode = AC3::QOR::net_recv_mode_e;
constexpr int kTimeout = -302;
constexpr int kNetErr = -301;

TEST(NetInit, AddressesAndPorts) {
  EXPECT_EQ(qor_net_init("127.0.23.300", kPortRmaio), kNetErr);
  EXPECT_EQ(qor_net_init("255.255.255.255", kPortRmaio), kNetErr);
  EXPECT_EQ(qor_net_init("not an address", kPortRmaio), kNetErr);
  // Only the low 16 bits of the port count; shortened forms are accepted.
  ScriptedPeer peer("127.0.23.1");
  Socket s("127.0.23.1", kPortRmaio + 65536);
  ASSERT_GE(s.fd, 0);
  EXPECT_EQ(qor_net_send(s.fd, kRequest.data(), int(kRequest.size())), 0);
  EXPECT_TRUE(peer.WaitFor(kPortRmaio, 1));
  Socket shortened("127.1", kPortRmaio);  // 127.0.0.1
  EXPECT_GE(shortened.fd, 0);
}

TEST(Exchange, RetriesResendTheSameBytesThenTimeOut) {
  ScriptedPeer peer("127.0.23.2");
  for (mode m : {mode::YIELD_WAIT, mode::SPIN_WAIT}) {
    for (int max_retry : {0, 2}) {
      peer.Clear();
      Socket s("127.0.23.2");
      uint8_t buf[1400];
      auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(qor_net_send_recv(s.fd, m, kRequest.data(), int(kRequest.size()), buf, sizeof buf, 30, max_retry),
                kTimeout);
      EXPECT_GE(Elapsed(t0), 29.0 * (max_retry + 1));
      ASSERT_TRUE(peer.WaitFor(kPortRmaio, size_t(max_retry + 1)));
      auto got = peer.ReceivedOn(kPortRmaio);
      EXPECT_EQ(got.size(), size_t(max_retry + 1));
      for (const auto& r : got) EXPECT_EQ(r.bytes, kRequest);
    }
  }
  Socket s("127.0.23.2");
  uint8_t buf[16];
  peer.Clear();
  EXPECT_EQ(qor_net_send_recv(s.fd, mode::YIELD_WAIT, kRequest.data(), 6, buf, sizeof buf, 5, -1), kTimeout);
  // Any other wait mode sends max_retry + 1 times without waiting.
  EXPECT_EQ(qor_net_send_recv(s.fd, mode::NONE, kRequest.data(), 6, buf, sizeof buf, 5000, 2), kTimeout);
  EXPECT_TRUE(peer.WaitFor(kPortRmaio, 3));
  EXPECT_EQ(qor_net_recv(s.fd, mode::NONE, buf, sizeof buf, 5000), kTimeout);
}

// The drain empties the queue: it goes on past empty datagrams (and queued
// errors), which never end it early.
TEST(Exchange, StaleDatagramsAreDrainedBeforeTheSend) {
  ScriptedPeer peer("127.0.23.3");
  Socket s("127.0.23.3");
  const Endpoint client = LocalAddr(s.fd);
  peer.SendFrom(kPortRmaio, client, Bytes{});  // an empty datagram before the stale ones
  for (uint8_t i = 1; i <= 3; ++i) peer.SendFrom(kPortRmaio, client, Bytes{i, i});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  peer.Script(kPortRmaio, Action::Reply({0xAB, 0xCD, 0xEF}));
  uint8_t buf[1400];
  for (mode m : {mode::YIELD_WAIT, mode::SPIN_WAIT}) {
    int n = qor_net_send_recv(s.fd, m, kRequest.data(), 6, buf, sizeof buf, 1000, 0);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0xAB, 0xCD, 0xEF}));
    peer.Script(kPortRmaio, Action::Reply({0xAB, 0xCD, 0xEF}));
    for (uint8_t i = 1; i <= 3; ++i) peer.SendFrom(kPortRmaio, client, Bytes{i, i});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(Exchange, LateReplyArrivingDuringTheNextAttemptIsTaken) {
  ScriptedPeer peer("127.0.23.4");
  Socket s("127.0.23.4");
  // The first attempt's reply comes after its 50 ms wait, while the second
  // attempt waits: the exchange does not match replies to requests, so it is
  // taken (pairing is the frame layer's business).
  // (Attempts to spare: a loaded machine may deliver the reply late.)
  peer.Script(kPortRmaio, Action::Reply({0x01}, 90));
  uint8_t buf[1400];
  int n = qor_net_send_recv(s.fd, mode::YIELD_WAIT, kRequest.data(), 6, buf, sizeof buf, 50, 20);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_GE(peer.CountOn(kPortRmaio), 2u);
}

// In both modes the wait goes on past an empty datagram, within the same
// attempt: the answer behind it is taken without a second request.
TEST(Exchange, EmptyDatagramIsNeverAReply) {
  ScriptedPeer peer("127.0.23.5");
  Socket s("127.0.23.5");
  uint8_t buf[1400];
  for (mode m : {mode::SPIN_WAIT, mode::YIELD_WAIT}) {
    peer.Clear();
    peer.Script(kPortRmaio, {Action::kReply, {Bytes{}, Bytes{0x42}}, 0});
    int n = qor_net_send_recv(s.fd, m, kRequest.data(), 6, buf, sizeof buf, 1000, 1);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(buf[0], 0x42);
    // The peer's thread may still be reading the last datagram sent.
    EXPECT_TRUE(peer.WaitFor(kPortRmaio, 1, 5000));
    EXPECT_EQ(peer.CountOn(kPortRmaio), 1u);
  }
}

// A datagram already queued when the deadline passes is still taken: a zero
// time-out is one look, and it sees what is there.
TEST(Exchange, QueuedDatagramIsTakenAtTheDeadline) {
  ScriptedPeer peer("127.0.23.9");
  Socket s("127.0.23.9");
  uint8_t buf[1400];
  for (mode m : {mode::YIELD_WAIT, mode::SPIN_WAIT}) {
    peer.SendFrom(kPortRmaio, LocalAddr(s.fd), Bytes{5, 6});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(qor_net_recv(s.fd, m, buf, sizeof buf, 0.0), 2);
  }
}

TEST(Exchange, SubMillisecondYieldWaitIsOnePollNotAnEndlessWait) {
  ScriptedPeer peer("127.0.23.6");
  Socket s("127.0.23.6");
  uint8_t buf[1400];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(qor_net_send_recv(s.fd, mode::YIELD_WAIT, kRequest.data(), 6, buf, sizeof buf, 0.9, 0), kTimeout);
  EXPECT_EQ(qor_net_recv(s.fd, mode::YIELD_WAIT, buf, sizeof buf, 0.0), kTimeout);
  EXPECT_EQ(qor_net_recv(s.fd, mode::SPIN_WAIT, buf, sizeof buf, 0.0), kTimeout);
  EXPECT_LT(Elapsed(t0), 2000.0);
}

TEST(Exchange, ReceiveTimesOutInBothModesAndReturnsQueuedData) {
  ScriptedPeer peer("127.0.23.7");
  Socket s("127.0.23.7");
  uint8_t buf[1400];
  for (mode m : {mode::YIELD_WAIT, mode::SPIN_WAIT}) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qor_net_recv(s.fd, m, buf, sizeof buf, 25.9), kTimeout);
    EXPECT_GE(Elapsed(t0), 24.9);
  }
  peer.SendFrom(kPortRmaio, LocalAddr(s.fd), Bytes{9, 8, 7});
  EXPECT_EQ(qor_net_recv(s.fd, mode::YIELD_WAIT, buf, sizeof buf, 1000), 3);
}

// Nobody serves the port: the port-unreachable report ends each YIELD_WAIT
// attempt at once instead of waiting out the time-out; SPIN_WAIT polls on
// until its deadline. Either way the result is TIMEOUT. (Under Wine the
// first report wakes no wait, so one attempt may wait its whole time-out;
// the bound still fails a wait that misses them all.)
TEST(Exchange, PortUnreachableEndsAYieldAttempt) {
  Socket s("127.0.23.11", 9);  // no peer at all
  uint8_t buf[1400];
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(qor_net_send_recv(s.fd, mode::YIELD_WAIT, kRequest.data(), 6, buf, sizeof buf, 3000, 3), kTimeout);
  EXPECT_LT(Elapsed(t0), 7000.0);
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(qor_net_send_recv(s.fd, mode::SPIN_WAIT, kRequest.data(), 6, buf, sizeof buf, 30, 0), kTimeout);
  EXPECT_GE(Elapsed(t0), 29.0);
}

TEST(Exchange, SendFailureOtherThanWouldBlockIsNetErrWithoutRetry) {
  uint8_t buf[16];
  // A datagram larger than UDP allows fails with EMSGSIZE.
  static uint8_t big[70000];
  ScriptedPeer peer("127.0.23.8");
  Socket s("127.0.23.8");
  EXPECT_EQ(qor_net_send(s.fd, big, sizeof big), kNetErr);
  EXPECT_EQ(qor_net_send_recv(s.fd, mode::YIELD_WAIT, big, sizeof big, buf, sizeof buf, 1000, 5), kNetErr);
  EXPECT_EQ(peer.CountOn(kPortRmaio), 0u);
  // Closed socket: every call is a network error, not a hang.
  EXPECT_EQ(qor_net_send(-1, buf, 1), kNetErr);
}

TEST(Clock, MonotonicNanoseconds) {
  uint64_t a = qor_net_now_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  uint64_t b = qor_net_now_ns();
  EXPECT_GT(b, a + 1000000);
}
