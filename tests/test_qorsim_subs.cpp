// qorsim's subscription stream, configured and received with raw datagrams:
// rate, frame layout and counter, keep-alive, switching off and refusals.
// Addresses 127.0.62.0/24.
#include <gtest/gtest.h>

#include <string>

#include "support/qorsim_process.h"

using namespace qortest;

namespace {

constexpr uint32_t Item(uint16_t addr, unsigned n, uint16_t freq) {
  return (uint32_t{freq} << 16) | (uint32_t{addr} << 5) | ((n - 1) << 2);
}

struct Stream {
  explicit Stream(int octet)
      : ip("127.0.62." + std::to_string(octet)), reg(ip, 2340), subs(ip, 2342) {
    started = proc.Start({"--base", ip, "--no-power-board"});
  }
  // Writes the items, then keep-alive, host address and port, then the
  // count, as the library does. Returns the status words in head order.
  std::vector<uint32_t> Configure(const std::vector<uint32_t>& items, uint32_t keepalive_ms,
                                  uint32_t host_ip = 0, uint32_t count = 0xFFFFFFFF) {
    auto [lip, lport] = subs.Local();
    SimFrame f(SimFrame::kRead, 1);
    for (size_t k = 0; k < items.size(); ++k) f.Write(static_cast<uint16_t>(1284 + k), {items[k]});
    f.Write(1281, {keepalive_ms, host_ip ? host_ip : lip, lport});
    f.Write(1280, {count == 0xFFFFFFFF ? static_cast<uint32_t>(items.size()) : count});
    reg.Drain();
    reg.Send(f);
    std::vector<uint32_t> st;
    if (auto b = reg.Recv())
      for (auto& blk : SimReply::Parse(*b).blocks) st.push_back(blk.words.at(0));
    return st;
  }
  void Refresh(uint32_t keepalive_ms) { reg.Send(SimFrame(SimFrame::kKeepAlive, 0).Write(1281, {keepalive_ms}, false)); }

  std::string ip;
  UdpLink reg, subs;
  QorsimProcess proc;
  ::testing::AssertionResult started = ::testing::AssertionFailure();
};

}  // namespace

TEST(QorsimSubs, OneKilohertzForOneSecondWithTheActuatorsFrameCounter) {
  Stream s(1);
  ASSERT_TRUE(s.started);
  // The default selection of the library: three runs.
  const int64_t started = SimNowMs();  // before the stream can start
  auto st = s.Configure({Item(1049, 5, 1000), Item(1074, 8, 1000), Item(1082, 3, 1000)}, 5000);
  EXPECT_EQ(st, (std::vector<uint32_t>{0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFF000u, 0xFFFFFFF0u}));
  // A thousand frames. They cannot come faster than 1 kHz; how much slower is
  // the machine's affair (a loaded one holds the simulator back), so only the
  // lower bound of the time is checked, and the deadline catches a stream
  // that stopped.
  std::vector<SimBytes> frames;
  while (frames.size() < 1000 && SimNowMs() < started + 30000) {
    if (auto b = s.subs.Recv(100)) frames.push_back(*b);
  }
  const int64_t took_ms = SimNowMs() - started;
  s.reg.Send(SimFrame(SimFrame::kRead, 2).Write(1280, {0}));  // off
  ASSERT_TRUE(s.reg.Recv());
  ASSERT_EQ(frames.size(), 1000u);
  EXPECT_GE(took_ms, 995);  // frame k is due k ms after the start (the clock counts whole ms)
  uint16_t prev = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    SimReply r = SimReply::Parse(frames[i], true);
    ASSERT_TRUE(r.ok) << i;
    EXPECT_EQ(r.head & 0x7FF, 0x30u);  // version 0, type 3, encrypt 0
    if (i > 0) {
      EXPECT_EQ(static_cast<uint16_t>(r.cnt() - prev), 1) << i;
    } else {
      EXPECT_EQ(r.cnt(), 1);  // the first frame since power-on
    }
    prev = r.cnt();
    ASSERT_EQ(r.blocks.size(), 3u);
    EXPECT_EQ(r.blocks[0].addr, 1049u);
    EXPECT_EQ(r.blocks[0].n, 5u);
    EXPECT_EQ(r.blocks[1].addr, 1074u);
    EXPECT_EQ(r.blocks[1].n, 8u);
    EXPECT_EQ(r.blocks[2].addr, 1082u);
    EXPECT_EQ(r.blocks[2].n, 3u);
    EXPECT_NEAR(SimFloat(r.blocks[2].words[2]), 48.0f, 0.01f);  // bus voltage
  }
  EXPECT_GE(s.proc.Status("subs.frames"), static_cast<double>(prev));
  EXPECT_EQ(s.proc.Status("subs.active"), 0);
}

TEST(QorsimSubs, KeepAliveKeepsTheStreamAndItsAbsenceDropsIt) {
  Stream s(2);
  ASSERT_TRUE(s.started);
  // A keep-alive time of 1.5 s, refreshed every 50 ms for 3 s: only a stall
  // of the test longer than the keep-alive itself could let it lapse.
  ASSERT_EQ(s.Configure({Item(1049, 1, 200)}, 1500).size(), 3u);
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.Refresh(1500);
  }
  EXPECT_EQ(s.proc.Status("subs.active"), 1);
  EXPECT_EQ(s.proc.Status("subs.expired"), 0);
  // No more refreshes: it stops once the keep-alive time has passed.
  ASSERT_TRUE(Eventually([&] { return s.proc.Status("subs.active") == 0; }, 15000));
  EXPECT_EQ(s.proc.Status("subs.expired"), 1);
  EXPECT_EQ(s.proc.Status("subs.items"), 0);  // dropped: the host must configure it again
  s.subs.Drain();
  EXPECT_TRUE(s.subs.Collect(300).empty());
  // A refresh alone does not bring it back.
  s.Refresh(1500);
  EXPECT_TRUE(s.subs.Collect(200).empty());

  // A keep-alive time of 0 means no supervision.
  ASSERT_EQ(s.Configure({Item(1049, 1, 200)}, 0).size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_FALSE(s.subs.Collect(100).empty());
}

TEST(QorsimSubs, RefusesNonLoopbackTargetsAndRegistersItCannotStream) {
  Stream s(3);
  ASSERT_TRUE(s.started);
  // 192.0.2.1: never streamed to. The address word is refused (nibble 1 of
  // the three-word head) and so is the start.
  auto st = s.Configure({Item(1049, 5, 100)}, 1000, 0xC0000201);
  ASSERT_EQ(st.size(), 3u);
  EXPECT_EQ(st[0], 0xFFFFFFF0u);
  EXPECT_EQ(st[1], 0xFFFFF030u);
  EXPECT_EQ(st[2], 0xFFFFFFF3u);
  EXPECT_TRUE(s.subs.Collect(200).empty());
  EXPECT_EQ(s.proc.Status("subs.refused"), 1);

  // Gains are not subscribable; a frequency of 0 is no rate; 13 items are too many.
  st = s.Configure({Item(1061, 3, 100), Item(1049, 1, 0)}, 1000);
  ASSERT_EQ(st.size(), 4u);
  EXPECT_EQ(st[0], 0xFFFFFFF3u);
  EXPECT_EQ(st[1], 0xFFFFFFF3u);
  EXPECT_EQ(st[3], 0xFFFFFFF3u);  // no valid item: not started
  st = s.Configure({Item(1049, 1, 100)}, 1000, 0, 13);
  EXPECT_EQ(st.back(), 0xFFFFFFF3u);
  EXPECT_TRUE(s.subs.Collect(200).empty());

  // A valid item among refused ones streams alone.
  st = s.Configure({Item(1061, 1, 100), Item(1082, 3, 100)}, 1000);
  ASSERT_EQ(st.size(), 4u);
  EXPECT_EQ(st[3], 0xFFFFFFF0u);
  auto frames = s.subs.Collect(300);
  ASSERT_FALSE(frames.empty());
  SimReply r = SimReply::Parse(frames.back(), true);
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0].addr, 1082u);
}
