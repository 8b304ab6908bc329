// qorsim's power board on the build's power-board address: the relay
// requests switch it and the reply and the status report it. Binds the
// power board's fixed address, so the file name gives it the ctest lock.
// Addresses 127.0.64.0/24.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// The board's faults, from the command line and then set while it runs:
// answers that leave late, and one kind of request lost (the relay then stays
// as it was). A step is a control command or a relay request with what must
// follow; a late answer is checked for not coming early, never for coming in
// time.
TEST(QorsimPower, AnswersLateOrLosesOneKindOfRequest) {
  QorsimProcess sim;
  ASSERT_TRUE(sim.Start({"--base", "127.0.64.21", "--power-board", QORV3_POWER_BOARD_IP, "--board-delay-ms", "150",
                         "--board-lose", "close_relay"}));
  UdpLink board(QORV3_POWER_BOARD_IP, 2333);
  auto relay = [&] { return sim.Control(R"({"cmd":"status"})").find(R"("relay":"on")") != std::string::npos; };
  struct Step {
    std::string control;   // a control command, or empty
    const char* target;    // else the relay request
    bool ok_or_answered;   // the command taken / the request answered
    int late_ms;           // the answer came no sooner
    bool relay_on;         // afterwards
  };
  const std::vector<Step> steps = {
      {"", "open_relay", true, 150, true},
      {"", "close_relay", false, 0, true},
      {R"({"cmd":"board","delay_ms":0,"lose":"open_relay"})", "", true, 0, true},
      {"", "close_relay", true, 0, false},
      {"", "open_relay", false, 0, false},
      // Refused settings change nothing.
      {R"({"cmd":"board","delay_ms":1.5})", "", false, 0, false},
      {R"({"cmd":"board","delay_ms":-1})", "", false, 0, false},
      {R"({"cmd":"board","lose":"reboot"})", "", false, 0, false},
      {R"({"cmd":"board","lose":3})", "", false, 0, false},
      {"", "open_relay", false, 0, false},
      {R"({"cmd":"board","lose":"none"})", "", true, 0, false},
      {"", "open_relay", true, 0, true},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    if (!s.control.empty()) {
      const bool ok = sim.Control(s.control).find(R"("ok":true)") != std::string::npos;
      EXPECT_EQ(ok, s.ok_or_answered) << "step " << i << ": " << s.control;
    } else {
      board.Drain();
      const int64_t t0 = SimNowMs();
      board.Send(std::string(R"({"method": "SET","reqTarget": ")") + s.target + "\"}");
      // A lost request: nothing within a while (a slow machine can only make
      // this pass, never fail).
      const auto r = board.RecvText(s.ok_or_answered ? 2000 : 400);
      EXPECT_EQ(r.has_value(), s.ok_or_answered) << "step " << i << ": " << s.target;
      if (r) {
        EXPECT_NE(r->find(s.target), std::string::npos) << *r;
        EXPECT_GE(SimNowMs() - t0, s.late_ms) << "step " << i;
      }
    }
    EXPECT_EQ(relay(), s.relay_on) << "step " << i;
  }
  EXPECT_EQ(JsonNumber(sim.Control(R"({"cmd":"status"})"), "power_board.lost"), 3);

  int status = sim.Stop(SIGINT);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
