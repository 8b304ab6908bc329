// The C layer (qorv3_c.h) and the enable guard (qorv3_guard.h) against
// qorsim. The C example (examples/basic.c) runs every feature end to end;
// here: what C adds (null handles and records, the header version, the
// configuration query's fixed texts and grown records, the decoder's
// capacity) and the guard's promise (disabled on every way out).
//
// Addresses: 127.16.1.0/24 (one block of 4 per test).
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorv3_c.h"
#include "qorv3_group.h"
#include "qorv3_guard.h"
#include "qorv3_interrupt.h"
#include "support/qorsim_process.h"

namespace {

using qortest::QorsimProcess;
using Q = AC3::QOR;

constexpr double kT = 50;  // ms: generous on a loaded machine
constexpr int kR = 3;

class CApi : public ::testing::Test {
 protected:
  void Start(const std::string& base, int count = 1, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--count", std::to_string(count), "--base", base, "--no-power-board"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim_.Start(args));
  }
  void TearDown() override {
    if (sim_.pid() > 0) EXPECT_EQ(sim_.Stop(), 0);
  }
  QorsimProcess sim_;
};

TEST(CApiLocal, NullsVersionsAndNames) {
  qor_t* q = nullptr;
  EXPECT_EQ(qor_create(&q, QORV3_SDK_HEADER_VERSION + 1), QOR_SDK_VER_NOT_MATCH);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(qor_create(nullptr, QORV3_SDK_HEADER_VERSION), QOR_ARG_ERR);
  ASSERT_EQ(qor_create(&q, QORV3_SDK_HEADER_VERSION), QOR_SUCCESS);
  qor_pvctte_t s;
  // A null handle before anything else; a null record after the handle.
  EXPECT_EQ(qor_get_pvctte(nullptr, &s, kT, kR), QOR_INTERFACE_HANDLE_ERR);
  EXPECT_EQ(qor_get_pvctte(q, nullptr, kT, kR), QOR_ARG_ERR);
  EXPECT_EQ(qor_disable_control(nullptr, kT, kR), QOR_INTERFACE_HANDLE_ERR);
  // The class's guards and results, unchanged: not connected yet.
  EXPECT_EQ(qor_get_pvctte(q, &s, kT, kR), QOR_INTERFACE_HANDLE_ERR);
  EXPECT_EQ(qor_init(q, "127.16.1.250", QOR_RECV_NONE, nullptr), QOR_ARG_ERR);
  qor_destroy(q);
  qor_destroy(nullptr);

  EXPECT_STREQ(qor_ret_name(QOR_TIMEOUT), "TIMEOUT");
  EXPECT_STREQ(qor_ret_name(-1), "???");
  qor_subs_config_t c;
  std::memset(&c, 0, sizeof c);
  qor_subs_config_init(&c);
  EXPECT_EQ(c.freq, 2000);
  EXPECT_EQ(c.vbus, 1u);
}

TEST(CApiLocal, ParseErrCodeReportsEveryBitWithinCapacity) {
  qor_err_code_t err{};
  err.arr[0] = 0x7;  // three bits of word 0
  qor_parsed_err_code_item_t items[2];
  size_t count = 0;
  ASSERT_EQ(qor_parse_err_code(&err, items, 2, &count), QOR_SUCCESS);
  EXPECT_EQ(count, 3u);  // more than fit: the count says so
  Q::parsed_err_code_t parsed;
  Q::ParseErrCode(err, parsed);
  ASSERT_EQ(parsed.vec.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(items[i].parsed_code, parsed.vec[i].parsed_code);
    EXPECT_STREQ(items[i].str_for_log, parsed.vec[i].str_for_log);
  }
  EXPECT_EQ(qor_parse_err_code(&err, nullptr, 0, &count), QOR_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(qor_parse_err_code(&err, nullptr, 1, &count), QOR_ARG_ERR);
  EXPECT_EQ(qor_parse_err_code(nullptr, items, 2, &count), QOR_ARG_ERR);
}

TEST_F(CApi, ConfigQueryCutsLongTextsAndFillsOnlyTheCallersRecord) {
  Start("127.16.1.1");
  const std::string long_name(100, 'n');
  ASSERT_TRUE(sim_.Set("\"name\":\"" + long_name + "\""));
  qor_t* q = nullptr;
  ASSERT_EQ(qor_create(&q, QORV3_SDK_HEADER_VERSION), QOR_SUCCESS);
  ASSERT_EQ(qor_init(q, "127.16.1.1", QOR_YIELD_WAIT, ""), QOR_SUCCESS);
  qor_comm_req_get_t req{};
  req.name = req.static_IP = req.DHCP_enable = true;

  qor_comm_config_t full;
  std::memset(&full, 0xAB, sizeof full);
  full.size = sizeof full;
  ASSERT_EQ(qor_get_comm_config(q, &req, &full, kT, kR), QOR_SUCCESS);
  EXPECT_TRUE(full.name.valid);
  EXPECT_TRUE(full.name.cut);
  EXPECT_EQ(std::string(full.name.text), long_name.substr(0, QOR_COMM_TEXT_SIZE - 1));
  EXPECT_TRUE(full.static_IP.valid);
  EXPECT_FALSE(full.static_IP.cut);
  EXPECT_STREQ(full.static_IP.text, "127.16.1.1");
  EXPECT_FALSE(full.sn.valid);  // not asked for
  EXPECT_STREQ(full.sn.text, "");
  EXPECT_TRUE(full.DHCP_enable_valid);

  // A caller built when the record was shorter: nothing past its size.
  unsigned char older[sizeof(qor_comm_config_t)];
  std::memset(older, 0xAB, sizeof older);
  const uint32_t older_size = offsetof(qor_comm_config_t, type);
  std::memcpy(older, &older_size, sizeof older_size);
  ASSERT_EQ(qor_get_comm_config(q, &req, reinterpret_cast<qor_comm_config_t*>(older), kT, kR), QOR_SUCCESS);
  EXPECT_TRUE(reinterpret_cast<qor_comm_config_t*>(older)->name.valid);
  for (size_t i = older_size; i < sizeof older; ++i) ASSERT_EQ(older[i], 0xAB) << "byte " << i;
  qor_destroy(q);
}

TEST_F(CApi, GuardDisablesWhenAnExceptionLeavesTheScope) {
  Start("127.16.1.5");
  Q joint;
  ASSERT_EQ(joint.Init("127.16.1.5", Q::net_recv_mode_e::YIELD_WAIT), Q::ret_e::SUCCESS);
  try {
    AC3::EnabledGuard enabled(joint, Q::ctrl_mode_e::TORQUE_MODE);
    ASSERT_TRUE(enabled.Enabled());
    ASSERT_EQ(sim_.Status("enabled"), 1);
    throw std::runtime_error("the robot program failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(sim_.Status("enabled"), 0);

  // Release disables at once and the destructor sends nothing more.
  const double before = sim_.Status("counters.reg_rx");
  {
    AC3::EnabledGuard enabled(joint, Q::ctrl_mode_e::TORQUE_MODE);
    EXPECT_EQ(enabled.Release(), Q::ret_e::SUCCESS);
    EXPECT_EQ(sim_.Status("enabled"), 0);
    EXPECT_EQ(enabled.Release(), Q::ret_e::SUCCESS);
  }
  EXPECT_EQ(sim_.Status("counters.reg_rx"), before + 2);  // one enable, one disable

  // Interrupted waits (a program's SIGINT handler) send nothing: the guard
  // ends the interrupt before its disable, the call that brings the robot
  // to rest.
  {
    AC3::EnabledGuard enabled(joint, Q::ctrl_mode_e::TORQUE_MODE);
    ASSERT_EQ(sim_.Status("enabled"), 1);
    qor_interrupt_waits();
  }
  EXPECT_EQ(qor_interrupt_pending(), 0);
  EXPECT_EQ(sim_.Status("enabled"), 0);
}

TEST_F(CApi, GuardDisablesAPartlyEnabledGroupWhole) {
  // Joint 1 answers nothing: the enable fails for it, the others move.
  Start("127.16.1.9", 3, {"--silent", "1"});
  AC3::QORGroup group({"127.16.1.9", "127.16.1.10", "127.16.1.11"});
  group.Init(200, 1);
  {
    AC3::EnabledGuard enabled(group, Q::ctrl_mode_e::VELOCITY_MODE);
    EXPECT_FALSE(enabled.Enabled());
    EXPECT_EQ(sim_.Status("enabled", 0), 1);
    EXPECT_EQ(sim_.Status("enabled", 2), 1);
  }
  EXPECT_EQ(sim_.Status("enabled", 0), 0);
  EXPECT_EQ(sim_.Status("enabled", 2), 0);
}

}  // namespace
