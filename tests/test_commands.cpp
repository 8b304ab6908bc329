// Register commands through a scripted actuator: the exact bytes each command
// puts on the wire, the values it reads back through the float32 boundary, and
// what it makes of odd, rejected or missing replies.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorv3.h"
#include "support/scripted_peer.h"

namespace AC3 {
void PrintTo(QOR::ret_e r, std::ostream* os) { *os << static_cast<int>(r); }
}  // namespace AC3

namespace {

using namespace qortest;
using QOR = AC3::QOR;
using ret_e = QOR::ret_e;
using mode_e = QOR::ctrl_mode_e;

// A peer that answers replies at once, so the wait only bounds a broken run.
constexpr double kWait = 2000;
// Silence tests: short waits, no tight bound on how long they take.
constexpr double kShortWait = 20;

// Frame-head byte 1 of each request kind (atomic_wait_time 3 plus the flags).
constexpr uint8_t kReadHead = 0x18;
constexpr uint8_t kWriteHead = 0x58;
constexpr uint8_t kNoAckHead = 0xD8;

// Little-endian frame assembly for expected requests and scripted replies.
struct Wire {
  Bytes b;
  Wire& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Wire& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Wire& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  // One-register write with feedback / write only, as the commands send them.
  Wire& wf(uint16_t addr, uint32_t w) { return u16(uint16_t(addr << 5 | 2)).u32(w); }
  Wire& wo(uint16_t addr, uint32_t w) { return u16(uint16_t(addr << 5 | 1)).u32(w); }
  Wire& rd(uint16_t addr, unsigned count) { return u16(uint16_t(addr << 5 | (count - 1) << 2)); }
  // A read run with its values, as a reply carries it.
  Wire& run(uint16_t addr, const std::vector<uint32_t>& words) {
    rd(addr, unsigned(words.size()));
    for (uint32_t w : words) u32(w);
    return *this;
  }
};

Wire Request(uint8_t head_byte1, uint16_t cnt) { return Wire{}.u8(0).u8(head_byte1).u16(cnt); }
Wire Reply(uint16_t cnt = 0) { return Wire{}.u16(0).u16(cnt); }

std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  return s;
}
std::string Hex(const Wire& w) { return Hex(w.b); }

uint32_t Load32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Every test gets its own loopback address, taken from its place among all
// registered tests: stable under any filter, so the one-test-per-process runs
// of ctest never share an address even when they overlap.
std::string TestAddress() {
  const testing::UnitTest* ut = testing::UnitTest::GetInstance();
  const testing::TestInfo* current = ut->current_test_info();
  int index = 0;
  for (int s = 0; s < ut->total_test_suite_count(); ++s) {
    const testing::TestSuite* suite = ut->GetTestSuite(s);
    for (int t = 0; t < suite->total_test_count(); ++t, ++index) {
      if (suite->GetTestInfo(t) == current) {
        if (index >= 254) throw std::runtime_error("more tests than addresses in 127.0.21.0/24");
        return "127.0.21." + std::to_string(1 + index);
      }
    }
  }
  throw std::runtime_error("current test not registered");
}

class Commands : public testing::Test {
 protected:
  void SetUp() override {
    peer = std::make_unique<ScriptedPeer>(TestAddress());
    peer->AnswerHandshake();
    ASSERT_EQ(qor.Init(peer->ip().c_str(), QOR::net_recv_mode_e::YIELD_WAIT), ret_e::SUCCESS);
  }

  // Every register request answered from `regs`.
  void ServeRegisters() { peer->ServeRegisters(regs); }

  // Advances the object's frame counter by n with no-reply commands and
  // forgets their frames.
  void SkipCounter(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(qor.SetCurrentNoAck(0), ret_e::SUCCESS);
    ASSERT_TRUE(peer->WaitFor(kPortRmaio, size_t(n)));
    peer->Clear();
  }

  // The register frames the peer received so far. A no-reply marker frame is
  // sent and waited for: frames travel in order on the one socket, so once it
  // is in, everything the command sent before it is in too.
  std::vector<Bytes> Frames() {
    EXPECT_EQ(qor.SetTorqueNoAck(kMarkerTorque), ret_e::SUCCESS);
    for (size_t n = 1; peer->WaitFor(kPortRmaio, n);) {
      const std::vector<Received> got = peer->ReceivedOn(kPortRmaio);
      for (size_t i = 0; i < got.size(); ++i) {
        if (IsMarker(got[i].bytes)) {
          std::vector<Bytes> out;
          for (size_t j = 0; j < i; ++j) out.push_back(got[j].bytes);
          return out;
        }
      }
      n = got.size() + 1;
    }
    ADD_FAILURE() << "marker frame never arrived";
    return {};
  }
  static constexpr float kMarkerTorque = -7.0f;
  static bool IsMarker(const Bytes& b) {
    return b.size() == 10 && b[1] == kNoAckHead && b[4] == 0xA1 && b[5] == 0x81 && Load32(b, 6) == F32(kMarkerTorque);
  }

  // The one frame a command sent.
  std::string OnlyFrame() {
    std::vector<Bytes> f = Frames();
    EXPECT_EQ(f.size(), 1u);
    return f.empty() ? std::string() : Hex(f.front());
  }

  std::shared_ptr<RegisterFile> regs = std::make_shared<RegisterFile>();
  std::unique_ptr<ScriptedPeer> peer;
  QOR qor;
};

// ------------------------------------------------------------- write frames

struct FrameCase {
  const char* name;
  std::function<ret_e(QOR&)> call;
  std::string want;  // the frame, with the counter at 5
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

std::vector<FrameCase> FrameCases() {
  const uint16_t c = 5;
  const uint32_t half = F32(0.5f), neg = F32(-1.25f), two = F32(2.0f);
  auto W = [&] { return Request(kWriteHead, c); };
  auto N = [&] { return Request(kNoAckHead, c); };
  return {
      {"SetTorque", [](QOR& q) { return q.SetTorque(1.5, kWait, 0); }, "00 58 05 00 A2 81 00 00 C0 3F"},
      {"SetTorqueNoAck", [](QOR& q) { return q.SetTorqueNoAck(1.5); }, "00 D8 05 00 A1 81 00 00 C0 3F"},
      // Integer registers travel as plain words: 0xF002 is 02 F0 00 00.
      {"EnableTorque", [](QOR& q) { return q.EnableControl(mode_e::TORQUE_MODE, kWait, 0); },
       "00 58 05 00 A2 81 00 00 00 00 02 80 04 00 00 00 22 80 02 F0 00 00"},
      {"EnableCurrent", [](QOR& q) { return q.EnableControl(mode_e::CURRENT_MODE, kWait, 0); },
       Hex(W().wf(1036, 0).wf(1024, 1).wf(1025, 0xF002))},
      {"EnableVelocity", [](QOR& q) { return q.EnableControl(mode_e::VELOCITY_MODE, kWait, 0); },
       Hex(W().wf(1035, 0).wf(1040, 0).wf(1024, 5).wf(1025, 0xF002))},
      {"Disable", [](QOR& q) { return q.DisableControl(kWait, 0); }, "00 58 05 00 22 80 01 F0 00 00"},
      {"AbsEncoderZero", [](QOR& q) { return q.SetAbsEncoderZero(kWait, 0); }, "00 58 05 00 22 80 4F 10 00 00"},
      {"SetPosition", [](QOR& q) { return q.SetPosition(0.5, -1.25, 2.0, kWait, 0); },
       Hex(W().wf(1034, half).wf(1038, neg).wf(1040, two))},
      {"SetPositionNoAck", [](QOR& q) { return q.SetPositionNoAck(0.5, -1.25, 2.0); },
       Hex(N().wo(1034, half).wo(1038, neg).wo(1040, two))},
      {"SetPDPositionVelocity", [](QOR& q) { return q.SetPDPositionVelocity(0.5, -1.25, 2.0, kWait, 0); },
       Hex(W().wf(1034, half).wf(1035, neg).wf(1040, two))},
      {"SetPDPositionVelocityNoAck", [](QOR& q) { return q.SetPDPositionVelocityNoAck(0.5, -1.25, 2.0); },
       Hex(N().wo(1034, half).wo(1035, neg).wo(1040, two))},
      {"SetVelocity", [](QOR& q) { return q.SetVelocity(-1.25, 2.0, kWait, 0); },
       Hex(W().wf(1035, neg).wf(1040, two))},
      {"SetVelocityNoAck", [](QOR& q) { return q.SetVelocityNoAck(-1.25, 2.0); },
       Hex(N().wo(1035, neg).wo(1040, two))},
      {"SetCurrent", [](QOR& q) { return q.SetCurrent(0.5, kWait, 0); }, Hex(W().wf(1036, half))},
      {"SetCurrentNoAck", [](QOR& q) { return q.SetCurrentNoAck(0.5); }, Hex(N().wo(1036, half))},
      // Narrowing: 0.1 goes out as the nearest float32, 0x3DCCCCCD; beyond
      // the float32 range a set-point becomes an infinite float32.
      {"SetPIDParams", [](QOR& q) { return q.SetPIDParams(0.1, 2, 3, kWait, 0); },
       "00 58 05 00 AA 84 CD CC CC 3D 00 00 00 40 00 00 40 40"},
      {"SetPDParams", [](QOR& q) { return q.SetPDParams(1.5, 0.25, kWait, 0); },
       "00 58 05 00 06 85 00 00 C0 3F 00 00 80 3E"},
      // The largest float32 itself still goes out; only beyond it is refused.
      {"TorqueAtTheFloatLimit", [](QOR& q) { return q.SetTorque(-3.4028234663852886e38, kWait, 0); },
       Hex(W().wf(1037, 0xFF7FFFFF))},
  };
}

class WriteFrames : public Commands, public testing::WithParamInterface<FrameCase> {};

TEST_P(WriteFrames, SendsTheRegistersInOrderWithTheCounter) {
  SkipCounter(5);
  ServeRegisters();
  EXPECT_EQ(GetParam().call(qor), ret_e::SUCCESS);
  EXPECT_EQ(OnlyFrame(), GetParam().want);
}

// A set-point or gain beyond the float32 range would arrive as infinity: it is
// refused like infinity, before anything is sent and without taking a counter
// value.
TEST_F(Commands, ValuesBeyondFloat32AreRefusedBeforeAnythingIsSent) {
  ServeRegisters();
  const double big = 3.5e38;
  const std::pair<const char*, std::function<ret_e(QOR&)>> calls[] = {
      {"SetPosition", [&](QOR& q) { return q.SetPosition(1e40, 0, 0, kWait, 0); }},
      {"SetPositionNoAck feed-forward", [&](QOR& q) { return q.SetPositionNoAck(0, -big, 0); }},
      {"SetPDPositionVelocity", [&](QOR& q) { return q.SetPDPositionVelocity(0, 0, big, kWait, 0); }},
      {"SetVelocityNoAck", [&](QOR& q) { return q.SetVelocityNoAck(-1e39, 0.1); }},
      {"SetTorque", [&](QOR& q) { return q.SetTorque(1e39, kWait, 0); }},
      {"SetCurrentNoAck", [&](QOR& q) { return q.SetCurrentNoAck(-big); }},
      {"SetPIDParams", [&](QOR& q) { return q.SetPIDParams(1, big, 1, kWait, 0); }},
      {"SetPDParams", [&](QOR& q) { return q.SetPDParams(big, 1, kWait, 0); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(qor), ret_e::ARG_ERR) << name;
  const std::vector<Bytes> f = Frames();
  EXPECT_TRUE(f.empty());
  const std::vector<Received> got = peer->ReceivedOn(kPortRmaio);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes[2], 0);  // the marker took the first counter value
}

// The guard refuses what becomes infinite as a float32, not what lies above
// the largest float32: 3.4028235e38 rounds to it and goes out as it.
TEST_F(Commands, TheLargestFloat32IsAccepted) {
  ServeRegisters();
  EXPECT_EQ(qor.SetTorque(3.4028235e38, kWait, 0), ret_e::SUCCESS);
  EXPECT_EQ(qor.SetCurrentNoAck(-3.4028235e38), ret_e::SUCCESS);
  const std::vector<Bytes> f = Frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(Load32(f[0], 6), 0x7F7FFFFFu);
  EXPECT_EQ(Load32(f[1], 6), 0xFF7FFFFFu);
  EXPECT_EQ(qor.SetTorque(3.4028236e38, kWait, 0), ret_e::ARG_ERR);  // rounds to infinity
}

INSTANTIATE_TEST_SUITE_P(Commands, WriteFrames, testing::ValuesIn(FrameCases()),
                         [](const testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// --------------------------------------------- enabling the two position modes

struct HoldCase {
  const char* name;
  mode_e mode;
  uint16_t second_reg;  // the register zeroed after the target position
  uint32_t pos_word;    // the position the actuator reports
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class EnableHoldsPosition : public Commands, public testing::WithParamInterface<HoldCase> {};

// The position word read first is sent back bit for bit as the target, in a
// frame with the same counter. The PD case uses a signalling-NaN pattern, which
// any trip through float or double arithmetic would alter.
TEST_P(EnableHoldsPosition, ReadsThePositionThenEnablesWithIt) {
  const HoldCase& c = GetParam();
  SkipCounter(5);
  const uint32_t pvctte[] = {c.pos_word, F32(2), F32(3), F32(4), F32(5)};
  for (uint16_t i = 0; i < 5; ++i) regs->Set(uint16_t(1049 + i), pvctte[i]);
  ServeRegisters();
  EXPECT_EQ(qor.EnableControl(c.mode, kWait, 0), ret_e::SUCCESS);
  const std::vector<Bytes> f = Frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(Hex(f[0]), "00 18 05 00 30 83");
  EXPECT_EQ(Hex(f[1]), Hex(Request(kWriteHead, 5)
                               .wf(1034, c.pos_word)
                               .wf(c.second_reg, 0)
                               .wf(1040, 0)
                               .wf(1024, uint32_t(c.mode))
                               .wf(1025, 0xF002)));
}

INSTANTIATE_TEST_SUITE_P(Commands, EnableHoldsPosition,
                         testing::Values(HoldCase{"Position", mode_e::POSITION_MODE, 1038, 0x40490FDB},
                                         HoldCase{"PD", mode_e::PD_MODE, 1035, 0x7FA00001}),
                         [](const testing::TestParamInfo<HoldCase>& i) { return std::string(i.param.name); });

TEST_F(Commands, EnableWithoutAModeToEnableSendsNothing) {
  for (int bad : {0, 2, 3, 8, -1}) {
    EXPECT_EQ(static_cast<int>(qor.EnableControl(static_cast<mode_e>(bad), kWait, 0)), -1) << bad;
  }
  EXPECT_TRUE(Frames().empty());
  // The refused calls passed the argument checks, so each used a counter
  // value: the marker frame carries counter 5.
  const std::vector<Received> got = peer->ReceivedOn(kPortRmaio);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes[2], 5);
}

// ------------------------------------------------------------------- reads

struct ReadCase {
  const char* name;
  uint16_t addr;
  unsigned count;
  // Runs the read on a record pre-filled with 42.0 and returns its fields in
  // register order, whatever the result.
  std::function<ret_e(QOR&, double, std::vector<double>&)> call;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

std::vector<ReadCase> ReadCases() {
  return {
      {"PVCTTe", 1049, 5,
       [](QOR& q, double t, std::vector<double>& out) {
         QOR::pvctte_t r{42, 42, 42, 42, 42};
         ret_e res = q.GetPVCTTe(r, t, 0);
         out = {r.pos, r.vel, r.cur, r.tor, r.tor_e};
         return res;
       }},
      {"TempVbus", 1082, 3,
       [](QOR& q, double t, std::vector<double>& out) {
         QOR::temp_vbus_t r{42, 42, 42};
         ret_e res = q.GetTempVbus(r, t, 0);
         out = {r.mos, r.coil, r.vbus};
         return res;
       }},
      {"PIDParams", 1061, 3,
       [](QOR& q, double t, std::vector<double>& out) {
         QOR::pid_param_t r{42, 42, 42};
         ret_e res = q.GetPIDParams(r, t, 0);
         out = {r.pos_kp, r.vel_kp, r.vel_ki};
         return res;
       }},
      {"PDParams", 1064, 2,
       [](QOR& q, double t, std::vector<double>& out) {
         QOR::pd_param_t r{42, 42};
         ret_e res = q.GetPDParams(r, t, 0);
         out = {r.pd_kp, r.pd_kd};
         return res;
       }},
  };
}

class FloatReads : public Commands, public testing::WithParamInterface<ReadCase> {};

// Values widen exactly: 0.1f reads back as 0.10000000149011612, a subnormal
// and infinity survive.
TEST_P(FloatReads, WidensEachRegisterInOrder) {
  const ReadCase& c = GetParam();
  const float values[] = {0.1f, -2.5f, 3.0e38f, 1e-40f, std::numeric_limits<float>::infinity()};
  for (unsigned i = 0; i < c.count; ++i) regs->Set(uint16_t(c.addr + i), F32(values[i]));
  ServeRegisters();
  std::vector<double> out;
  ASSERT_EQ(c.call(qor, kWait, out), ret_e::SUCCESS);
  ASSERT_EQ(out.size(), c.count);
  for (unsigned i = 0; i < c.count; ++i) EXPECT_EQ(out[i], static_cast<double>(values[i])) << i;
  EXPECT_EQ(out[0], 0.10000000149011612);
  EXPECT_EQ(OnlyFrame(), Hex(Request(kReadHead, 0).rd(c.addr, c.count)));
}

// A read that gets no reply reports TIMEOUT and leaves the caller's record as
// it was.
TEST_P(FloatReads, SilenceIsTimeoutAndLeavesTheRecord) {
  std::vector<double> out;
  EXPECT_EQ(GetParam().call(qor, kShortWait, out), ret_e::TIMEOUT);
  EXPECT_EQ(out, std::vector<double>(GetParam().count, 42.0));
}

INSTANTIATE_TEST_SUITE_P(Commands, FloatReads, testing::ValuesIn(ReadCases()),
                         [](const testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

TEST_F(Commands, PidGainsRoundTripThroughFloat32) {
  ServeRegisters();
  ASSERT_EQ(qor.SetPIDParams(0.1, 2, 3, kWait, 0), ret_e::SUCCESS);
  QOR::pid_param_t pid{};
  ASSERT_EQ(qor.GetPIDParams(pid, kWait, 0), ret_e::SUCCESS);
  EXPECT_EQ(pid.pos_kp, 0.10000000149011612);
  EXPECT_NE(pid.pos_kp, 0.1);
  EXPECT_EQ(pid.vel_kp, 2.0);
  EXPECT_EQ(pid.vel_ki, 3.0);
}

// Error words are integers: passed on without any conversion, including
// patterns that would be NaNs as floats.
TEST_F(Commands, ErrorWordsArePassedUnchanged) {
  const std::vector<uint32_t> words = {0x1, 0x7FA00001, 0xFFFFFFFF, 0, 0, 0, 0x7FC00000, 0x80000000};
  for (unsigned i = 0; i < 8; ++i) regs->Set(uint16_t(1074 + i), words[i]);
  ServeRegisters();
  QOR::err_code_t e{};
  ASSERT_EQ(qor.GetErrCode(e, kWait, 0), ret_e::SUCCESS);
  EXPECT_EQ(std::vector<uint32_t>(e.arr, e.arr + 8), words);
  EXPECT_EQ(OnlyFrame(), "00 18 00 00 5C 86");

  // No reply: TIMEOUT, and the words read before stay in the record.
  peer->Script(kPortRmaio, Action::Silent());
  EXPECT_EQ(qor.GetErrCode(e, kShortWait, 0), ret_e::TIMEOUT);
  EXPECT_EQ(std::vector<uint32_t>(e.arr, e.arr + 8), words);
}

std::vector<uint32_t> TextWords(const std::string& s) {
  std::vector<uint32_t> w(8, 0);
  for (size_t i = 0; i < s.size() && i < 32; ++i) w[i / 4] |= uint32_t(uint8_t(s[i])) << (8 * (i % 4));
  return w;
}

// Texts come in wire order; a full 32-byte text still ends in a NUL, and
// everything after the first zero byte is cleared.
TEST_F(Commands, TypeAndSubversionTexts) {
  const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  const std::string cut = std::string("ab") + '\0' + std::string(29, 'x');
  ASSERT_EQ(full.size(), 32u);
  ASSERT_EQ(cut.size(), 32u);
  for (uint16_t i = 0; i < 8; ++i) {
    regs->Set(uint16_t(1008 + i), TextWords(full)[i]);
    regs->Set(uint16_t(1016 + i), TextWords(cut)[i]);
  }
  ServeRegisters();
  QOR::type_subversion_t ts;
  std::memset(&ts, 0x55, sizeof ts);
  ASSERT_EQ(qor.GetTypeSubversion(ts, kWait, 0), ret_e::SUCCESS);
  EXPECT_EQ(std::string(ts.type, 33), full + '\0');
  EXPECT_EQ(std::string(ts.sub_version, 33), "ab" + std::string(31, '\0'));
  EXPECT_EQ(OnlyFrame(), "00 18 00 00 1C 7E 1C 7F");
}

// ------------------------------------------------ which datagram is the reply

// A reply is taken only if it answers the request: valid head, the requested
// run (same address and count, every word inside the datagram). Anything else
// is dropped and the wait goes on; when only such datagrams arrive the read
// fails with NET_RXBUF_DATA_ERR, when nothing arrives with TIMEOUT, and the
// caller's record is left as it was either way.
struct ReplyScenario {
  const char* name;
  // The datagrams sent, in order, in answer to the read request (counter cnt).
  std::function<std::vector<Bytes>(uint16_t cnt)> datagrams;
  ret_e want;
};

void PrintTo(const ReplyScenario& c, std::ostream* os) { *os << c.name; }

const std::vector<uint32_t> kGood = {F32(1.5f), F32(-2.5f), F32(48.25f)};

std::vector<ReplyScenario> ReadScenarios() {
  const std::vector<uint32_t> other = {F32(7), F32(8), F32(9)};
  auto good = [](uint16_t c) { return Reply(c).run(1082, kGood).b; };
  auto version1 = [other](uint16_t c) { return Wire{}.u8(0x01).u8(0).u16(c).run(1082, other).b; };
  auto encrypted = [other](uint16_t c) { return Wire{}.u8(0).u8(0x01).u16(c).run(1082, other).b; };
  auto type3 = [other](uint16_t c) { return Wire{}.u8(0x30).u8(0).u16(c).run(1082, other).b; };
  auto head_only = [](uint16_t c) { return Reply(c).b; };
  auto other_run = [other](uint16_t c) { return Reply(c).run(1064, other).b; };
  auto shorter_run = [other](uint16_t c) { return Reply(c).run(1082, {other[0], other[1]}).b; };
  auto cut_run = [other](uint16_t c) {
    Bytes b = Reply(c).run(1082, other).b;
    b.resize(b.size() - 2);  // the last word does not fit in the datagram
    return b;
  };
  auto illegal = [](uint16_t c) { return Reply(c).u16(uint16_t(1082 << 5 | 2 << 2 | 3)).u32(7).b; };
  auto write_ack = [](uint16_t c) { return Reply(uint16_t(c - 1)).u16(uint16_t(1037 << 5 | 2)).u32(0).b; };
  // A run that passes the last register ends the parse, so the requested run
  // behind it would never reach the mirror.
  auto past_last_register = [other](uint16_t c) { return Reply(c).run(2046, other).run(1082, other).b; };
  return {
      {"Good", [=](uint16_t c) { return std::vector<Bytes>{good(c)}; }, ret_e::SUCCESS},
      {"RejectedHeadThenGood", [=](uint16_t c) { return std::vector<Bytes>{version1(c), good(c)}; },
       ret_e::SUCCESS},
      {"EmptyDatagramThenGood", [=](uint16_t c) { return std::vector<Bytes>{Bytes{}, good(c)}; }, ret_e::SUCCESS},
      {"OtherRunThenGood", [=](uint16_t c) { return std::vector<Bytes>{other_run(c), good(c)}; }, ret_e::SUCCESS},
      {"LateWriteAckThenGood", [=](uint16_t c) { return std::vector<Bytes>{write_ack(c), good(c)}; },
       ret_e::SUCCESS},
      {"CutRunThenGood", [=](uint16_t c) { return std::vector<Bytes>{cut_run(c), good(c)}; }, ret_e::SUCCESS},
      {"RunPastTheLastRegisterFirstThenGood",
       [=](uint16_t c) { return std::vector<Bytes>{past_last_register(c), good(c)}; }, ret_e::SUCCESS},
      {"OnlyVersion1", [=](uint16_t c) { return std::vector<Bytes>{version1(c)}; }, ret_e::NET_RXBUF_DATA_ERR},
      {"OnlyEncrypted", [=](uint16_t c) { return std::vector<Bytes>{encrypted(c)}; }, ret_e::NET_RXBUF_DATA_ERR},
      {"OnlyStreamType", [=](uint16_t c) { return std::vector<Bytes>{type3(c)}; }, ret_e::NET_RXBUF_DATA_ERR},
      {"OnlyHead", [=](uint16_t c) { return std::vector<Bytes>{head_only(c)}; }, ret_e::NET_RXBUF_DATA_ERR},
      {"OnlyOtherRun", [=](uint16_t c) { return std::vector<Bytes>{other_run(c)}; }, ret_e::NET_RXBUF_DATA_ERR},
      {"OnlyShorterRun", [=](uint16_t c) { return std::vector<Bytes>{shorter_run(c)}; },
       ret_e::NET_RXBUF_DATA_ERR},
      {"OnlyCutRun", [=](uint16_t c) { return std::vector<Bytes>{cut_run(c)}; }, ret_e::NET_RXBUF_DATA_ERR},
      {"OnlyRunPastTheLastRegisterFirst", [=](uint16_t c) { return std::vector<Bytes>{past_last_register(c)}; },
       ret_e::NET_RXBUF_DATA_ERR},
      {"OnlyIllegalAccess", [=](uint16_t c) { return std::vector<Bytes>{illegal(c)}; }, ret_e::NET_RXBUF_DATA_ERR},
      {"OnlyAWriteAck", [=](uint16_t c) { return std::vector<Bytes>{write_ack(c)}; }, ret_e::NET_RXBUF_DATA_ERR},
      {"OnlyAnEmptyDatagram", [=](uint16_t) { return std::vector<Bytes>{Bytes{}}; }, ret_e::TIMEOUT},
  };
}

class ReadReplies : public Commands, public testing::WithParamInterface<ReplyScenario> {};

TEST_P(ReadReplies, OnlyAReplyCarryingTheRunIsTaken) {
  const ReplyScenario& c = GetParam();
  peer->Handle(kPortRmaio, [&c](const Bytes& req) {
    return Action{Action::kReply, c.datagrams(uint16_t(req[2] | req[3] << 8)), 0};
  });
  QOR::temp_vbus_t t{-1, -1, -1};
  EXPECT_EQ(qor.GetTempVbus(t, 300, 0), c.want);
  if (c.want == ret_e::SUCCESS) {
    EXPECT_EQ(t.mos, 1.5);
    EXPECT_EQ(t.coil, -2.5);
    EXPECT_EQ(t.vbus, 48.25);
  } else {
    EXPECT_EQ(t.mos, -1);  // the record is left as it was
    EXPECT_EQ(t.vbus, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, ReadReplies, testing::ValuesIn(ReadScenarios()),
                         [](const testing::TestParamInfo<ReplyScenario>& i) { return std::string(i.param.name); });

// A write is acknowledged only by a reply with a write-feedback head for every
// register it wrote, and succeeds only if each of those registers reports
// success (nibble 0). A refusal is NET_RXBUF_DATA_ERR, not a retry.
std::vector<ReplyScenario> WriteScenarios() {
  auto fb = [](uint16_t c, uint16_t addr, uint32_t status) {
    return Reply(c).u16(uint16_t(addr << 5 | 2)).u32(status).b;
  };
  auto one = [](Bytes b) { return std::vector<Bytes>{std::move(b)}; };
  return {
      {"Success", [=](uint16_t c) { return one(fb(c, 1036, 0xFFFFFFF0)); }, ret_e::SUCCESS},
      {"OneByte", [=](uint16_t) { return one({0x00}); }, ret_e::NET_RXBUF_DATA_ERR},
      {"NoFrameAtAll", [=](uint16_t) { return one({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}); }, ret_e::NET_RXBUF_DATA_ERR},
      {"RejectedHead", [=](uint16_t c) { return one(Wire{}.u8(0x01).u8(0).u16(c).u16(1036 << 5 | 2).u32(0).b); },
       ret_e::NET_RXBUF_DATA_ERR},
      {"FeedbackForAnotherRegister", [=](uint16_t c) { return one(fb(c, 1037, 0)); }, ret_e::NET_RXBUF_DATA_ERR},
      {"AReadReply", [=](uint16_t c) { return one(Reply(c).run(1036, {0}).b); }, ret_e::NET_RXBUF_DATA_ERR},
      {"ErrorNibble", [=](uint16_t c) { return one(fb(c, 1036, 0x1)); }, ret_e::NET_RXBUF_DATA_ERR},
      {"NotWritten", [=](uint16_t c) { return one(fb(c, 1036, 0xF)); }, ret_e::NET_RXBUF_DATA_ERR},
      // Nibbles of registers the command did not write do not matter.
      {"OtherNibblesIgnored", [=](uint16_t c) { return one(fb(c, 1036, 0x12345670)); }, ret_e::SUCCESS},
      {"ReadReplyThenAck", [=](uint16_t c) { return std::vector<Bytes>{Reply(c).run(1036, {0}).b, fb(c, 1036, 0)}; },
       ret_e::SUCCESS},
      {"Nothing", [=](uint16_t) { return std::vector<Bytes>{}; }, ret_e::TIMEOUT},
  };
}

class WriteReplies : public Commands, public testing::WithParamInterface<ReplyScenario> {};

TEST_P(WriteReplies, OnlyASuccessfulFeedbackAcknowledges) {
  const ReplyScenario& c = GetParam();
  peer->Handle(kPortRmaio, [&c](const Bytes& req) {
    return Action{Action::kReply, c.datagrams(uint16_t(req[2] | req[3] << 8)), 0};
  });
  EXPECT_EQ(qor.SetCurrent(1.0, c.want == ret_e::TIMEOUT ? kShortWait : 300, 0), c.want);
}

INSTANTIATE_TEST_SUITE_P(Commands, WriteReplies, testing::ValuesIn(WriteScenarios()),
                         [](const testing::TestParamInfo<ReplyScenario>& i) { return std::string(i.param.name); });

// Every register of a multi-register write must report success; a refused
// time-out setting fails the protection command and hands out no read-back.
TEST_F(Commands, ARefusedRegisterFailsTheWholeWrite) {
  ServeRegisters();
  regs->Refuse(1035, 0x2);
  EXPECT_EQ(qor.SetPosition(1, 2, 3, kWait, 0), ret_e::SUCCESS);  // 1034, 1038, 1040
  EXPECT_EQ(qor.SetVelocity(1, 2, kWait, 0), ret_e::NET_RXBUF_DATA_ERR);
  EXPECT_EQ(qor.EnableControl(mode_e::VELOCITY_MODE, kWait, 0), ret_e::NET_RXBUF_DATA_ERR);
  regs->Refuse(1093, 0xF);
  QOR::comm_timeout_protect_config_t cfg;
  cfg.set_timeout_ms = 100;
  cfg.get_timeout_ms = 12345;
  EXPECT_EQ(qor.CommTimeoutProtect(cfg, kWait, 0), ret_e::NET_RXBUF_DATA_ERR);
  EXPECT_EQ(cfg.get_timeout_ms, 12345u);
  regs->Refuse(1025, 0x1);
  EXPECT_EQ(qor.DisableControl(kWait, 0), ret_e::NET_RXBUF_DATA_ERR);
}

// Enabling a position mode without a reply that carried the position sends no
// enable frame: a target of 0.0 (or an older position) would move the joint.
TEST_F(Commands, EnableWithAnUnreadPositionSendsNoEnableFrame) {
  for (mode_e m : {mode_e::POSITION_MODE, mode_e::PD_MODE}) {
    peer->Clear();
    peer->Handle(kPortRmaio, [](const Bytes& req) {
      const uint16_t c = uint16_t(req[2] | req[3] << 8);
      // A rejected head and a reply without the position run.
      return Action{Action::kReply, {Wire{}.u8(0x01).u8(0).u16(c).run(1049, {F32(3)}).b, Reply(c).b}, 0};
    });
    EXPECT_EQ(qor.EnableControl(m, 100, 1), ret_e::NET_RXBUF_DATA_ERR);
    const std::vector<Bytes> f = Frames();
    ASSERT_EQ(f.size(), 2u);  // the read and its retry, nothing else
    for (const Bytes& b : f) EXPECT_EQ(Hex(b).substr(2), " 18 " + Hex(b).substr(6, 5) + " 30 83");
  }
}

// ------------------------------------------------------ the counter echo

// Healthy actuators stamp their replies in different ways; none may ever see a
// run of failed calls. An actuator whose own counter starts in step with the
// object's looks like one that echoes until a NoAck command (no reply) puts it
// one behind: the rule must then fall back.
struct CounterCase {
  const char* name;
  // The counter of the n-th reply (from 0) to a request with counter `req`.
  std::function<uint16_t(uint16_t req, int n)> counter;
  int max_failures;  // failed calls allowed in all (never two in a row)
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class HealthyCounters : public Commands, public testing::WithParamInterface<CounterCase> {};

TEST_P(HealthyCounters, NeverSeeARunOfFailures) {
  const CounterCase& c = GetParam();
  int replies = 0;  // the peer's thread alone counts them
  peer->Handle(kPortRmaio, [&](const Bytes& req) {
    const uint16_t cnt = c.counter(uint16_t(req[2] | req[3] << 8), replies++);
    if (req[1] == kWriteHead) return Action{Action::kReply, {Reply(cnt).wf(1037, 0xFFFFFFF0).b}, 0};
    return Action{Action::kReply, {Reply(cnt).run(1082, kGood).b}, 0};
  });
  // Healthy answers come at once; only a refused one waits this out, and a
  // busy machine must not turn a healthy answer into a time-out.
  constexpr double kHealthyWait = 1000;
  int failures = 0, run = 0, longest = 0;
  for (int i = 0; i < 60; ++i) {
    if (i == 30) {
      // Counted before the send: the peer's thread may handle the datagram
      // (and count it in `replies`) before this thread looks.
      const size_t before = peer->CountOn(kPortRmaio);
      ASSERT_EQ(qor.SetCurrentNoAck(0), ret_e::SUCCESS);  // no reply: one counter value the actuator never sees
      ASSERT_TRUE(peer->WaitFor(kPortRmaio, before + 1));
    }
    QOR::temp_vbus_t t{};
    const ret_e r = i % 3 == 2 ? qor.SetTorque(0.5, kHealthyWait, 0) : qor.GetTempVbus(t, kHealthyWait, 0);
    run = r == ret_e::SUCCESS ? 0 : run + 1;
    failures += r != ret_e::SUCCESS;
    longest = std::max(longest, run);
  }
  EXPECT_LE(failures, c.max_failures);
  EXPECT_LE(longest, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HealthyCounters,
    testing::Values(CounterCase{"Echoes", [](uint16_t req, int) { return req; }, 0},
                    CounterCase{"AlwaysThree", [](uint16_t, int) { return uint16_t(3); }, 0},
                    CounterCase{"AlwaysZero", [](uint16_t, int) { return uint16_t(0); }, 0},
                    CounterCase{"OwnCounter", [](uint16_t, int n) { return uint16_t(0x9000 + n); }, 0},
                    // Starts in step: looks like an echo until the NoAck, then
                    // costs one failed call.
                    CounterCase{"OwnCounterInStep", [](uint16_t, int n) { return uint16_t(n); }, 1}),
    [](const testing::TestParamInfo<CounterCase>& i) { return std::string(i.param.name); });

// Once eight replies in a row carried their own requests' counters, a reply
// with any other counter is a late or forged answer, whatever its shape:
// ahead, far behind, zero or anything else. Before that it cannot be told
// apart, and a forger present from the first request keeps the echo from ever
// being learnt.
TEST_F(Commands, OtherCountersAreRefusedOnceTheEchoIsLearnt) {
  const std::vector<uint32_t> forged = {F32(3), F32(3), F32(3)};
  const std::function<uint16_t(uint16_t)> others[] = {
      [](uint16_t c) { return uint16_t(c + 1); }, [](uint16_t c) { return uint16_t(c - 5000); },
      [](uint16_t) { return uint16_t(0); }, [](uint16_t c) { return uint16_t(c ^ 0x5A5A); }};
  // Read by the peer's thread: atomics, as ThreadSanitizer sees no order in
  // the datagrams between the two threads.
  std::atomic<bool> forge{false};
  std::atomic<size_t> which{0};
  peer->Handle(kPortRmaio, [&](const Bytes& req) {
    const uint16_t c = uint16_t(req[2] | req[3] << 8);
    std::vector<Bytes> out;
    if (forge) out.push_back(Reply(others[which](c)).run(1082, forged).b);
    out.push_back(Reply(c).run(1082, kGood).b);
    return Action{Action::kReply, out, 0};
  });
  // The real answer comes at once: the wait only bounds a broken run.
  QOR::temp_vbus_t t{};
  for (int i = 0; i < 8; ++i) ASSERT_EQ(qor.GetTempVbus(t, kWait, 0), ret_e::SUCCESS);
  forge = true;
  for (size_t k = 0; k < 4; ++k) {
    which = k;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(qor.GetTempVbus(t, kWait, 0), ret_e::SUCCESS);
      EXPECT_EQ(t.mos, 1.5) << "counter kind " << k;
    }
  }
  // A forged acknowledgement of a write the actuator never answered: it is
  // refused, and the call waits its time out (long enough for the forgery to
  // arrive on a busy machine, so that the refusal is what it reports).
  peer->Handle(kPortRmaio, [](const Bytes& req) {
    const uint16_t c = uint16_t(req[2] | req[3] << 8);
    return Action{Action::kReply, {Reply(uint16_t(c + 1)).wf(1037, 0).b}, 0};
  });
  EXPECT_EQ(qor.SetTorque(0.5, 1000, 0), ret_e::NET_RXBUF_DATA_ERR);

  // A fresh object with the forger there from the first request.
  QOR fresh;
  ASSERT_EQ(fresh.Init(peer->ip().c_str(), QOR::net_recv_mode_e::YIELD_WAIT), ret_e::SUCCESS);
  // By value: a forged answer can complete the last call before the peer has
  // even read its request, which it then answers after this test has ended.
  peer->Handle(kPortRmaio, [forged](const Bytes& req) {
    const uint16_t c = uint16_t(req[2] | req[3] << 8);
    return Action{Action::kReply, {Reply(uint16_t(c + 1)).run(1082, forged).b, Reply(c).run(1082, kGood).b}, 0};
  });
  int forged_taken = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(fresh.GetTempVbus(t, kWait, 0), ret_e::SUCCESS);
    forged_taken += t.mos == 3.0;  // otherwise the previous request's late real answer
  }
  EXPECT_GE(forged_taken, 10);
}

// The learning of the echo, call by call: request c (0, 1, 2, ...) gets one
// reply, with the counter the case gives and the right content, so every one
// is taken while the echo is not known. A lossy link's late answers must not
// keep an echoing actuator from being learnt; an actuator that does not echo
// must never be taken for one (its answers would then be refused). Then a
// probe: the answer of the request before, refused only if the echo is learnt.
struct LearnCase {
  const char* name;
  std::function<uint16_t(uint16_t c)> reply;  // the counter of request c's reply
  int calls;     // before the probe; for an echo, the call that completes the evidence
  bool learnt;
};

void PrintTo(const LearnCase& c, std::ostream* os) { *os << c.name; }

class EchoLearning : public Commands, public testing::WithParamInterface<LearnCase> {};

TEST_P(EchoLearning, FromEvidenceOnly) {
  const LearnCase& k = GetParam();
  std::atomic<bool> probe{false};
  peer->Handle(kPortRmaio, [&](const Bytes& req) {
    const uint16_t c = uint16_t(req[2] | req[3] << 8);
    return Action{Action::kReply, {Reply(probe ? uint16_t(c - 1) : k.reply(c)).run(1082, kGood).b}, 0};
  });
  // The answer comes at once; only a refused one waits this out.
  constexpr double kLongWait = 1000;
  QOR::temp_vbus_t t{};
  for (int c = 0; c < k.calls; ++c) ASSERT_EQ(qor.GetTempVbus(t, kLongWait, 0), ret_e::SUCCESS) << "call " << c;
  probe = true;
  EXPECT_EQ(qor.GetTempVbus(t, kLongWait, 0), k.learnt ? ret_e::NET_RXBUF_DATA_ERR : ret_e::SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EchoLearning,
    testing::Values(
        LearnCase{"Echoes", [](uint16_t c) { return c; }, 8, true},
        // Every other call takes the previous request's late answer.
        LearnCase{"EchoesWithLateAnswers", [](uint16_t c) { return uint16_t(c % 2 ? c - 1 : c); }, 15, true},
        // A link that holds answers up to 5 requests back.
        LearnCase{"EchoesWithOlderAnswers", [](uint16_t c) { return uint16_t(c % 3 ? c : c - 1 - c % 5); }, 12, true},
        LearnCase{"EchoesThroughEightLateAnswersInARow",
                  [](uint16_t c) { return uint16_t(c >= 4 && c < 12 ? c - 1 : c); }, 16, true},
        LearnCase{"AlwaysThree", [](uint16_t) { return uint16_t(3); }, 40, false},
        LearnCase{"AlwaysZero", [](uint16_t) { return uint16_t(0); }, 40, false},
        // A counter of its own, ahead of ours.
        LearnCase{"OwnCounterAhead", [](uint16_t c) { return uint16_t(c + 0x3000); }, 40, false},
        // A counter of its own that lags one behind and, once in every ten
        // calls, runs in step (retries answered twice and lost requests move
        // it).
        LearnCase{"OwnCounterLaggingInStepAtTimes", [](uint16_t c) { return uint16_t(c % 10 == 9 ? c : c - 1); },
                  100, false},
        // A forger ahead of every other answer.
        LearnCase{"ForgerAhead", [](uint16_t c) { return uint16_t(c % 2 ? c + 1 : c); }, 40, false}),
    [](const testing::TestParamInfo<LearnCase>& i) { return std::string(i.param.name); });

// One write-feedback status word speaks for the eight registers from its
// head's address: nibble i for register addr + i, 0xF "not written by this
// request". SetPosition writes 1034, 1038 and 1040.
TEST_F(Commands, AWriteIsAcknowledgedByAnyFeedbackWindowThatCoversIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint16_t, uint32_t>> heads;  // feedback heads: address, status word
    ret_e want;
  } cases[] = {
      {"OneHeadForAll", {{1034, 0xF0F0FFF0}}, ret_e::SUCCESS},
      {"OneHeadBefore", {{1033, 0x0F0FFF0F}}, ret_e::SUCCESS},
      {"AHeadPerRegister", {{1034, 0xFFFFFFF0}, {1038, 0xFFFFFFF0}, {1040, 0xFFFFFFF0}}, ret_e::SUCCESS},
      {"NotWrittenThenWrittenByAnother", {{1034, 0xFFFFFFF0}, {1038, 0xFFFFF0F0}}, ret_e::SUCCESS},
      {"NotWritten", {{1034, 0xF0FFFFF0}}, ret_e::NET_RXBUF_DATA_ERR},
      {"Refused", {{1034, 0xF3F0FFF0}}, ret_e::NET_RXBUF_DATA_ERR},
      {"RefusedByOneWrittenByAnother", {{1034, 0xF0F0FFF0}, {1040, 0xFFFFFFF2}}, ret_e::NET_RXBUF_DATA_ERR},
      {"WindowMissesTheFirst", {{1035, 0x0F0FFFFF}}, ret_e::NET_RXBUF_DATA_ERR},
      {"WindowEndsBeforeTheLast", {{1032, 0xF0FFF0FF}}, ret_e::NET_RXBUF_DATA_ERR},
  };
  for (const Case& k : cases) {
    peer->Handle(kPortRmaio, [&k](const Bytes& req) {
      Wire w = Reply(uint16_t(req[2] | req[3] << 8));
      for (auto [addr, status] : k.heads) w.wf(addr, status);
      return Action{Action::kReply, {w.b}, 0};
    });
    EXPECT_EQ(qor.SetPosition(1, 2, 3, k.want == ret_e::SUCCESS ? 300 : kShortWait, 0), k.want) << k.name;
  }
}

// ---------------------------------------------- communication time-out protection

struct ProtectCase {
  const char* name;
  QOR::comm_timeout_protect_config_t config;
  std::string want;  // the frame, counter 0
  uint32_t want_timeout_ms;
  QOR::pid_param_t want_pid;
};

void PrintTo(const ProtectCase& c, std::ostream* os) { *os << c.name; }

QOR::comm_timeout_protect_config_t Protect(bool t, uint32_t ms, bool p, bool v, bool i, QOR::pid_param_t pid) {
  QOR::comm_timeout_protect_config_t c;
  c.config_timeout_ms = t;
  c.set_timeout_ms = ms;
  c.config_protect_pos_kp = p;
  c.config_protect_vel_kp = v;
  c.config_protect_vel_ki = i;
  c.set_protect_pid = pid;
  return c;
}

std::vector<ProtectCase> ProtectCases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Wire head = Request(kReadHead, 0);
  const std::string read4 = " AC 88";  // read 4 registers from 1093
  // The actuator starts with 250 ms and gains 1.5, 0.25, -2.
  return {
      {"AllFlagsFalseOnlyReads", Protect(false, 99, false, false, false, {9, 9, 9}), Hex(head) + read4, 250,
       {1.5, 0.25, -2}},
      {"DefaultSwitchesProtectionOff", QOR::comm_timeout_protect_config_t{}, Hex(Wire(head).wf(1093, 0)) + read4, 0,
       {1.5, 0.25, -2}},
      {"AllFourInOrder", Protect(true, 100, true, true, true, {0.1, 2, 3}),
       Hex(Wire(head).wf(1093, 100).wf(1094, 0x3DCCCCCD).wf(1095, F32(2)).wf(1096, F32(3))) + read4, 100,
       {double(0.1f), 2, 3}},
      {"NaNGainIsSent", Protect(false, 0, false, true, false, {nan, nan, nan}),
       Hex(Wire(head).wf(1095, 0x7FC00000)) + read4, 250, {1.5, nan, -2}},
  };
}

class TimeoutProtect : public Commands, public testing::WithParamInterface<ProtectCase> {};

TEST_P(TimeoutProtect, WritesTheFlaggedSettingsThenReadsAllFour) {
  const ProtectCase& c = GetParam();
  regs->Set(1093, 250);
  regs->Set(1094, F32(1.5f));
  regs->Set(1095, F32(0.25f));
  regs->Set(1096, F32(-2.0f));
  ServeRegisters();
  QOR::comm_timeout_protect_config_t cfg = c.config;
  ASSERT_EQ(qor.CommTimeoutProtect(cfg, kWait, 0), ret_e::SUCCESS);
  EXPECT_EQ(OnlyFrame(), c.want);
  EXPECT_EQ(cfg.get_timeout_ms, c.want_timeout_ms);
  const double got[] = {cfg.get_protect_pid.pos_kp, cfg.get_protect_pid.vel_kp, cfg.get_protect_pid.vel_ki};
  const double want[] = {c.want_pid.pos_kp, c.want_pid.vel_kp, c.want_pid.vel_ki};
  for (int i = 0; i < 3; ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << i;
    }
  }
  // The inputs are the caller's: left as they were.
  EXPECT_EQ(cfg.config_timeout_ms, c.config.config_timeout_ms);
  EXPECT_EQ(cfg.set_timeout_ms, c.config.set_timeout_ms);
  EXPECT_EQ(std::memcmp(&cfg.set_protect_pid, &c.config.set_protect_pid, sizeof cfg.set_protect_pid), 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, TimeoutProtect, testing::ValuesIn(ProtectCases()),
                         [](const testing::TestParamInfo<ProtectCase>& i) { return std::string(i.param.name); });

// --------------------------------------------------- acknowledgement and silence

TEST_F(Commands, NoAckNeedsNoListener) {
  peer.reset();  // nobody at the address any more
  // Several rounds: the first sends draw port-unreachable reports back onto
  // the socket, which must not turn the later sends into failures.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(qor.SetPositionNoAck(1, 2, 3), ret_e::SUCCESS) << round;
    EXPECT_EQ(qor.SetPDPositionVelocityNoAck(1, 2, 3), ret_e::SUCCESS) << round;
    EXPECT_EQ(qor.SetVelocityNoAck(1, 2), ret_e::SUCCESS) << round;
    EXPECT_EQ(qor.SetTorqueNoAck(1), ret_e::SUCCESS) << round;
    EXPECT_EQ(qor.SetCurrentNoAck(1), ret_e::SUCCESS) << round;
  }
}

struct SilentCase {
  const char* name;
  std::function<ret_e(QOR&, double, int)> call;
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class Silence : public Commands, public testing::WithParamInterface<SilentCase> {};

// With max_retry 2 the same frame goes out three times, then TIMEOUT. For the
// position modes that frame is the position read: the enable frame is never
// sent.
TEST_P(Silence, RetriesTheSameFrameThenTimesOut) {
  EXPECT_EQ(GetParam().call(qor, kShortWait, 2), ret_e::TIMEOUT);
  const std::vector<Bytes> f = Frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1], f[0]);
  EXPECT_EQ(f[2], f[0]);
  EXPECT_EQ(f[0][1] & 0x80, 0);  // a request that expects a reply
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Silence,
    testing::Values(
        SilentCase{"SetTorque", [](QOR& q, double t, int r) { return q.SetTorque(1, t, r); }},
        SilentCase{"SetPosition", [](QOR& q, double t, int r) { return q.SetPosition(1, 2, 3, t, r); }},
        SilentCase{"EnablePosition",
                   [](QOR& q, double t, int r) { return q.EnableControl(mode_e::POSITION_MODE, t, r); }},
        SilentCase{"EnablePD", [](QOR& q, double t, int r) { return q.EnableControl(mode_e::PD_MODE, t, r); }},
        SilentCase{"Disable", [](QOR& q, double t, int r) { return q.DisableControl(t, r); }},
        SilentCase{"SetPDParams", [](QOR& q, double t, int r) { return q.SetPDParams(1, 2, t, r); }},
        SilentCase{"TypeSubversion",
                   [](QOR& q, double t, int r) {
                     QOR::type_subversion_t ts{};
                     return q.GetTypeSubversion(ts, t, r);
                   }},
        SilentCase{"CommTimeoutProtect",
                   [](QOR& q, double t, int r) {
                     QOR::comm_timeout_protect_config_t c;
                     return q.CommTimeoutProtect(c, t, r);
                   }}),
    [](const testing::TestParamInfo<SilentCase>& i) { return std::string(i.param.name); });

}  // namespace
