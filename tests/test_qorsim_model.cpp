// qorsim's physical model, driven through its registers: the control modes,
// encoder zero, heating and supply sag, the under-voltage fault and the
// communication time-out protection. Addresses 127.0.61.0/24.
//
// The model runs in real time, but a loaded machine (or a sanitizer) can
// hold the simulator back, and it then lets model time fall behind rather
// than take huge steps: the tests wait for what the model must reach
// (Eventually, with a generous deadline) instead of asserting how far it got
// in a fixed sleep.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/qorsim_process.h"

using namespace qortest;

namespace {

struct Pvct {
  float pos, vel, cur, tor, tor_e;
};

// One simulated actuator and a register link to it.
class Joint {
 public:
  explicit Joint(int last_octet, std::vector<std::string> extra = {})
      : ip_("127.0.61." + std::to_string(last_octet)), reg_(ip_, 2340) {
    std::vector<std::string> args{"--base", ip_, "--no-power-board"};
    args.insert(args.end(), extra.begin(), extra.end());
    started = proc.Start(args);
  }

  // One write-with-reply frame; returns the status word of each head.
  std::vector<uint32_t> Write(SimFrame f) {
    reg_.Drain();
    reg_.Send(f);
    std::vector<uint32_t> st;
    if (auto b = reg_.Recv()) {
      for (auto& blk : SimReply::Parse(*b).blocks) st.push_back(blk.words.empty() ? 0 : blk.words[0]);
    }
    return st;
  }
  bool Enable(unsigned mode, std::vector<std::pair<uint16_t, float>> setpoints = {}) {
    SimFrame f(SimFrame::kWriteReply, cnt_++);
    for (auto& [a, v] : setpoints) f.WriteF(a, {v});
    f.Write(1024, {mode}).Write(1025, {0xF002});
    auto st = Write(f);
    return !st.empty() && st.back() == 0xFFFFFFF0u;
  }
  void Set(uint16_t addr, float v) { Write(SimFrame(SimFrame::kWriteReply, cnt_++).WriteF(addr, {v})); }
  void SetNoAck(uint16_t addr, float v) { reg_.Send(SimFrame(SimFrame::kWriteNoReply, cnt_++).WriteF(addr, {v}, false)); }
  std::vector<float> ReadF(uint16_t addr, unsigned n) {
    reg_.Drain();
    reg_.Send(SimFrame(SimFrame::kRead, cnt_++).Read(addr, n));
    std::vector<float> v;
    if (auto b = reg_.Recv()) {
      auto r = SimReply::Parse(*b);
      if (!r.blocks.empty() && r.blocks[0].cmd == 0)
        for (uint32_t w : r.blocks[0].words) v.push_back(SimFloat(w));
    }
    v.resize(n, std::nanf(""));
    return v;
  }
  Pvct Read() {
    auto v = ReadF(1049, 5);
    return {v[0], v[1], v[2], v[3], v[4]};
  }
  uint32_t ErrorWord(int i) {
    reg_.Drain();
    reg_.Send(SimFrame(SimFrame::kRead, cnt_++).Read(static_cast<uint16_t>(1074 + i), 1));
    auto b = reg_.Recv();
    return b ? SimReply::Parse(*b).blocks.at(0).words.at(0) : 0xDEADBEEF;
  }
  static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  QorsimProcess proc;
  ::testing::AssertionResult started = ::testing::AssertionFailure();

 private:
  std::string ip_;
  UdpLink reg_;
  uint16_t cnt_ = 1;
};

}  // namespace

TEST(QorsimModel, TorqueModeAcceleratesAndTheJointCoastsToRestWhenDisabled) {
  Joint j(1);
  ASSERT_TRUE(j.started);
  Pvct start = j.Read();
  EXPECT_EQ(start.vel, 0.0f);
  ASSERT_TRUE(j.Enable(4, {{1037, 0.5f}}));
  // 0.5 N·m on 0.01 kg·m²: about 50 rad/s², less the friction; it keeps
  // speeding up and turning forward.
  Pvct a{};
  ASSERT_TRUE(Eventually([&] { return (a = j.Read()).vel > 2.0f; }));
  Pvct b{};
  ASSERT_TRUE(Eventually([&] { return (b = j.Read()).vel > a.vel + 2.0f; }));
  EXPECT_GT(b.pos, a.pos);
  EXPECT_NEAR(b.tor_e, 0.5f, 0.01f);
  EXPECT_NEAR(b.cur, 5.0f, 0.1f);  // kt 0.1 N·m/A
  EXPECT_LT(b.tor, b.tor_e);       // friction takes its share
  // A negative set-point brakes.
  j.SetNoAck(1037, -1.0f);
  ASSERT_TRUE(Eventually([&] { return j.Read().vel < 0; }));
  j.Write(SimFrame(SimFrame::kWriteReply, 99).Write(1025, {0xF001}));
  ASSERT_TRUE(Eventually([&] { return std::fabs(j.Read().vel) < 1e-3f; }, 10000));
  EXPECT_NEAR(j.Read().cur, 0.0f, 1e-3f);
}

TEST(QorsimModel, CurrentModeFollowsTheSetPointUpToTheLimit) {
  Joint j(2);
  ASSERT_TRUE(j.started);
  ASSERT_TRUE(j.Enable(1, {{1036, 3.0f}}));
  ASSERT_TRUE(Eventually([&] { return std::fabs(j.Read().cur - 3.0f) < 0.05f; }));
  j.Set(1036, 500.0f);
  ASSERT_TRUE(Eventually([&] { return j.Read().cur > 19.0f; }));
  Pvct p = j.Read();
  EXPECT_LE(p.cur, 20.0f + 1e-3f);
  EXPECT_NEAR(p.tor_e, 0.1f * p.cur, 1e-3f);
}

TEST(QorsimModel, VelocityModeReachesTheTargetSpeed) {
  Joint j(3);
  ASSERT_TRUE(j.started);
  ASSERT_TRUE(j.Enable(5, {{1035, 0.0f}, {1040, 0.0f}}));
  j.Set(1035, 10.0f);
  ASSERT_TRUE(Eventually([&] { return std::fabs(j.Read().vel - 10.0f) < 0.2f; }));
  j.SetNoAck(1035, -4.0f);
  ASSERT_TRUE(Eventually([&] { return std::fabs(j.Read().vel + 4.0f) < 0.2f; }));
}

TEST(QorsimModel, PositionModeHoldsAndConvergesAfterAStep) {
  // Cascaded P + PI with the gain registers, and the PD mode; both must hold
  // the enable position and converge to a step.
  struct Case {
    unsigned mode;
    uint16_t target, other;  // PD also takes a velocity target
  };
  const Case cases[] = {{6, 1034, 1038}, {7, 1034, 1035}};
  int octet = 4;
  for (const Case& c : cases) {
    Joint j(octet++);
    ASSERT_TRUE(j.started);
    float p0 = j.Read().pos;
    ASSERT_TRUE(j.Enable(c.mode, {{c.target, p0}, {c.other, 0.0f}, {1040, 0.0f}}));
    Joint::Sleep(200);
    EXPECT_NEAR(j.Read().pos, p0, 0.01f) << "mode " << c.mode;
    j.Set(c.target, p0 + 1.0f);
    ASSERT_TRUE(Eventually([&] {
      Pvct p = j.Read();
      return std::fabs(p.pos - (p0 + 1.0f)) < 0.01f && std::fabs(p.vel) < 0.05f;
    })) << "mode " << c.mode;
    // It stays there.
    Joint::Sleep(200);
    EXPECT_NEAR(j.Read().pos, p0 + 1.0f, 0.01f) << "mode " << c.mode;
  }
  // The gains come from the registers: a position gain of 0 holds no
  // position (the velocity loop only holds still).
  Joint j(6);
  ASSERT_TRUE(j.started);
  j.Write(SimFrame(SimFrame::kWriteReply, 1).WriteF(1061, {0.0f}));
  ASSERT_TRUE(j.Enable(6, {{1034, 2.0f}, {1038, 0.0f}, {1040, 0.0f}}));
  Joint::Sleep(300);
  EXPECT_NEAR(j.Read().pos, 0.0f, 0.01f);
}

TEST(QorsimModel, EncoderZeroMakesThePresentPositionZeroWithoutMovingAHeldJoint) {
  Joint j(7);
  ASSERT_TRUE(j.started);
  ASSERT_TRUE(j.Enable(6, {{1034, 0.0f}, {1038, 0.0f}, {1040, 0.0f}}));
  j.Set(1034, 1.5f);
  ASSERT_TRUE(Eventually([&] {
    Pvct p = j.Read();
    return std::fabs(p.pos - 1.5f) < 0.002f && std::fabs(p.vel) < 0.01f;
  }));
  auto st = j.Write(SimFrame(SimFrame::kWriteReply, 50).Write(1025, {0x104F}));
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0], 0xFFFFFFF0u);
  EXPECT_NEAR(j.Read().pos, 0.0f, 0.01f);
  Joint::Sleep(300);
  Pvct p = j.Read();
  EXPECT_NEAR(p.pos, 0.0f, 0.01f);
  EXPECT_NEAR(p.vel, 0.0f, 0.05f);
}

TEST(QorsimModel, CurrentHeatsTheWindingAndSagsTheBus) {
  Joint j(8);
  ASSERT_TRUE(j.started);
  auto cold = j.ReadF(1082, 3);
  EXPECT_NEAR(cold[0], 25.0f, 0.5f);
  EXPECT_NEAR(cold[1], 25.0f, 0.5f);
  EXPECT_NEAR(cold[2], 48.0f, 0.01f);
  // Full current against a load that balances it: the joint stalls. The
  // winding takes 120 W into 40 J/K (about 3 K a second of model time), the
  // power stage its losses, and the supply sags while the current flows.
  ASSERT_TRUE(j.Enable(1, {{1036, 20.0f}}));
  ASSERT_TRUE(j.proc.Set(R"("load_torque":2)"));
  std::vector<float> hot;
  EXPECT_TRUE(Eventually([&] {
    hot = j.ReadF(1082, 3);
    return hot[1] > cold[1] + 1.0f && hot[0] > cold[0] + 0.05f;
  }, 30000, 20)) << "winding " << hot[1] << " °C, power stage " << hot[0] << " °C";
  EXPECT_LT(hot[2], 47.5f);  // supply sag
  // Switched off, it cools again and the supply recovers.
  ASSERT_TRUE(j.proc.Set(R"("load_torque":0)"));
  j.Write(SimFrame(SimFrame::kWriteReply, 9).Write(1025, {0xF001}));
  std::vector<float> cooling;
  EXPECT_TRUE(Eventually([&] {
    cooling = j.ReadF(1082, 3);
    return cooling[1] < hot[1];
  }, 30000, 20)) << "winding " << cooling[1] << " °C";
  EXPECT_NEAR(cooling[2], 48.0f, 0.01f);
}

TEST(QorsimModel, UnderVoltageRaisesTheFaultAndRefusesEnable) {
  Joint j(9);
  ASSERT_TRUE(j.started);
  ASSERT_TRUE(j.Enable(4, {{1037, 0.0f}}));
  ASSERT_TRUE(j.proc.Set(R"("vbus":20)"));
  ASSERT_TRUE(Eventually([&] { return (j.ErrorWord(0) & (1u << 3)) != 0; }));  // ERROR1_UNDER_VBUS
  EXPECT_EQ(j.proc.Status("enabled"), 0);
  EXPECT_FALSE(j.Enable(4, {{1037, 0.0f}}));
  ASSERT_TRUE(j.proc.Set(R"("vbus":48)"));
  ASSERT_TRUE(Eventually([&] { return j.ErrorWord(0) == 0; }));
  EXPECT_TRUE(j.Enable(4, {{1037, 0.0f}}));
}

TEST(QorsimModel, CommTimeoutSwitchesToProtectGainsAndRaisesTheWarning) {
  Joint j(10);
  ASSERT_TRUE(j.started);
  // A 1 s time-out (a loaded machine may leave the test unscheduled for
  // far longer than the reads' spacing); protection gains: pure damping.
  auto st = j.Write(SimFrame(SimFrame::kWriteReply, 1).Write(1093, {1000}).WriteF(1094, {0.0f, 0.5f, 0.0f}));
  ASSERT_EQ(st.size(), 2u);
  ASSERT_TRUE(j.Enable(5, {{1035, 20.0f}, {1040, 0.0f}}));
  // Commands keep it alive: reads every 50 ms for 1.5 s, past the time-out.
  for (int i = 0; i < 30; ++i) {
    Joint::Sleep(50);
    ASSERT_EQ(j.ErrorWord(2) & (1u << 6), 0u) << "tripped although commands kept coming";
  }
  EXPECT_NEAR(j.Read().vel, 20.0f, 0.5f);
  // Silence: after the time-out the protection trips and the joint is
  // damped to rest. (Status asks the control channel, which is no command.)
  Joint::Sleep(1000);
  ASSERT_TRUE(Eventually([&] { return j.proc.Status("protect") == 1; }, 10000));
  EXPECT_EQ(j.ErrorWord(2) & (1u << 6), 1u << 6);  // WARNING3_COMM_TIMEOUT
  ASSERT_TRUE(Eventually([&] { return std::fabs(j.Read().vel) < 0.1f; }));
  EXPECT_EQ(j.proc.Status("counters.comm_timeouts"), 1);
  // Set-points do not leave the protection; enabling again does.
  j.Set(1035, 20.0f);
  Joint::Sleep(100);
  EXPECT_LT(std::fabs(j.Read().vel), 0.1f);
  ASSERT_TRUE(j.Enable(5, {{1035, 5.0f}, {1040, 0.0f}}));
  EXPECT_EQ(j.ErrorWord(2) & (1u << 6), 0u);
  EXPECT_EQ(j.proc.Status("protect"), 0);
}
