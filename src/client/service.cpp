// JSON service requests: reboot, the power board's relay, and the
// communication-configuration query.
#include <cstring>
#include <string>

#include "client/json_request.h"
#include "client/qor_interface.h"

namespace {

constexpr int R(ret_e r) { return static_cast<int>(r); }

// Sends a fixed text (without its terminating zero) and takes the answer the
// filter accepts: NET_RXBUF_DATA_ERR when only answers to other requests came.
int fixed_request(qor_interface_t* record, int sock, const char* text, double timeout_ms, int max_retry,
                  qor_net_reply_filter filter, void* ctx) {
  // The reply bytes are discarded after the exchange; only the result code and whatever the filter
  // writes into ctx survive.
  uint8_t reply[QOR_RECV_SIZE];
  int n = qor_net_exchange(sock, record->net_recv_mode, reinterpret_cast<const uint8_t*>(text),
                           static_cast<int>(std::strlen(text)), reply, sizeof reply, timeout_ms, max_retry, filter,
                           ctx);
  // Any non-negative byte count becomes SUCCESS; negative codes pass through unchanged.
  return n < 0 ? n : R(ret_e::SUCCESS);
}

int relay(qor_interface_t* record, bool on, double timeout_ms, int max_retry) {
  // Opening pairs the "open_relay" target with the word "on", closing pairs "close_relay" with
  // "off"; the third member starts false for the filter to work on.
  qor_relay_expect e{on ? "open_relay" : "close_relay", on ? "on" : "off", false};
  // Relay requests go over the power socket, which reaches the power-board address rather than the
  // caller's ip.
  return fixed_request(record, record->power_sock, on ? kReqOpenRelay : kReqCloseRelay, timeout_ms, max_retry,
                       qor_accept_relay_answer, &e);
}

}  // namespace

extern "C" {

int qor_interface_reboot(qor_interface_t* record, double timeout_ms, int max_retry) {
  qor_json_answer a{qor_json_request::kReboot};
  // The filter fills the answer context. Its reply is deleted whatever the outcome, and
  // cJSON_Delete ignores null.
  const int r = fixed_request(record, record->json_sock, kReqReboot, timeout_ms, max_retry, qor_accept_json_reply, &a);
  cJSON_Delete(a.reply);
  return r;
}

int qor_interface_power_open_relay(qor_interface_t* record, double timeout_ms, int max_retry) {
  return relay(record, true, timeout_ms, max_retry);
}

int qor_interface_power_close_relay(qor_interface_t* record, double timeout_ms, int max_retry) {
  return relay(record, false, timeout_ms, max_retry);
}

}  // extern "C"

namespace {

using resp_t = AC3::QOR::comm_resp_get_t;
using req_t = AC3::QOR::comm_req_get_t;
// Member pointers for one text key: the request flag, the response validity flag and the string.
// One table thus drives request building, the asked mask and reply parsing.
struct text_item {
  const char* key;
  bool req_t::*asked;
  bool resp_t::*valid;
  std::string resp_t::*value;
};
// Request members and reply keys share one order: the record's.
constexpr text_item kItems[] = {
    {"name", &req_t::name, &resp_t::name_valid, &resp_t::name},
    {"type", &req_t::type, &resp_t::type_valid, &resp_t::type},
    {"mcu_fw_version", &req_t::mcu_fw_version, &resp_t::mcu_fw_version_valid, &resp_t::mcu_fw_version},
    {"mac_address", &req_t::mac_address, &resp_t::mac_address_valid, &resp_t::mac_address},
    {"uid", &req_t::uid, &resp_t::uid_valid, &resp_t::uid},
    {"sn", &req_t::sn, &resp_t::sn_valid, &resp_t::sn},
    {"PCBA_sn", &req_t::PCBA_sn, &resp_t::PCBA_sn_valid, &resp_t::PCBA_sn},
    {"gearbox_sn", &req_t::gearbox_sn, &resp_t::gearbox_sn_valid, &resp_t::gearbox_sn},
    {"static_IP", &req_t::static_IP, &resp_t::static_IP_valid, &resp_t::static_IP},
    {"gateway", &req_t::gateway, &resp_t::gateway_valid, &resp_t::gateway},
    {"subnet_mask", &req_t::subnet_mask, &resp_t::subnet_mask_valid, &resp_t::subnet_mask},
    {"dns_1", &req_t::dns_1, &resp_t::dns_1_valid, &resp_t::dns_1},
    {"dns_2", &req_t::dns_2, &resp_t::dns_2_valid, &resp_t::dns_2},
};

}  // namespace

uint16_t qor_comm_config_keys(const cJSON* j) {
  uint16_t keys = 0;
  if (!cJSON_IsObject(j)) return 0;
  // Bit i stands for the i-th entry of kItems, so the 13 entries fill bits 0 to 12 and bit 13 is
  // DHCP_enable. A reply holding "name" and "sn" gives bits 0 and 5, which is 0x21.
  for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; ++i) {
    if (cJSON_GetObjectItem(j, kItems[i].key) != nullptr) keys |= static_cast<uint16_t>(1u << i);
  }
  if (cJSON_GetObjectItem(j, "DHCP_enable") != nullptr) keys |= static_cast<uint16_t>(1u << 13);
  return keys;
}

uint16_t qor_comm_config_asked(const req_t& req) {
  uint16_t keys = 0;
  for (size_t i = 0; i < sizeof kItems / sizeof kItems[0]; ++i) {
    // The bit layout matches qor_comm_config_keys, so a mask of asked keys and a mask of present
    // keys compare bit for bit.
    if (req.*kItems[i].asked) keys |= static_cast<uint16_t>(1u << i);
  }
  if (req.DHCP_enable) keys |= static_cast<uint16_t>(1u << 13);
  return keys;
}

void qor_comm_config_from_reply(const cJSON* reply, resp_t& resp) {
  // Every key is read whatever was asked; lookups ignore letter case. A key
  // missing or of the wrong kind clears its flag and keeps the old value. JSON
  // that is no object holds no key: every flag false.
  const bool object = cJSON_IsObject(reply);
  for (const text_item& it : kItems) {
    const cJSON* m = object ? cJSON_GetObjectItem(reply, it.key) : nullptr;
    const bool ok = m != nullptr && cJSON_IsString(m) && m->valuestring != nullptr;
    resp.*it.valid = ok;
    // The text is copied into the std::string, so resp does not depend on the cJSON tree after it
    // is deleted.
    if (ok) resp.*it.value = m->valuestring;
  }
  const cJSON* dhcp = object ? cJSON_GetObjectItem(reply, "DHCP_enable") : nullptr;
  // DHCP_enable is valid only as a JSON boolean; a string or number clears the flag and keeps the
  // old value.
  resp.DHCP_enable_valid = dhcp != nullptr && cJSON_IsBool(dhcp);
  if (resp.DHCP_enable_valid) resp.DHCP_enable = cJSON_IsTrue(dhcp);
}

JsonRequest* qor_comm_config_request(JsonRequest& js, const req_t& req) {
  for (const text_item& it : kItems) {
    // Only asked keys are added, each with the value true. A failed add marks js as failed and the
    // loop goes on.
    if (req.*it.asked && cJSON_AddTrueToObject(js.object(), it.key) == nullptr) js.fail();
  }
  if (req.DHCP_enable && cJSON_AddTrueToObject(js.object(), "DHCP_enable") == nullptr) js.fail();
  // The asked mask, in the same bit layout, is stored in the answer context before the exchange.
  js.answer().asked = qor_comm_config_asked(req);
  return &js;
}

int qor_interface_get_comm_config(qor_interface_t* record, const req_t& req, resp_t& resp, double timeout_ms,
                                  int max_retry) {
  JsonRequest js("GET", "/custom", qor_json_request::kCommConfig);
  qor_comm_config_request(js, req);
  // On a non-zero exchange result, resp is left entirely untouched.
  if (int r = js.exchange(record, record->json_sock, timeout_ms, max_retry); r != 0) return r;
  // Parsing rewrites every validity flag, including those of keys that were not asked.
  qor_comm_config_from_reply(js.reply(), resp);
  return R(ret_e::SUCCESS);
}
