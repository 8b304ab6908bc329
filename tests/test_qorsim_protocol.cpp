// qorsim as a peer on the wire: start-up and shutdown, the register protocol,
// the JSON service, reboot and the control channel, spoken to with raw
// datagrams. Addresses 127.0.60.0/24, a block of four per test.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/qorsim_process.h"

using namespace qortest;

namespace {

constexpr uint32_t kNaN = 0x7FC00000u;

uint32_t FloatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// One actuator (no power board) at 127.0.60.<first>.
struct Sim {
  explicit Sim(int first, std::vector<std::string> extra = {}) : ip("127.0.60." + std::to_string(first)) {
    std::vector<std::string> args{"--base", ip, "--no-power-board"};
    args.insert(args.end(), extra.begin(), extra.end());
    started = proc.Start(args);
  }
  std::string ip;
  QorsimProcess proc;
  ::testing::AssertionResult started = ::testing::AssertionFailure();
};

SimReply Exchange(const UdpLink& link, const SimBytes& req) {
  link.Send(req);
  auto r = link.Recv();
  return r ? SimReply::Parse(*r) : SimReply{};
}

}  // namespace

TEST(QorsimStartup, ReadyLineThenCleanExitOnSigtermAndSigint) {
  for (int sig : {SIGTERM, SIGINT}) {
    QorsimProcess p;
    ASSERT_TRUE(p.Start({"--count", "4", "--base", "127.0.60.1", "--no-power-board"}));
    EXPECT_EQ(p.ready_line(),
              "qorsim ready: 4 actuators 127.0.60.1-127.0.60.4 power-board off control 127.0.60.1:2399");
    // The last actuator answers.
    UdpLink json("127.0.60.4", 2334);
    json.Send(std::string(R"({"method":"GET","reqTarget":"/","property":""})"));
    EXPECT_TRUE(json.Recv());
    int status = p.Stop(sig);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig << " status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(QorsimStartup, RefusesAddressesOutsideLoopbackAndBusyPorts) {
  const std::vector<std::vector<std::string>> refused = {
      {"--base", "10.0.0.1", "--no-power-board"},
      {"--base", "127.255.255.255", "--count", "2", "--no-power-board"},  // runs past 127.0.0.0/8
      {"--base", "127.0.60.5", "--power-board", "192.168.1.1"},
      {"--base", "127.0.60.5", "--no-power-board", "--control", "10.1.1.1:2399"},
      {"--base", "127.0.60.5", "--no-power-board", "--drop", "1.5"},
  };
  for (const auto& args : refused) {
    QorsimProcess p;
    EXPECT_FALSE(p.Start(args)) << args[1];
  }
  // A second simulator on the same addresses cannot bind them and says so.
  QorsimProcess first, second;
  ASSERT_TRUE(first.Start({"--base", "127.0.60.5", "--no-power-board"}));
  EXPECT_FALSE(second.Start({"--base", "127.0.60.5", "--no-power-board"}));
}

TEST(QorsimJson, HandshakeConfigurationQueryAndUnknownRequests) {
  Sim sim(9, {"--count", "2", "--fw", "1.2.213.210"});
  ASSERT_TRUE(sim.started);
  UdpLink json(sim.ip, 2334);
  json.Send(std::string(R"({"method":"GET","reqTarget":"/","property":""})"));
  auto r = json.RecvText();
  ASSERT_TRUE(r);
  EXPECT_NE(r->find(R"("firmware_version":"1.2.213.210")"), std::string::npos) << *r;

  // Only what is asked is answered; strings, and DHCP_enable a boolean.
  json.Send(std::string(R"({"method":"GET","reqTarget":"/custom","name":true,"static_IP":true,"DHCP_enable":true})"));
  r = json.RecvText();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, R"({"name":"qorsim-0","static_IP":"127.0.60.9","DHCP_enable":false})");
  json.Send(std::string(R"({"method":"GET","reqTarget":"/custom","mac_address":true,"sn":true,"gateway":true})"));
  r = json.RecvText();
  ASSERT_TRUE(r);
  // The second actuator differs in its identity.
  UdpLink json2("127.0.60.10", 2334);
  json2.Send(std::string(R"({"method":"GET","reqTarget":"/custom","mac_address":true,"sn":true,"gateway":true})"));
  auto r2 = json2.RecvText();
  ASSERT_TRUE(r2);
  EXPECT_NE(*r, *r2);
  EXPECT_NE(r2->find(R"("mac_address":"02:51:53:00:3C:0A")"), std::string::npos) << *r2;

  for (std::string bad : {"not json", R"({"method":"GET","reqTarget":"/nothing"})", "[1,2]"}) {
    json.Send(bad);
    r = json.RecvText();
    ASSERT_TRUE(r) << bad;
    EXPECT_NE(r->find("\"error\""), std::string::npos) << *r;
  }
}

TEST(QorsimRegisters, ReadsReturnValuesAndIllegalAccessForRegistersItLacks) {
  Sim sim(13);
  ASSERT_TRUE(sim.started);
  UdpLink reg(sim.ip, 2340);
  // PID gains, PD gains, protection settings, type text, in one frame.
  SimReply r = Exchange(reg, SimFrame(SimFrame::kRead, 0xBEEF)
                                 .Read(1061, 3)
                                 .Read(1064, 2)
                                 .Read(1093, 4)
                                 .Read(1008, 8)
                                 .Read(1024, 1)      // write-only
                                 .Read(1036, 5)      // 1039 does not exist, the others are write-only
                                 .Read(1082, 4)      // 1085 does not exist
                                 .Read(2046, 4));    // runs past the address space
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.head, 0xBEEF0000u);  // version, type, encrypt 0; the request's cnt
  ASSERT_EQ(r.blocks.size(), 8u);
  EXPECT_EQ(r.blocks[0].cmd, 0u);
  EXPECT_EQ(r.blocks[0].addr, 1061u);
  EXPECT_FLOAT_EQ(SimFloat(r.blocks[0].words[0]), 20.0f);
  EXPECT_FLOAT_EQ(SimFloat(r.blocks[0].words[1]), 2.0f);
  EXPECT_FLOAT_EQ(SimFloat(r.blocks[0].words[2]), 0.5f);
  EXPECT_FLOAT_EQ(SimFloat(r.blocks[1].words[0]), 20.0f);
  EXPECT_FLOAT_EQ(SimFloat(r.blocks[1].words[1]), 1.0f);
  EXPECT_EQ(r.blocks[2].words[0], 0u);  // protection off
  std::string type(reinterpret_cast<const char*>(r.blocks[3].words.data()), 32);
  EXPECT_EQ(type.substr(0, type.find('\0')), "QOR-V3-SIM");
  for (size_t i : {4u, 5u, 6u, 7u}) EXPECT_EQ(r.blocks[i].cmd, 3u) << i;
  EXPECT_EQ(r.blocks[4].words[0], 1u);
  EXPECT_EQ(r.blocks[5].words[0], 0x1Fu);  // 1036..1040: all unreadable
  EXPECT_EQ(r.blocks[6].words[0], 0x8u);   // a whole run fails for one missing register
  EXPECT_EQ(r.blocks[6].n, 4u);
  EXPECT_EQ(r.blocks[7].words[0], 0xFu);
  EXPECT_EQ(r.blocks[7].addr, 2046u);

  // A request whose reply would pass 1400 bytes gets the runs that fit.
  SimFrame big(SimFrame::kRead, 1);
  for (int i = 0; i < 60; ++i) big.Read(1008, 8);
  reg.Send(big);
  auto raw = reg.Recv();
  ASSERT_TRUE(raw);
  EXPECT_LE(raw->size(), 1400u);
  EXPECT_EQ(SimReply::Parse(*raw).blocks.size(), 41u);  // 4 + 41 * 34 bytes
  EXPECT_EQ(sim.proc.Status("counters.reg_overflow"), 1);
}

TEST(QorsimRegisters, WriteFeedbackCarriesOneStatusNibblePerRegister) {
  Sim sim(17);
  ASSERT_TRUE(sim.started);
  UdpLink reg(sim.ip, 2340);
  struct Case {
    const char* what;
    SimFrame frame;
    uint32_t status;
  };
  const Case cases[] = {
      {"three gains", SimFrame(SimFrame::kWriteReply, 1).WriteF(1061, {30, 3, 1}), 0xFFFFF000u},
      {"read-only position", SimFrame(SimFrame::kWriteReply, 2).WriteF(1049, {1}), 0xFFFFFFF1u},
      {"1038..1040: 1039 missing", SimFrame(SimFrame::kWriteReply, 3).WriteF(1038, {0, 0, 0}), 0xFFFFF020u},
      {"NaN target", SimFrame(SimFrame::kWriteReply, 4).Write(1034, {kNaN}), 0xFFFFFFF3u},
      {"mode 2", SimFrame(SimFrame::kWriteReply, 5).Write(1024, {2}), 0xFFFFFFF3u},
      {"unknown command word", SimFrame(SimFrame::kWriteReply, 6).Write(1025, {0x1234}), 0xFFFFFFF3u},
      {"eight from 2044", SimFrame(SimFrame::kWriteReply, 7).Write(2044, {0, 0, 0, 0, 0, 0, 0, 0}), 0x22222222u},
      {"time-out and protect gains", SimFrame(SimFrame::kWriteReply, 8).Write(1093, {50, FloatWord(1), FloatWord(2)}),
       0xFFFFF000u},
  };
  for (const Case& c : cases) {
    SimReply r = Exchange(reg, c.frame);
    ASSERT_TRUE(r.ok) << c.what;
    ASSERT_EQ(r.blocks.size(), 1u) << c.what;
    EXPECT_EQ(r.blocks[0].cmd, 2u) << c.what;
    EXPECT_EQ(r.blocks[0].words[0], c.status) << c.what << std::hex << " got 0x" << r.blocks[0].words[0];
  }
  // Writes then a read in one frame: the read sees the writes; several
  // write heads each get their status.
  SimReply r = Exchange(reg, SimFrame(SimFrame::kRead, 9).WriteF(1064, {5}).WriteF(1065, {0.25f}).Read(1061, 5));
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.blocks.size(), 3u);
  EXPECT_EQ(r.blocks[0].words[0], 0xFFFFFFF0u);
  EXPECT_EQ(r.blocks[1].addr, 1065u);
  EXPECT_FLOAT_EQ(SimFloat(r.blocks[2].words[0]), 30.0f);
  EXPECT_FLOAT_EQ(SimFloat(r.blocks[2].words[3]), 5.0f);
  EXPECT_FLOAT_EQ(SimFloat(r.blocks[2].words[4]), 0.25f);
}

TEST(QorsimRegisters, NoResponseFramesActSilentlyAndMalformedFramesAreIgnoredWhole) {
  Sim sim(21);
  ASSERT_TRUE(sim.started);
  UdpLink reg(sim.ip, 2340);
  reg.Send(SimFrame(SimFrame::kWriteNoReply, 1).WriteF(1064, {7}, false));
  EXPECT_FALSE(reg.Recv(200));
  // Even read heads in a no-response frame get no answer.
  reg.Send(SimFrame(SimFrame::kKeepAlive, 0).Read(1064, 1));
  EXPECT_FALSE(reg.Recv(200));
  SimReply r = Exchange(reg, SimFrame(SimFrame::kRead, 2).Read(1064, 1));
  ASSERT_TRUE(r.ok);
  EXPECT_FLOAT_EQ(SimFloat(r.blocks[0].words[0]), 7.0f);

  // Each of these carries a valid write of 99 to the PD gain before the damage.
  auto with_write = [](uint8_t b0, uint8_t b1) {
    SimBytes b{b0, b1, 0, 0};
    SimFrame w(SimFrame::kWriteReply, 0);
    w.WriteF(1064, {99});
    b.insert(b.end(), w.bytes().begin() + 4, w.bytes().end());
    return b;
  };
  std::vector<SimBytes> bad = {
      with_write(0x01, 0x58),  // version 1
      with_write(0x30, 0x58),  // type 3
      with_write(0x00, 0x5A),  // encrypt 2
      SimFrame(SimFrame::kWriteReply, 0).WriteF(1064, {99}).Raw({0x01}).bytes(),         // stray byte
      SimFrame(SimFrame::kWriteReply, 0).WriteF(1064, {99}).Raw({0x02, 0x85, 1, 2}).bytes(),  // cut payload
      SimFrame(SimFrame::kWriteReply, 0).WriteF(1064, {99}).Raw({0x03, 0x85, 0, 0, 0, 0}).bytes(),  // cmd 3
      {0x00, 0x58, 0x00},  // shorter than a frame head
  };
  for (const SimBytes& b : bad) {
    reg.Send(b);
    EXPECT_FALSE(reg.Recv(100)) << "frame of " << b.size() << " bytes answered";
  }
  r = Exchange(reg, SimFrame(SimFrame::kRead, 3).Read(1064, 1));
  ASSERT_TRUE(r.ok);
  EXPECT_FLOAT_EQ(SimFloat(r.blocks[0].words[0]), 7.0f);
  EXPECT_EQ(sim.proc.Status("counters.reg_malformed"), static_cast<double>(bad.size()));
  // A frame head alone is a valid, empty request.
  r = Exchange(reg, SimBytes{0x00, 0x18, 0x34, 0x12});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.head, 0x12340000u);
  EXPECT_TRUE(r.blocks.empty());
}

TEST(QorsimReboot, AcknowledgedThenSilentThenBackInPowerOnState) {
  Sim sim(25, {"--reboot-ms", "400"});
  ASSERT_TRUE(sim.started);
  UdpLink reg(sim.ip, 2340), json(sim.ip, 2334);
  // Change a gain, enable, and set up the time-out protection.
  SimReply r = Exchange(reg, SimFrame(SimFrame::kWriteReply, 1)
                                 .WriteF(1064, {3})
                                 .Write(1093, {5000})
                                 .Write(1024, {4})
                                 .Write(1025, {0xF002}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(sim.proc.Status("enabled"), 1);

  // The reboot starts after t0 and lasts 400 ms: nothing may answer before
  // t0 + 400 ms, however slow the machine.
  int64_t t0 = SimNowMs();
  json.Send(std::string(R"({"method": "SET","reqTarget": "/reboot"})"));
  auto ack = json.RecvText();
  ASSERT_TRUE(ack);
  EXPECT_NE(ack->find("rebooting"), std::string::npos);
  reg.Send(SimFrame(SimFrame::kRead, 2).Read(1064, 1));
  if (reg.Recv(100)) EXPECT_GE(SimNowMs() - t0, 400);

  int64_t back = 0;
  ASSERT_TRUE(Eventually([&] {
    reg.Send(SimFrame(SimFrame::kRead, 3).Read(1064, 2).Read(1093, 1));
    auto b = reg.Recv(50);
    if (!b) return false;
    back = SimNowMs();
    r = SimReply::Parse(*b);
    return true;
  }));
  EXPECT_GE(back - t0, 400);
  ASSERT_TRUE(r.ok);
  EXPECT_FLOAT_EQ(SimFloat(r.blocks[0].words[0]), 20.0f);  // default gain again
  EXPECT_EQ(r.blocks[1].words[0], 0u);                     // protection off
  EXPECT_EQ(sim.proc.Status("enabled"), 0);
  EXPECT_EQ(sim.proc.Status("counters.reboots"), 1);
  EXPECT_GE(sim.proc.Status("counters.ignored"), 1);
}

TEST(QorsimControl, CommandsAndRefusals) {
  Sim sim(29, {"--count", "2"});
  ASSERT_TRUE(sim.started);
  EXPECT_NE(sim.proc.Control("garbage").find(R"("ok":false)"), std::string::npos);
  EXPECT_NE(sim.proc.Control(R"({"cmd":"fly"})").find(R"("ok":false)"), std::string::npos);
  EXPECT_NE(sim.proc.Control(R"({"cmd":"status","actuator":2})").find(R"("ok":false)"), std::string::npos);
  // A set with one bad key changes nothing, not even the good keys.
  EXPECT_NE(sim.proc.Control(R"({"cmd":"set","drop":0.5,"delay":2})").find(R"("ok":false)"), std::string::npos);
  EXPECT_NE(sim.proc.Control(R"({"cmd":"set","bogus":1})").find("unknown setting"), std::string::npos);
  EXPECT_EQ(sim.proc.Status("faults.drop"), 0);
  // Without "actuator" a set reaches every actuator; "clear" undoes it.
  ASSERT_NE(sim.proc.Control(R"({"cmd":"set","drop":0.25})").find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(sim.proc.Status("faults.drop", 0), 0.25);
  EXPECT_EQ(sim.proc.Status("faults.drop", 1), 0.25);
  ASSERT_NE(sim.proc.Control(R"({"cmd":"clear","actuator":1})").find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(sim.proc.Status("faults.drop", 1), 0);
  EXPECT_EQ(sim.proc.Status("faults.drop", 0), 0.25);
  // The command-line client mode reaches the same channel.
  QorsimProcess client;
  ASSERT_TRUE(client.Start({"--base", sim.ip, "--send-control", R"({"cmd":"set","actuator":1,"drop":0.5})"}));
  EXPECT_EQ(client.ready_line(), R"({"ok":true})");
  int client_status = client.Wait(5000);
  EXPECT_TRUE(WIFEXITED(client_status) && WEXITSTATUS(client_status) == 0);
  EXPECT_EQ(sim.proc.Status("faults.drop", 1), 0.5);
  // "quit" ends the simulator cleanly.
  ASSERT_NE(sim.proc.Control(R"({"cmd":"quit"})").find(R"("ok":true)"), std::string::npos);
  int status = sim.proc.Wait(5000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
