// AC3::QORPowerBoard and the qor_power_board_* functions against a scripted
// board and qorsim's board on addresses of their own (never the build's
// power-board address, so no resource lock is needed). Addresses
// 127.0.33.0/24.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "qorv3_power.h"
#include "support/qorsim_process.h"
#include "support/scripted_peer.h"

using namespace qortest;
using Board = AC3::QORPowerBoard;
using ret = AC3::QOR::ret_e;

namespace {

constexpr char kOn[] = R"({"method": "SET","reqTarget": "open_relay"})";
constexpr char kOff[] = R"({"method": "SET","reqTarget": "close_relay"})";

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string Answer(const Board& b) { return std::string(b.LastAnswer(), b.LastAnswerSize()); }

}  // namespace

TEST(PowerBoardAlone, SendsTheRelayTextsAndKeepsTheBoardsAnswer) {
  ScriptedPeer peer("127.0.33.1", {kPortPower});
  Board board("127.0.33.1");
  ASSERT_EQ(board.Status(), ret::SUCCESS);
  EXPECT_STREQ(board.Address(), "127.0.33.1");
  EXPECT_EQ(board.LastAnswerSize(), 0u);
  EXPECT_STREQ(board.LastAnswer(), "");

  // Any datagram is an answer, JSON or not, zero bytes inside included.
  peer.Script(kPortPower, Action::Reply({'o', 'k', 0, '!'}));
  // The peer's scripted reply has four bytes with a zero inside, and Answer keeps all of them.
  // Reading index 4 shows the stored answer still has a terminating zero after its size, so
  // LastAnswer() also works as a C string.
  EXPECT_EQ(board.OpenRelay(1000, 0), ret::SUCCESS);
  EXPECT_EQ(Answer(board), std::string("ok\0!", 4));
  EXPECT_EQ(board.LastAnswer()[4], '\0');
  peer.Script(kPortPower, Action::ReplyText(R"({"relay":"off"})"));
  EXPECT_EQ(board.CloseRelay(1000, 0), ret::SUCCESS);
  EXPECT_EQ(Answer(board), R"({"relay":"off"})");
  // A longer answer is cut to the capacity.
  peer.Script(kPortPower, Action::Reply(Bytes(3000, 'x')));
  EXPECT_EQ(board.OpenRelay(1000, 0), ret::SUCCESS);
  EXPECT_EQ(Answer(board), std::string(Board::kAnswerCapacity, 'x'));
  // A failed request leaves no answer behind.
  EXPECT_EQ(board.CloseRelay(20, 0), ret::TIMEOUT);
  EXPECT_EQ(board.LastAnswerSize(), 0u);
  EXPECT_STREQ(board.LastAnswer(), "");

  // The timed-out close still sent its datagram, so four requests arrive, in call order.
  auto got = peer.ReceivedOn(kPortPower);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(Text(got[0].bytes), kOn);
  // 43 and 44 are the exact lengths of the two JSON texts, so no terminating zero goes on the
  // wire.
  EXPECT_EQ(got[0].bytes.size(), 43u);
  EXPECT_EQ(Text(got[1].bytes), kOff);
  EXPECT_EQ(got[1].bytes.size(), 44u);
  EXPECT_EQ(Text(got[2].bytes), kOn);
  EXPECT_EQ(Text(got[3].bytes), kOff);
}

TEST(PowerBoardAlone, SilentBoardTimesOutAfterEveryAttempt) {
  ScriptedPeer peer("127.0.33.2", {kPortPower});
  Board board("127.0.33.2");
  auto start = std::chrono::steady_clock::now();
  // max_retry 2 means three attempts. With 40 ms each that is 120 ms, and the lower bound allows 5
  // ms of timer slack, giving at least 115 ms.
  EXPECT_EQ(board.OpenRelay(40, 2), ret::TIMEOUT);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // Three attempts of 40 ms each; the upper bound only catches a hang.
  EXPECT_GE(ms, 3 * 40 - 5);
  EXPECT_LT(ms, 10000);
  EXPECT_TRUE(peer.WaitFor(kPortPower, 3));
  // The peer's thread may still be reading the last datagram sent.
  EXPECT_TRUE(peer.WaitFor(kPortPower, 3, 5000));
  // Exactly three: the board sends nothing after its last attempt times out.
  EXPECT_EQ(peer.CountOn(kPortPower), 3u);
  for (const auto& r : peer.ReceivedOn(kPortPower)) EXPECT_EQ(Text(r.bytes), kOn);
  // An empty datagram is no answer.
  peer.Script(kPortPower, Action::Empty());
  // A zero-byte datagram does not end the wait, so one 40 ms attempt ends in TIMEOUT.
  EXPECT_EQ(board.CloseRelay(40, 0), ret::TIMEOUT);
}

TEST(PowerBoardAlone, MalformedAddressesAreRefusedAndNothingIsOpenedOrSent) {
  // The socket layer's lenient reader would take several of these for
  // 127.0.33.20 or 127.0.33.16 (octal 020): boards listen there to catch it.
  ScriptedPeer at20("127.0.33.20", {kPortPower});
  ScriptedPeer at16("127.0.33.16", {kPortPower});
  const char* const kMalformed[] = {
      "", "127.0.33", "127.0.33.20.", ".127.0.33.20", "127.8468", "127.0.8468", "0x7f.0.33.20", "127.0.33.0x14",
      "127.0.33.020", "0127.0.33.20", "127.0.33.256", "1127.0.33.20", "-1.0.33.20", "127.0..20", " 127.0.33.20",
      "127.0.33.20 ", "127.0.33.20\n", "127.0.33.20:2333", "localhost", "0.0.0.0", "255.255.255.255", "127.0.33.2O",
  };
  // The descriptor count is taken once. Each refused address must leave it unchanged, both after
  // construction and after the refused requests.
  const int fds = OpenFdCount();
  for (const char* text : kMalformed) {
    SCOPED_TRACE(std::string("address \"") + text + "\"");
    Board board(text);
    EXPECT_EQ(board.Status(), ret::ARG_ERR);
    EXPECT_STREQ(board.Address(), "");
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(board.OpenRelay(50, 0), ret::ARG_ERR);
    EXPECT_EQ(board.CloseRelay(50, 0), ret::ARG_ERR);
    // A refused address stays refused after requests. This differs from a socket that failed to
    // open (see the test that tightens RLIMIT_NOFILE), which is tried again.
    EXPECT_EQ(board.Status(), ret::ARG_ERR);  // for good
    EXPECT_STREQ(board.LastAnswer(), "");

    qor_power_board_t* handle = nullptr;
    // The C entry point refuses the same texts and never writes a handle.
    EXPECT_EQ(qor_power_board_open(text, &handle), static_cast<int>(ret::ARG_ERR));
    EXPECT_EQ(handle, nullptr);
  }
  EXPECT_EQ(OpenFdCount(), fds);
  EXPECT_EQ(at20.CountOn(kPortPower) + at16.CountOn(kPortPower), 0u);

  // The plain form of the same addresses is taken.
  Board board("127.0.33.20");
  EXPECT_EQ(board.Status(), ret::SUCCESS);
  at20.Script(kPortPower, Action::ReplyText("on"));
  EXPECT_EQ(board.OpenRelay(1000, 0), ret::SUCCESS);
  // The peer's thread may still be reading the last datagram sent.
  EXPECT_TRUE(at20.WaitFor(kPortPower, 1, 5000));
  EXPECT_EQ(at20.CountOn(kPortPower), 1u);
}

TEST(PowerBoardAlone, TimeOutArgumentsAreGuardedAsAC3QORGuardsThem) {
  ScriptedPeer peer("127.0.33.3", {kPortPower});
  // Handle answers every request with "ok", so the success checks below need no per-request
  // script.
  peer.Handle(kPortPower, [](const Bytes&) { return Action::ReplyText("ok"); });
  Board board("127.0.33.3");
  qor_power_board_t* handle = nullptr;
  ASSERT_EQ(qor_power_board_open("127.0.33.3", &handle), 0);

  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double timeout_ms;
    int max_retry;
  } kRefused[] = {{-1, 0}, {-0.001, 1}, {60000.001, 1}, {std::nan(""), 1}, {inf, 1}, {-inf, 1}, {5, -1}, {5, 1001}};
  for (const auto& c : kRefused) {
    SCOPED_TRACE(std::to_string(c.timeout_ms) + " ms, " + std::to_string(c.max_retry) + " retries");
    EXPECT_EQ(board.OpenRelay(c.timeout_ms, c.max_retry), ret::ARG_ERR);
    EXPECT_EQ(board.CloseRelay(c.timeout_ms, c.max_retry), ret::ARG_ERR);
    EXPECT_EQ(qor_power_board_open_relay(handle, c.timeout_ms, c.max_retry), static_cast<int>(ret::ARG_ERR));
    EXPECT_EQ(qor_power_board_close_relay(handle, c.timeout_ms, c.max_retry), static_cast<int>(ret::ARG_ERR));
  }
  // No datagram at all: the arguments are checked before anything is sent, both in the class and
  // in the C layer.
  EXPECT_EQ(peer.CountOn(kPortPower), 0u);
  // The limits themselves are taken.
  EXPECT_EQ(board.OpenRelay(60000, 1000), ret::SUCCESS);
  EXPECT_EQ(qor_power_board_close_relay(handle, 60000, 0), 0);
  // A zero timeout gives a single poll. The reply to this request may not have arrived yet, so
  // either result is accepted.
  ret r = board.CloseRelay(0, 0);  // one poll: the answer may not be there yet
  EXPECT_TRUE(r == ret::SUCCESS || r == ret::TIMEOUT) << static_cast<int>(r);
  qor_power_board_destroy(handle);
}

TEST(PowerBoardAlone, FlatFunctions) {
  ScriptedPeer peer("127.0.33.4", {kPortPower});
  peer.Handle(kPortPower, [](const Bytes& req) {
    return Action::ReplyText(Text(req) == kOn ? R"({"relay":"on","n":12345})" : R"({"relay":"off"})");
  });

  qor_power_board_t* handle = nullptr;
  // A null out-pointer is refused before any socket is opened.
  EXPECT_EQ(qor_power_board_open("127.0.33.4", nullptr), static_cast<int>(ret::ARG_ERR));
  ASSERT_EQ(qor_power_board_open("127.0.33.4", &handle), 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_STREQ(qor_power_board_address(handle), "127.0.33.4");
  // With a null buffer and size 0, the function only reports the answer length, which is 0 before
  // any request.
  EXPECT_EQ(qor_power_board_last_answer(handle, nullptr, 0), 0);

  EXPECT_EQ(qor_power_board_open_relay(handle, 1000, 1), 0);
  char buf[64];
  const std::string answer = R"({"relay":"on","n":12345})";
  // The answer is 24 bytes and fits in 64, so it is copied with its zero. The return value is its
  // length.
  EXPECT_EQ(qor_power_board_last_answer(handle, buf, sizeof buf), static_cast<int>(answer.size()));
  EXPECT_EQ(buf, answer);
  // A bounded copy: size - 1 bytes and a zero, the whole length returned.
  std::memset(buf, '#', sizeof buf);
  // Size 5 copies 4 bytes ("{\"re") and a zero at buf[4], leaving buf[5] as '#'. The function
  // still returns 24, so the caller can see the copy was cut.
  EXPECT_EQ(qor_power_board_last_answer(handle, buf, 5), static_cast<int>(answer.size()));
  EXPECT_STREQ(buf, answer.substr(0, 4).c_str());
  EXPECT_EQ(buf[5], '#');
  // Size 0 writes nothing, so buf keeps the '{' from the earlier copy.
  EXPECT_EQ(qor_power_board_last_answer(handle, buf, 0), static_cast<int>(answer.size()));
  EXPECT_EQ(buf[0], '{');  // untouched
  EXPECT_EQ(qor_power_board_close_relay(handle, 1000, 1), 0);
  auto got = peer.ReceivedOn(kPortPower);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Text(got[0].bytes), kOn);
  EXPECT_EQ(Text(got[1].bytes), kOff);

  // No board: a result, never a crash.
  const int handle_err = static_cast<int>(ret::INTERFACE_HANDLE_ERR);
  EXPECT_EQ(qor_power_board_open_relay(nullptr, 5, 1), handle_err);
  EXPECT_EQ(qor_power_board_close_relay(nullptr, 5, 1), handle_err);
  EXPECT_EQ(qor_power_board_last_answer(nullptr, buf, sizeof buf), handle_err);
  // A null handle gives an empty address text, not a null pointer.
  EXPECT_STREQ(qor_power_board_address(nullptr), "");
  qor_power_board_destroy(nullptr);

  const int fds = OpenFdCount();
  qor_power_board_destroy(handle);
  // Destroying the handle closes exactly one descriptor: the socket the handle opened.
  EXPECT_EQ(OpenFdCount(), fds - 1);
}

TEST(PowerBoardAlone, OneSocketPerObjectClosedAtItsEnd) {
  const int fds = OpenFdCount();
  {
    // Each Board opens its socket in the constructor, even with no peer listening at its address.
    Board a("127.0.33.5");
    Board b("127.0.33.6");
    EXPECT_EQ(OpenFdCount(), fds + 2);
  }
  EXPECT_EQ(OpenFdCount(), fds);
}

TEST(PowerBoardAlone, AnObjectThatCouldNotOpenItsSocketTriesAgainAtEachRequest) {
  ScriptedPeer peer("127.0.33.7", {kPortPower});
  peer.Handle(kPortPower, [](const Bytes&) { return Action::ReplyText("ok"); });
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // A new descriptor takes the lowest free number: a limit at that number
  // leaves none to take.
  const int lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  Board board("127.0.33.7");
  ret status = board.Status();
  ret first = board.OpenRelay(1000, 0);
  // The limit is restored before any expectation runs, so the rest of the test and the framework
  // get the normal limit back.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  // NET_ERR, unlike ARG_ERR for a bad address: the address is kept and nothing is sent.
  EXPECT_EQ(status, ret::NET_ERR);
  EXPECT_EQ(first, ret::NET_ERR);
  EXPECT_STREQ(board.Address(), "127.0.33.7");
  EXPECT_EQ(peer.CountOn(kPortPower), 0u);
  // The next request opens the socket, and the object's Status follows to SUCCESS.
  EXPECT_EQ(board.OpenRelay(1000, 0), ret::SUCCESS);
  EXPECT_EQ(board.Status(), ret::SUCCESS);
  EXPECT_EQ(Answer(board), "ok");
}

TEST(PowerBoardAlone, SwitchesQorsimsBoardRunningWithoutActuators) {
  QorsimProcess sim;
  // qorsim runs no actuators. Its control endpoint is at the base address and its board is at .41.
  ASSERT_TRUE(sim.Start({"--count", "0", "--base", "127.0.33.40", "--power-board", "127.0.33.41"}));
  EXPECT_EQ(sim.ready_line(), "qorsim ready: 0 actuators power-board 127.0.33.41:2333 control 127.0.33.40:2399");
  // Asks qorsim's control endpoint for its status and reports whether the relay reads "on".
  auto relay = [&] {
    std::string s = sim.Control(R"({"cmd":"status"})");
    return s.find(R"("relay":"on")") != std::string::npos;
  };
  EXPECT_NE(sim.Control(R"({"cmd":"status"})").find(R"("actuators":[])"), std::string::npos);

  Board board("127.0.33.41");
  EXPECT_EQ(board.OpenRelay(1000, 2), ret::SUCCESS);
  // qorsim's answer names the request target and the relay state that results from it.
  EXPECT_EQ(Answer(board), R"({"reqTarget":"open_relay","relay":"on"})");
  EXPECT_TRUE(relay());
  EXPECT_EQ(board.CloseRelay(1000, 2), ret::SUCCESS);
  EXPECT_EQ(Answer(board), R"({"reqTarget":"close_relay","relay":"off"})");
  EXPECT_FALSE(relay());

  // Stop returns a wait status. A clean exit after SIGINT has WIFEXITED set and exit code 0.
  int status = sim.Stop(SIGINT);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Nobody at the address any more: no answer, within the retries' time.
  auto start = std::chrono::steady_clock::now();
  // With qorsim gone, three 50 ms attempts end in TIMEOUT. The 10 s bound only catches a hang.
  EXPECT_EQ(board.OpenRelay(50, 2), ret::TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(board.LastAnswerSize(), 0u);
}

TEST(QorsimBoardAlone, NeedsSomethingToSimulateAndRefusesActuatorCommands) {
  QorsimProcess nothing;
  // A start with no actuators, no board and no control port has nothing to run, so it fails.
  EXPECT_FALSE(nothing.Start({"--count", "0", "--no-power-board", "--no-control"}));
  QorsimProcess sim;
  ASSERT_TRUE(sim.Start({"--count", "0", "--base", "127.0.33.42", "--power-board", "127.0.33.43"}));
  // qorsim refuses an actuator command when it runs none, and says so in its reply text.
  EXPECT_NE(sim.Control(R"({"cmd":"set","actuator":0,"drop":0.5})").find("runs no actuators"), std::string::npos);
  // Comparing the raw status with 0 is the same check as WIFEXITED with exit code 0.
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
}
