// Register commands through a scripted actuator: the exact bytes each command
// puts on the wire, the values it reads back through the float32 boundary, and
// what it makes of odd, rejected or missing replies.
#include <gtest/gtest.h>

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

// Register file of a minimal actuator: writes land in it, reads are answered
// from it (0 for a register never written), each write-feedback head gets a
// success status word. Shared with the peer's thread, hence the lock.
class Registers {
 public:
  void Set(uint16_t addr, uint32_t w) {
    std::lock_guard<std::mutex> l(mu_);
    regs_[addr] = w;
  }
  Action Answer(const Bytes& req) {
    std::lock_guard<std::mutex> l(mu_);
    // Frames that ask for no reply get none.
    if (req.size() < 4 || (req[1] & 0x80)) return Action::Silent();
    Wire out = Reply(uint16_t(req[2] | req[3] << 8));
    size_t pos = 4;
    while (pos + 2 <= req.size()) {
      const uint16_t head = uint16_t(req[pos] | req[pos + 1] << 8);
      pos += 2;
      const unsigned cmd = head & 3, count = ((head >> 2) & 7) + 1, addr = head >> 5;
      if (cmd == 0) {
        std::vector<uint32_t> words;
        for (unsigned i = 0; i < count; ++i) words.push_back(regs_[uint16_t(addr + i)]);
        out.run(uint16_t(addr), words);
        continue;
      }
      for (unsigned i = 0; i < count && pos + 4 <= req.size(); ++i, pos += 4) {
        regs_[uint16_t(addr + i)] = Load32(req, pos);
      }
      if (cmd == 2) out.u16(uint16_t(addr << 5 | 2)).u32(0);
    }
    return Action::Reply(out.b);
  }

 private:
  std::mutex mu_;
  std::map<uint16_t, uint32_t> regs_;
};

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
  void ServeRegisters() {
    peer->Handle(kPortRmaio, [r = regs](const Bytes& req) { return r->Answer(req); });
  }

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

  std::shared_ptr<Registers> regs = std::make_shared<Registers>();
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
      {"TorqueBeyondFloatRange", [](QOR& q) { return q.SetTorque(1e39, kWait, 0); },
       Hex(W().wf(1037, 0x7F800000))},
      {"VelocityBeyondFloatRangeNoAck", [](QOR& q) { return q.SetVelocityNoAck(-1e39, 0.1); },
       Hex(N().wo(1035, 0xFF800000).wo(1040, 0x3DCCCCCD))},
  };
}

class WriteFrames : public Commands, public testing::WithParamInterface<FrameCase> {};

// Every write is acknowledged by any datagram of one byte or more: the 0xFF
// reply below is no frame at all.
TEST_P(WriteFrames, SendsTheRegistersInOrderWithTheCounter) {
  SkipCounter(5);
  peer->Handle(kPortRmaio, [](const Bytes&) { return Action::Reply({0xFF}); });
  EXPECT_EQ(GetParam().call(qor), ret_e::SUCCESS);
  EXPECT_EQ(OnlyFrame(), GetParam().want);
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
  peer->Script(kPortRmaio, Action::Reply(Reply(5).run(1049, {c.pos_word, F32(2), F32(3), F32(4), F32(5)}).b));
  peer->Script(kPortRmaio, Action::Reply({0x01}));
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
  peer->Script(kPortRmaio, Action::Reply(Reply().run(1008, TextWords(full)).run(1016, TextWords(cut)).b));
  QOR::type_subversion_t ts;
  std::memset(&ts, 0x55, sizeof ts);
  ASSERT_EQ(qor.GetTypeSubversion(ts, kWait, 0), ret_e::SUCCESS);
  EXPECT_EQ(std::string(ts.type, 33), full + '\0');
  EXPECT_EQ(std::string(ts.sub_version, 33), "ab" + std::string(31, '\0'));
  EXPECT_EQ(OnlyFrame(), "00 18 00 00 1C 7E 1C 7F");
}

// A reply the parser rejects, or one lacking the run, is no error: the values
// are those of the last good reply, 0.0 before any.
TEST_F(Commands, RejectedRepliesGiveTheLastGoodValues) {
  const std::vector<uint32_t> other = {F32(7), F32(8), F32(9)};
  const Bytes version1 = Wire{}.u8(0x01).u8(0).u16(0).run(1082, other).b;
  const Bytes encrypted = Wire{}.u8(0).u8(0x01).u16(0).run(1082, other).b;
  struct Step {
    const char* what;
    Bytes reply;
    QOR::temp_vbus_t want;
  };
  const Step steps[] = {
      {"rejected, nothing read yet", version1, {0, 0, 0}},
      {"good", Reply().run(1082, {F32(1.5f), F32(-2.5f), F32(48.25f)}).b, {1.5, -2.5, 48.25}},
      {"version 1", version1, {1.5, -2.5, 48.25}},
      {"encrypted", encrypted, {1.5, -2.5, 48.25}},
      {"head only", Reply().b, {1.5, -2.5, 48.25}},
      {"other run", Reply().run(1064, other).b, {1.5, -2.5, 48.25}},
  };
  for (const Step& s : steps) {
    peer->Script(kPortRmaio, Action::Reply(s.reply));
    QOR::temp_vbus_t t{-1, -1, -1};
    EXPECT_EQ(qor.GetTempVbus(t, kWait, 0), ret_e::SUCCESS) << s.what;
    EXPECT_EQ(t.mos, s.want.mos) << s.what;
    EXPECT_EQ(t.coil, s.want.coil) << s.what;
    EXPECT_EQ(t.vbus, s.want.vbus) << s.what;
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

// The reply to a write is not looked at: a stray byte, a frame the parser
// would reject and a reply reporting a failed write all acknowledge it.
TEST_F(Commands, AnyNonEmptyDatagramAcknowledgesAWrite) {
  const Bytes replies[] = {
      {0x00},
      {0xFF},
      Wire{}.u8(0x01).u8(0).u16(0).b,
      Reply().u16(uint16_t(1036 << 5 | 2)).u32(0x1).b,
  };
  for (const Bytes& r : replies) {
    peer->Script(kPortRmaio, Action::Reply(r));
    EXPECT_EQ(qor.SetCurrent(1.0, kWait, 0), ret_e::SUCCESS) << Hex(r);
  }
}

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
