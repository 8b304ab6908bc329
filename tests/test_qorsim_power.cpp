// qorsim's power board on the build's power-board address: the relay
// requests switch it and the reply and the status report it. Binds the
// power board's fixed address, so the file name gives it the ctest lock.
// Addresses 127.0.64.0/24.
#include <gtest/gtest.h>

#include <string>

#include "support/qorsim_process.h"

using namespace qortest;

TEST(QorsimPower, RelaySwitchesAndReportsItsState) {
  QorsimProcess sim;
  ASSERT_TRUE(sim.Start({"--base", "127.0.64.20", "--power-board", QORV3_POWER_BOARD_IP}));
  EXPECT_NE(sim.ready_line().find(std::string(" power-board ") + QORV3_POWER_BOARD_IP + ":2333 "), std::string::npos)
      << sim.ready_line();
  auto relay = [&] { return sim.Control(R"({"cmd":"status"})").find(R"("relay":"on")") != std::string::npos; };
  EXPECT_FALSE(relay());

  UdpLink board(QORV3_POWER_BOARD_IP, 2333);
  board.Send(std::string(R"({"method": "SET","reqTarget": "open_relay"})"));
  auto r = board.RecvText();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"reqTarget":"open_relay","relay":"on"})");
  EXPECT_TRUE(relay());
  board.Send(std::string(R"({"method": "SET","reqTarget": "close_relay"})"));
  r = board.RecvText();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"reqTarget":"close_relay","relay":"off"})");
  EXPECT_FALSE(relay());
  // Anything else is answered with an error and changes nothing.
  board.Send(std::string("reboot please"));
  r = board.RecvText();
  ASSERT_TRUE(r);
  EXPECT_NE(r->find("error"), std::string::npos);
  EXPECT_FALSE(relay());
  EXPECT_EQ(JsonNumber(sim.Control(R"({"cmd":"status"})"), "power_board.switches"), 2);

  int status = sim.Stop(SIGINT);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
