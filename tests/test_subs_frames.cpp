// The lossless stream read: every queued frame in order with its values and
// counter, nothing lost to a small array, the accounting of gaps (lost, taken
// by GetSubsData, dropped by the kernel), what GetSubsData sees after it, and
// the group form (every joint's frames in its own slice, in one call).
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/qor_interface.h"
#include "qorv3_group.h"
#include "qorv3_stream.h"
#include "support/scripted_peer.h"
#include "support/stream_frames.h"

using namespace qortest;
using QOR = AC3::QOR;
using ret = QOR::ret_e;

namespace {

constexpr int kSuccess = 0;
constexpr int kTimeout = static_cast<int>(ret::TIMEOUT);

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Client {
  explicit Client(const char* ip) : peer(ip) {
    peer.AnswerHandshake();
    peer.ServeRegisters(std::make_shared<RegisterFile>());
    EXPECT_EQ(qor_interface_init(&r, ip, QOR::net_recv_mode_e::YIELD_WAIT, nullptr, 0x0300000F, 212, 209), kSuccess);
    peer.Clear();
  }
  ~Client() { qor_interface_destroy(r); }
  void Push(const std::vector<Bytes>& frames) {
    for (const Bytes& b : frames) peer.SendFrom(kPortSubs, LocalAddr(r->subs_sock), b);
    SleepMs(20);
  }
  // Frames 0 .. n-1 of `cnts`, each carrying its counter as position.
  void PushCounts(const std::vector<uint16_t>& cnts);
  // Every frame queued now, read with an array of `capacity`.
  std::vector<subs_frame_raw_t> ReadAll(int capacity, AC3::subs_stream_stats_t& st) {
    std::vector<subs_frame_raw_t> out;
    std::vector<subs_frame_raw_t> buf(static_cast<size_t>(capacity));
    for (;;) {
      int n = -1;
      const int res = qor_interface_get_subs_frames(r, buf.data(), capacity, &n, &st);
      if (res == kTimeout) {
        EXPECT_EQ(n, 0);
        return out;
      }
      EXPECT_EQ(res, kSuccess);
      EXPECT_GT(n, 0);
      out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
  }
  ScriptedPeer peer;
  qor_interface_t* r = nullptr;
};

void Client::PushCounts(const std::vector<uint16_t>& cnts) {
  std::vector<Bytes> frames;
  for (uint16_t c : cnts) frames.push_back(SubsFrame(c, {{1049, {F32(float(c))}}}));
  Push(frames);
}

// Where the actuator was told to stream: the host address and port of the
// subscription configuration the peer received (the words at 1282 and 1283).
Endpoint SubscribedEndpoint(const ScriptedPeer& peer) {
  EXPECT_TRUE(peer.WaitFor(kPortRmaio, 1));
  const Bytes f = peer.ReceivedOn(kPortRmaio).at(0).bytes;
  Endpoint to{};
  for (size_t p = 4; p + 2 <= f.size();) {
    const uint16_t h = uint16_t(f[p] | f[p + 1] << 8);
    const size_t words = ((h >> 2) & 7) + 1;
    auto word = [&](size_t k) { return uint32_t(f[p + 2 + 4 * k]) | uint32_t(f[p + 3 + 4 * k]) << 8 |
                                       uint32_t(f[p + 4 + 4 * k]) << 16 | uint32_t(f[p + 5 + 4 * k]) << 24; };
    if ((h >> 5) == 1281) to = Endpoint{word(1), uint16_t(word(2))};
    p += 2 + 4 * words;
  }
  return to;
}

std::vector<uint16_t> Counts(const std::vector<subs_frame_raw_t>& frames) {
  std::vector<uint16_t> out;
  for (const auto& f : frames) out.push_back(f.cnt);
  return out;
}

}  // namespace

// Each frame is decoded on its own: values it carries are its own, values it
// does not carry are the last ones any earlier frame carried. A small array
// loses nothing: what does not fit waits for the next call.
TEST(SubsFrames, EveryQueuedFrameInOrderWithItsOwnValues) {
  Client c("127.0.81.1");
  AC3::subs_stream_stats_t st;
  const int64_t sent = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  c.Push({SubsFrame(7, {{1049, {F32(7.0f), F32(70.0f)}}, {1084, {F32(48.0f)}}}),
          SubsFrame(8, {{1049, {F32(8.0f)}}, {1074, {0x11, 0x22}}}),
          SubsFrame(9, {{1049, {F32(9.0f), F32(90.0f)}}}), SubsFrame(10, {})});
  const auto got = c.ReadAll(3, st);  // a batch of 3, then 1
  ASSERT_EQ(Counts(got), (std::vector<uint16_t>{7, 8, 9, 10}));
  EXPECT_EQ(got[0].pos, 7.0f);
  EXPECT_EQ(got[0].vel, 70.0f);
  EXPECT_EQ(got[0].error[0], 0u);
  EXPECT_EQ(got[1].pos, 8.0f);
  EXPECT_EQ(got[1].vel, 70.0f);  // carried over from frame 7
  EXPECT_EQ(got[1].error[1], 0x22u);
  EXPECT_EQ(got[2].vel, 90.0f);
  EXPECT_EQ(got[3].pos, 9.0f);  // a bare frame: all carried over
  EXPECT_EQ(got[3].vbus, 48.0f);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].seq, 7u + i);
    // The kernel's receive time: after the send, not long after.
    EXPECT_GE(got[i].rx_realtime_ns, sent);
    EXPECT_LT(got[i].rx_realtime_ns, sent + 60'000'000'000ll);
    if (i > 0) EXPECT_GE(got[i].rx_realtime_ns, got[i - 1].rx_realtime_ns);
  }
  EXPECT_EQ(st.frames, 4u);
  EXPECT_EQ(st.lost + st.kernel_drops + st.taken_by_newest + st.invalid, 0u);
}

// Gaps in the counter are frames that never arrived; a wrap is no gap; a
// counter that goes back is counted as nothing missing. Datagrams that are no
// whole frame are skipped and counted, and hide no frame.
TEST(SubsFrames, GapsWrapsAndInvalidDatagrams) {
  Client c("127.0.81.2");
  AC3::subs_stream_stats_t st;
  c.PushCounts({65533, 65534});
  c.Push({Bytes{0x20, 0x00, 0x00, 0x00}, SubsFrame(65535, {}), Bytes{0x30, 0x00, 0x00},
          Bytes{0x30, 0x00, 0x01, 0x00, 0x25}});  // type 2, frame, short head, cut block
  c.PushCounts({2, 3, 9, 4});
  const auto got = c.ReadAll(16, st);
  EXPECT_EQ(Counts(got), (std::vector<uint16_t>{65533, 65534, 65535, 2, 3, 9, 4}));
  EXPECT_EQ(st.frames, 7u);
  EXPECT_EQ(st.invalid, 3u);
  EXPECT_EQ(st.lost, 2 + 4);  // 0, 1 and 5 ... 8: 4 came late
  EXPECT_EQ(got[3].seq, 65538u);
  EXPECT_EQ(got[5].seq, 65545u);
  EXPECT_EQ(got[6].seq, 65540u);  // late: its own place
  EXPECT_EQ(got[6].late, 1);
  EXPECT_EQ(st.late, 1u);
  EXPECT_EQ(st.kernel_drops, 0u);
}

// Frames in the order of arrival, each marked where it arrived after a newer
// one (late: it fills its gap, and takes back its count as lost) or was
// received before (a duplicate), with the seq of its own place; the counter
// going back by more than the late window starts a new count, one step on,
// and a frame of the old count that arrives after that is still late. Every
// frame carries its counter as its position: a late or repeated frame hands
// out its own values, and GetSubsData after the read hands out the newest.
TEST(SubsFrames, MarksAndCountsFollowTheCounterNotTheArrival) {
  const struct {
    const char* name;
    std::vector<uint16_t> push;
    std::vector<uint64_t> seq;
    const char* marks;  // per frame: '.' in order, 'd' duplicate, 'l' late, 'r' restart
    int64_t lost;
    float newest;
  } cases[] = {
      {"repeated and late", {1, 2, 2, 4, 3, 6, 3, 5}, {1, 2, 2, 4, 3, 6, 3, 5}, "..d.l.dl", 0, 6},
      {"a restart, and a late frame of the old count",
       {30000, 30002, 5, 6, 30001, 7},
       {30000, 30002, 30003, 30004, 30001, 30005},
       "..r.l.",
       0,
       7},
      {"gaps: one filled late, one not", {10, 13, 11, 14, 20}, {10, 13, 11, 14, 20}, "..l..", 1 + 5, 20},
  };
  for (const auto& k : cases) {
    Client c("127.12.2.1");
    AC3::subs_stream_stats_t st;
    c.PushCounts(k.push);
    const auto got = c.ReadAll(16, st);
    ASSERT_EQ(Counts(got), k.push) << k.name;
    std::string marks;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].seq, k.seq[i]) << k.name << ", frame " << i;
      EXPECT_EQ(got[i].pos, float(got[i].cnt)) << k.name << ", frame " << i;
      EXPECT_EQ(got[i].duplicate + got[i].late + got[i].restart, got[i].duplicate | got[i].late | got[i].restart);
      marks += got[i].duplicate ? 'd' : got[i].late ? 'l' : got[i].restart ? 'r' : '.';
    }
    EXPECT_EQ(marks, k.marks) << k.name;
    EXPECT_EQ(st.frames, k.push.size()) << k.name;
    EXPECT_EQ(st.lost, k.lost) << k.name;
    auto count = [&](char m) { return uint64_t(std::count(marks.begin(), marks.end(), m)); };
    EXPECT_EQ(st.duplicates, count('d')) << k.name;
    EXPECT_EQ(st.late, count('l')) << k.name;
    EXPECT_EQ(st.restarts, count('r')) << k.name;
    subs_data_raw_t d{};
    ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess) << k.name;
    EXPECT_EQ(d.pos, k.newest) << k.name;
  }
}

// A late frame counted missing by an earlier call takes its count back in the
// call that hands it out: that call's figure is negative.
TEST(SubsFrames, ALateFrameTakesItsCountBackInALaterCall) {
  Client c("127.12.2.2");
  AC3::subs_stream_stats_t total, call;
  c.PushCounts({10, 13});
  c.ReadAll(16, call);
  EXPECT_EQ(call.lost, 2);
  total.lost += call.lost;
  call = {};
  c.PushCounts({12});
  ASSERT_EQ(c.ReadAll(16, call).size(), 1u);
  EXPECT_EQ(call.lost, -1);
  EXPECT_EQ(call.late, 1u);
  EXPECT_EQ(total.lost + call.lost, 1);
}

// One queue, two readers, each frame handed out once: frames GetSubsData takes
// are counted as taken, not lost; GetSubsData after the lossless read hands
// out the newest frame that read took, once.
TEST(SubsFrames, MixingWithGetSubsData) {
  Client c("127.0.81.3");
  AC3::subs_stream_stats_t st;
  subs_data_raw_t d{};
  c.PushCounts({1, 2, 3});
  EXPECT_EQ(Counts(c.ReadAll(8, st)), (std::vector<uint16_t>{1, 2, 3}));
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  EXPECT_EQ(d.pos, 3.0f);
  EXPECT_EQ(d.cnt, 3u);
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kTimeout);

  c.PushCounts({4, 5, 6});
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);  // takes all three
  EXPECT_EQ(d.pos, 6.0f);
  EXPECT_EQ(d.cnt, 6u);
  c.PushCounts({7, 9});
  EXPECT_EQ(Counts(c.ReadAll(8, st)), (std::vector<uint16_t>{7, 9}));
  EXPECT_EQ(st.taken_by_newest, 3u);
  EXPECT_EQ(st.lost, 1u);  // 8; the three taken explain only the gap before 7
  EXPECT_EQ(st.frames, 5u);
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  EXPECT_EQ(d.pos, 9.0f);
  EXPECT_EQ(d.cnt, 9u);
}

// A reader that falls a whole receive queue behind: the kernel drops
// datagrams, tells how many (Linux), and those are not counted as lost.
#ifdef __linux__
TEST(SubsFrames, KernelDropsAreCountedApart) {
  Client c("127.0.81.4");
  const int small = 2048;  // the kernel doubles it; a handful of datagrams
  ASSERT_EQ(setsockopt(c.r->subs_sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  AC3::subs_stream_stats_t st;
  c.PushCounts({1});
  ASSERT_EQ(c.ReadAll(4, st).size(), 1u);  // recording has begun
  std::vector<uint16_t> many;
  for (uint16_t i = 2; i < 202; ++i) many.push_back(i);
  c.PushCounts(many);
  ASSERT_FALSE(c.ReadAll(64, st).empty());
  // The kernel tells its count with the next datagram it queues.
  c.PushCounts({202});
  ASSERT_EQ(c.ReadAll(64, st).size(), 1u);
  EXPECT_GT(st.kernel_drops, 0u);
  EXPECT_EQ(st.frames + st.kernel_drops, 202u);
  EXPECT_EQ(st.lost, 0u);
}
#endif

// The class form: guards, the values widened, and the keep-alive refresh the
// read sends while a stream is asked for.
TEST(SubsFrames, ClassCallAndKeepAlive) {
  QOR q;
  AC3::subs_frame_t frames[4];
  AC3::subs_stream_stats_t st;
  size_t n = 9;
  EXPECT_EQ(AC3::GetSubsFrames(q, frames, 4, n, st), ret::INTERFACE_HANDLE_ERR);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(qor_get_subs_frames(nullptr, frames, 4, &n, &st), static_cast<int>(ret::INTERFACE_HANDLE_ERR));
  EXPECT_EQ(qor_get_subs_frames(&q, frames, 4, nullptr, &st), static_cast<int>(ret::ARG_ERR));

  ScriptedPeer peer("127.0.81.5");
  peer.AnswerHandshake();
  peer.ServeRegisters(std::make_shared<RegisterFile>());
  ASSERT_EQ(q.Init("127.0.81.5", QOR::net_recv_mode_e::YIELD_WAIT), ret::SUCCESS);
  EXPECT_EQ(AC3::GetSubsFrames(q, nullptr, 4, n, st), ret::ARG_ERR);
  EXPECT_EQ(AC3::GetSubsFrames(q, frames, 0, n, st), ret::ARG_ERR);
  EXPECT_EQ(AC3::GetSubsFrames(q, frames, 4, n, st), ret::TIMEOUT);

  QOR::subs_config_t cfg;
  cfg.keepalive_time_ms = 1000;
  peer.Clear();
  ASSERT_EQ(q.EnableSubscribe(cfg, 1000, 0), ret::SUCCESS);
  const Endpoint to = SubscribedEndpoint(peer);
  ASSERT_NE(to.port, 0);
  peer.Clear();
  peer.SendFrom(kPortSubs, to, SubsFrame(5, {{1049, {F32(1.5f), F32(-2.25f)}}, {1084, {F32(0.1f)}}}));
  peer.SendFrom(kPortSubs, to, SubsFrame(6, {{1074, {0x80000000u}}}));
  SleepMs(150);  // past a tenth of the keep-alive time
  ASSERT_EQ(AC3::GetSubsFrames(q, frames, 4, n, st), ret::SUCCESS);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(frames[0].cnt, 5);
  EXPECT_EQ(frames[0].pvct.pos, 1.5);
  EXPECT_EQ(frames[0].pvct.vel, -2.25);
  EXPECT_EQ(frames[0].temp_vbus.vbus, double(0.1f));
  EXPECT_EQ(frames[1].error[0], 0x80000000u);
  EXPECT_EQ(frames[1].pvct.pos, 1.5);
  ASSERT_TRUE(peer.WaitFor(kPortRmaio, 1));
  EXPECT_EQ(peer.ReceivedOn(kPortRmaio)[0].bytes, (Bytes{0x00, 0x98, 0x00, 0x00, 0x21, 0xA0, 0xE8, 0x03, 0x00, 0x00}));
}

// The records grow without breaking callers: a caller's record larger than
// the library's (a newer header) is strided by its size and its fields beyond
// the library's left alone; a size of 0 stands for the first layout; a size
// that is no layout's is refused. GetSubsStats reports what GetSubsData
// dropped and counted (repeated and late frames).
TEST(SubsFrames, RecordsThatGrowAndTheCountsOfGetSubsData) {
  ScriptedPeer peer("127.12.2.3");
  peer.AnswerHandshake();
  peer.ServeRegisters(std::make_shared<RegisterFile>());
  QOR q;
  ASSERT_EQ(q.Init("127.12.2.3", QOR::net_recv_mode_e::YIELD_WAIT), ret::SUCCESS);
  QOR::subs_config_t cfg;
  cfg.keepalive_time_ms = 100000;
  ASSERT_EQ(q.EnableSubscribe(cfg, 1000, 0), ret::SUCCESS);
  const Endpoint to = SubscribedEndpoint(peer);
  ASSERT_NE(to.port, 0);
  auto push = [&](std::vector<uint16_t> cnts) {
    for (uint16_t c : cnts) peer.SendFrom(kPortSubs, to, SubsFrame(c, {{1049, {F32(float(c))}}}));
    SleepMs(20);
  };

  QOR::subs_data_t d;
  push({1, 2, 4});
  ASSERT_EQ(q.GetSubsData(d), ret::SUCCESS);
  push({2, 3});  // a duplicate and a late frame: nothing new
  EXPECT_EQ(q.GetSubsData(d), ret::TIMEOUT);
  AC3::subs_stream_stats_t st;
  ASSERT_EQ(AC3::GetSubsStats(q, st), ret::SUCCESS);
  EXPECT_EQ(st.taken_by_newest, 5u);
  EXPECT_EQ(st.duplicates, 1u);
  EXPECT_EQ(st.late, 1u);
  EXPECT_EQ(st.lost, 0);
  st = {};
  ASSERT_EQ(AC3::GetSubsStats(q, st), ret::SUCCESS);  // reported once
  EXPECT_EQ(st.taken_by_newest + st.duplicates + st.late, 0u);

  struct Grown {
    AC3::subs_frame_t frame;
    uint64_t added = 0xA5A5A5A5A5A5A5A5u;
  };
  struct GrownStats {
    AC3::subs_stream_stats_t stats;
    uint64_t added = 0xA5A5A5A5A5A5A5A5u;
  };
  Grown grown[3];
  for (Grown& g : grown) g.frame.size = sizeof(Grown);
  GrownStats gs;
  gs.stats.size = sizeof(GrownStats);
  push({5, 6, 7});
  size_t n = 0;
  ASSERT_EQ(AC3::GetSubsFrames(q, &grown[0].frame, 3, n, gs.stats), ret::SUCCESS);
  ASSERT_EQ(n, 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(grown[i].frame.cnt, 5 + i);
    EXPECT_EQ(grown[i].frame.pvct.pos, 5.0 + i);
    EXPECT_EQ(grown[i].added, 0xA5A5A5A5A5A5A5A5u);
  }
  EXPECT_EQ(gs.stats.frames, 3u);
  EXPECT_EQ(gs.added, 0xA5A5A5A5A5A5A5A5u);

  AC3::subs_frame_t zeroed[2];
  std::memset(zeroed, 0, sizeof zeroed);  // as a C caller might leave it
  push({8, 9});
  ASSERT_EQ(AC3::GetSubsFrames(q, zeroed, 2, n, st), ret::SUCCESS);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(zeroed[1].cnt, 9);
  AC3::subs_frame_t frames[2];
  frames[0].size = 7;
  EXPECT_EQ(AC3::GetSubsFrames(q, frames, 2, n, st), ret::ARG_ERR);
  frames[0].size = sizeof frames[0];
  st.size = 1u << 20;
  EXPECT_EQ(AC3::GetSubsFrames(q, frames, 2, n, st), ret::ARG_ERR);
  EXPECT_EQ(AC3::GetSubsStats(q, st), ret::ARG_ERR);
  EXPECT_EQ(qor_get_subs_stats(nullptr, &st), static_cast<int>(ret::INTERFACE_HANDLE_ERR));
}

// The group form: one call, each joint's frames in its own slice of the array
// (a small capacity leaves the rest queued), its own counts and stats, and
// per-joint results recorded in the group as GetSubsData's are (TIMEOUT for a
// joint that sent nothing, INTERFACE_HANDLE_ERR for one never connected; the
// summary is the first joint's that is not SUCCESS).
TEST(SubsFrames, GroupFormEveryJointInItsSlice) {
  const std::vector<std::string> ips = {"127.0.81.6", "127.0.81.7", "127.0.81.8", "127.0.81.9"};
  std::vector<std::unique_ptr<ScriptedPeer>> peers;
  std::vector<std::shared_ptr<RegisterFile>> regs;
  for (size_t i = 0; i < 3; ++i) {  // .9 has no actuator
    peers.push_back(std::make_unique<ScriptedPeer>(ips[i]));
    regs.push_back(std::make_shared<RegisterFile>());
    peers.back()->AnswerHandshake();
    peers.back()->ServeRegisters(regs.back());
  }
  AC3::QORGroup g(ips);
  g.Init(100, 0);
  ASSERT_EQ(g.Result(0), ret::SUCCESS);
  ASSERT_EQ(g.Result(2), ret::SUCCESS);
  ASSERT_FALSE(g.Connected(3));

  constexpr size_t kCap = 2;
  AC3::subs_frame_t frames[4 * kCap];
  size_t counts[4] = {9, 9, 9, 9};
  AC3::subs_stream_stats_t stats[4];
  EXPECT_EQ(AC3::GetSubsFrames(g, nullptr, kCap, counts, stats), ret::ARG_ERR);
  EXPECT_EQ(AC3::GetSubsFrames(g, frames, 0, counts, stats), ret::ARG_ERR);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g.Result(i), ret::ARG_ERR);
    EXPECT_EQ(counts[i], 0u);
  }
  EXPECT_EQ(qor_group_get_subs_frames(nullptr, frames, kCap, counts, stats),
            static_cast<int>(ret::INTERFACE_HANDLE_ERR));

  QOR::subs_config_t cfg;
  g.EnableSubscribe(cfg, 1000, 0);
  // Joints 0 and 1 stream (1 lost between 10 and 12); joint 2 stays silent.
  auto push = [&](size_t i, std::vector<uint16_t> cnts) {
    const Endpoint to{regs[i]->Get(1282), uint16_t(regs[i]->Get(1283))};
    ASSERT_NE(to.port, 0);
    for (uint16_t c : cnts) peers[i]->SendFrom(kPortSubs, to, SubsFrame(c, {{1049, {F32(float(c) + 0.5f)}}}));
  };
  push(0, {1, 2, 3});
  push(1, {10, 12});
  SleepMs(20);

  EXPECT_EQ(AC3::GetSubsFrames(g, frames, kCap, counts, stats), ret::TIMEOUT);  // joint 2's
  const ret first[] = {ret::SUCCESS, ret::SUCCESS, ret::TIMEOUT, ret::INTERFACE_HANDLE_ERR};
  const size_t first_counts[] = {2, 2, 0, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g.Result(i), first[i]) << "joint " << i;
    EXPECT_EQ(counts[i], first_counts[i]) << "joint " << i;
  }
  const uint16_t cnts[] = {1, 2, 10, 12};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(frames[k].cnt, cnts[k]);
    EXPECT_EQ(frames[k].pvct.pos, cnts[k] + 0.5);
  }
  EXPECT_EQ(stats[0].frames, 2u);
  EXPECT_EQ(stats[1].frames, 2u);
  EXPECT_EQ(stats[1].lost, 1u);
  EXPECT_EQ(stats[2].frames + stats[3].frames + stats[0].lost, 0u);

  // What did not fit comes next, in joint 0's slice.
  EXPECT_EQ(AC3::GetSubsFrames(g, frames, kCap, counts, stats), ret::TIMEOUT);  // joint 1's
  const ret second[] = {ret::SUCCESS, ret::TIMEOUT, ret::TIMEOUT, ret::INTERFACE_HANDLE_ERR};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g.Result(i), second[i]) << "joint " << i;
  EXPECT_EQ(counts[0], 1u);
  EXPECT_EQ(counts[1], 0u);
  EXPECT_EQ(frames[0].cnt, 3);
  EXPECT_EQ(frames[0].seq, 3u);
  EXPECT_EQ(stats[0].frames, 3u);
}
