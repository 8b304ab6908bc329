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

// The answer faults: an actuator that answers wrongly on purpose.
TEST(QorsimFaults, OmittedReadRunAndRefusedWrite) {
  Faulty f(12);
  ASSERT_TRUE(f.started);
  auto exchange = [&](const SimBytes& frame) {
    f.reg.Drain();
    f.reg.Send(frame);
    auto b = f.reg.Recv();
    return b ? SimReply::Parse(*b) : SimReply{};
  };
  auto addrs = [](const SimReply& r) {
    std::vector<unsigned> a;
    for (auto& b : r.blocks) a.push_back(b.addr);
    return a;
  };
  const SimBytes two_runs = SimFrame(SimFrame::kRead, 1).Read(1061, 3).Read(1064, 2);
  ASSERT_TRUE(f.proc.Set(R"("omit_read_next":1)"));
  // A write-only request cannot lose a read run: it does not use up the count.
  EXPECT_EQ(addrs(exchange(SimFrame(SimFrame::kWriteReply, 2).WriteF(1064, {20}))), (std::vector<unsigned>{1064}));
  EXPECT_EQ(addrs(exchange(two_runs)), (std::vector<unsigned>{1061}));
  EXPECT_EQ(addrs(exchange(two_runs)), (std::vector<unsigned>{1061, 1064}));

  // The last write head is refused (status 0x3, not applied); the heads
  // before it are applied as usual.
  ASSERT_TRUE(f.proc.Set(R"("refuse_write_next":1)"));
  EXPECT_EQ(exchange(two_runs).blocks.size(), 2u);  // a read does not use up the count
  SimReply r = exchange(SimFrame(SimFrame::kWriteReply, 3).WriteF(1064, {42}).WriteF(1065, {7}));
  ASSERT_EQ(r.blocks.size(), 2u);
  EXPECT_EQ(r.blocks[0].words.at(0), 0xFFFFFFF0u);
  EXPECT_EQ(r.blocks[1].words.at(0), 0xFFFFFFF3u);
  SimReply pd = exchange(SimFrame(SimFrame::kRead, 4).Read(1064, 2));
  EXPECT_EQ(SimFloat(pd.blocks.at(0).words.at(0)), 42.0f);
  EXPECT_EQ(SimFloat(pd.blocks.at(0).words.at(1)), 1.0f);  // kd kept its default
  r = exchange(SimFrame(SimFrame::kWriteReply, 5).WriteF(1064, {43}).WriteF(1065, {7}));
  EXPECT_EQ(r.blocks.at(1).words.at(0), 0xFFFFFFF0u);
  EXPECT_EQ(f.proc.Status("counters.omitted_reads"), 1);
  EXPECT_EQ(f.proc.Status("counters.refused_writes"), 1);

  // From the command line, with a probability.
  Faulty g(13, {"--refuse-write", "1", "--omit-read", "1"});
  ASSERT_TRUE(g.started);
  g.reg.Send(SimFrame(SimFrame::kWriteReply, 1).WriteF(1064, {42}).Read(1064, 2));
  auto b = g.reg.Recv();
  ASSERT_TRUE(b);
  SimReply both = SimReply::Parse(*b);
  ASSERT_EQ(both.blocks.size(), 1u);
  EXPECT_EQ(both.blocks[0].words.at(0), 0xFFFFFFF3u);
  ASSERT_TRUE(g.proc.Set(R"("omit_read":0)"));
  EXPECT_EQ(g.PdKp(), 20.0f);
}

TEST(QorsimFaults, LateAnswerComesAfterTheNextAnswer) {
  Faulty f(14);
  ASSERT_TRUE(f.started);
  auto send = [&](uint16_t cnt) {
    f.reg.Send(f.ReadFrame(cnt));
    std::vector<uint16_t> cnts;
    for (auto& b : f.reg.Collect(150)) cnts.push_back(SimReply::Parse(b).cnt());
    return cnts;
  };
  ASSERT_TRUE(f.proc.Set(R"("late_next":1)"));
  EXPECT_EQ(send(1), (std::vector<uint16_t>{}));
  EXPECT_EQ(send(2), (std::vector<uint16_t>{2, 1}));
  // Two in a row: each held answer goes out once the next request is
  // answered, whose own answer then waits in turn.
  ASSERT_TRUE(f.proc.Set(R"("late_next":2)"));
  EXPECT_EQ(send(3), (std::vector<uint16_t>{}));
  EXPECT_EQ(send(4), (std::vector<uint16_t>{3}));
  EXPECT_EQ(send(5), (std::vector<uint16_t>{5, 4}));
  // A request without reply answers nothing and releases nothing.
  ASSERT_TRUE(f.proc.Set(R"("late_next":1)"));
  EXPECT_EQ(send(6), (std::vector<uint16_t>{}));
  f.reg.Send(SimFrame(SimFrame::kWriteNoReply, 7).WriteF(1064, {20}));
  EXPECT_EQ(send(8), (std::vector<uint16_t>{8, 6}));
  EXPECT_EQ(f.proc.Status("counters.late"), 4);
}

TEST(QorsimFaults, EmptyDatagramBeforeTheAnswerAndACounterThatIsNotEchoed) {
  Faulty f(15, {"--reply-cnt", "300"});
  ASSERT_TRUE(f.started);
  ASSERT_TRUE(f.proc.Set(R"("empty_before_next":1)"));
  f.reg.Send(f.ReadFrame(1));
  auto all = f.reg.Collect(150);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].empty());
  EXPECT_EQ(SimReply::Parse(all[1]).cnt(), 300);
  EXPECT_EQ(f.Burst(2), (std::vector<uint16_t>{300, 300}));
  EXPECT_EQ(f.proc.Status("counters.empty_sent"), 1);
  ASSERT_TRUE(f.proc.Set(R"("reply_cnt":0)"));
  EXPECT_EQ(f.Burst(2), (std::vector<uint16_t>{0, 0}));
  ASSERT_TRUE(f.proc.Set(R"("reply_cnt":"echo")"));
  EXPECT_EQ(f.Burst(2), (std::vector<uint16_t>{1, 2}));
  EXPECT_FALSE(f.proc.Set(R"("reply_cnt":65536)"));
  EXPECT_FALSE(f.proc.Set(R"("reply_cnt":"none")"));
  // "clear" brings the echo back with the other fault settings.
  ASSERT_TRUE(f.proc.Set(R"("reply_cnt":5)"));
  ASSERT_NE(f.proc.Control(R"({"cmd":"clear"})").find("\"ok\":true"), std::string::npos);
  EXPECT_EQ(f.Burst(1), (std::vector<uint16_t>{1}));
}

TEST(QorsimFaults, JournalHoldsWhatEachAnswerReported) {
  Faulty f(16, {"--journal", "4"});
  ASSERT_TRUE(f.started);
  auto exchange = [&](const SimBytes& frame) {
    f.reg.Send(frame);
    return f.reg.Recv().has_value();
  };
  ASSERT_TRUE(exchange(f.ReadFrame(1)));
  ASSERT_TRUE(f.proc.Set(R"("omit_read_next":1)"));
  ASSERT_TRUE(exchange(SimFrame(SimFrame::kRead, 2).Read(1061, 3).Read(1064, 2)));
  ASSERT_TRUE(f.proc.Set(R"("refuse_write_next":1,"reply_cnt":0)"));
  ASSERT_TRUE(exchange(SimFrame(SimFrame::kWriteReply, 3).WriteF(1064, {42}).WriteF(1065, {7}).Read(1064, 2)));
  f.reg.Send(SimFrame(SimFrame::kWriteNoReply, 4).WriteF(1064, {30}));  // not answered: not in the journal
  ASSERT_TRUE(exchange(SimFrame(SimFrame::kRead, 5).Read(1059, 3)));     // 1059 and 1060 do not exist
  ASSERT_TRUE(f.proc.Set(R"("reply_cnt":"echo")"));
  ASSERT_TRUE(exchange(f.ReadFrame(6)));

  // Five answered, four held: the oldest is gone.
  SimJournal j = ReadSimJournal(f.proc, 0);
  ASSERT_EQ(j.error, "");
  EXPECT_EQ(j.first, 1u);
  EXPECT_EQ(j.total, 5u);
  ASSERT_EQ(j.entries.size(), 4u);
  auto word = [](float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
  };
  const SimJournalEntry& omitted = j.entries[0];
  EXPECT_EQ(omitted.seq, 1u);
  EXPECT_EQ(omitted.cnt, 2);
  EXPECT_EQ(omitted.reads.size(), 3u);
  EXPECT_EQ(omitted.reads.count(1064), 0u);
  EXPECT_EQ(omitted.reads.at(1061), word(20.0f));

  const SimJournalEntry& refused = j.entries[1];
  EXPECT_EQ(refused.cnt, 3);
  EXPECT_EQ(refused.reply_cnt, 0);
  ASSERT_EQ(refused.writes.size(), 2u);
  EXPECT_EQ(refused.writes[0].addr, 1064);
  EXPECT_EQ(refused.writes[0].word, word(42.0f));
  EXPECT_EQ(refused.writes[0].status, 0);
  EXPECT_EQ(refused.writes[1].addr, 1065);
  EXPECT_EQ(refused.writes[1].word, word(7.0f));
  EXPECT_EQ(refused.writes[1].status, 3);
  EXPECT_EQ(refused.reads.at(1064), word(42.0f));
  EXPECT_EQ(refused.reads.at(1065), word(1.0f));

  EXPECT_EQ(j.entries[2].cnt, 5);
  EXPECT_EQ(j.entries[2].illegal, (std::vector<uint16_t>{1059, 1060}));
  EXPECT_EQ(j.entries[2].reads.size(), 0u);  // one illegal register voids the run
  EXPECT_EQ(j.entries[3].cnt, 6);
  EXPECT_EQ(j.entries[3].reply_cnt, 6);
  EXPECT_EQ(j.entries[3].reads.at(1064), word(30.0f));

  // Many entries come in pages of one datagram each, none missing.
  ASSERT_TRUE(f.proc.Set(R"("journal":1000)"));
  for (int i = 0; i < 400; ++i)
    f.reg.Send(SimFrame(SimFrame::kRead, static_cast<uint16_t>(i)).Read(1008, 8).Read(1016, 8));
  ASSERT_TRUE(Eventually([&] { return f.proc.Status("journal.total") == 400; }));
  j = ReadSimJournal(f.proc, 0);
  ASSERT_EQ(j.error, "");
  EXPECT_GE(j.pages, 2u);
  ASSERT_EQ(j.entries.size(), 400u);
  for (size_t i = 0; i < j.entries.size(); ++i) {
    EXPECT_EQ(j.entries[i].seq, i);
    EXPECT_EQ(j.entries[i].reads.size(), 16u);
  }
}

TEST(QorsimFaults, StreamJournalHoldsEveryFrameBuilt) {
  Faulty f(17, {"--journal", "100"});
  ASSERT_TRUE(f.started);
  // The stream comes from the actuator's port 2342: a socket connected to it
  // receives it.
  UdpLink stream(f.ip, 2342);
  auto [host_ip, host_port] = stream.Local();
  const uint32_t item = 1049u * 32 + 4 * 4 + (200u << 16);  // pos..tor_e at 200 Hz
  f.reg.Send(SimFrame(SimFrame::kWriteReply, 1)
                 .Write(1284, {item})
                 .Write(1281, {0, host_ip, host_port})
                 .Write(1280, {1}));
  ASSERT_TRUE(f.reg.Recv());
  auto frames = stream.Collect(300);
  ASSERT_GE(frames.size(), 3u);
  ASSERT_TRUE(f.proc.Set(R"("silent":true)"));
  SimJournal j = ReadSimJournal(f.proc, 0, /*stream=*/true);
  ASSERT_EQ(j.error, "");
  ASSERT_GE(j.entries.size(), frames.size());
  for (const SimBytes& b : frames) {
    SimReply r = SimReply::Parse(b, /*stream=*/true);
    ASSERT_TRUE(r.ok);
    bool found = false;
    for (const SimJournalEntry& e : j.entries) {
      if (e.cnt != r.cnt()) continue;
      found = true;
      ASSERT_EQ(e.reads.size(), 5u);
      for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(e.reads.at(static_cast<uint16_t>(1049 + i)), r.blocks.at(0).words.at(i));
    }
    EXPECT_TRUE(found) << "frame " << r.cnt();
  }
}

TEST(QorsimFaults, TurnaroundHoldsEachRegisterAnswer) {
  // Set on the command line, changed through the control channel; not a
  // fault: "clear" keeps it. The request is applied at once, its answer
  // leaves after the turnaround; JSON answers are not held.
  Faulty f(60, {"--turnaround-us", "30000"});
  ASSERT_TRUE(f.started);
  EXPECT_EQ(f.proc.Status("turnaround_us"), 30000);
  auto answered_after_ms = [&](uint16_t cnt) {
    f.reg.Drain();
    const int64_t sent = SimNowMs();
    f.reg.Send(SimFrame(SimFrame::kWriteReply, cnt).WriteF(1064, {7}));
    auto b = f.reg.Recv(2000);
    return b ? SimNowMs() - sent : int64_t{-1};
  };
  EXPECT_GE(answered_after_ms(1), 29);  // whole ms: never sooner than asked
  ASSERT_NE(f.proc.Control(R"({"cmd":"clear"})").find("\"ok\":true"), std::string::npos);
  EXPECT_GE(answered_after_ms(2), 29);
  ASSERT_TRUE(f.proc.Set(R"("turnaround_us":0)"));
  const int64_t now = answered_after_ms(3);
  EXPECT_GE(now, 0);
  EXPECT_LT(now, 29);
  EXPECT_FALSE(f.proc.Set(R"("turnaround_us":-1)"));
  EXPECT_FALSE(f.proc.Set(R"("turnaround_us":1000001)"));
  // A held answer is lost when the actuator falls silent meanwhile.
  ASSERT_TRUE(f.proc.Set(R"("turnaround_us":200000)"));
  const double served = f.proc.Status("counters.reg_rx");
  f.reg.Send(SimFrame(SimFrame::kRead, 4).Read(1064, 2));
  ASSERT_TRUE(Eventually([&] { return f.proc.Status("counters.reg_rx") > served; }));
  ASSERT_TRUE(f.proc.Set(R"("silent":true)"));
  EXPECT_FALSE(f.reg.Recv(400));
  EXPECT_EQ(f.proc.Status("counters.turnaround_lost"), 1);
}
