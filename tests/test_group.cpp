// The joint group (AC3::QORGroup) against qorsim: every command form once, a
// silent joint that costs the others nothing, retries only to the joints that
// missed, each reply in its own joint's record, Init of many joints in about
// one handshake time-out, the stop-all without handshakes, and a joint used
// alone between group calls. Addresses 127.0.76.0/24 (YIELD_WAIT) and
// 127.0.77.0/24 (SPIN_WAIT), blocks of 8 per test. The group's stream socket
// against scripted actuators: 127.0.84.0/24, a block of 8 per test.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "qorv3.h"
#include "qorv3_group.h"
#include "qorv3_stream.h"
#include "support/qorsim_process.h"
#include "support/scripted_peer.h"
#include "support/stream_frames.h"

#include <memory>
#include <thread>

using namespace qortest;
using QOR = AC3::QOR;
using Group = AC3::QORGroup;
using ret = QOR::ret_e;
using mode = QOR::ctrl_mode_e;
using wait_mode = QOR::net_recv_mode_e;

namespace {

constexpr double kT = 200;  // ms per attempt: generous on a shared machine
constexpr int kR = 2;

std::vector<std::string> Addresses(const std::string& prefix, int first, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(first + i));
  return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// `count` simulated actuators from 127.0.76.<first>, extra options appended.
class GroupSim : public ::testing::TestWithParam<wait_mode> {
 protected:
  void Start(int first, int count, std::vector<std::string> extra = {}) {
    // The two wait modes run side by side: each on addresses of its own.
    const std::string prefix = GetParam() == wait_mode::YIELD_WAIT ? "127.0.76." : "127.0.77.";
    base_ = prefix + std::to_string(first);
    std::vector<std::string> args{"--count", std::to_string(count), "--base", base_, "--no-power-board"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim_.Start(args));
    ips_ = Addresses(prefix, first, count);
  }
  void TearDown() override {
    if (sim_.pid() > 0) {
      int status = sim_.Stop();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "qorsim exit status " << status;
    }
  }
  double RegRx(int i) const { return sim_.Status("counters.reg_rx", i); }

  std::string base_;
  std::vector<std::string> ips_;
  QorsimProcess sim_;
};

std::vector<ret> ResultsOf(const Group& g) { return std::vector<ret>(g.Results(), g.Results() + g.Size()); }

}  // namespace

TEST_P(GroupSim, EveryCommandFormAgainstQorsim) {
  Start(1, 3);
  Group g(ips_, GetParam());
  ASSERT_EQ(g.Status(), ret::SUCCESS);
  ASSERT_EQ(g.Size(), 3u);
  ASSERT_EQ(g.Init(), ret::SUCCESS);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(g.Connected(i));

  const double zero[3] = {0, 0, 0};
  const double small[3] = {0.1, 0.2, 0.3};
  for (mode m : {mode::CURRENT_MODE, mode::TORQUE_MODE, mode::VELOCITY_MODE, mode::PD_MODE, mode::POSITION_MODE}) {
    EXPECT_EQ(g.EnableControl(m, kT, kR), ret::SUCCESS) << static_cast<int>(m);
  }
  EXPECT_EQ(g.SetPosition(zero, nullptr, nullptr, kT, kR), ret::SUCCESS);
  EXPECT_EQ(g.SetPositionNoAck(zero, small, zero), ret::SUCCESS);
  EXPECT_EQ(g.SetPDPositionVelocity(zero, zero, nullptr, kT, kR), ret::SUCCESS);
  EXPECT_EQ(g.SetPDPositionVelocityNoAck(zero, zero, zero), ret::SUCCESS);
  EXPECT_EQ(g.SetVelocity(small, nullptr, kT, kR), ret::SUCCESS);
  EXPECT_EQ(g.SetVelocityNoAck(zero, zero), ret::SUCCESS);
  EXPECT_EQ(g.SetTorque(zero, kT, kR), ret::SUCCESS);
  EXPECT_EQ(g.SetTorqueNoAck(zero), ret::SUCCESS);
  EXPECT_EQ(g.SetCurrent(zero, kT, kR), ret::SUCCESS);
  EXPECT_EQ(g.SetCurrentNoAck(zero), ret::SUCCESS);

  // Each joint's gains are its own, read back from its own actuator.
  const double kp[3] = {11, 12, 13}, vkp[3] = {1.5, 2.5, 3.5}, vki[3] = {0.25, 0.5, 0.75};
  EXPECT_EQ(g.SetPIDParams(kp, vkp, vki, kT, kR), ret::SUCCESS);
  QOR::pid_param_t pid[3];
  ASSERT_EQ(g.GetPIDParams(pid, kT, kR), ret::SUCCESS);
  const double pdkp[3] = {21, 22, 23}, pdkd[3] = {0.5, 1.5, 2.5};
  EXPECT_EQ(g.SetPDParams(pdkp, pdkd, kT, kR), ret::SUCCESS);
  QOR::pd_param_t pd[3];
  ASSERT_EQ(g.GetPDParams(pd, kT, kR), ret::SUCCESS);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pid[i].pos_kp, kp[i]);
    EXPECT_EQ(pid[i].vel_kp, vkp[i]);
    EXPECT_EQ(pid[i].vel_ki, vki[i]);
    EXPECT_EQ(pd[i].pd_kp, pdkp[i]);
    EXPECT_EQ(pd[i].pd_kd, pdkd[i]);
  }
  QOR::comm_timeout_protect_config_t prot[3];
  for (int i = 0; i < 3; ++i) prot[i].set_timeout_ms = static_cast<uint32_t>(5000 + i);
  EXPECT_EQ(g.CommTimeoutProtect(prot, kT, kR), ret::SUCCESS);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(prot[i].get_timeout_ms, static_cast<uint32_t>(5000 + i));
    prot[i].set_timeout_ms = 0;
  }
  EXPECT_EQ(g.CommTimeoutProtect(prot, kT, kR), ret::SUCCESS);

  QOR::pvctte_t p[3];
  QOR::temp_vbus_t t[3];
  QOR::err_code_t e[3];
  QOR::type_subversion_t ts[3];
  EXPECT_EQ(g.GetPVCTTe(p, kT, kR), ret::SUCCESS);
  ASSERT_EQ(g.GetTempVbus(t, kT, kR), ret::SUCCESS);
  EXPECT_EQ(g.GetErrCode(e, kT, kR), ret::SUCCESS);
  ASSERT_EQ(g.GetTypeSubversion(ts, kT, kR), ret::SUCCESS);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(t[i].vbus, 48.0, 2.0);
    EXPECT_STREQ(ts[i].type, "QOR-V3-SIM");
  }

  QOR::subs_config_t sc;
  sc.freq = 1000;
  sc.keepalive_time_ms = 2000;
  ASSERT_EQ(g.EnableSubscribe(sc, kT, kR), ret::SUCCESS);
  QOR::subs_data_t sd[3];
  EXPECT_TRUE(Eventually([&] {
    g.GetSubsData(sd);
    for (int i = 0; i < 3; ++i)
      if (sd[i].cnt == 0) return false;
    return true;
  }));
  QOR::subs_config_t each[3];
  for (auto& c : each) c.enable = 0;
  EXPECT_EQ(g.EnableSubscribe(each, kT, kR), ret::SUCCESS);

  QOR::comm_req_get_t req;
  req.name = req.static_IP = true;
  QOR::comm_resp_get_t resp[3];
  ASSERT_EQ(g.GetCommConfig(req, resp, kT, kR), ret::SUCCESS);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(resp[i].static_IP_valid);
    EXPECT_EQ(resp[i].static_IP, ips_[i]);
    EXPECT_EQ(resp[i].name, "qorsim-" + std::to_string(i));
  }
  EXPECT_EQ(g.SetAbsEncoderZero(kT, kR), ret::SUCCESS);
  EXPECT_EQ(g.DisableControl(kT, kR), ret::SUCCESS);
  EXPECT_EQ(g.StopAll(kT, kR), ret::SUCCESS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sim_.Status("enabled", i), 0);
  EXPECT_EQ(g.Reboot(kT, kR), ret::SUCCESS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sim_.Status("counters.reboots", i), 1);
}

TEST_P(GroupSim, SilentJointTimesOutAloneAndOnlyItIsAskedAgain) {
  Start(9, 4, {"--errors", "0,0,0,0,0,0,0,0"});
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sim_.Set(R"("errors":[)" + std::to_string(100 + i) + "]", i));
  Group g(ips_, GetParam());
  ASSERT_EQ(g.Init(), ret::SUCCESS);
  ASSERT_TRUE(sim_.Set(R"("silent":true)", 2));

  std::vector<double> before;
  for (int i = 0; i < 4; ++i) before.push_back(RegRx(i));
  QOR::err_code_t e[4];
  e[2].arr[0] = 777;  // a failed joint's record is left as it was
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(g.GetErrCode(e, 40, 2), ret::TIMEOUT);  // the summary: the first joint that failed
  const double took = Seconds(started);
  EXPECT_EQ(ResultsOf(g), (std::vector<ret>{ret::SUCCESS, ret::SUCCESS, ret::TIMEOUT, ret::SUCCESS}));
  EXPECT_EQ(e[0].arr[0], 100u);
  EXPECT_EQ(e[1].arr[0], 101u);
  EXPECT_EQ(e[2].arr[0], 777u);
  EXPECT_EQ(e[3].arr[0], 103u);
  // One request to each joint that answered, max_retry + 1 to the silent one.
  EXPECT_EQ(RegRx(0) - before[0], 1);
  EXPECT_EQ(RegRx(1) - before[1], 1);
  EXPECT_EQ(RegRx(2) - before[2], 3);
  EXPECT_EQ(RegRx(3) - before[3], 1);
  // The attempts of the silent joint are the whole call's time (the counts
  // above show that no other joint waited); the upper bound only catches a
  // hang, since a loaded machine may grant the waits late.
  EXPECT_GE(took, 0.1);
  EXPECT_LT(took, 10.0);
}

TEST_P(GroupSim, EachReplyLandsInItsOwnJointsRecord) {
  // Replies under duplication, reordering and late answers: whatever arrives,
  // joint i's values are joint i's actuator's, and every SUCCESS carries them.
  Start(17, 6, {"--duplicate", "0.3", "--reorder", "0.3", "--late", "0.2", "--seed", "7"});
  Group g(ips_, GetParam());
  ASSERT_EQ(g.Init(), ret::SUCCESS);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(sim_.Set(R"("errors":[)" + std::to_string(1000 + i) + "]", i));
  int successes = 0;
  for (int round = 0; round < 200; ++round) {
    QOR::err_code_t e[6];
    g.GetErrCode(e, 5, 1);
    for (int i = 0; i < 6; ++i) {
      if (g.Result(i) != ret::SUCCESS) continue;
      ++successes;
      ASSERT_EQ(e[i].arr[0], static_cast<uint32_t>(1000 + i)) << "joint " << i << " round " << round;
    }
  }
  EXPECT_GT(successes, 600);
  // A refused reply is this joint's failure only.
  ASSERT_TRUE(sim_.Set(R"("late":0,"duplicate":0,"reorder":0,"omit_read_next":5)", 4));
  QOR::pvctte_t p[6];
  g.GetPVCTTe(p, 30, 0);
  g.GetPVCTTe(p, 30, 0);  // a late answer still held from before may take the first
  EXPECT_EQ(g.Result(4), ret::NET_RXBUF_DATA_ERR);
}

TEST_P(GroupSim, InitOfManyJointsCostsOneHandshakeTimeOut) {
  // Two live actuators, one with firmware below the gate, three silent, and
  // an address that is no address.
  Start(25, 6, {"--silent", "3,4,5"});
  ASSERT_TRUE(sim_.Set(R"("fw":"1.2.211.999")", 1));
  std::vector<std::string> ips = ips_;
  ips.push_back("nonsense");
  Group g(ips, GetParam());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(g.Init(1000, 1), ret::SDK_VER_NOT_MATCH);
  const double took = Seconds(started);
  EXPECT_EQ(ResultsOf(g), (std::vector<ret>{ret::SUCCESS, ret::SDK_VER_NOT_MATCH, ret::SUCCESS, ret::TIMEOUT,
                                             ret::TIMEOUT, ret::TIMEOUT, ret::ARG_ERR}));
  // One handshake time-out (2 attempts of 1 s) for all three silent joints.
  // One after the other could not take less than 6 s; the waits long enough
  // that a loaded machine's delays cannot bridge the difference.
  EXPECT_GE(took, 1.95);
  EXPECT_LT(took, 6.0);
  EXPECT_TRUE(g.Connected(0));
  EXPECT_FALSE(g.Connected(1));
  EXPECT_FALSE(g.Connected(3));

  // Connected joints take part; the others report INTERFACE_HANDLE_ERR.
  QOR::pvctte_t p[7];
  EXPECT_EQ(g.GetPVCTTe(p, kT, kR), ret::INTERFACE_HANDLE_ERR);
  EXPECT_EQ(g.Result(0), ret::SUCCESS);
  EXPECT_EQ(g.Result(2), ret::SUCCESS);
  EXPECT_EQ(g.Result(3), ret::INTERFACE_HANDLE_ERR);

  // Init again picks up a joint that came back, leaving the others be.
  ASSERT_TRUE(sim_.Set(R"("silent":false)", 4));
  g.Init(300, 0);
  EXPECT_EQ(g.Result(0), ret::SUCCESS);
  EXPECT_EQ(g.Result(4), ret::SUCCESS);
  EXPECT_TRUE(g.Connected(4));
}

TEST_P(GroupSim, StopAllNeedsNoHandshake) {
  Start(33, 3, {"--silent", "1"});
  // Enabled by someone else (another program, a crashed one).
  for (int i : {0, 2}) {
    QOR q;
    ASSERT_EQ(q.Init(ips_[i].c_str(), wait_mode::YIELD_WAIT), ret::SUCCESS);
    ASSERT_EQ(q.EnableControl(mode::VELOCITY_MODE, kT, kR), ret::SUCCESS);
    ASSERT_EQ(sim_.Status("enabled", i), 1);
  }
  Group g(ips_, GetParam());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(g.StopAll(50, 1), ret::TIMEOUT);
  EXPECT_LT(Seconds(started), 1.0);  // the silent joint costs its own attempts, no handshake
  EXPECT_EQ(ResultsOf(g), (std::vector<ret>{ret::SUCCESS, ret::TIMEOUT, ret::SUCCESS}));
  EXPECT_EQ(sim_.Status("enabled", 0), 0);
  EXPECT_EQ(sim_.Status("enabled", 2), 0);
  // StopAll connects nothing: other calls still need Init.
  EXPECT_FALSE(g.Connected(0));
  EXPECT_EQ(g.DisableControl(kT, kR), ret::INTERFACE_HANDLE_ERR);
  EXPECT_EQ(g.Init(100, 0), ret::TIMEOUT);
  EXPECT_EQ(ResultsOf(g), (std::vector<ret>{ret::SUCCESS, ret::TIMEOUT, ret::SUCCESS}));
}

TEST_P(GroupSim, JointUsedAloneBetweenGroupCalls) {
  Start(41, 2);
  Group g(ips_, GetParam());
  ASSERT_EQ(g.Init(), ret::SUCCESS);
  // One connection and one counter sequence: the single-joint calls and the
  // group calls interleave without either taking the other's reply as late.
  QOR::pvctte_t p[2];
  QOR::pvctte_t one;
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(g.GetPVCTTe(p, kT, kR), ret::SUCCESS);
    ASSERT_EQ(g.Joint(1).GetPVCTTe(one, kT, kR), ret::SUCCESS);
    ASSERT_EQ(g.Joint(0).SetTorqueNoAck(0.0), ret::SUCCESS);
  }
  ASSERT_EQ(g.Joint(1).EnableControl(mode::TORQUE_MODE, kT, kR), ret::SUCCESS);
  EXPECT_EQ(sim_.Status("enabled", 1), 1);
  EXPECT_EQ(sim_.Status("enabled", 0), 0);
  EXPECT_EQ(g.StopAll(kT, kR), ret::SUCCESS);
  EXPECT_EQ(sim_.Status("enabled", 1), 0);
}

TEST_P(GroupSim, RefusedArgumentsSendNothing) {
  Start(49, 2);
  Group g(ips_, GetParam());
  ASSERT_EQ(g.Init(), ret::SUCCESS);
  const double before = RegRx(0) + RegRx(1);
  const double ok[2] = {0.1, 0.2};
  const double nan[2] = {0.1, std::nan("")};
  const double huge[2] = {1e40, 0.0};
  QOR::pvctte_t p[2];
  EXPECT_EQ(g.SetTorque(nan, kT, kR), ret::ARG_ERR);
  EXPECT_EQ(g.SetPositionNoAck(ok, huge, nullptr), ret::ARG_ERR);
  EXPECT_EQ(g.SetTorque(nullptr, kT, kR), ret::ARG_ERR);
  EXPECT_EQ(g.GetPVCTTe(p, -1, kR), ret::ARG_ERR);
  EXPECT_EQ(g.GetPVCTTe(p, kT, 1001), ret::ARG_ERR);
  EXPECT_EQ(ResultsOf(g), (std::vector<ret>{ret::ARG_ERR, ret::ARG_ERR}));
  EXPECT_EQ(g.Init(std::nan(""), 0), ret::ARG_ERR);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(RegRx(0) + RegRx(1), before);
  // Nothing was consumed either: the next call just works.
  EXPECT_EQ(g.SetTorque(ok, kT, kR), ret::SUCCESS);
  const mode bad[2] = {mode::TORQUE_MODE, mode::NONE};
  EXPECT_EQ(g.EnableControl(bad, kT, kR), static_cast<ret>(-1));
  EXPECT_EQ(g.Result(0), ret::SUCCESS);
}

TEST(Group, ConstructionRefusesWhatCannotBeAGroup) {
  EXPECT_EQ(Group({}).Status(), ret::ARG_ERR);
  EXPECT_EQ(Group({"127.0.76.250"}, wait_mode::NONE).Status(), ret::ARG_ERR);
  EXPECT_EQ(Group(std::vector<std::string>(Group::kMaxJoints + 1, "127.0.76.250")).Status(), ret::ARG_ERR);
  Group bad({});
  QOR::pvctte_t p;
  EXPECT_EQ(bad.Size(), 0u);
  EXPECT_EQ(bad.GetPVCTTe(&p, 5, 1), ret::ARG_ERR);
  EXPECT_EQ(bad.Result(0), ret::ARG_ERR);
  Group fresh({"127.0.76.250", "127.0.76.251"});
  EXPECT_EQ(fresh.Status(), ret::SUCCESS);
  EXPECT_STREQ(fresh.Address(1), "127.0.76.251");
  EXPECT_FALSE(fresh.Connected(0));
  EXPECT_EQ(fresh.DisableControl(5, 1), ret::INTERFACE_HANDLE_ERR);
}

// Joint(i) beyond the joints (or of a group that could not be made) is a
// stand-in that never connects: no null object, no joint moved.
TEST(Group, JointOutOfRangeIsNoJoint) {
  Group g({"127.14.4.1"});
  Group bad({});
  QOR::pvctte_t p;
  for (QOR* none : {&g.Joint(1), &g.Joint(size_t(-1)), &bad.Joint(0)}) {
    EXPECT_NE(none, &g.Joint(0));
    EXPECT_EQ(none->GetPVCTTe(p, 5, 1), ret::INTERFACE_HANDLE_ERR);
    EXPECT_EQ(none->SetTorqueNoAck(0.0), ret::INTERFACE_HANDLE_ERR);
    EXPECT_EQ(none->Init("127.14.4.1", wait_mode::YIELD_WAIT), ret::SDK_VER_NOT_MATCH);
  }
  EXPECT_STREQ(g.Address(1), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, GroupSim, ::testing::Values(wait_mode::YIELD_WAIT, wait_mode::SPIN_WAIT),
                         [](const ::testing::TestParamInfo<wait_mode>& info) {
                           return info.param == wait_mode::YIELD_WAIT ? "Yield" : "Spin";
                         });

// ---- The group's stream socket ----------------------------------------------

namespace {

// Scripted actuators at 127.0.84.<first> ..., connected as one group, that
// push stream frames to wherever their subscription registers point.
class GroupStream : public ::testing::Test {
 protected:
  void Make(int first, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      ips_.push_back("127.0.84." + std::to_string(first + static_cast<int>(i)));
      peers_.push_back(std::make_unique<ScriptedPeer>(ips_.back()));
      regs_.push_back(std::make_shared<RegisterFile>());
      peers_.back()->AnswerHandshake();
      peers_.back()->ServeRegisters(regs_.back());
    }
    g_ = std::make_unique<Group>(ips_);
    ASSERT_EQ(g_->Init(500, 1), ret::SUCCESS);
  }
  Endpoint StreamTo(size_t i) const { return {regs_[i]->Get(1282), static_cast<uint16_t>(regs_[i]->Get(1283))}; }
  // Frames with these counters from joint i, position = counter + 0.5 + 1000 i.
  void Push(size_t i, std::vector<uint16_t> cnts) {
    const Endpoint to = StreamTo(i);
    ASSERT_NE(to.port, 0);
    for (uint16_t c : cnts) {
      peers_[i]->SendFrom(kPortSubs, to, SubsFrame(c, {{1049, {F32(static_cast<float>(c + 0.5 + 1000.0 * i))}}}));
    }
  }
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
  qor_group_stream_info_t Info() const {
    qor_group_stream_info_t info{};
    EXPECT_EQ(g_->StreamSocketInfo(info), ret::SUCCESS);
    return info;
  }

  std::vector<std::string> ips_;
  std::vector<std::unique_ptr<ScriptedPeer>> peers_;
  std::vector<std::shared_ptr<RegisterFile>> regs_;
  std::unique_ptr<Group> g_;
  QOR::subs_config_t cfg_;
};

}  // namespace

// Every joint streams to the one socket; each frame reaches the joint it
// came from (newest by counter, counts exact), and datagrams from any other
// source (another host, or a joint's address but not its stream port) are
// counted and dropped.
TEST_F(GroupStream, FramesOfEveryJointOnOneSocketReachTheirJoints) {
  Make(1, 3);
  ASSERT_EQ(g_->EnableSubscribe(cfg_, 500, 1), ret::SUCCESS);
  const qor_group_stream_info_t info = Info();
  EXPECT_EQ(info.shared, 1);
  ASSERT_NE(info.port, 0);
  EXPECT_GT(info.queue_bytes, 0u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(StreamTo(i).port, info.port) << "joint " << i;

  Push(0, {1, 2, 3});
  Push(1, {7});
  Push(2, {100, 99});  // 99 arrives last, yet 100 is the newest
  ScriptedPeer stranger("127.0.84.7", {kPortSubs});
  stranger.SendFrom(kPortSubs, StreamTo(0), SubsFrame(50, {{1049, {F32(-1.0f)}}}));
  peers_[1]->SendFrom(kPortRmaio, StreamTo(0), SubsFrame(51, {{1049, {F32(-2.0f)}}}));
  Settle();

  QOR::subs_data_t sd[3];
  ASSERT_EQ(g_->GetSubsData(sd), ret::SUCCESS);
  const double pos[] = {3.5, 1007.5, 2100.5};
  const uint64_t cnt[] = {3, 7, 100};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sd[i].pvct.pos, pos[i]) << "joint " << i;
    EXPECT_EQ(sd[i].cnt, cnt[i]) << "joint " << i;
  }
  EXPECT_EQ(Info().foreign, 2u);
  EXPECT_EQ(g_->GetSubsData(sd), ret::TIMEOUT);
  EXPECT_EQ(ResultsOf(*g_), std::vector<ret>(3, ret::TIMEOUT));

  Push(0, {5});  // 4 lost on the way
  Settle();
  EXPECT_EQ(g_->GetSubsData(sd), ret::TIMEOUT);  // joints 1 and 2 sent nothing
  EXPECT_EQ(ResultsOf(*g_), (std::vector<ret>{ret::SUCCESS, ret::TIMEOUT, ret::TIMEOUT}));
  EXPECT_EQ(sd[0].cnt, 5u);
  AC3::subs_stream_stats_t st;
  ASSERT_EQ(AC3::GetSubsStats(g_->Joint(0), st), ret::SUCCESS);
  EXPECT_EQ(st.lost, 1);
}

// Per-joint sockets on request: each joint streams to its own socket again,
// and the group's reads go on; SHARED brings the streams back.
TEST_F(GroupStream, PerJointSocketsOnRequest) {
  Make(9, 2);
  ASSERT_EQ(g_->SetStreamSocket(Group::stream_socket_e::PER_JOINT), ret::SUCCESS);
  ASSERT_EQ(g_->EnableSubscribe(cfg_, 500, 1), ret::SUCCESS);
  EXPECT_EQ(Info().shared, 0);
  EXPECT_NE(StreamTo(0).port, StreamTo(1).port);
  Push(0, {1});
  Push(1, {2});
  Settle();
  QOR::subs_data_t sd[2];
  ASSERT_EQ(g_->GetSubsData(sd), ret::SUCCESS);
  EXPECT_EQ(sd[0].pvct.pos, 1.5);
  EXPECT_EQ(sd[1].pvct.pos, 1002.5);

  ASSERT_EQ(g_->SetStreamSocket(Group::stream_socket_e::SHARED), ret::SUCCESS);
  ASSERT_EQ(g_->EnableSubscribe(cfg_, 500, 1), ret::SUCCESS);
  EXPECT_EQ(StreamTo(0).port, Info().port);
  EXPECT_EQ(StreamTo(1).port, Info().port);
  Push(1, {3});
  Settle();
  ASSERT_EQ(g_->GetSubsData(sd), ret::TIMEOUT);  // joint 0 sent nothing new
  EXPECT_EQ(sd[1].pvct.pos, 1003.5);
  EXPECT_EQ(qor_group_set_stream_socket(nullptr, 1), static_cast<int>(ret::INTERFACE_HANDLE_ERR));
  qor_group_t* flat = nullptr;
  const char* one[] = {"127.0.84.15"};
  ASSERT_EQ(qor_group_create(&flat, one, 1, QOR::net_recv_mode_e::YIELD_WAIT, QOR::kSdkHeaderVersion), 0);
  EXPECT_EQ(static_cast<ret>(qor_group_set_stream_socket(flat, 2)), ret::ARG_ERR);
  qor_group_destroy(flat);
}

// A joint used alone while the group owns the stream reads its own share of
// the group's socket (the others' datagrams wait for the group's read), both
// reads; its own EnableSubscribe takes its stream back to its own socket.
TEST_F(GroupStream, JointAloneReadsItsShareOfTheGroupSocket) {
  Make(17, 2);
  ASSERT_EQ(g_->EnableSubscribe(cfg_, 500, 1), ret::SUCCESS);
  Push(0, {1, 2});
  Push(1, {5});
  Settle();
  QOR::subs_data_t one;
  ASSERT_EQ(g_->Joint(0).GetSubsData(one), ret::SUCCESS);
  EXPECT_EQ(one.pvct.pos, 2.5);
  EXPECT_EQ(g_->Joint(0).GetSubsData(one), ret::TIMEOUT);
  QOR::subs_data_t sd[2];
  EXPECT_EQ(g_->GetSubsData(sd), ret::TIMEOUT);
  EXPECT_EQ(ResultsOf(*g_), (std::vector<ret>{ret::TIMEOUT, ret::SUCCESS}));
  EXPECT_EQ(sd[1].pvct.pos, 1005.5);

  // The lossless read alone: every frame of the joint, marks and counts.
  Push(0, {3, 4, 3, 7});
  Push(1, {6});
  Settle();
  AC3::subs_frame_t frames[8];
  size_t count = 0;
  AC3::subs_stream_stats_t st;
  ASSERT_EQ(AC3::GetSubsFrames(g_->Joint(0), frames, 8, count, st), ret::SUCCESS);
  ASSERT_EQ(count, 4u);
  const uint16_t cnts[] = {3, 4, 3, 7};
  for (size_t k = 0; k < count; ++k) EXPECT_EQ(frames[k].cnt, cnts[k]);
  EXPECT_EQ(frames[2].duplicate, 1);
  EXPECT_EQ(st.frames, 4u);
  EXPECT_EQ(st.lost, 2);  // 5 and 6
  EXPECT_EQ(st.duplicates, 1u);
  // Joint 1's frame waited for it; joint 0's newest, taken by its lossless
  // read, is handed out once by GetSubsData as well.
  ASSERT_EQ(g_->GetSubsData(sd), ret::SUCCESS);
  EXPECT_EQ(sd[0].pvct.pos, 7.5);
  EXPECT_EQ(sd[1].pvct.pos, 1006.5);

  // Back to its own socket.
  ASSERT_EQ(g_->Joint(0).EnableSubscribe(cfg_, 500, 1), ret::SUCCESS);
  EXPECT_NE(StreamTo(0).port, Info().port);
  Push(0, {8});
  Settle();
  EXPECT_EQ(g_->GetSubsData(sd), ret::TIMEOUT);  // joint 1's
  EXPECT_EQ(g_->Result(0), ret::SUCCESS);
  EXPECT_EQ(sd[0].pvct.pos, 8.5);
}

// A joint read alone for long while another streams: the group holds the
// other's datagrams up to its room, then drops the oldest (overflow), never
// the reading joint's own (a lossless read whose array is full leaves them
// for its next read). The other joint's lossless read still accounts for
// every frame: those dropped are counted lost, exactly.
TEST_F(GroupStream, DatagramsDroppedForRoomAreCountedLost) {
  Make(25, 2);
  ASSERT_EQ(g_->EnableSubscribe(cfg_, 500, 1), ret::SUCCESS);
  Push(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // the oldest in the queue
  constexpr uint16_t kSent = 600;  // beyond the room of a small group
  std::vector<uint16_t> cnts;
  for (uint16_t c = 1; c <= kSent; ++c) cnts.push_back(c);
  Push(1, cnts);
  Settle();
  AC3::subs_frame_t mine[100];
  size_t count = 0;
  AC3::subs_stream_stats_t st;
  ASSERT_EQ(AC3::GetSubsFrames(g_->Joint(0), mine, 4, count, st), ret::SUCCESS);
  EXPECT_EQ(count, 4u);
  ASSERT_EQ(AC3::GetSubsFrames(g_->Joint(0), mine, 100, count, st), ret::SUCCESS);
  ASSERT_EQ(count, 6u);
  EXPECT_EQ(mine[0].cnt, 5);
  EXPECT_EQ(mine[5].cnt, 10);
  EXPECT_EQ(st.frames, 10u);
  EXPECT_EQ(st.lost, 0);
  const uint64_t overflow = Info().overflow;
  EXPECT_GT(overflow, 0u);

  std::vector<AC3::subs_frame_t> frames(2 * 1024);
  size_t counts[2];
  AC3::subs_stream_stats_t stats[2];
  EXPECT_EQ(AC3::GetSubsFrames(*g_, frames.data(), 1024, counts, stats), ret::TIMEOUT);  // joint 0's
  EXPECT_EQ(counts[1] + overflow, kSent);
  EXPECT_EQ(stats[1].frames, counts[1]);
  // The first frame taken starts the count: what was dropped before it was
  // never counted missing; what was dropped after it is.
  EXPECT_EQ(static_cast<uint64_t>(stats[1].lost) + counts[1], kSent - frames[1024].cnt + 1u);
  EXPECT_EQ(frames[1024 + counts[1] - 1].cnt, kSent);
}
