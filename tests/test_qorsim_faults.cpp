// qorsim's fault injection, switched through the control channel (and the
// start-up flags) and observed on the wire. Addresses 127.0.63.0/24.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/qorsim_process.h"

using namespace qortest;

namespace {

struct Faulty {
  explicit Faulty(int octet, std::vector<std::string> extra = {})
      : ip("127.0.63." + std::to_string(octet)), reg(ip, 2340), json(ip, 2334) {
    std::vector<std::string> args{"--base", ip, "--no-power-board"};
    args.insert(args.end(), extra.begin(), extra.end());
    started = proc.Start(args);
  }
  SimBytes ReadFrame(uint16_t cnt) const { return SimFrame(SimFrame::kRead, cnt).Read(1064, 2); }
  float PdKp() const {
    reg.Drain();
    reg.Send(ReadFrame(0x7777));
    auto b = reg.Recv();
    return b ? SimFloat(SimReply::Parse(*b).blocks.at(0).words.at(0)) : -1.0f;
  }
  // cnt values of the replies to `n` reads sent back to back.
  std::vector<uint16_t> Burst(int n, int window_ms = 300) const {
    reg.Drain();
    for (int i = 1; i <= n; ++i) reg.Send(ReadFrame(static_cast<uint16_t>(i)));
    std::vector<uint16_t> cnts;
    for (auto& b : reg.Collect(window_ms)) cnts.push_back(SimReply::Parse(b).cnt());
    return cnts;
  }

  std::string ip;
  UdpLink reg, json;
  QorsimProcess proc;
  ::testing::AssertionResult started = ::testing::AssertionFailure();
};

const std::string kHandshake = R"({"method":"GET","reqTarget":"/","property":""})";

}  // namespace

TEST(QorsimFaults, LossOutLossInAndSilence) {
  struct Case {
    const char* set;
    bool write_applied;  // does a write that got no answer still take effect?
  };
  const Case cases[] = {
      {R"("drop":1)", true},      // the reply is lost, the request was served
      {R"("drop_in":1)", false},  // the request is lost
      {R"("silent":true)", false},
  };
  int octet = 1;
  for (const Case& c : cases) {
    Faulty f(octet++);
    ASSERT_TRUE(f.started);
    ASSERT_TRUE(f.proc.Set(c.set));
    f.reg.Send(SimFrame(SimFrame::kWriteReply, 1).WriteF(1064, {42}));
    EXPECT_FALSE(f.reg.Recv(200)) << c.set;
    f.json.Send(kHandshake);
    EXPECT_FALSE(f.json.Recv(200)) << c.set;
    ASSERT_NE(f.proc.Control(R"({"cmd":"clear"})").find("\"ok\":true"), std::string::npos);
    EXPECT_EQ(f.PdKp(), c.write_applied ? 42.0f : 20.0f) << c.set;
  }
  // --silent at start-up: actuator 1 of 2 is silent, 0 answers.
  Faulty f(4, {"--count", "2", "--silent", "1"});
  ASSERT_TRUE(f.started);
  UdpLink other("127.0.63.5", 2340);
  other.Send(f.ReadFrame(1));
  EXPECT_FALSE(other.Recv(200));
  EXPECT_GT(f.PdKp(), 0.0f);
}

TEST(QorsimFaults, DuplicateDelayAndReorder) {
  Faulty f(8);
  ASSERT_TRUE(f.started);
  ASSERT_TRUE(f.proc.Set(R"("duplicate":1)"));
  EXPECT_EQ(f.Burst(3), (std::vector<uint16_t>{1, 1, 2, 2, 3, 3}));

  ASSERT_TRUE(f.proc.Set(R"("duplicate":0,"reorder":1)"));
  // Each reply is overtaken by the next one.
  EXPECT_EQ(f.Burst(4), (std::vector<uint16_t>{2, 1, 4, 3}));
  // A held reply that nothing overtakes still goes out, a little late.
  EXPECT_EQ(f.Burst(1), (std::vector<uint16_t>{1}));

  ASSERT_TRUE(f.proc.Set(R"("reorder":0,"delay":1,"delay_ms":250)"));
  int64_t t0 = SimNowMs();
  f.reg.Send(f.ReadFrame(9));
  EXPECT_FALSE(f.reg.Recv(100));
  auto late = f.reg.Recv(5000);
  ASSERT_TRUE(late);
  EXPECT_GE(SimNowMs() - t0, 250);
  EXPECT_EQ(SimReply::Parse(*late).cnt(), 9);
  EXPECT_EQ(f.proc.Status("counters.delayed"), 1);
}

TEST(QorsimFaults, MalformedRepliesOfEachKind) {
  Faulty f(9);
  ASSERT_TRUE(f.started);
  f.reg.Send(f.ReadFrame(1));
  const SimBytes good = *f.reg.Recv();
  ASSERT_EQ(good.size(), 4u + 2u + 8u);
  struct Case {
    const char* kind;
    std::function<bool(const SimBytes&)> damaged;
  };
  const Case cases[] = {
      {"version", [](const SimBytes& b) { return b.size() == 14 && (b[0] & 0xF) == 1; }},
      {"type", [](const SimBytes& b) { return b.size() == 14 && (b[0] >> 4) == 3; }},
      {"encrypt", [](const SimBytes& b) { return b.size() == 14 && (b[1] & 7) == 1; }},
      {"truncate", [](const SimBytes& b) { return b.size() > 4 && b.size() < 14; }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(f.proc.Set(std::string(R"("malformed":1,"malformed_kind":")") + c.kind + "\""));
    f.reg.Send(f.ReadFrame(2));
    auto b = f.reg.Recv();
    ASSERT_TRUE(b) << c.kind;
    EXPECT_TRUE(c.damaged(*b)) << c.kind;
  }
  // On demand: exactly the next two replies, JSON ones cut in half.
  ASSERT_TRUE(f.proc.Set(R"("malformed":0,"malformed_kind":"version","malformed_next":2)"));
  f.json.Send(kHandshake);
  auto cut = f.json.RecvText();
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->find("1.2.212.209"), std::string::npos);
  EXPECT_EQ(f.Burst(2).size(), 2u);
  f.reg.Send(f.ReadFrame(3));
  EXPECT_EQ(*f.reg.Recv(), (SimBytes{0, 0, 3, 0, good[4], good[5], good[6], good[7], good[8], good[9], good[10],
                                     good[11], good[12], good[13]}));
  EXPECT_EQ(f.proc.Status("counters.malformed"), 6);
}

TEST(QorsimFaults, ErrorWordsAndFirmwareVersion) {
  Faulty f(10, {"--errors", "0x1,0,0x40"});
  ASSERT_TRUE(f.started);
  auto words = [&] {
    f.reg.Drain();
    f.reg.Send(SimFrame(SimFrame::kRead, 1).Read(1074, 8));
    auto b = f.reg.Recv();
    return b ? SimReply::Parse(*b).blocks.at(0).words : std::vector<uint32_t>{};
  };
  EXPECT_EQ(words(), (std::vector<uint32_t>{1, 0, 0x40, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(f.proc.Set(R"("errors":[0,2,0,0,0,0,0,2147483648],"fw":"1.2.211.999")"));
  EXPECT_EQ(words(), (std::vector<uint32_t>{0, 2, 0, 0, 0, 0, 0, 0x80000000u}));
  f.json.Send(kHandshake);
  auto r = f.json.RecvText();
  ASSERT_TRUE(r);
  EXPECT_NE(r->find(R"("firmware_version":"1.2.211.999")"), std::string::npos);
}

TEST(QorsimFaults, TheSameSeedGivesTheSameLosses) {
  std::vector<uint16_t> runs[2];
  for (auto& run : runs) {
    Faulty f(11, {"--seed", "7", "--drop", "0.5"});
    ASSERT_TRUE(f.started);
    run = f.Burst(40);
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_GT(runs[0].size(), 5u);
  EXPECT_LT(runs[0].size(), 35u);
}
