// The power board's relay requests. These tests bind the power board's one
// fixed address, so they must not overlap with other users of it (the file
// name gives them the ctest resource lock).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv3.h"
#include "qorv3_power.h"
#include "support/scripted_peer.h"

using namespace qortest;
using QOR = AC3::QOR;
using ret = QOR::ret_e;
using mode = QOR::net_recv_mode_e;

namespace {

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(Relay, ExactTextsGoToThePowerBoardAndAnyReplyCompletesThem) {
  ScriptedPeer actuator("127.0.22.10");
  actuator.AnswerHandshake();
  ScriptedPeer board(QORV3_POWER_BOARD_IP, {kPortPower});
  QOR q;
  ASSERT_EQ(q.Init("127.0.22.10", mode::YIELD_WAIT), ret::SUCCESS);
  actuator.Clear();

  board.Script(kPortPower, Action::Reply({'o', 'k', 0xFF}));  // not JSON, still an answer
  EXPECT_EQ(q.OpenRelay(1000, 0), ret::SUCCESS);
  board.Script(kPortPower, Action::ReplyText(R"({"result":"done"})"));
  EXPECT_EQ(q.CloseRelay(1000, 0), ret::SUCCESS);

  auto got = board.ReceivedOn(kPortPower);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Text(got[0].bytes), R"({"method": "SET","reqTarget": "open_relay"})");
  EXPECT_EQ(got[0].bytes.size(), 43u);
  EXPECT_EQ(Text(got[1].bytes), R"({"method": "SET","reqTarget": "close_relay"})");
  EXPECT_EQ(got[1].bytes.size(), 44u);
  // Nothing of it reaches the actuator.
  EXPECT_EQ(actuator.CountOn(kPortJson) + actuator.CountOn(kPortRmaio), 0u);
}

TEST(Relay, SilentPowerBoardTimesOutAfterEveryAttempt) {
  ScriptedPeer actuator("127.0.22.11");
  actuator.AnswerHandshake();
  ScriptedPeer board(QORV3_POWER_BOARD_IP, {kPortPower});
  QOR q;
  ASSERT_EQ(q.Init("127.0.22.11", mode::SPIN_WAIT), ret::SUCCESS);

  EXPECT_EQ(q.OpenRelay(30, 2), ret::TIMEOUT);
  // The peer's thread may still be reading the last datagram sent.
  EXPECT_TRUE(board.WaitFor(kPortPower, 3, 5000));
  EXPECT_EQ(board.CountOn(kPortPower), 3u);
  EXPECT_EQ(q.CloseRelay(30, 0), ret::TIMEOUT);
  // The peer's thread may still be reading the last datagram sent.
  EXPECT_TRUE(board.WaitFor(kPortPower, 4, 5000));
  EXPECT_EQ(board.CountOn(kPortPower), 4u);
  // An empty datagram is no answer.
  board.Script(kPortPower, Action::Empty());
  EXPECT_EQ(q.CloseRelay(30, 0), ret::TIMEOUT);
}

TEST(Relay, ThePowerBoardObjectDefaultsToTheBuildsAddressAndSendsWhatQORSends) {
  ScriptedPeer actuator("127.0.22.12");
  actuator.AnswerHandshake();
  ScriptedPeer board(QORV3_POWER_BOARD_IP, {kPortPower});
  board.Handle(kPortPower, [](const Bytes&) { return Action::ReplyText("ok"); });
  QOR q;
  ASSERT_EQ(q.Init("127.0.22.12", mode::YIELD_WAIT), ret::SUCCESS);
  AC3::QORPowerBoard by_default;
  AC3::QORPowerBoard by_null(nullptr);
  qor_power_board_t* flat = nullptr;
  ASSERT_EQ(qor_power_board_open(nullptr, &flat), 0);
  EXPECT_STREQ(AC3::QORPowerBoard::DefaultAddress(), QORV3_POWER_BOARD_IP);
  EXPECT_STREQ(qor_power_board_default_address(), QORV3_POWER_BOARD_IP);
  EXPECT_STREQ(by_default.Address(), QORV3_POWER_BOARD_IP);
  EXPECT_STREQ(by_null.Address(), QORV3_POWER_BOARD_IP);
  EXPECT_STREQ(qor_power_board_address(flat), QORV3_POWER_BOARD_IP);

  EXPECT_EQ(q.OpenRelay(1000, 0), ret::SUCCESS);
  EXPECT_EQ(by_default.OpenRelay(1000, 0), ret::SUCCESS);
  EXPECT_EQ(q.CloseRelay(1000, 0), ret::SUCCESS);
  EXPECT_EQ(by_null.CloseRelay(1000, 0), ret::SUCCESS);
  EXPECT_EQ(qor_power_board_open_relay(flat, 1000, 0), 0);
  EXPECT_EQ(by_default.LastAnswerSize(), 2u);
  qor_power_board_destroy(flat);

  auto got = board.ReceivedOn(kPortPower);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].bytes, got[1].bytes);  // open, from QOR and from the board object
  EXPECT_EQ(got[2].bytes, got[3].bytes);  // close
  EXPECT_EQ(got[4].bytes, got[0].bytes);
  EXPECT_EQ(Text(got[0].bytes), R"({"method": "SET","reqTarget": "open_relay"})");
  EXPECT_EQ(Text(got[2].bytes), R"({"method": "SET","reqTarget": "close_relay"})");
}

// The relay's answer names its action and the relay's state: an answer to the
// other request (late, or a board that lost this one) is not taken, and
// LastAnswer never shows it. An answer that names nothing is taken.
TEST(Relay, AnAnswerToTheOtherRequestIsNotTaken) {
  ScriptedPeer actuator("127.11.1.2");
  actuator.AnswerHandshake();
  ScriptedPeer board(QORV3_POWER_BOARD_IP, {kPortPower});
  QOR q;
  ASSERT_EQ(q.Init("127.11.1.2", mode::YIELD_WAIT), ret::SUCCESS);
  AC3::QORPowerBoard pb;
  const std::string open_on = R"({"reqTarget":"open_relay","relay":"on"})";
  const std::string close_off = R"({"reqTarget":"close_relay","relay":"off"})";
  struct Case {
    const char* name;
    bool on;
    std::vector<std::string> answers;
    ret want;
    std::string last;  // QORPowerBoard::LastAnswer() afterwards
  } cases[] = {
      {"CloseGetsALateOpenOnly", false, {open_on}, ret::NET_RXBUF_DATA_ERR, ""},
      {"CloseTakesItsOwnAfterALateOpen", false, {open_on, close_off}, ret::SUCCESS, close_off},
      {"CloseRefusesAStateThatIsStillOn", false, {R"({"reqTarget":"close_relay","relay":"on"})"}, ret::NET_RXBUF_DATA_ERR, ""},
      {"OpenTakesAStateAlone", true, {R"({"relay":"on"})"}, ret::SUCCESS, R"({"relay":"on"})"},
      {"OpenTakesWhatNamesNothing", true, {"ok"}, ret::SUCCESS, "ok"},
      {"OpenDropsACutAnswer", true, {R"({"reqTarget":"open_rel)", open_on}, ret::SUCCESS, open_on},
  };
  for (bool board_object : {false, true}) {
    for (const Case& k : cases) {
      Action a{Action::kReply, {}, 0};
      for (const std::string& t : k.answers) a.datagrams.emplace_back(t.begin(), t.end());
      board.Script(kPortPower, a);
      const ret r = board_object ? (k.on ? pb.OpenRelay(200, 0) : pb.CloseRelay(200, 0))
                                 : (k.on ? q.OpenRelay(200, 0) : q.CloseRelay(200, 0));
      EXPECT_EQ(r, k.want) << k.name << (board_object ? " (QORPowerBoard)" : " (QOR)");
      if (board_object) EXPECT_EQ(std::string(pb.LastAnswer()), k.last) << k.name;
    }
  }
}
