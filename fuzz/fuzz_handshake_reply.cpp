// libFuzzer target: arbitrary bytes as the datagram that answers the
// handshake, through what the library runs on it after its receive:
// qor_accept_json_reply (the exchange's filter: is it a reply at all, a JSON
// object, parsed by qor_json_reply_parse), then
// qor_fw_version_from_reply (the two numbers the version gate compares).
// The datagram sits right before an inaccessible page, so a read past its
// length faults even inside the uninstrumented cJSON.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

#include "client/json_request.h"
#include "client/qor_interface.h"
#include "fuzz_support.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int len = 0;
  cJSON* reply = fuzz::accept_json_reply(data, size, &len, qor_json_request::kHandshake);
  if (reply == nullptr) return 0;

  // The first member named firmware_version in any letter case, if a string,
  // carries the version text.
  const cJSON* fw = nullptr;
  for (const cJSON* m = reply->child; m != nullptr && fw == nullptr; m = m->next) {
    if (m->string != nullptr && fuzz::same_key(m->string, "firmware_version")) fw = m;
  }
  uint32_t e4 = 0, e7 = 0;
  const bool usable = fw != nullptr && cJSON_IsString(fw) && fw->valuestring != nullptr &&
                      fuzz::fw_component(fw->valuestring, 2, &e4) && fuzz::fw_component(fw->valuestring, 3, &e7);

  uint32_t m4 = 0xDEADBEEF, m7 = 0xFEEDFACE;
  const int r = qor_fw_version_from_reply(reply, &m4, &m7);
  if (usable) {
    check(r == static_cast<int>(ret_e::SUCCESS) && m4 == e4 && m7 == e7);
  } else {
    check(r == static_cast<int>(ret_e::NET_RXBUF_DATA_ERR) && m4 == 0xDEADBEEF && m7 == 0xFEEDFACE);
  }
  cJSON_Delete(reply);
  return 0;
}
