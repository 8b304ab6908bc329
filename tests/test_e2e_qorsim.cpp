// End to end: the library (AC3::QOR) against qorsim. Every method once, the
// control modes moving the simulated joint, a 1 kHz subscription, the
// communication time-out protection, reboot, the power board's relay and each
// fault-injection switch as a client sees it.
// qorsim runs with its power board on the library's power-board address, so
// this suite holds the power-board lock (by its name). Addresses 127.0.64.0/24.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qorv3.h"
#include "support/qorsim_process.h"

using namespace qortest;
using QOR = AC3::QOR;
using ret = QOR::ret_e;
using mode = QOR::ctrl_mode_e;
using wait_mode = QOR::net_recv_mode_e;

namespace {

constexpr double kT = 200;  // ms per attempt: generous on a shared machine
constexpr int kR = 2;

class E2e : public ::testing::Test {
 protected:
  void Start(const std::string& ip, std::vector<std::string> extra = {}) {
    ip_ = ip;
    std::vector<std::string> args{"--base", ip, "--power-board", QORV3_POWER_BOARD_IP};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim_.Start(args));
    ASSERT_EQ(q_.Init(ip.c_str(), wait_mode::YIELD_WAIT), ret::SUCCESS);
  }
  void TearDown() override {
    if (sim_.pid() > 0) {
      int status = sim_.Stop();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "qorsim exit status " << status;
    }
  }
  QOR::pvctte_t Pvct() {
    QOR::pvctte_t p;
    EXPECT_EQ(q_.GetPVCTTe(p, kT, kR), ret::SUCCESS);
    return p;
  }
  static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  std::string ip_;
  QorsimProcess sim_;
  QOR q_;
};

bool HasName(const QOR::err_code_t& e, const std::string& name) {
  QOR::parsed_err_code_t parsed;
  QOR::ParseErrCode(e, parsed);
  for (auto& item : parsed.vec)
    if (name == item.str_for_log) return true;
  return false;
}

}  // namespace

TEST_F(E2e, EveryMethodOnce) {
  Start("127.0.64.1");
  EXPECT_EQ(q_.EnableControl(mode::CURRENT_MODE, kT, kR), ret::SUCCESS);
  EXPECT_EQ(q_.SetCurrent(1.0, kT, kR), ret::SUCCESS);
  EXPECT_EQ(q_.SetCurrentNoAck(1.5), ret::SUCCESS);
  EXPECT_EQ(q_.EnableControl(mode::TORQUE_MODE, kT, kR), ret::SUCCESS);
  EXPECT_EQ(q_.SetTorque(0.0, kT, kR), ret::SUCCESS);
  EXPECT_EQ(q_.SetTorqueNoAck(0.0), ret::SUCCESS);
  EXPECT_EQ(q_.EnableControl(mode::VELOCITY_MODE, kT, kR), ret::SUCCESS);
  EXPECT_EQ(q_.SetVelocity(1.0, 0.0, kT, kR), ret::SUCCESS);
  EXPECT_EQ(q_.SetVelocityNoAck(0.0, 0.0), ret::SUCCESS);
  EXPECT_EQ(q_.EnableControl(mode::PD_MODE, kT, kR), ret::SUCCESS);
  EXPECT_EQ(q_.SetPDPositionVelocity(0.0, 0.0, 0.0, kT, kR), ret::SUCCESS);
  EXPECT_EQ(q_.SetPDPositionVelocityNoAck(0.0, 0.0, 0.0), ret::SUCCESS);
  EXPECT_EQ(q_.EnableControl(mode::POSITION_MODE, kT, kR), ret::SUCCESS);
  EXPECT_EQ(q_.SetPosition(0.0, 0.0, 0.0, kT, kR), ret::SUCCESS);
  EXPECT_EQ(q_.SetPositionNoAck(0.0, 0.0, 0.0), ret::SUCCESS);
  EXPECT_EQ(sim_.Status("enabled"), 1);
  EXPECT_EQ(q_.SetAbsEncoderZero(kT, kR), ret::SUCCESS);
  EXPECT_NEAR(Pvct().pos, 0.0, 0.01);
  EXPECT_EQ(q_.DisableControl(kT, kR), ret::SUCCESS);
  EXPECT_EQ(sim_.Status("enabled"), 0);

  QOR::temp_vbus_t tv;
  EXPECT_EQ(q_.GetTempVbus(tv, kT, kR), ret::SUCCESS);
  EXPECT_GT(tv.coil, 20.0);
  EXPECT_NEAR(tv.vbus, 48.0, 1.0);
  QOR::err_code_t err;
  EXPECT_EQ(q_.GetErrCode(err, kT, kR), ret::SUCCESS);
  EXPECT_EQ(err.arr[0], 0u);

  EXPECT_EQ(q_.SetPIDParams(25, 3, 1.5, kT, kR), ret::SUCCESS);
  QOR::pid_param_t pid;
  EXPECT_EQ(q_.GetPIDParams(pid, kT, kR), ret::SUCCESS);
  EXPECT_EQ(pid.pos_kp, 25);
  EXPECT_EQ(pid.vel_kp, 3);
  EXPECT_EQ(pid.vel_ki, 1.5);
  EXPECT_EQ(q_.SetPDParams(30, 0.5, kT, kR), ret::SUCCESS);
  QOR::pd_param_t pd;
  EXPECT_EQ(q_.GetPDParams(pd, kT, kR), ret::SUCCESS);
  EXPECT_EQ(pd.pd_kp, 30);
  EXPECT_EQ(pd.pd_kd, 0.5);

  QOR::comm_timeout_protect_config_t ct;
  ct.set_timeout_ms = 500;
  ct.config_protect_vel_kp = true;
  ct.set_protect_pid.vel_kp = 0.75;
  EXPECT_EQ(q_.CommTimeoutProtect(ct, kT, kR), ret::SUCCESS);
  EXPECT_EQ(ct.get_timeout_ms, 500u);
  EXPECT_EQ(ct.get_protect_pid.pos_kp, 0.0);
  EXPECT_EQ(ct.get_protect_pid.vel_kp, 0.75);

  QOR::type_subversion_t ts;
  EXPECT_EQ(q_.GetTypeSubversion(ts, kT, kR), ret::SUCCESS);
  EXPECT_STREQ(ts.type, "QOR-V3-SIM");
  EXPECT_EQ(std::string(ts.sub_version).rfind("qorsim-", 0), 0u);

  QOR::comm_req_get_t req;
  req.name = req.static_IP = req.DHCP_enable = req.mcu_fw_version = true;
  QOR::comm_resp_get_t resp;
  EXPECT_EQ(q_.GetCommConfig(req, resp, kT, kR), ret::SUCCESS);
  EXPECT_TRUE(resp.name_valid);
  EXPECT_EQ(resp.name, "qorsim-0");
  EXPECT_EQ(resp.static_IP, "127.0.64.1");
  EXPECT_EQ(resp.mcu_fw_version, "1.2.212.209");
  EXPECT_TRUE(resp.DHCP_enable_valid);
  EXPECT_FALSE(resp.DHCP_enable);
  EXPECT_FALSE(resp.sn_valid);  // not asked

  QOR::subs_config_t sc;
  sc.freq = 500;
  EXPECT_EQ(q_.EnableSubscribe(sc, kT, kR), ret::SUCCESS);
  QOR::subs_data_t sd;
  ASSERT_TRUE(Eventually([&] { return q_.GetSubsData(sd) == ret::SUCCESS; }));
  EXPECT_GT(sd.cnt, 0u);
  EXPECT_NEAR(sd.temp_vbus.vbus, 48.0, 1.0);

  EXPECT_EQ(q_.OpenRelay(kT, kR), ret::SUCCESS);
  EXPECT_NE(sim_.Control(R"({"cmd":"status"})").find(R"("relay":"on")"), std::string::npos);
  EXPECT_EQ(q_.CloseRelay(kT, kR), ret::SUCCESS);
  EXPECT_NE(sim_.Control(R"({"cmd":"status"})").find(R"("relay":"off")"), std::string::npos);

  EXPECT_EQ(q_.Reboot(kT, kR), ret::SUCCESS);
  EXPECT_EQ(sim_.Status("counters.reboots"), 1);
}

TEST_F(E2e, PositionHoldAndStepConvergeInBothPositionModes) {
  Start("127.0.64.2");
  for (mode m : {mode::POSITION_MODE, mode::PD_MODE}) {
    double p0 = Pvct().pos;
    ASSERT_EQ(q_.EnableControl(m, kT, kR), ret::SUCCESS);
    Sleep(200);
    EXPECT_NEAR(Pvct().pos, p0, 0.01);
    bool pd = m == mode::PD_MODE;
    ASSERT_EQ(pd ? q_.SetPDPositionVelocity(p0 + 1.0, 0, 0, kT, kR) : q_.SetPosition(p0 + 1.0, 0, 0, kT, kR),
              ret::SUCCESS);
    ASSERT_TRUE(Eventually([&] {
      QOR::pvctte_t p = Pvct();
      return std::fabs(p.pos - (p0 + 1.0)) < 0.01 && std::fabs(p.vel) < 0.05;
    })) << (pd ? "PD" : "position");
    ASSERT_EQ(q_.DisableControl(kT, kR), ret::SUCCESS);
  }
}

TEST_F(E2e, TorqueModeAcceleratesTheJoint) {
  Start("127.0.64.3");
  ASSERT_EQ(q_.EnableControl(mode::TORQUE_MODE, kT, kR), ret::SUCCESS);
  EXPECT_EQ(q_.SetTorqueNoAck(0.5), ret::SUCCESS);
  // About 50 rad/s² less friction, in model time, which a loaded machine may
  // let fall behind the clock: wait for what it must reach.
  QOR::pvctte_t a{}, b{};
  ASSERT_TRUE(Eventually([&] { return (a = Pvct()).vel > 1.0; }));
  ASSERT_TRUE(Eventually([&] { return (b = Pvct()).vel > a.vel + 5.0; }));
  EXPECT_GT(b.pos, a.pos);
  EXPECT_NEAR(b.tor_e, 0.5, 0.01);
  EXPECT_NEAR(b.cur, 5.0, 0.1);
}

TEST_F(E2e, SubscriptionAtOneKilohertzForOneSecondCountsEveryFrame) {
  Start("127.0.64.4");
  QOR::subs_config_t sc;
  sc.freq = 1000;
  sc.keepalive_time_ms = 1000;
  ASSERT_EQ(q_.EnableSubscribe(sc, kT, kR), ret::SUCCESS);
  QOR::subs_data_t sd;
  // A thousand frames, a second of the stream when the machine keeps up (a
  // loaded one takes longer; the deadline only catches a stream that stopped).
  int64_t end = SimNowMs() + 30000;
  int reads = 0;
  while (sd.cnt < 1000 && SimNowMs() < end) {
    if (q_.GetSubsData(sd) == ret::SUCCESS) ++reads;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  QOR::subs_config_t off;
  off.enable = 0;
  ASSERT_EQ(q_.EnableSubscribe(off, kT, kR), ret::SUCCESS);
  Sleep(50);
  q_.GetSubsData(sd);  // the frames sent before switching off
  double frames = sim_.Status("subs.frames");
  // The client's running count is the actuator's frame counter: every frame
  // counted, including any the client did not get to parse.
  EXPECT_EQ(static_cast<double>(sd.cnt), frames);
  EXPECT_GE(frames, 1000);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(sim_.Status("subs.expired"), 0);  // the library's refreshes kept it alive
}

TEST_F(E2e, CommTimeoutProtectionTrips) {
  Start("127.0.64.5");
  QOR::comm_timeout_protect_config_t ct;
  ct.set_timeout_ms = 1000;  // far beyond the commands' spacing, however late they come
  ct.config_protect_pos_kp = ct.config_protect_vel_kp = ct.config_protect_vel_ki = true;
  ct.set_protect_pid = {0.0, 0.5, 0.0};  // damping only
  ASSERT_EQ(q_.CommTimeoutProtect(ct, kT, kR), ret::SUCCESS);
  ASSERT_EQ(q_.EnableControl(mode::VELOCITY_MODE, kT, kR), ret::SUCCESS);
  ASSERT_EQ(q_.SetVelocity(10.0, 0.0, kT, kR), ret::SUCCESS);
  QOR::err_code_t err;
  for (int i = 0; i < 30; ++i) {  // commands every 50 ms for 1.5 s keep it alive
    Sleep(50);
    ASSERT_EQ(q_.GetErrCode(err, kT, kR), ret::SUCCESS);
    ASSERT_FALSE(HasName(err, "WARNING3_COMM_TIMEOUT"));
  }
  EXPECT_NEAR(Pvct().vel, 10.0, 0.5);
  Sleep(1000);  // silence, then the simulator's own view (its control channel is no command)
  ASSERT_TRUE(Eventually([&] { return sim_.Status("protect") == 1; }, 10000));
  ASSERT_EQ(q_.GetErrCode(err, kT, kR), ret::SUCCESS);
  EXPECT_EQ(err.arr[2] & (1u << 6), 1u << 6);
  EXPECT_TRUE(HasName(err, "WARNING3_COMM_TIMEOUT"));
  ASSERT_TRUE(Eventually([&] { return std::fabs(Pvct().vel) < 0.1; }));
  // Enabling again leaves the protection.
  ASSERT_EQ(q_.EnableControl(mode::VELOCITY_MODE, kT, kR), ret::SUCCESS);
  ASSERT_EQ(q_.GetErrCode(err, kT, kR), ret::SUCCESS);
  EXPECT_FALSE(HasName(err, "WARNING3_COMM_TIMEOUT"));
}

TEST_F(E2e, RebootGoesSilentAndComesBackReset) {
  Start("127.0.64.6", {"--reboot-ms", "500"});
  ASSERT_EQ(q_.SetPDParams(5, 5, kT, kR), ret::SUCCESS);
  ASSERT_EQ(q_.EnableControl(mode::TORQUE_MODE, kT, kR), ret::SUCCESS);
  int64_t t0 = SimNowMs();
  ASSERT_EQ(q_.Reboot(kT, kR), ret::SUCCESS);
  QOR::pvctte_t p;
  ret during = q_.GetPVCTTe(p, 50, 0);
  if (SimNowMs() - t0 < 450) EXPECT_EQ(during, ret::TIMEOUT);
  ASSERT_TRUE(Eventually([&] { return q_.GetPVCTTe(p, 50, 0) == ret::SUCCESS; }));
  QOR::pd_param_t pd;
  ASSERT_EQ(q_.GetPDParams(pd, kT, kR), ret::SUCCESS);
  EXPECT_EQ(pd.pd_kp, 20);  // defaults again
  EXPECT_EQ(sim_.Status("enabled"), 0);
  // A new connection handshakes as before.
  QOR other;
  EXPECT_EQ(other.Init(ip_.c_str(), wait_mode::SPIN_WAIT), ret::SUCCESS);
}

TEST_F(E2e, EveryFaultSwitchSeenFromTheClient) {
  Start("127.0.64.7");
  QOR::pvctte_t p;
  QOR::pid_param_t pid;
  ASSERT_EQ(q_.GetPIDParams(pid, kT, kR), ret::SUCCESS);  // fills the mirror with the defaults
  auto set = [&](const std::string& members) {
    ASSERT_NE(sim_.Control(R"({"cmd":"clear"})").find("\"ok\":true"), std::string::npos);
    ASSERT_TRUE(sim_.Set(members));
  };

  set(R"("drop":1)");  // answers lost; requests still served
  EXPECT_EQ(q_.GetPVCTTe(p, 30, 1), ret::TIMEOUT);
  EXPECT_EQ(q_.SetPIDParams(21, 2, 0.5, 30, 0), ret::TIMEOUT);
  EXPECT_EQ(q_.SetTorqueNoAck(0.0), ret::SUCCESS);
  set(R"("drop_in":1)");  // requests lost
  EXPECT_EQ(q_.SetPIDParams(22, 2, 0.5, 30, 0), ret::TIMEOUT);
  set(R"("silent":true)");
  EXPECT_EQ(q_.GetPVCTTe(p, 30, 0), ret::TIMEOUT);
  QOR::comm_req_get_t req;
  QOR::comm_resp_get_t resp;
  EXPECT_EQ(q_.GetCommConfig(req, resp, 30, 0), ret::TIMEOUT);
  set(R"("silent":false)");
  ASSERT_EQ(q_.GetPIDParams(pid, kT, kR), ret::SUCCESS);
  EXPECT_EQ(pid.pos_kp, 21);  // the write whose answer was dropped took effect, the lost one did not

  // Every answer twice. A copy that is already waiting when the next exchange
  // starts is drained; one still on its way is recognised by its counter.
  set(R"("duplicate":1)");
  for (double kp : {31.0, 32.0}) {
    ASSERT_EQ(q_.SetPIDParams(kp, 2, 0.5, kT, kR), ret::SUCCESS);
    Sleep(20);
    ASSERT_EQ(q_.GetPIDParams(pid, kT, kR), ret::SUCCESS);
    EXPECT_EQ(pid.pos_kp, kp);
    Sleep(20);
  }
  EXPECT_EQ(sim_.Status("counters.duplicated"), 4);

  set(R"("delay":1,"delay_ms":150)");
  EXPECT_EQ(q_.GetPVCTTe(p, 30, 0), ret::TIMEOUT);
  EXPECT_EQ(q_.GetPVCTTe(p, 1000, 0), ret::SUCCESS);

  set(R"("reorder":1)");  // a held answer goes out only behind the next one
  EXPECT_EQ(q_.GetPIDParams(pid, 20, 0), ret::TIMEOUT);
  QOR::pd_param_t pd;
  ASSERT_EQ(q_.GetPDParams(pd, kT, 0), ret::SUCCESS);
  EXPECT_EQ(pd.pd_kp, 20);

  ASSERT_EQ(sim_.Control(R"({"cmd":"clear"})").find("\"ok\":false"), std::string::npos);
  Sleep(100);  // the last held answer goes out and is drained by the next exchange
  ASSERT_EQ(q_.SetPIDParams(40, 2, 0.5, kT, kR), ret::SUCCESS);
  set(R"("malformed":1)");  // every answer refused: the read fails and the record keeps its values
  EXPECT_EQ(q_.GetPIDParams(pid, kT, kR), ret::NET_RXBUF_DATA_ERR);
  EXPECT_EQ(pid.pos_kp, 32);
  EXPECT_EQ(q_.GetCommConfig(req, resp, kT, 0), ret::INTERFACE_HANDLE_ERR);  // JSON cut in half

  set(R"("errors":[2,0,64,0,0,0,0,512])");
  QOR::err_code_t err;
  ASSERT_EQ(q_.GetErrCode(err, kT, kR), ret::SUCCESS);
  EXPECT_TRUE(HasName(err, "ERROR1_OVER_CURRENT"));
  EXPECT_TRUE(HasName(err, "WARNING3_COMM_TIMEOUT"));
  EXPECT_TRUE(HasName(err, "ERROR8_SPI_FLASH_ERROR"));

  set(R"("fw":"1.2.211.999")");  // below the gate
  QOR old_fw;
  EXPECT_EQ(old_fw.Init(ip_.c_str(), wait_mode::YIELD_WAIT), ret::SDK_VER_NOT_MATCH);
  set(R"("fw":"1.2.212.209")");
  QOR new_fw;
  EXPECT_EQ(new_fw.Init(ip_.c_str(), wait_mode::YIELD_WAIT), ret::SUCCESS);
}
