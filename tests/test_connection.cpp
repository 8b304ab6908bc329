// Connection lifecycle: Init's failure table, the handshake's version gate,
// the guard order and the frame counter.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "client/qor_interface.h"
#include "support/scripted_peer.h"

using namespace qortest;
using QOR = AC3::QOR;
using ret = QOR::ret_e;
using mode = QOR::net_recv_mode_e;

namespace {

// A QOR whose constructor stored another header version, as a user compiled
// against a different header would have.
struct ForeignHeaderQOR {
  static ret Init(uint32_t header_version, const char* ip) {
    qor_interface_t* h = nullptr;
    return static_cast<ret>(qor_interface_init(&h, ip, mode::YIELD_WAIT, nullptr, header_version, 212, 209));
  }
};

uint16_t CntOf(const Bytes& frame) { return uint16_t(frame[2] | frame[3] << 8); }

}  // namespace

TEST(Init, ArgumentFailuresLeaveNothingOpen) {
  const int fds = OpenFdCount();
  struct Case {
    const char* name;
    const char* ip;
    mode m;
    const char* rtcko;
    ret expected;
  } cases[] = {
      {"mode NONE", "127.0.20.1", mode::NONE, nullptr, ret::ARG_ERR},
      {"mode 3", "127.0.20.1", static_cast<mode>(3), nullptr, ret::ARG_ERR},
      {"rtcko path given", "127.0.20.1", mode::YIELD_WAIT, "/dev/rtcko0", ret::ARG_ERR},
      {"null ip", nullptr, mode::YIELD_WAIT, nullptr, ret::ARG_ERR},
      {"no dot", "localhost", mode::YIELD_WAIT, nullptr, ret::ARG_ERR},
      {"component above 255", "127.0.20.256", mode::YIELD_WAIT, nullptr, ret::NET_ERR},
      {"all-ones address", "255.255.255.255", mode::YIELD_WAIT, nullptr, ret::NET_ERR},
  };
  for (const Case& c : cases) {
    QOR q;
    EXPECT_EQ(q.Init(c.ip, c.m, c.rtcko), c.expected) << c.name;
    EXPECT_EQ(q.Reboot(5, 0), ret::INTERFACE_HANDLE_ERR) << c.name << ": object must stay uninitialised";
    EXPECT_EQ(OpenFdCount(), fds) << c.name;
  }
  EXPECT_EQ(ForeignHeaderQOR::Init(0x03000010, "127.0.20.1"), ret::SDK_VER_NOT_MATCH);
  EXPECT_EQ(ForeignHeaderQOR::Init(0x0300000E, "127.0.20.1"), ret::SDK_VER_NOT_MATCH);
  EXPECT_EQ(OpenFdCount(), fds);
}

TEST(Init, HandshakeRequestIsExactAndEmptyRtckoPathIsAccepted) {
  ScriptedPeer peer("127.0.20.2");
  peer.AnswerHandshake();
  QOR q;
  ASSERT_EQ(q.Init("127.0.20.2", mode::SPIN_WAIT, ""), ret::SUCCESS);
  auto got = peer.ReceivedOn(kPortJson);
  ASSERT_EQ(got.size(), 1u);
  const std::string text(got[0].bytes.begin(), got[0].bytes.end());
  EXPECT_EQ(text, R"({"method":"GET","reqTarget":"/","property":""})");
  EXPECT_EQ(text.size(), 46u);  // no terminating zero on the wire
  // A second Init is refused and keeps the first connection working.
  EXPECT_EQ(q.Init("127.0.20.2", mode::SPIN_WAIT, nullptr), ret::INTERFACE_HANDLE_ERR);
  EXPECT_EQ(q.Reboot(1000, 0), ret::SUCCESS);  // the first connection still works
}

// Handshake replies and what Init makes of them (default minimums 212/209).
TEST(Init, HandshakeReplies) {
  struct Case {
    std::vector<std::vector<std::string>> replies;  // the datagrams answering each request, in order
    ret expected;
  } cases[] = {
      {{{R"({"firmware_version":"1.2.212.209"})"}}, ret::SUCCESS},
      {{{R"({"firmware_version":"1.2.211.999"})"}}, ret::SDK_VER_NOT_MATCH},
      {{{R"({"firmware_version":"1.2.212.208"})"}}, ret::SDK_VER_NOT_MATCH},
      {{{R"({"firmware_version":"9.9.212abc.209"})"}}, ret::SUCCESS},
      {{{R"({"firmware_version":"0.0.300.300"})"}}, ret::SUCCESS},  // the first two components never matter
      {{{R"({"FIRMWARE_Version":"1.2.212.209"})"}}, ret::SUCCESS},  // key in other letter case
      {{{R"({"version":"1.2.212.209"})"}}, ret::NET_RXBUF_DATA_ERR},
      {{{R"({"firmware_version":"1.2.212"})"}}, ret::NET_RXBUF_DATA_ERR},  // too few components
      {{{R"({"firmware_version":"1.2.-212.209"})"}}, ret::NET_RXBUF_DATA_ERR},  // not a number
      {{{R"({"firmware_version":1.2})"}}, ret::NET_RXBUF_DATA_ERR},  // not text
      // A cut or garbled answer is no answer: the wait goes on, then the
      // retries; only when every attempt ends without a JSON object does
      // Init report it.
      {{{R"({"firmware_version":"1.2.212.209")", R"({"firmware_version":"1.2.212.209"})"}}, ret::SUCCESS},
      // JSON that is no object names no member: at once, as a missing member.
      {{{R"(["firmware_version","1.2.212.209"])"}, {R"({"firmware_version":"1.2.212.209"})"}}, ret::NET_RXBUF_DATA_ERR},
      {{{R"(firmware_version 1.2.212.209)"}}, ret::INTERFACE_HANDLE_ERR},  // not JSON, nothing else
  };
  const int fds = OpenFdCount();
  for (const Case& c : cases) {
    ScriptedPeer peer("127.0.20.3");
    for (const auto& datagrams : c.replies) {
      Action a{Action::kReply, {}, 0};
      for (const std::string& d : datagrams) a.datagrams.emplace_back(d.begin(), d.end());
      peer.Script(kPortJson, a);
    }
    QOR q;
    EXPECT_EQ(q.Init("127.0.20.3", mode::YIELD_WAIT), c.expected) << c.replies[0][0];
    if (c.expected != ret::SUCCESS) {
      QOR::subs_data_t s;
      EXPECT_EQ(q.GetSubsData(s), ret::INTERFACE_HANDLE_ERR);
    }
  }
  EXPECT_EQ(OpenFdCount(), fds);
}

TEST(Init, SilentActuatorTimesOutAfterFourRequests) {
  ScriptedPeer peer("127.0.20.4");
  const int fds = OpenFdCount();
  QOR q;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(q.Init("127.0.20.4", mode::YIELD_WAIT), ret::TIMEOUT);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 3900);  // four waits of 1000 ms
  // The peer's thread may still be reading the last datagram sent.
  EXPECT_TRUE(peer.WaitFor(kPortJson, 4, 5000));
  EXPECT_EQ(peer.CountOn(kPortJson), 4u);
  EXPECT_EQ(OpenFdCount(), fds);
  // The object can be initialised again once the actuator answers.
  peer.AnswerHandshake();
  EXPECT_EQ(q.Init("127.0.20.4", mode::YIELD_WAIT), ret::SUCCESS);
}

TEST(Init, DestructorClosesAllFourSockets) {
  ScriptedPeer peer("127.0.20.5");
  peer.AnswerHandshake();
  const int fds = OpenFdCount();
  {
    QOR q;
    ASSERT_EQ(q.Init("127.0.20.5", mode::YIELD_WAIT), ret::SUCCESS);
    EXPECT_EQ(OpenFdCount(), fds + 4);
  }
  EXPECT_EQ(OpenFdCount(), fds);
  EXPECT_EQ(peer.CountOn(kPortRmaio), 0u);  // nothing is sent on the way out
}

TEST(Guards, UninitialisedObjectRefusesEveryCommandWithoutTraffic) {
  QOR q;
  QOR::pvctte_t p;
  QOR::subs_data_t s;
  QOR::subs_config_t c;
  QOR::comm_req_get_t rq;
  QOR::comm_resp_get_t rs;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // H comes before T and N.
  EXPECT_EQ(q.SetTorque(nan, -1, -1), ret::INTERFACE_HANDLE_ERR);
  EXPECT_EQ(q.SetTorqueNoAck(1), ret::INTERFACE_HANDLE_ERR);
  EXPECT_EQ(q.GetPVCTTe(p, 5, 1), ret::INTERFACE_HANDLE_ERR);
  EXPECT_EQ(q.GetSubsData(s), ret::INTERFACE_HANDLE_ERR);
  EXPECT_EQ(q.EnableSubscribe(c, 5, 1), ret::INTERFACE_HANDLE_ERR);
  EXPECT_EQ(q.GetCommConfig(rq, rs, 5, 1), ret::INTERFACE_HANDLE_ERR);
  EXPECT_EQ(q.OpenRelay(5, 1), ret::INTERFACE_HANDLE_ERR);
}

// Which calls are refused, and that a refused call consumes no counter value
// while an accepted one (with or without reply) consumes exactly one.
TEST(Guards, RefusalsAndTheFrameCounter) {
  ScriptedPeer peer("127.0.20.6");
  peer.AnswerHandshake();
  QOR q;
  ASSERT_EQ(q.Init("127.0.20.6", mode::YIELD_WAIT), ret::SUCCESS);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  QOR::comm_req_get_t rq;
  QOR::comm_resp_get_t rs;
  struct Case {
    const char* name;
    ret got;
  } refused[] = {
      {"timeout just above 60000", q.SetTorque(1, 60000.001, 0)},
      {"negative timeout", q.DisableControl(-0.5, 0)},
      {"max_retry -1", q.SetAbsEncoderZero(5, -1)},
      {"max_retry 1001", q.SetTorque(1, 5, 1001)},
      {"NaN timeout", q.SetTorque(1, nan, 0)},
      {"infinite set-point", q.SetTorque(inf, 5, 0)},
      {"NaN set-point NoAck", q.SetPositionNoAck(0, nan, 0)},
      {"NaN gain", q.SetPIDParams(1, 2, nan, 5, 0)},
      {"service NaN timeout", q.Reboot(nan, 0)},
      {"config query bad retry", q.GetCommConfig(rq, rs, 5, -3)},
  };
  for (const Case& c : refused) EXPECT_EQ(c.got, ret::ARG_ERR) << c.name;
  EXPECT_EQ(peer.CountOn(kPortRmaio), 0u);

  // Limits are inclusive and set-points have no range limit.
  peer.ServeRegisters(std::make_shared<RegisterFile>());
  EXPECT_EQ(q.SetTorque(1e30, 60000, 1000), ret::SUCCESS);
  EXPECT_EQ(q.SetTorqueNoAck(2.0), ret::SUCCESS);
  EXPECT_EQ(q.SetCurrent(0, 1000, 0), ret::SUCCESS);
  ASSERT_TRUE(peer.WaitFor(kPortRmaio, 3));
  auto frames = peer.ReceivedOn(kPortRmaio);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(CntOf(frames[0].bytes), 0);  // the refused calls consumed nothing
  EXPECT_EQ(CntOf(frames[1].bytes), 1);  // NoAck consumes one
  EXPECT_EQ(CntOf(frames[2].bytes), 2);
}

TEST(Guards, FrameCounterWrapsAt65536AndServiceCallsDoNotCount) {
  ScriptedPeer peer("127.0.20.7");
  peer.AnswerHandshake();
  QOR q;
  ASSERT_EQ(q.Init("127.0.20.7", mode::YIELD_WAIT), ret::SUCCESS);
  peer.Handle(kPortJson, [](const Bytes&) { return Action::ReplyText("ok"); });
  ASSERT_EQ(q.Reboot(1000, 0), ret::SUCCESS);
  QOR::subs_data_t s;
  (void)q.GetSubsData(s);  // neither service calls nor subscription reads take a value
  for (int i = 0; i < 65535; ++i) ASSERT_EQ(q.SetTorqueNoAck(0), ret::SUCCESS);
  // Whatever the flood left queued at the peer, the acknowledged commands
  // after it carry 65535 and then 0.
  std::vector<uint16_t> acked;
  auto regs = std::make_shared<RegisterFile>();
  peer.Handle(kPortRmaio, [&](const Bytes& b) {
    if (b.size() >= 4 && (b[1] & 0x80) == 0) acked.push_back(CntOf(b));
    return regs->Answer(b);
  });
  ASSERT_EQ(q.SetTorque(0, 2000, 3), ret::SUCCESS);
  ASSERT_EQ(q.SetTorque(0, 2000, 3), ret::SUCCESS);
  ASSERT_GE(acked.size(), 2u);
  EXPECT_EQ(acked.front(), 65535);
  EXPECT_EQ(acked.back(), 0);
}
