// JSON service requests to the actuator: the configuration query (request
// text, reading of the reply, failures) and reboot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv3.h"
#include "support/scripted_peer.h"

using namespace qortest;
using QOR = AC3::QOR;
using ret = QOR::ret_e;
using mode = QOR::net_recv_mode_e;

namespace {

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// An initialised object talking to a scripted actuator on `ip`.
struct Connected {
  explicit Connected(const char* ip, mode m = mode::YIELD_WAIT) : peer(ip) {
    peer.AnswerHandshake();
    EXPECT_EQ(q.Init(ip, m), ret::SUCCESS);
    // From here on the actuator says only what a test scripts.
    peer.Handle(kPortJson, [](const Bytes&) { return Action::Silent(); });
    peer.Clear();
  }
  ScriptedPeer peer;
  QOR q;
};

// A reply record whose every field already holds something, so that a field
// the query must leave alone can be told apart from one it cleared.
QOR::comm_resp_get_t Filled() {
  QOR::comm_resp_get_t r;
  for (auto [valid, text] : {std::pair{&r.name_valid, &r.name},
                             {&r.type_valid, &r.type},
                             {&r.mcu_fw_version_valid, &r.mcu_fw_version},
                             {&r.mac_address_valid, &r.mac_address},
                             {&r.uid_valid, &r.uid},
                             {&r.sn_valid, &r.sn},
                             {&r.PCBA_sn_valid, &r.PCBA_sn},
                             {&r.gearbox_sn_valid, &r.gearbox_sn},
                             {&r.static_IP_valid, &r.static_IP},
                             {&r.gateway_valid, &r.gateway},
                             {&r.subnet_mask_valid, &r.subnet_mask},
                             {&r.dns_1_valid, &r.dns_1},
                             {&r.dns_2_valid, &r.dns_2}}) {
    *valid = true;
    *text = "old";
  }
  r.DHCP_enable_valid = true;
  r.DHCP_enable = true;
  return r;
}

// The fourteen valid flags in record order, and the thirteen texts.
std::vector<bool> Valids(const QOR::comm_resp_get_t& r) {
  return {r.name_valid,       r.type_valid,      r.mcu_fw_version_valid, r.mac_address_valid, r.uid_valid,
          r.sn_valid,         r.PCBA_sn_valid,   r.gearbox_sn_valid,     r.static_IP_valid,   r.gateway_valid,
          r.subnet_mask_valid, r.dns_1_valid,    r.dns_2_valid,          r.DHCP_enable_valid};
}
std::vector<std::string> Texts(const QOR::comm_resp_get_t& r) {
  return {r.name,    r.type,        r.mcu_fw_version, r.mac_address, r.uid, r.sn,   r.PCBA_sn,
          r.gearbox_sn, r.static_IP, r.gateway,       r.subnet_mask, r.dns_1, r.dns_2};
}

void Invalidate(QOR::comm_resp_get_t& r) {
  for (bool* v : {&r.name_valid, &r.type_valid, &r.mcu_fw_version_valid, &r.mac_address_valid, &r.uid_valid,
                  &r.sn_valid, &r.PCBA_sn_valid, &r.gearbox_sn_valid, &r.static_IP_valid, &r.gateway_valid,
                  &r.subnet_mask_valid, &r.dns_1_valid, &r.dns_2_valid, &r.DHCP_enable_valid}) {
    *v = false;
  }
}

void ExpectSame(const QOR::comm_resp_get_t& a, const QOR::comm_resp_get_t& b, const std::string& what) {
  EXPECT_EQ(Valids(a), Valids(b)) << what;
  EXPECT_EQ(Texts(a), Texts(b)) << what;
  EXPECT_EQ(a.DHCP_enable, b.DHCP_enable) << what;
}

// An answer that names what it answers is taken only if it answers this
// request; one that names nothing is taken as it is. The datagrams arrive in
// this order, then nothing.
TEST(JsonAnswers, BelongToTheirRequest) {
  Connected c("127.11.1.1");
  const std::string config_other = R"({"uid":"U"})", config_mine = R"({"name":"N","sn":"S"})";
  const std::string handshake = R"({"firmware_version":"1.2.212.209","name":"N"})";
  const std::string reboot = R"({"reqTarget":"/reboot","status":"rebooting"})";
  struct Case {
    const char* name;
    bool reboot;  // Reboot, or the query asking for name and sn
    std::vector<std::string> answers;
    ret want;
  } cases[] = {
      {"QueryTakesItsOwnAfterAnotherQuerys", false, {config_other, config_mine}, ret::SUCCESS},
      {"QueryTakesAnAnswerLackingAField", false, {R"({"name":"N"})"}, ret::SUCCESS},
      {"QueryTakesAnAnswerWithMore", false, {R"({"name":"N","sn":"S","uid":"U"})"}, ret::SUCCESS},
      {"QueryRefusesAnotherQuerysOnly", false, {config_other, R"({"name":"N","uid":"U"})"}, ret::NET_RXBUF_DATA_ERR},
      {"QueryRefusesARebootAnswer", false, {reboot}, ret::NET_RXBUF_DATA_ERR},
      {"RebootTakesItsOwnAfterAQuerys", true, {config_mine, handshake, reboot}, ret::SUCCESS},
      {"RebootTakesWhatNamesNothing", true, {R"({"status":"ok"})"}, ret::SUCCESS},
      {"RebootRefusesAQuerysOnly", true, {config_mine}, ret::NET_RXBUF_DATA_ERR},
      {"RebootRefusesAnotherTarget", true, {R"({"reqTarget":"/custom"})"}, ret::NET_RXBUF_DATA_ERR},
  };
  for (const Case& k : cases) {
    Action a{Action::kReply, {}, 0};
    for (const std::string& t : k.answers) a.datagrams.emplace_back(t.begin(), t.end());
    c.peer.Script(kPortJson, a);
    QOR::comm_req_get_t req;
    req.name = req.sn = true;
    QOR::comm_resp_get_t got;
    const ret r = k.reboot ? c.q.Reboot(200, 0) : c.q.GetCommConfig(req, got, 200, 0);
    EXPECT_EQ(r, k.want) << k.name;
    if (!k.reboot && r == ret::SUCCESS) EXPECT_EQ(got.name, "N") << k.name;
  }
}

}  // namespace

TEST(CommConfig, RequestTextFollowsTheFlagsInRecordOrder) {
  Connected c("127.0.22.1");
  QOR::comm_req_get_t none;
  QOR::comm_req_get_t name_dhcp;
  name_dhcp.name = name_dhcp.DHCP_enable = true;
  QOR::comm_req_get_t all;
  for (bool* f : {&all.name, &all.type, &all.mcu_fw_version, &all.mac_address, &all.uid, &all.sn, &all.PCBA_sn,
                  &all.gearbox_sn, &all.static_IP, &all.gateway, &all.subnet_mask, &all.dns_1, &all.dns_2,
                  &all.DHCP_enable}) {
    *f = true;
  }
  QOR::comm_req_get_t middle;  // set out of order: the text still follows the record
  middle.dns_2 = middle.uid = middle.static_IP = true;
  const struct {
    QOR::comm_req_get_t* req;
    const char* text;
  } cases[] = {
      {&none, R"({"method":"GET","reqTarget":"/custom"})"},
      {&name_dhcp, R"({"method":"GET","reqTarget":"/custom","name":true,"DHCP_enable":true})"},
      {&middle, R"({"method":"GET","reqTarget":"/custom","uid":true,"static_IP":true,"dns_2":true})"},
      {&all,
       R"({"method":"GET","reqTarget":"/custom","name":true,"type":true,"mcu_fw_version":true,)"
       R"("mac_address":true,"uid":true,"sn":true,"PCBA_sn":true,"gearbox_sn":true,"static_IP":true,)"
       R"("gateway":true,"subnet_mask":true,"dns_1":true,"dns_2":true,"DHCP_enable":true})"},
  };
  for (const auto& k : cases) {
    c.peer.Clear();
    c.peer.Script(kPortJson, Action::ReplyText("{}"));
    QOR::comm_resp_get_t resp;
    ASSERT_EQ(c.q.GetCommConfig(*k.req, resp, 1000, 0), ret::SUCCESS) << k.text;
    auto got = c.peer.ReceivedOn(kPortJson);
    ASSERT_EQ(got.size(), 1u) << k.text;
    EXPECT_EQ(Text(got[0].bytes), k.text);  // exact bytes, no terminating zero
  }
  EXPECT_EQ(c.peer.CountOn(kPortRmaio), 0u);
}

// What each reply makes of a record that already held values.
TEST(CommConfig, ReplyTable) {
  Connected c("127.0.22.2");
  const std::string long_text(1200, 'x');
  const std::string cut = R"({"name":")" + std::string(1400 - 9, 'y');  // 1400 bytes, cut inside the string
  ASSERT_EQ(cut.size(), 1400u);

  struct Case {
    std::string reply;
    ret result;
    // Expected record, starting from Filled().
    void (*expect)(QOR::comm_resp_get_t&);
  };
  const Case cases[] = {
      // The lookup ignores letter case.
      {R"({"NAME":"a"})", ret::SUCCESS,
       [](QOR::comm_resp_get_t& r) {
         Invalidate(r);
         r.name_valid = true;
         r.name = "a";
       }},
      // Wrong JSON types clear the flag and keep the old value.
      {R"({"name":5,"type":null,"sn":["s"],"uid":{"v":"u"},"dns_1":true})", ret::SUCCESS,
       [](QOR::comm_resp_get_t& r) { Invalidate(r); }},
      {R"({"DHCP_enable":false})", ret::SUCCESS,
       [](QOR::comm_resp_get_t& r) {
         Invalidate(r);
         r.DHCP_enable_valid = true;
         r.DHCP_enable = false;
       }},
      {R"({"DHCP_enable":1})", ret::SUCCESS, [](QOR::comm_resp_get_t& r) { Invalidate(r); }},
      {R"({"DHCP_enable":"true"})", ret::SUCCESS, [](QOR::comm_resp_get_t& r) { Invalidate(r); }},
      // Every key is read although nothing was asked for; the first of two
      // spellings wins; bytes after the first complete value do not matter.
      {R"({"name":"n","Name":"second","type":"t","mcu_fw_version":"1.2.212.209","mac_address":"m","uid":"u",)"
       R"("sn":"s","PCBA_sn":"p","gearbox_sn":"g","static_IP":"127.0.22.2","gateway":"gw",)"
       R"("subnet_mask":"255.0.0.0","dns_1":"d1","dns_2":"","DHCP_enable":false} trailing bytes)",
       ret::SUCCESS,
       [](QOR::comm_resp_get_t& r) {
         r.name = "n";
         r.type = "t";
         r.mcu_fw_version = "1.2.212.209";
         r.mac_address = "m";
         r.uid = "u";
         r.sn = "s";
         r.PCBA_sn = "p";
         r.gearbox_sn = "g";
         r.static_IP = "127.0.22.2";
         r.gateway = "gw";
         r.subnet_mask = "255.0.0.0";
         r.dns_1 = "d1";
         r.dns_2 = "";
         r.DHCP_enable = false;
       }},
      // The whole decoded text, however long.
      {R"({"gateway":")" + long_text + R"(","sn":"a\"b\u00e9"})", ret::SUCCESS,
       [](QOR::comm_resp_get_t& r) {
         Invalidate(r);
         r.gateway_valid = true;
         r.gateway = std::string(1200, 'x');
         r.sn_valid = true;
         r.sn = "a\"b\xc3\xa9";
       }},
      // JSON that is no object holds no key: at once, every flag false and
      // the values kept.
      {R"(["name","a"])", ret::SUCCESS, Invalidate},
      {R"("name")", ret::SUCCESS, Invalidate},
      {R"(42)", ret::SUCCESS, Invalidate},
      // Not JSON: no answer at all. When nothing else arrives the query fails
      // and the record is untouched.
      {cut, ret::INTERFACE_HANDLE_ERR, [](QOR::comm_resp_get_t&) {}},
      {"name=a", ret::INTERFACE_HANDLE_ERR, [](QOR::comm_resp_get_t&) {}},
      {R"({"name":"a")", ret::INTERFACE_HANDLE_ERR, [](QOR::comm_resp_get_t&) {}},
  };
  for (const Case& k : cases) {
    const std::string what = k.reply.substr(0, 80);
    c.peer.Script(kPortJson, Action::ReplyText(k.reply));
    QOR::comm_req_get_t req;  // nothing asked
    QOR::comm_resp_get_t got = Filled();
    // A refused answer makes the query wait out its time-out: keep it short.
    EXPECT_EQ(c.q.GetCommConfig(req, got, k.result == ret::SUCCESS ? 1000 : 200, 0), k.result) << what;
    QOR::comm_resp_get_t want = Filled();
    k.expect(want);
    ExpectSame(got, want, what);
  }
}

// A cut answer followed by a whole one in the same wait, or on a retry, is
// recovered from.
TEST(CommConfig, AnswerAfterACutOneIsTaken) {
  Connected c("127.0.22.4");
  const std::string cut = R"({"name":"a)", whole = R"({"name":"b"})";
  c.peer.Script(kPortJson, Action{Action::kReply, {Bytes(cut.begin(), cut.end()), Bytes(whole.begin(), whole.end())}, 0});
  QOR::comm_req_get_t req;
  QOR::comm_resp_get_t got;
  ASSERT_EQ(c.q.GetCommConfig(req, got, 1000, 0), ret::SUCCESS);
  EXPECT_EQ(got.name, "b");
  c.peer.Script(kPortJson, Action::ReplyText(cut));
  c.peer.Script(kPortJson, Action::ReplyText(R"({"name":"c"})"));
  ASSERT_EQ(c.q.GetCommConfig(req, got, 200, 1), ret::SUCCESS);
  EXPECT_EQ(got.name, "c");
}

TEST(CommConfig, FailedExchangeIsTimeoutAndLeavesTheRecord) {
  Connected c("127.0.22.3", mode::SPIN_WAIT);
  QOR::comm_req_get_t req;
  req.name = true;
  QOR::comm_resp_get_t got = Filled();
  // Silent actuator: one request per attempt.
  EXPECT_EQ(c.q.GetCommConfig(req, got, 30, 2), ret::TIMEOUT);
  // The peer's thread may still be reading the last datagram sent.
  EXPECT_TRUE(c.peer.WaitFor(kPortJson, 3, 5000));
  EXPECT_EQ(c.peer.CountOn(kPortJson), 3u);
  ExpectSame(got, Filled(), "silent");
  // An empty datagram is no reply either.
  c.peer.Clear();
  c.peer.Script(kPortJson, Action::Empty());
  EXPECT_EQ(c.q.GetCommConfig(req, got, 30, 0), ret::TIMEOUT);
  ExpectSame(got, Filled(), "empty datagram");
}

TEST(Reboot, ExactTextAndAnyReplyCompletesIt) {
  Connected c("127.0.22.5");
  c.peer.Script(kPortJson, Action::Reply({0xFF, 0x00, 'x'}));  // not JSON, still an answer
  EXPECT_EQ(c.q.Reboot(1000, 0), ret::SUCCESS);
  auto got = c.peer.ReceivedOn(kPortJson);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Text(got[0].bytes), R"({"method": "SET","reqTarget": "/reboot"})");
  EXPECT_EQ(got[0].bytes.size(), 40u);
  EXPECT_EQ(c.peer.CountOn(kPortRmaio), 0u);

  // Silent: one request per attempt, then TIMEOUT.
  c.peer.Clear();
  EXPECT_EQ(c.q.Reboot(30, 1), ret::TIMEOUT);
  // The peer's thread may still be reading the last datagram sent.
  EXPECT_TRUE(c.peer.WaitFor(kPortJson, 2, 5000));
  EXPECT_EQ(c.peer.CountOn(kPortJson), 2u);
}
