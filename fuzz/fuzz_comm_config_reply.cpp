// libFuzzer target: arbitrary bytes as the datagram that answers the
// configuration query, through what the library runs on it after its
// receive: qor_accept_json_reply (the exchange's filter, parsing with
// qor_json_reply_parse), then qor_comm_config_from_reply into a
// record that holds the values of an earlier query. Every field is set from
// its key (first member of that name in any letter case) when that member is
// of the right kind; otherwise its flag is cleared and the old value stays.
// The datagram sits right before an inaccessible page (see fuzz_support.h).
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "client/json_request.h"
#include "client/qor_interface.h"
#include "fuzz_support.h"

using fuzz::check;
using resp_t = AC3::QOR::comm_resp_get_t;

namespace {

struct text_field {
  const char* key;
  bool resp_t::*valid;
  std::string resp_t::*value;
};
const text_field kFields[] = {
    {"name", &resp_t::name_valid, &resp_t::name},
    {"type", &resp_t::type_valid, &resp_t::type},
    {"mcu_fw_version", &resp_t::mcu_fw_version_valid, &resp_t::mcu_fw_version},
    {"mac_address", &resp_t::mac_address_valid, &resp_t::mac_address},
    {"uid", &resp_t::uid_valid, &resp_t::uid},
    {"sn", &resp_t::sn_valid, &resp_t::sn},
    {"PCBA_sn", &resp_t::PCBA_sn_valid, &resp_t::PCBA_sn},
    {"gearbox_sn", &resp_t::gearbox_sn_valid, &resp_t::gearbox_sn},
    {"static_IP", &resp_t::static_IP_valid, &resp_t::static_IP},
    {"gateway", &resp_t::gateway_valid, &resp_t::gateway},
    {"subnet_mask", &resp_t::subnet_mask_valid, &resp_t::subnet_mask},
    {"dns_1", &resp_t::dns_1_valid, &resp_t::dns_1},
    {"dns_2", &resp_t::dns_2_valid, &resp_t::dns_2},
};

const cJSON* member(const cJSON* object, const char* key) {
  for (const cJSON* m = object->child; m != nullptr; m = m->next) {
    if (m->string != nullptr && fuzz::same_key(m->string, key)) return m;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int len = 0;
  cJSON* reply = fuzz::accept_json_reply(data, size, &len, qor_json_request::kCommConfig);
  if (reply == nullptr) return 0;

  // The record as an earlier query left it.
  resp_t resp;
  for (const text_field& f : kFields) {
    resp.*f.valid = true;
    resp.*f.value = std::string("old ") + f.key;
  }
  resp.DHCP_enable_valid = true;
  resp.DHCP_enable = (len & 1) != 0;
  const bool old_dhcp = resp.DHCP_enable;

  qor_comm_config_from_reply(reply, resp);

  for (const text_field& f : kFields) {
    const cJSON* m = member(reply, f.key);
    const bool ok = m != nullptr && cJSON_IsString(m) && m->valuestring != nullptr;
    check(resp.*f.valid == ok);
    check(resp.*f.value == (ok ? std::string(m->valuestring) : std::string("old ") + f.key));
  }
  const cJSON* dhcp = member(reply, "DHCP_enable");
  const bool dhcp_ok = dhcp != nullptr && cJSON_IsBool(dhcp);
  check(resp.DHCP_enable_valid == dhcp_ok);
  check(resp.DHCP_enable == (dhcp_ok ? cJSON_IsTrue(dhcp) != 0 : old_dhcp));
  cJSON_Delete(reply);
  return 0;
}
