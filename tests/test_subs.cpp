// Subscription: the configuration frame and its keep-alive bookkeeping, and
// reception of the stream (newest frame only, counter growth, refused heads,
// blocks at the edges, keep-alive refresh pacing, age of the values).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/qor_interface.h"
#include "qorv3_trace.h"
#include "support/scripted_peer.h"
#include "support/stream_frames.h"

using namespace qortest;
using QOR = AC3::QOR;
using ret = QOR::ret_e;
using mode = QOR::net_recv_mode_e;

namespace {

constexpr int kSuccess = 0;
constexpr int kTimeout = static_cast<int>(ret::TIMEOUT);
constexpr uint64_t kMs = 1000000ull;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// An interface record made by the flat init, talking to a scripted actuator
// that answers every register request expecting a reply.
struct Client {
  explicit Client(const char* ip, mode m = mode::YIELD_WAIT) : peer(ip) {
    peer.AnswerHandshake();
    peer.ServeRegisters(std::make_shared<RegisterFile>());
    EXPECT_EQ(qor_interface_init(&r, ip, m, nullptr, 0x0300000F, 212, 209), kSuccess);
    peer.Clear();
  }
  ~Client() { qor_interface_destroy(r); }

  // Pushes subscription datagrams from the actuator's stream port to the
  // record's subscription socket and lets them settle in its queue.
  void Push(const std::vector<Bytes>& frames) {
    for (const Bytes& b : frames) peer.SendFrom(kPortSubs, LocalAddr(r->subs_sock), b);
    SleepMs(20);
  }
  void Push(const Bytes& b) { Push(std::vector<Bytes>{b}); }

  ScriptedPeer peer;
  qor_interface_t* r = nullptr;
};

// A request frame split into its data heads (every write carries words).
struct ReqBlock {
  int cmd;
  uint16_t addr;
  std::vector<uint32_t> words;
};
std::vector<ReqBlock> Decode(const Bytes& f) {
  std::vector<ReqBlock> out;
  size_t p = 4;
  while (p + 2 <= f.size()) {
    const uint16_t h = uint16_t(f[p] | f[p + 1] << 8);
    p += 2;
    ReqBlock k{h & 3, uint16_t(h >> 5), {}};
    const size_t n = ((h >> 2) & 7) + 1;
    if (k.cmd != 0) {
      for (size_t i = 0; i < n && p + 4 <= f.size(); ++i, p += 4) {
        k.words.push_back(uint32_t(f[p]) | uint32_t(f[p + 1]) << 8 | uint32_t(f[p + 2]) << 16 |
                          uint32_t(f[p + 3]) << 24);
      }
    }
    out.push_back(k);
  }
  return out;
}

QOR::subs_config_t NoFlags() {
  QOR::subs_config_t c;
  for (uint32_t* f : {&c.pos, &c.vel, &c.cur, &c.tor, &c.tor_em, &c.error, &c.error_ext2, &c.error_ext3,
                      &c.error_ext4, &c.error_ext5, &c.error_ext6, &c.error_ext7, &c.error_ext8, &c.temp_mos,
                      &c.temp_coil, &c.vbus}) {
    *f = 0;
  }
  return c;
}

// Local address of the subscription socket, as the configuration reports it.
std::pair<uint32_t, uint32_t> HostAddr(int sock) {
  const Endpoint e = LocalAddr(sock);
  return {e.ip, e.port};
}

Bytes OnlyRequest(const ScriptedPeer& peer) {
  EXPECT_TRUE(peer.WaitFor(kPortRmaio, 1));
  auto got = peer.ReceivedOn(kPortRmaio);
  EXPECT_EQ(got.size(), 1u);
  return got.empty() ? Bytes{} : got.back().bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Configuration

TEST(SubsConfig, AllFlagsGiveTheWorkedExampleFrame) {
  Client c("127.0.22.30");
  QOR::subs_config_t cfg;  // all 16 flags
  cfg.freq = 1000;
  cfg.keepalive_time_ms = 1000;
  const int64_t before = WallNs();
  ASSERT_EQ(qor_interface_config_subscribe(c.r, &cfg, 1000, 0, 5), kSuccess);
  const int64_t after = WallNs();

  const auto [ip, port] = HostAddr(c.r->subs_sock);
  ASSERT_NE(port, 0u);
  Bytes want = {0x00, 0x18, 0x05, 0x00,                          // frame head, cnt 5
                0x82, 0xA0, 0x30, 0x83, 0xE8, 0x03,              // 1284 <- 0x03E88330
                0xA2, 0xA0, 0x5C, 0x86, 0xE8, 0x03,              // 1285 <- 0x03E8865C
                0xC2, 0xA0, 0x48, 0x87, 0xE8, 0x03,              // 1286 <- 0x03E88748
                0x2A, 0xA0, 0xE8, 0x03, 0x00, 0x00};             // 1281.. <- 1000,
  PutWord(want, ip);                                             //   host address,
  PutWord(want, port);                                           //   host port
  for (uint8_t b : {0x02, 0xA0, 0x03, 0x00, 0x00, 0x00}) want.push_back(b);  // 1280 <- 3
  EXPECT_EQ(want.size(), 42u);
  EXPECT_EQ(OnlyRequest(c.peer), want);

  EXPECT_EQ(c.r->subs_keepalive_ns, 1000 * kMs);
  EXPECT_GE(c.r->subs_last_keepalive_ns, before);
  EXPECT_LE(c.r->subs_last_keepalive_ns, after);
  std::vector<int> selected;
  for (int a = 0; a < RMAIO_REG_COUNT; ++a)
    if (c.r->subs_select[a]) selected.push_back(a);
  std::vector<int> expected;
  for (int a = 1049; a <= 1053; ++a) expected.push_back(a);
  for (int a = 1074; a <= 1084; ++a) expected.push_back(a);
  EXPECT_EQ(selected, expected);
}

TEST(SubsConfig, ItemWordsOfSelections) {
  Client c("127.0.22.31");
  const auto [ip, port] = HostAddr(c.r->subs_sock);

  QOR::subs_config_t defaults;  // all flags, 2000 Hz, 10000 ms
  QOR::subs_config_t sparse = NoFlags();
  sparse.pos = sparse.cur = sparse.tor_em = 1;
  sparse.freq = 500;
  sparse.keepalive_time_ms = 3;
  QOR::subs_config_t errors_and_mos = NoFlags();
  for (uint32_t* f : {&errors_and_mos.error, &errors_and_mos.error_ext2, &errors_and_mos.error_ext3,
                      &errors_and_mos.error_ext4, &errors_and_mos.error_ext5, &errors_and_mos.error_ext6,
                      &errors_and_mos.error_ext7, &errors_and_mos.error_ext8, &errors_and_mos.temp_mos}) {
    *f = 7;  // any nonzero value selects
  }
  errors_and_mos.freq = 1;
  QOR::subs_config_t none = NoFlags();
  none.keepalive_time_ms = 0xFFFFFFFF;

  const struct {
    const char* name;
    QOR::subs_config_t cfg;
    std::vector<uint32_t> items;
  } cases[] = {
      {"defaults", defaults, {0x07D08330, 0x07D0865C, 0x07D08748}},
      {"pos, cur, tor_em", sparse, {1049 * 32 + 500 * 65536, 1051 * 32 + 500 * 65536, 1053 * 32 + 500 * 65536}},
      // A full run of eight is closed at once; the adjacent 1082 starts anew.
      {"eight error words and temp_mos", errors_and_mos, {1074 * 32 + 7 * 4 + 65536, 1082 * 32 + 65536}},
      {"enabled, nothing selected", none, {}},
  };
  uint16_t cnt = 0xBEEF;
  for (const auto& k : cases) {
    c.peer.Clear();
    ASSERT_EQ(qor_interface_config_subscribe(c.r, &k.cfg, 1000, 0, cnt), kSuccess) << k.name;
    const Bytes f = OnlyRequest(c.peer);
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0x00, 0x18, uint8_t(cnt), uint8_t(cnt >> 8)})) << k.name;
    const auto blocks = Decode(f);
    ASSERT_EQ(blocks.size(), k.items.size() + 2) << k.name;
    for (size_t i = 0; i < k.items.size(); ++i) {
      EXPECT_EQ(blocks[i].cmd, 2) << k.name;
      EXPECT_EQ(blocks[i].addr, 1284 + i) << k.name;
      EXPECT_EQ(blocks[i].words, std::vector<uint32_t>{k.items[i]}) << k.name << " item " << i;
    }
    const ReqBlock& host = blocks[k.items.size()];
    EXPECT_EQ(host.cmd, 2);
    EXPECT_EQ(host.addr, 1281);
    EXPECT_EQ(host.words, (std::vector<uint32_t>{k.cfg.keepalive_time_ms, ip, port})) << k.name;
    const ReqBlock& count = blocks.back();
    EXPECT_EQ(count.cmd, 2);
    EXPECT_EQ(count.addr, 1280);
    EXPECT_EQ(count.words, std::vector<uint32_t>{uint32_t(k.items.size())}) << k.name;
    EXPECT_EQ(c.r->subs_keepalive_ns, uint64_t(k.cfg.keepalive_time_ms) * kMs) << k.name;
    ++cnt;
  }
  // Each enabling call rebuilds the selection.
  EXPECT_FALSE(c.r->subs_select[1049]);
}

TEST(SubsConfig, SwitchingOffWritesOnlyTheCountAndStillUpdatesTheKeepAlive) {
  Client c("127.0.22.32");
  QOR::subs_config_t on;
  ASSERT_EQ(qor_interface_config_subscribe(c.r, &on, 1000, 0, 1), kSuccess);
  c.peer.Clear();

  QOR::subs_config_t off;
  off.enable = 0;
  off.keepalive_time_ms = 250;
  const int64_t before = WallNs();
  ASSERT_EQ(qor_interface_config_subscribe(c.r, &off, 1000, 0, 2), kSuccess);
  EXPECT_EQ(OnlyRequest(c.peer), (Bytes{0x00, 0x18, 0x02, 0x00, 0x02, 0xA0, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(c.r->subs_keepalive_ns, 250 * kMs);
  EXPECT_GE(c.r->subs_last_keepalive_ns, before);
  EXPECT_TRUE(c.r->subs_select[1049] && c.r->subs_select[1084]);  // the selection is left as it was

  // A failed exchange is reported; the bookkeeping was done first and stays.
  c.peer.Script(kPortRmaio, Action::Silent());
  off.keepalive_time_ms = 70;
  const int64_t before_failure = WallNs();
  EXPECT_EQ(qor_interface_config_subscribe(c.r, &off, 20, 0, 3), kTimeout);
  EXPECT_EQ(c.r->subs_keepalive_ns, 70 * kMs);
  EXPECT_GE(c.r->subs_last_keepalive_ns, before_failure);
}

// Through the class: the reported host address is where the stream really
// arrives, values are widened, and only EnableSubscribe takes a counter value.
TEST(SubsClass, StreamReachesTheReportedAddress) {
  ScriptedPeer peer("127.0.22.33");
  peer.AnswerHandshake();
  peer.ServeRegisters(std::make_shared<RegisterFile>());
  QOR q;
  ASSERT_EQ(q.Init("127.0.22.33", mode::YIELD_WAIT), ret::SUCCESS);

  QOR::subs_config_t cfg;
  cfg.keepalive_time_ms = 100000;  // no refresh during the test
  ASSERT_EQ(q.EnableSubscribe(cfg, 1000, 0), ret::SUCCESS);
  ASSERT_TRUE(peer.WaitFor(kPortRmaio, 1));
  const Bytes f = peer.ReceivedOn(kPortRmaio)[0].bytes;
  EXPECT_EQ(f[2] | f[3] << 8, 0);  // first counted command of the object
  const auto blocks = Decode(f);
  ASSERT_EQ(blocks.size(), 5u);
  ASSERT_EQ(blocks[3].words.size(), 3u);
  const Endpoint to{blocks[3].words[1], uint16_t(blocks[3].words[2])};

  QOR::subs_data_t d;
  d.cnt = 1000;
  d.pvct.pos = 99;
  QOR::subs_data_t untouched = d;
  EXPECT_EQ(q.GetSubsData(d), ret::TIMEOUT);  // nothing queued
  EXPECT_EQ(d.cnt, untouched.cnt);
  EXPECT_EQ(d.pvct.pos, untouched.pvct.pos);

  const std::vector<Block> blocks_in = {
      {1049, {F32(1.5f), F32(-2.25f), F32(3.0f), F32(0.5f), F32(-0.125f)}},  // data head 0x8330
      {1074, {1, 2, 3, 4, 5, 6, 7, 0x80000000u}},
      {1082, {F32(40.5f), F32(55.25f), F32(0.1f)}},
  };
  peer.SendFrom(kPortSubs, to, SubsFrame(12, blocks_in));
  SleepMs(20);
  ASSERT_EQ(q.GetSubsData(d), ret::SUCCESS);
  EXPECT_EQ(d.cnt, 1012u);
  EXPECT_EQ(d.pvct.pos, 1.5);
  EXPECT_EQ(d.pvct.vel, -2.25);
  EXPECT_EQ(d.pvct.cur, 3.0);
  EXPECT_EQ(d.pvct.tor, 0.5);
  EXPECT_EQ(d.pvct.tor_e, -0.125);
  EXPECT_EQ(d.temp_vbus.mos, 40.5);
  EXPECT_EQ(d.temp_vbus.coil, 55.25);
  EXPECT_EQ(d.temp_vbus.vbus, double(0.1f));
  const uint32_t errors[8] = {1, 2, 3, 4, 5, 6, 7, 0x80000000u};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d.error[i], errors[i]) << i;
  EXPECT_GE(d.latency_from_recv_ns, 0);
  EXPECT_LT(d.latency_from_recv_ns, int64_t(5000) * int64_t(kMs));

  // GetSubsData took no counter value.
  peer.Clear();
  ASSERT_EQ(q.EnableSubscribe(cfg, 1000, 0), ret::SUCCESS);
  const Bytes f2 = OnlyRequest(peer);
  EXPECT_EQ(f2[2] | f2[3] << 8, 1);
}

// ---------------------------------------------------------------------------
// Reception

TEST(SubsRecv, OnlyTheNewestQueuedFrameIsParsed) {
  Client c("127.0.22.40");
  subs_data_raw_t d{};
  c.Push(SubsFrame(6, {{1049, {F32(6.0f)}}, {1084, {F32(60.0f)}}}));
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  EXPECT_EQ(d.cnt, 6u);  // the first read adds the first frame's counter
  EXPECT_EQ(d.vbus, 60.0f);

  c.Push({SubsFrame(7, {{1049, {F32(7.0f)}}, {1084, {F32(70.0f)}}}),
          SubsFrame(8, {{1049, {F32(8.0f)}}, {1050, {F32(80.0f)}}}),
          SubsFrame(9, {{1049, {F32(9.0f)}}})});
  d.cnt = 100;
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  EXPECT_EQ(d.cnt, 103u);
  EXPECT_EQ(c.r->subs_rx_frame.taken_cnt, 9);
  EXPECT_EQ(d.pos, 9.0f);
  EXPECT_EQ(d.vbus, 60.0f);  // frames 7 and 8 were dropped unparsed
  EXPECT_EQ(d.vel, 0.0f);
  EXPECT_EQ(d.cur, 0.0f);  // never carried by any frame
  EXPECT_EQ(d.error[3], 0u);

  // Nothing queued any more.
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kTimeout);
  EXPECT_EQ(d.cnt, 103u);
}

TEST(SubsRecv, CounterGrowthWrapsAt16Bits) {
  Client c("127.0.22.41");
  subs_data_raw_t d{};
  c.Push(SubsFrame(65535, {}));
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  EXPECT_EQ(d.cnt, 65535u);
  d.cnt = 0;
  c.Push(SubsFrame(2, {}));
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  EXPECT_EQ(d.cnt, 3u);
}

// A refused head keeps the values and the counter, prints its reason and
// still succeeds; a bare 4-byte frame only moves the counter.
TEST(SubsRecv, RefusedHeadsAndBareFrames) {
  Client c("127.0.22.42");
  subs_data_raw_t d{};
  c.Push(SubsFrame(20, {{1049, {F32(2.0f)}}}));
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);

  auto with_head = [](uint8_t b0, uint8_t b1) {
    Bytes f = SubsFrame(30, {{1049, {F32(5.0f)}}});
    f[0] = b0;
    f[1] = b1;
    return f;
  };
  const struct {
    Bytes frame;
    const char* message;
  } cases[] = {
      {with_head(0x00, 0x00), "type error, 0\n"},
      {with_head(0x20, 0x00), "type error, 2\n"},
      {with_head(0x31, 0x00), "version error, 1\n"},
      {with_head(0x30, 0x01), "encrypt error, 1\n"},
      {Bytes{0x30, 0x00, 0x1E}, "frame_head error, 3\n"},
      {Bytes{0x30}, "frame_head error, 1\n"},
  };
  for (const auto& k : cases) {
    d.cnt = 0;
    c.Push(k.frame);
    testing::internal::CaptureStdout();
    const int result = qor_interface_get_subs_data(c.r, &d);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, kSuccess) << k.message;
    EXPECT_EQ(out, k.message);
    EXPECT_EQ(d.cnt, 0u) << k.message;
    EXPECT_EQ(d.pos, 2.0f) << k.message;
    EXPECT_EQ(c.r->subs_rx_frame.head_cnt, 20) << k.message;
  }

  // Bits 11-15 of the head are not examined.
  c.Push(with_head(0x30, 0xF8));
  d.cnt = 0;
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  EXPECT_EQ(d.cnt, 10u);
  EXPECT_EQ(d.pos, 5.0f);

  c.Push(SubsFrame(45, {}));
  d.cnt = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(d.cnt, 15u);
  EXPECT_EQ(d.pos, 5.0f);
  EXPECT_EQ(c.r->subs_rx_frame.head_cnt, 45);
}

// The newest frame whose head is valid is taken, not the newest datagram: an
// invalid datagram (or an empty one) after a valid frame neither hides it nor
// ends the drain.
TEST(SubsRecv, NewestValidFrameWinsOverLaterInvalidDatagrams) {
  Client c("127.0.22.45");
  subs_data_raw_t d{};
  Bytes bad_type = SubsFrame(13, {{1049, {F32(13.0f)}}});
  bad_type[0] = 0x00;
  c.Push({SubsFrame(11, {{1049, {F32(11.0f)}}}), Bytes{}, SubsFrame(12, {{1049, {F32(12.0f)}}}), bad_type,
          Bytes{0x30}});
  testing::internal::CaptureStdout();
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the invalid ones are not parsed
  EXPECT_EQ(d.pos, 12.0f);
  EXPECT_EQ(d.cnt, 12u);
  EXPECT_LT(d.latency_from_recv_ns, INT64_MAX);
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kTimeout);  // the queue was emptied
}

// A read takes the queue a batch at a time (kSubsBatch datagrams per system
// call): the newest whole frame wins whichever batch it came in, a later
// batch of damaged datagrams does not hide it, and the queue is emptied.
TEST(SubsRecv, NewestWholeFrameWinsAcrossBatches) {
  Client c("127.0.22.50");
  const int B = kSubsBatch;
  uint16_t cnt = 0;
  auto whole = [&] {
    ++cnt;
    return SubsFrame(cnt, {{1049, {F32(float(cnt))}}});
  };
  auto damaged = [] {
    Bytes b = SubsFrame(60000, {{1049, {F32(-1.0f)}}});
    b[0] = 0x00;  // type 0
    return b;
  };
  const struct {
    const char* name;
    std::vector<char> layout;  // 'w' whole frame, 'd' damaged, 'e' empty datagram
  } cases[] = {
      {"one full batch of frames", std::vector<char>(size_t(B), 'w')},
      {"frames, then two batches of damaged ones",
       [&] {
         std::vector<char> l(size_t(B) + 3, 'w');
         l.insert(l.end(), size_t(2 * B), 'd');
         return l;
       }()},
      {"damaged and empty ones, then frames across three batches",
       [&] {
         std::vector<char> l = {'d', 'e', 'd'};
         l.insert(l.end(), size_t(2 * B + 2), 'w');
         return l;
       }()},
      {"a lone frame first, then only damaged ones", [&] {
         std::vector<char> l = {'w'};
         l.insert(l.end(), size_t(2 * B), 'd');
         return l;
       }()},
  };
  for (const auto& k : cases) {
    const uint16_t before = cnt;
    std::vector<Bytes> frames;
    for (char t : k.layout) frames.push_back(t == 'w' ? whole() : t == 'd' ? damaged() : Bytes{});
    c.Push(frames);
    subs_data_raw_t d{};
    testing::internal::CaptureStdout();
    ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess) << k.name;
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << k.name;
    EXPECT_EQ(d.pos, float(cnt)) << k.name;
    EXPECT_EQ(d.cnt, uint64_t(cnt - before)) << k.name;
    EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kTimeout) << k.name << ": the queue was emptied";
  }
}

// A socket error queued on the stream's socket (a port-unreachable report)
// is consumed and the frames behind it are still read in the same call.
TEST(SubsRecv, QueuedSocketErrorIsSkipped) {
  // Nobody serves the actuator's stream port at first: a datagram sent from
  // the subscription socket comes back as a port-unreachable report.
  ScriptedPeer peer("127.0.22.51", {kPortJson, kPortRmaio});
  peer.AnswerHandshake();
  qor_interface_t* r = nullptr;
  ASSERT_EQ(qor_interface_init(&r, "127.0.22.51", mode::YIELD_WAIT, nullptr, 0x0300000F, 212, 209), kSuccess);
  const uint8_t probe = 0;
  ASSERT_TRUE(SendConnected(r->subs_sock, &probe, 1));
  SleepMs(20);
  {
    ScriptedPeer stream("127.0.22.51", {kPortSubs});
    stream.SendFrom(kPortSubs, LocalAddr(r->subs_sock), SubsFrame(3, {{1049, {F32(3.0f)}}}));
    SleepMs(20);
    subs_data_raw_t d{};
    EXPECT_EQ(qor_interface_get_subs_data(r, &d), kSuccess);
    EXPECT_EQ(d.pos, 3.0f);
    EXPECT_EQ(d.cnt, 3u);
  }
  qor_interface_destroy(r);
}

// The trace lines can be routed away from standard output, to a program's
// own sink or to standard error, and back.
TEST(SubsRecv, TraceLinesGoWhereTheProgramRoutesThem) {
  Client c("127.0.22.47");
  subs_data_raw_t d{};
  Bytes bad = SubsFrame(3, {});
  bad[0] = 0x31;
  std::string collected;
  qorv3_set_trace_sink([](void* user, const char* text) { *static_cast<std::string*>(user) += text; }, &collected);
  c.Push(bad);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  qorv3_set_trace_sink(qorv3_trace_to_stderr, nullptr);
  c.Push(bad);
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  qorv3_set_trace_sink(qorv3_trace_discard, nullptr);
  c.Push(bad);
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  qorv3_set_trace_sink(nullptr, nullptr);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "version error, 1\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(collected, "version error, 1\n");
}

// A frame cut on its way would be parsed in part (its counter and first
// values beside older values in one record): it is passed over for the whole
// frame before it, and alone it changes nothing.
TEST(SubsRecv, CutFramesAreNotTaken) {
  Client c("127.0.22.48");
  subs_data_raw_t d{};
  Bytes cut = SubsFrame(22, {{1049, {F32(22.0f)}}, {1082, {F32(220.0f), F32(221.0f), F32(222.0f)}}});
  cut.resize(cut.size() - 3);
  c.Push({SubsFrame(21, {{1049, {F32(21.0f)}}, {1082, {F32(210.0f), F32(211.0f), F32(212.0f)}}}), cut});
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  EXPECT_EQ(d.pos, 21.0f);
  EXPECT_EQ(d.mos, 210.0f);
  EXPECT_EQ(d.cnt, 21u);
  c.Push(cut);
  testing::internal::CaptureStdout();
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "data_head error, " + std::to_string(cut.size()) + "\n");
  EXPECT_EQ(d.pos, 21.0f);
  EXPECT_EQ(d.cnt, 21u);
}

// A read takes everything that was queued when it began before it calls a
// frame the newest: with more frames queued than one system call after
// another took before (1024), the newest one is still the one handed out.
TEST(SubsRecv, EveryFrameQueuedWhenTheReadBeginsIsTaken) {
  Client c("127.12.1.1");
  ASSERT_TRUE(SetReceiveBuffer(c.r->subs_sock, 16 << 20));
  const int queued = 2500;
  std::vector<Bytes> frames;
  for (int i = 1; i <= queued; ++i) frames.push_back(SubsFrame(uint16_t(i), {{1049, {F32(float(i))}}}));
  c.Push(frames);
  SleepMs(200);
  subs_data_raw_t d{};
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  EXPECT_EQ(d.pos, float(queued));
  EXPECT_EQ(d.cnt, uint64_t(queued));
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kTimeout);
}

// Which frame is the newest: the frame counter says, not the order of
// arrival. Per row (one actuator each), the frames queued before each read
// and what the read hands out (the position carries the counter; 0: TIMEOUT)
// and how far `cnt` grows. Frames that arrive late or twice are dropped, also
// after a silence. A counter that goes back by more than the late window
// starts a new count, and so does one that leaps further ahead after a silence
// of 0.2 s (an actuator that reboots is silent for longer) than it could have
// gone meanwhile; `cnt` grows by one step there.
TEST(SubsRecv, TheNewestFrameIsTheLatestSent) {
  struct Read {
    std::vector<uint16_t> push;
    float pos;      // 0: TIMEOUT
    uint64_t grew;  // cnt's growth
    int pause_ms = 0;  // before pushing
  };
  const struct {
    const char* name;
    bool needs_receive_times;
    std::vector<Read> reads;
  } cases[] = {
      {"late and repeated frames",
       false,
       {{{1, 2, 4}, 4, 4}, {{3}, 0, 0}, {{5}, 5, 1}, {{5}, 0, 0}, {{6, 3, 2}, 6, 1}, {{9, 7, 8}, 9, 3}}},
      {"across the counter's wrap", false, {{{65534}, 65534, 65534}, {{65535, 1, 0}, 1, 3}, {{65535}, 0, 0}}},
      {"a restart by the size of the jump",
       false,
       {{{20000}, 20000, 20000}, {{20001, 2, 3}, 3, 3}, {{19999}, 0, 0}, {{4}, 4, 1}}},
      {"late and repeated frames after a silence",
       true,
       {{{498, 500}, 500, 500}, {{499, 500}, 0, 0, 300}, {{501}, 501, 1}}},
      // From 40000, counter 2 is ahead in serial-number order, by more than
      // the actuator could have sent in the silence.
      {"a restart far ahead, after a silence", true, {{{40000}, 40000, 40000}, {{2, 3}, 3, 2, 300}, {{4}, 4, 1}}},
  };
  for (const auto& k : cases) {
    if (k.needs_receive_times && !KernelReceiveTimes()) continue;
    Client c("127.12.1.2");
    subs_data_raw_t d{};
    for (size_t i = 0; i < k.reads.size(); ++i) {
      const Read& rd = k.reads[i];
      SleepMs(rd.pause_ms);
      std::vector<Bytes> frames;
      for (uint16_t cnt : rd.push) frames.push_back(SubsFrame(cnt, {{1049, {F32(float(cnt))}}}));
      c.Push(frames);
      const uint64_t before = d.cnt;
      const int res = qor_interface_get_subs_data(c.r, &d);
      if (rd.pos == 0) {
        EXPECT_EQ(res, kTimeout) << k.name << ", read " << i;
        continue;
      }
      ASSERT_EQ(res, kSuccess) << k.name << ", read " << i;
      EXPECT_EQ(d.pos, rd.pos) << k.name << ", read " << i;
      EXPECT_EQ(d.cnt - before, rd.grew) << k.name << ", read " << i;
    }
  }
}

// Blocks that run past the mirror or past the datagram store what fits and
// stop; nothing beyond either is touched.
TEST(SubsParse, BlocksStayInsideTheMirrorAndTheDatagram) {
  struct Guarded {
    rma_subs_rx_frame_t f;
    uint32_t canary[16];
  };
  auto fresh = [] {
    auto g = std::make_unique<Guarded>();
    std::memset(g.get(), 0, sizeof *g);
    for (uint32_t& w : g->canary) w = 0xA5A5A5A5;
    // Bytes past the datagram that must never be taken for words.
    std::memset(g->f.recv_data, 0xEE, sizeof g->f.recv_data);
    return g;
  };
  auto load = [](Guarded& g, const Bytes& b) { std::memcpy(g.f.recv_data, b.data(), b.size()); };

  {  // eight registers from 2046: only 2046 and 2047 exist
    auto g = fresh();
    const Bytes b = SubsFrame(1, {{2046, {11, 12, 13, 14, 15, 16, 17, 18}}});
    load(*g, b);
    testing::internal::CaptureStdout();
    rma_subs_qor2pc_parse(&g->f, int(b.size()));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "data_head error, " + std::to_string(b.size()) + "\n");
    EXPECT_EQ(g->f.reg_mem[2046], 11u);
    EXPECT_EQ(g->f.reg_mem[2047], 12u);
    for (uint32_t w : g->canary) EXPECT_EQ(w, 0xA5A5A5A5u);
    EXPECT_EQ(g->f.head_cnt, 1);
  }
  {  // a block of five whose datagram ends after two and a half words
    auto g = fresh();
    Bytes b = SubsFrame(2, {{1040, {F32(1.0f)}}, {1049, {1, 2, 3, 4, 5}}});
    const int len = 4 + 6 + 2 + 4 * 2 + 2;
    load(*g, b);
    testing::internal::CaptureStdout();
    rma_subs_qor2pc_parse(&g->f, len);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "data_head error, " + std::to_string(len) + "\n");
    EXPECT_EQ(g->f.reg_mem[1040], F32(1.0f));  // blocks before the fault stay stored
    EXPECT_EQ(g->f.reg_mem[1049], 1u);
    EXPECT_EQ(g->f.reg_mem[1050], 2u);
    EXPECT_EQ(g->f.reg_mem[1051], 0u);  // neither the cut word nor the bytes past the datagram
    EXPECT_EQ(g->f.reg_mem[1052], 0u);
    EXPECT_EQ(g->f.reg_mem[1053], 0u);
  }
  {  // one byte left where a data head would start
    auto g = fresh();
    Bytes b = SubsFrame(3, {{1082, {F32(30.0f), F32(31.0f)}}});
    b.push_back(0x01);
    load(*g, b);
    testing::internal::CaptureStdout();
    rma_subs_qor2pc_parse(&g->f, int(b.size()));
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "data_head error, 15\n");
    EXPECT_EQ(g->f.reg_mem[1082], F32(30.0f));
    EXPECT_EQ(g->f.reg_mem[1083], F32(31.0f));
  }
  {  // a claimed length beyond the buffer reads no further than the buffer
    auto g = fresh();
    const Bytes b = SubsFrame(4, {{1049, {F32(4.0f)}}});
    load(*g, b);
    testing::internal::CaptureStdout();
    rma_subs_qor2pc_parse(&g->f, 100000);
    std::fflush(stdout);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(g->f.reg_mem[1049], F32(4.0f));
    EXPECT_LE(g->f.parse_pos, RMAIO_FRAME_SIZE);
    for (uint32_t w : g->canary) EXPECT_EQ(w, 0xA5A5A5A5u);
  }
  // Reading the mirror is a plain look-up.
  auto g = fresh();
  g->f.reg_mem[1084] = 0x12345678;
  EXPECT_EQ(rma_subs_qor2pc_read_mem(&g->f, 1084), 0x12345678u);
}

// Keep-alive refresh: one ten-byte write-only frame at 1281, at most once per
// tenth of the keep-alive time, also when nothing is queued; nothing before a
// subscription is configured.
TEST(SubsRecv, KeepAliveRefreshPacing) {
  Client c("127.0.22.43");
  subs_data_raw_t d{};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kTimeout);

  QOR::subs_config_t cfg;
  cfg.keepalive_time_ms = 1000;
  ASSERT_EQ(qor_interface_config_subscribe(c.r, &cfg, 1000, 0, 9), kSuccess);
  const int64_t configured = c.r->subs_last_keepalive_ns;
  // The configuration request is the first datagram the actuator got: the
  // calls before it sent no refresh (datagrams from one socket keep their
  // order on the loopback).
  ASSERT_TRUE(c.peer.WaitFor(kPortRmaio, 1));
  SleepMs(30);
  const auto first = c.peer.ReceivedOn(kPortRmaio);
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(first.front().bytes.size(), 42u);
  c.peer.Clear();

  // Right after configuring: not due yet (only checked when the machine kept
  // up, so a stalled test run cannot turn this into a false failure).
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kTimeout);
  const bool early = WallNs() - configured < int64_t(90 * kMs);
  SleepMs(30);
  if (early) EXPECT_EQ(c.peer.CountOn(kPortRmaio), 0u);

  SleepMs(150);
  const int64_t before = WallNs();
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kTimeout);  // due, and nothing queued
  const int64_t after = WallNs();
  EXPECT_EQ(OnlyRequest(c.peer), (Bytes{0x00, 0x98, 0x00, 0x00, 0x21, 0xA0, 0xE8, 0x03, 0x00, 0x00}));
  EXPECT_GE(c.r->subs_last_keepalive_ns, before);
  EXPECT_LE(c.r->subs_last_keepalive_ns, after);

  // The next call within the tenth sends nothing; a frame is still read.
  c.Push(SubsFrame(1, {}));
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  const bool still_early = WallNs() - after < int64_t(90 * kMs);
  SleepMs(30);
  if (still_early) EXPECT_EQ(c.peer.CountOn(kPortRmaio), 1u);

  // A refresh that cannot be sent fails the call; the frame that call read
  // is handed out by the next call, which retries the refresh.
  SleepMs(150);
  c.Push(SubsFrame(5, {{1049, {F32(5.0f)}}}));
  const int rmaio_sock = c.r->rmaio_sock;
  const int64_t last = c.r->subs_last_keepalive_ns;
  c.r->rmaio_sock = -1;
  d.pos = -1.0f;
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), static_cast<int>(ret::NET_ERR));
  EXPECT_EQ(d.pos, -1.0f);  // untouched
  c.r->rmaio_sock = rmaio_sock;
  EXPECT_EQ(c.r->subs_last_keepalive_ns, last);
  d.cnt = 0;
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  EXPECT_EQ(d.cnt, 4u);
  EXPECT_EQ(d.pos, 5.0f);
  EXPECT_GE(d.latency_from_recv_ns, 0);
  EXPECT_LT(d.latency_from_recv_ns, int64_t(5000) * int64_t(kMs));
  EXPECT_TRUE(c.peer.WaitFor(kPortRmaio, 2));
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kTimeout);  // handed out once
}

// Refreshes go out only while the latest configuration asks for a stream: a
// switched-off subscription, or one that selects nothing, is never refreshed,
// whatever its keep-alive time. A keep-alive time of 0 is refreshed on every
// call (a tenth of 0 has passed whenever the clock moved).
TEST(SubsRecv, KeepAliveOnlyWhileAStreamIsAskedFor) {
  Client c("127.0.22.49");
  subs_data_raw_t d{};
  // Calls every millisecond for `ms`: the refreshes they sent and the time
  // they took.
  auto poll_for = [&](int ms) {
    c.peer.Clear();
    const int64_t t0 = WallNs();
    for (int i = 0; i < ms; ++i) {
      EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kTimeout);
      SleepMs(1);
    }
    const int64_t elapsed = WallNs() - t0;
    SleepMs(30);
    std::vector<Bytes> refreshes;
    for (const Received& got : c.peer.ReceivedOn(kPortRmaio)) refreshes.push_back(got.bytes);
    return std::make_pair(refreshes, elapsed);
  };
  QOR::subs_config_t off;
  off.enable = 0;
  off.keepalive_time_ms = 10;  // a refresh every millisecond, were it refreshed
  QOR::subs_config_t nothing = NoFlags();
  nothing.keepalive_time_ms = 10;
  for (const QOR::subs_config_t* cfg : {&off, &nothing}) {
    ASSERT_EQ(qor_interface_config_subscribe(c.r, cfg, 1000, 0, 1), kSuccess);
    ASSERT_TRUE(c.peer.WaitFor(kPortRmaio, 1));
    SleepMs(5);
    EXPECT_TRUE(poll_for(40).first.empty()) << "enable " << cfg->enable;
  }

  QOR::subs_config_t zero;
  zero.keepalive_time_ms = 0;
  ASSERT_EQ(qor_interface_config_subscribe(c.r, &zero, 1000, 0, 2), kSuccess);
  ASSERT_TRUE(c.peer.WaitFor(kPortRmaio, 1));
  const auto refreshes = poll_for(40).first;
  EXPECT_EQ(refreshes.size(), 40u);
  for (const Bytes& b : refreshes) {
    EXPECT_EQ(b, (Bytes{0x00, 0x98, 0x00, 0x00, 0x21, 0xA0, 0x00, 0x00, 0x00, 0x00}));
  }
}

// latency_from_recv_ns: the age of the newest accepted datagram when the call
// returns; INT64_MAX until one was accepted.
TEST(SubsRecv, LatencyIsTheAgeOfTheNewestAcceptedDatagram) {
  Client c("127.0.22.44");
  subs_data_raw_t d{};
  d.latency_from_recv_ns = 12345;
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kTimeout);
  EXPECT_EQ(d.latency_from_recv_ns, 12345);  // untouched

  Bytes refused = SubsFrame(3, {});
  refused[0] = 0x00;  // type 0
  c.Push(refused);
  testing::internal::CaptureStdout();
  EXPECT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.latency_from_recv_ns, INT64_MAX);  // nothing accepted yet

  c.Push(SubsFrame(4, {}));
  const auto sent = std::chrono::steady_clock::now() - std::chrono::milliseconds(20);  // Push waited 20 ms
  SleepMs(200);
  const int64_t waited =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - sent).count();
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  // The age counts from the arrival where the system stamps datagrams, else
  // from the read that took it off the socket (this one). Some slack between
  // the two clocks.
  const int64_t age_at_read = KernelReceiveTimes() ? waited - int64_t(20 * kMs) : 0;
  EXPECT_GE(d.latency_from_recv_ns, age_at_read);
  EXPECT_LT(d.latency_from_recv_ns, int64_t(60000) * int64_t(kMs));

  // A refused frame after it keeps the age of the accepted one.
  c.Push(refused);
  SleepMs(100);
  testing::internal::CaptureStdout();
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  (void)testing::internal::GetCapturedStdout();
  EXPECT_GE(d.latency_from_recv_ns, age_at_read + int64_t(100 * kMs) - int64_t(20 * kMs));

  // A fresh frame read soon after arrival is young.
  c.Push(SubsFrame(5, {}));
  ASSERT_EQ(qor_interface_get_subs_data(c.r, &d), kSuccess);
  EXPECT_GE(d.latency_from_recv_ns, 0);
  EXPECT_LT(d.latency_from_recv_ns, int64_t(5000) * int64_t(kMs));
}

TEST(SubsRecv, AlternativeReceptionPathIsNotProvided) {
  EXPECT_EQ(qor_interface_get_rtcko_subs_data(), -401);
  EXPECT_EQ(qor_interface_get_rtcko_subs_data(nullptr, 5), -401);
  EXPECT_EQ(qor_rtcko_dev, -1);
}
