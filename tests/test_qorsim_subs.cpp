// qorsim's subscription stream, configured and received with raw datagrams:
// rate, frame layout and counter, keep-alive, switching off and refusals
// (addresses 127.0.62.0/24); and the library's two stream reads under the
// stream's faults, held against qorsim's journal (127.12.3.0/24).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "client/qor_interface.h"
#include "qorv3_stream.h"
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

// ---------------------------------------------------------------------------
// The library's two stream reads against qorsim's journal of the frames it
// built, under the stream's faults: delayed, repeated, reordered and lost
// frames, a restart of the actuator's count (set back with no pause, and after
// a reboot), and a burst of more frames than one read took before. Actuator 0
// is read with GetSubsData (through the flat call, whose record tells the
// counter of the frame handed out), actuator 1 with GetSubsFrames, side by
// side, at 1 kHz for about a second. Addresses 127.12.3.0/24.
//
// GetSubsData: every frame it hands out is newer (by the journal's order)
// than the one before, with the values the actuator sent in it, and `cnt`
// grows by the actuator's advance (by one step across a restart at most as far
// as the actuator went). GetSubsFrames: every frame with its journal values;
// marked a duplicate exactly when it was handed out before, late exactly when
// a newer one was, a restart exactly for the first of the new count; `seq`
// keeps its distance to the journal's order within each count; `lost` is the
// number of frames of each count's span never handed out.

namespace {

enum class StreamEvent { kNone, kCounterBack, kReboot, kBurst };

struct StreamScenario {
  const char* name;
  const char* faults;  // "set" members while the stream runs
  StreamEvent event;
};

const StreamScenario kStreamScenarios[] = {
    {"delay", R"("delay":0.1,"delay_ms":20)", StreamEvent::kNone},
    {"duplicate", R"("duplicate":0.1)", StreamEvent::kNone},
    {"reorder", R"("reorder":0.1)", StreamEvent::kNone},
    {"drop_and_delay", R"("drop":0.05,"delay":0.1,"delay_ms":20)", StreamEvent::kNone},
    {"counter_back", R"("delay":0.1,"delay_ms":20,"duplicate":0.1)", StreamEvent::kCounterBack},
    {"reboot", R"("delay":0.1,"delay_ms":20,"reorder":0.05)", StreamEvent::kReboot},
    {"burst", "", StreamEvent::kBurst},
};

// What one read handed out, and in which phase of the run (0 before the
// event, 1 after it).
struct NewestRead {
  uint64_t cnt;
  uint16_t counter;
  float pos, vbus;
  int phase;
};
struct RecordedFrame {
  AC3::subs_frame_t f;
  int phase;
};

}  // namespace

class StreamOrder : public ::testing::TestWithParam<int> {};

TEST_P(StreamOrder, BothReadsHoldAgainstTheJournal) {
  using QOR = AC3::QOR;
  using Ret = QOR::ret_e;
  const StreamScenario& sc = kStreamScenarios[GetParam()];
  const std::string ip_a = "127.12.3." + std::to_string(4 * GetParam() + 1);
  const std::string ip_b = "127.12.3." + std::to_string(4 * GetParam() + 2);
  QorsimProcess sim;
  ASSERT_TRUE(sim.Start({"--base", ip_a, "--count", "2", "--no-power-board", "--journal", "20000", "--reboot-ms",
                         "300", "--seed", std::to_string(11 + GetParam())}));

  qor_interface_t* ra = nullptr;
  ASSERT_EQ(qor_interface_init(&ra, ip_a.c_str(), QOR::net_recv_mode_e::YIELD_WAIT, nullptr, 0x0300000F, 212, 209),
            0);
  QOR qb;
  ASSERT_EQ(qb.Init(ip_b.c_str(), QOR::net_recv_mode_e::YIELD_WAIT), Ret::SUCCESS);
  QOR::subs_config_t cfg;
  cfg.freq = 1000;
  cfg.keepalive_time_ms = 1000;
  auto subscribe = [&](uint32_t enable) {
    cfg.enable = enable;
    ASSERT_EQ(qor_interface_config_subscribe(ra, &cfg, 100, 3, 1), 0);
    ASSERT_EQ(qb.EnableSubscribe(cfg, 100, 3), Ret::SUCCESS);
  };
  auto set_faults = [&] {
    if (*sc.faults == '\0') return;
    ASSERT_TRUE(sim.Set(sc.faults, 0));
    ASSERT_TRUE(sim.Set(sc.faults, 1));
  };
  if (sc.event == StreamEvent::kReboot) {
    // The count far from where the reboot starts it again (at 1): ahead of
    // it in serial-number order, so that only the pause tells the restart.
    ASSERT_NE(sim.Control(R"({"cmd":"stream","cnt":40000})").find("\"ok\":true"), std::string::npos);
  }
  subscribe(1);
  set_faults();

  std::vector<NewestRead> newest;
  std::vector<RecordedFrame> frames;
  subs_data_raw_t d{};
  AC3::subs_stream_stats_t stats;
  std::vector<AC3::subs_frame_t> buf(256);
  int phase = 0;
  auto read_both = [&] {
    if (qor_interface_get_subs_data(ra, &d) == 0) {
      newest.push_back({d.cnt, ra->subs_rx_frame.head_cnt, d.pos, d.vbus, phase});
    }
    size_t n = 0;
    if (AC3::GetSubsFrames(qb, buf.data(), buf.size(), n, stats) == Ret::SUCCESS) {
      for (size_t i = 0; i < n; ++i) frames.push_back({buf[i], phase});
    }
  };
  auto read_for = [&](int ms) {
    const int64_t end = SimNowMs() + ms;
    while (SimNowMs() < end) {
      read_both();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  auto stream_total = [&](int a) { return static_cast<uint64_t>(sim.Status("journal.stream_total", a)); };

  read_for(400);
  uint64_t split[2] = {0, 0};  // journal entries of the count before a reboot
  bool burst_claimed = true;
  switch (sc.event) {
    case StreamEvent::kNone:
      break;
    case StreamEvent::kCounterBack:  // back by far more than the late window
      ASSERT_NE(sim.Control(R"({"cmd":"stream","cnt":40000})").find("\"ok\":true"), std::string::npos);
      break;
    case StreamEvent::kReboot: {
      ASSERT_NE(sim.Control(R"({"cmd":"clear"})").find("\"ok\":true"), std::string::npos);
      ASSERT_NE(sim.Control(R"({"cmd":"reboot"})").find("\"ok\":true"), std::string::npos);
      split[0] = stream_total(0);
      split[1] = stream_total(1);
      ASSERT_TRUE(Eventually([&] { return sim.Status("rebooting", 0) == 0 && sim.Status("rebooting", 1) == 0; }));
      read_for(20);  // the frames still on their way
      phase = 1;
      subscribe(1);  // as a program must after a reboot: the actuator counts anew
      set_faults();
      break;
    }
    case StreamEvent::kBurst: {
      // Queued all at once, more than one read took before (1024), while
      // nothing reads; the next read must hand out a frame at least as new as
      // the last one queued before it began.
      ASSERT_NE(sim.Control(R"({"cmd":"stream","burst":2000})").find("\"ok\":true"), std::string::npos);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const uint64_t queued = stream_total(0);
      phase = 1;
      const size_t before = newest.size();
      read_both();
      ASSERT_EQ(newest.size(), before + 1);
      split[0] = queued;  // checked below, by the journal's order
      burst_claimed = false;
      break;
    }
  }
  phase = 1;
  read_for(400);
  ASSERT_NE(sim.Control(R"({"cmd":"clear"})").find("\"ok\":true"), std::string::npos);
  subscribe(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  read_both();
  read_both();
  // What GetSubsData dropped and counted (not reported: the record's own).
  const uint64_t dropped_late = ra->subs.late, dropped_dups = ra->subs.duplicates, restarts_a = ra->subs.restarts;
  qor_interface_destroy(ra);

  // The journal: each frame's place in the order the actuator built them.
  const SimJournal journal[2] = {ReadSimJournal(sim, 0, true), ReadSimJournal(sim, 1, true)};
  for (const SimJournal& j : journal) {
    ASSERT_EQ(j.error, "");
    ASSERT_EQ(j.first, 0u);
  }
  // (phase, counter) -> journal index; with no reboot, counters never repeat
  // in one run (nothing wraps, and the count set back lands far from the
  // first one), so the phase only tells the two counts of a reboot apart.
  auto index_of = [&](int a, int ph, uint16_t counter) -> int64_t {
    const auto& e = journal[a].entries;
    const bool split_run = sc.event == StreamEvent::kReboot;
    const uint64_t lo = split_run && ph == 1 ? split[a] : 0;
    const uint64_t hi = split_run && ph == 0 ? split[a] : e.size();
    for (uint64_t i = lo; i < hi && i < e.size(); ++i)
      if (e[i].cnt == counter) return static_cast<int64_t>(i);
    return -1;
  };
  // The first entry of the second count (a restart), or none.
  auto restart_at = [&](int a) -> int64_t {
    const auto& e = journal[a].entries;
    if (sc.event == StreamEvent::kReboot) return static_cast<int64_t>(split[a]);
    for (size_t i = 1; i < e.size(); ++i)
      if (static_cast<uint16_t>(e[i].cnt - e[i - 1].cnt) != 1) return static_cast<int64_t>(i);
    return -1;
  };
  auto run_of = [](int64_t idx, int64_t restart) { return restart >= 0 && idx >= restart ? 1 : 0; };
  auto word = [&](int a, int64_t idx, uint16_t reg) { return journal[a].entries[static_cast<size_t>(idx)].reads.at(reg); };
  auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
  };

  // GetSubsData.
  const int64_t restart_a = restart_at(0);
  int unmatched_a = 0, older = 0, cnt_wrong = 0, values_a = 0;
  int64_t prev_idx = -1;
  uint64_t prev_cnt = 0;
  for (const NewestRead& r : newest) {
    const int64_t idx = index_of(0, r.phase, r.counter);
    if (idx < 0) {
      ++unmatched_a;
      continue;
    }
    if (bits(r.pos) != word(0, idx, 1049) || bits(r.vbus) != word(0, idx, 1084)) ++values_a;
    const uint64_t grew = r.cnt - prev_cnt;
    if (prev_idx < 0) {
      if (grew != r.counter) ++cnt_wrong;  // the first read adds the first frame's counter
    } else if (idx <= prev_idx) {
      ++older;
      ADD_FAILURE() << "GetSubsData handed out entry " << idx << " (counter " << r.counter << ") after entry "
                    << prev_idx << " (counter " << journal[0].entries[size_t(prev_idx)].cnt << ")";
    } else if (run_of(idx, restart_a) == run_of(prev_idx, restart_a) ? grew != uint64_t(idx - prev_idx)
                                                                        : grew < 1 || grew > uint64_t(idx - prev_idx)) {
      ++cnt_wrong;
      ADD_FAILURE() << "cnt grew by " << grew << " from entry " << prev_idx << " to entry " << idx << " (counter "
                    << r.counter << ")";
    }
    if (sc.event == StreamEvent::kBurst && r.phase == 1 && !burst_claimed) {
      burst_claimed = idx + 1 >= static_cast<int64_t>(split[0]);
      EXPECT_TRUE(burst_claimed) << "the read after the burst handed out entry " << idx << " of "
                                 << split[0] << " queued";
    }
    prev_idx = idx;
    prev_cnt = r.cnt;
  }

  // GetSubsFrames.
  const int64_t restart_b = restart_at(1);
  int unmatched_b = 0, marks_wrong = 0, seq_wrong = 0, values_b = 0, restart_marks = 0;
  uint64_t dups = 0, lates = 0;
  std::vector<int> handed(journal[1].entries.size(), 0);
  int64_t newest_idx[2] = {-1, -1};       // per count, the newest handed out so far
  int64_t first_idx[2] = {-1, -1}, last_idx[2] = {-1, -1};
  int64_t offset[2] = {0, 0};
  bool offset_known[2] = {false, false};
  uint64_t max_seq = 0;
  for (const RecordedFrame& rf : frames) {
    const AC3::subs_frame_t& f = rf.f;
    const int64_t idx = index_of(1, rf.phase, f.cnt);
    if (idx < 0) {
      ++unmatched_b;
      continue;
    }
    const int run = run_of(idx, restart_b);
    if (bits(float(f.pvct.pos)) != word(1, idx, 1049) || bits(float(f.temp_vbus.vbus)) != word(1, idx, 1084)) ++values_b;
    const bool dup = handed[static_cast<size_t>(idx)]++ > 0;
    const bool late = !dup && (newest_idx[run] > idx || (run == 0 && newest_idx[1] >= 0));
    const bool restart = !dup && run == 1 && newest_idx[1] < 0 && !late;
    if (f.duplicate != dup || f.late != late || f.restart != restart) ++marks_wrong;
    dups += f.duplicate;
    lates += f.late;
    restart_marks += f.restart;
    if (!dup && idx > newest_idx[run]) newest_idx[run] = idx;
    if (first_idx[run] < 0 || idx < first_idx[run]) first_idx[run] = idx;
    if (idx > last_idx[run]) last_idx[run] = idx;
    const int64_t off = static_cast<int64_t>(f.seq) - idx;
    if (!offset_known[run]) {
      offset_known[run] = true;
      offset[run] = off;
    } else if (off != offset[run]) {
      ++seq_wrong;
    }
    // The new count goes on one step after the newest frame before it.
    if (f.restart && f.seq != max_seq + 1) ++seq_wrong;
    if (f.seq > max_seq) max_seq = f.seq;
  }
  int64_t never = 0;  // frames of each count's span never handed out
  for (int run = 0; run < 2; ++run)
    for (int64_t i = first_idx[run]; i >= 0 && i <= last_idx[run]; ++i) never += handed[static_cast<size_t>(i)] == 0;

  const size_t successes = newest.size();
  // A row of the table in docs/library.md ("Checked against the virtual actuator").
  std::printf("| %s | %zu / %zu | %zu | %llu / %llu | %d | %d | %zu | %llu / %llu | %d | %lld / %lld | %d | %d |\n",
              sc.name, journal[0].entries.size(), journal[1].entries.size(), successes,
              static_cast<unsigned long long>(dropped_late), static_cast<unsigned long long>(dropped_dups), older,
              cnt_wrong, frames.size(), static_cast<unsigned long long>(lates), static_cast<unsigned long long>(dups),
              restart_marks, static_cast<long long>(stats.lost), static_cast<long long>(never), marks_wrong, seq_wrong);
  EXPECT_GT(successes, 20u);
  EXPECT_EQ(unmatched_a, 0);
  EXPECT_EQ(older, 0);
  EXPECT_EQ(cnt_wrong, 0);
  EXPECT_EQ(values_a, 0);
  EXPECT_TRUE(burst_claimed);
  EXPECT_EQ(unmatched_b, 0);
  EXPECT_EQ(values_b, 0);
  EXPECT_EQ(marks_wrong, 0);
  EXPECT_EQ(seq_wrong, 0);
  EXPECT_EQ(stats.frames, frames.size());
  EXPECT_EQ(stats.duplicates, dups);
  EXPECT_EQ(stats.late, lates);
  EXPECT_EQ(stats.restarts, static_cast<uint64_t>(restart_b >= 0 ? 1 : 0));
  EXPECT_EQ(restart_marks, restart_b >= 0 ? 1 : 0);
  EXPECT_EQ(restarts_a, static_cast<uint64_t>(restart_a >= 0 ? 1 : 0));
  EXPECT_EQ(stats.kernel_drops, 0u);
  EXPECT_EQ(stats.lost, never);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, StreamOrder, ::testing::Range(0, int(std::size(kStreamScenarios))),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kStreamScenarios[info.param].name);
                         });
