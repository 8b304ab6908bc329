/*
 * Builds the simulator's answers on the JSON service. make_identity derives one actuator's fixed
 * identity text from its index and address. json_answer parses a request, picks the reply by its
 * method and reqTarget, and reports through JsonAction whether the caller must reboot the
 * actuator. Parsed and built trees are owned by JsonPtr, which frees them on every return.
 */
#include "json_service.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <memory>

#include "sim_net.h"

namespace qorsim {

namespace {

struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

std::string print(const cJSON* j) {
  char* text = cJSON_PrintUnformatted(j);
  // If printing fails, the result is an empty string.
  if (!text) return {};
  std::string s(text);
  cJSON_free(text);
  return s;
}

std::string error_reply(const char* message) {
  JsonPtr o(cJSON_CreateObject());
  cJSON_AddStringToObject(o.get(), "error", message);
  return print(o.get());
}

// A member of the request, matched without regard to letter case as the
// client does with replies.
const char* string_member(const cJSON* o, const char* key) {
  const cJSON* m = cJSON_GetObjectItem(o, key);
  // Null when the member is missing or is not a string.
  return cJSON_IsString(m) ? m->valuestring : nullptr;
}

}  // namespace

Identity make_identity(int index, uint32_t ip, const std::string& firmware, const std::string& type_text,
                       const std::string& sub_version) {
  Identity id;
  char buf[64];
  id.firmware_version = firmware;
  id.type_text = type_text;
  id.sub_version = sub_version;
  id.name = "qorsim-" + std::to_string(index);
  // Locally administered MAC derived from the address, so each is distinct.
  std::snprintf(buf, sizeof buf, "02:51:53:%02X:%02X:%02X", (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
  // Only the low 24 bits of the address appear; e.g. 0x7F000005 gives 02:51:53:00:00:05.
  id.mac_address = buf;
  // E.g. index 3 ends in the ten-digit field 0000000003, after the address in eight hex digits.
  std::snprintf(buf, sizeof buf, "51534D%08X%010d", ip, index);
  id.uid = buf;
  // Serial numbers count from 1; e.g. index 0 gives QSIM00000001.
  std::snprintf(buf, sizeof buf, "QSIM%08d", index + 1);
  id.sn = buf;
  std::snprintf(buf, sizeof buf, "QSIM-PCBA-%06d", index + 1);
  id.pcba_sn = buf;
  std::snprintf(buf, sizeof buf, "QSIM-GB-%06d", index + 1);
  id.gearbox_sn = buf;
  id.static_ip = ipv4_text(ip);
  id.gateway = "127.0.0.1";
  id.subnet_mask = "255.0.0.0";
  id.dns_1 = "127.0.0.1";
  id.dns_2 = "0.0.0.0";
  id.dhcp_enable = false;
  return id;
}

std::string json_answer(const Identity& id, const char* request, size_t len, JsonAction* action) {
  *action = JsonAction::kNone;
  // The action was set to kNone first, so every error reply leaves it there.
  JsonPtr req(cJSON_ParseWithLength(request, len));
  if (!req || !cJSON_IsObject(req.get())) return error_reply("request is not a JSON object");
  const char* method = string_member(req.get(), "method");
  const char* target = string_member(req.get(), "reqTarget");
  // Both must be strings. An empty method passes this check and falls through to unsupported.
  if (!method || !target) return error_reply("request lacks method or reqTarget");
  std::string m(method), t(target);
  JsonPtr o(cJSON_CreateObject());
  if (m == "GET" && t == "/") {
    cJSON_AddStringToObject(o.get(), "firmware_version", id.firmware_version.c_str());
    cJSON_AddStringToObject(o.get(), "name", id.name.c_str());
  } else if (m == "GET" && t == "/custom") {
    // Answers the members asked for (value true), in the order asked.
    struct Field {
      const char* key;
      const std::string* value;
    };
    const Field fields[] = {
        {"name", &id.name},           {"type", &id.type_text},     {"mcu_fw_version", &id.firmware_version},
        {"mac_address", &id.mac_address}, {"uid", &id.uid},        {"sn", &id.sn},
        {"PCBA_sn", &id.pcba_sn},     {"gearbox_sn", &id.gearbox_sn}, {"static_IP", &id.static_ip},
        {"gateway", &id.gateway},     {"subnet_mask", &id.subnet_mask}, {"dns_1", &id.dns_1},
        {"dns_2", &id.dns_2},
    };
    // Walks the request's own top-level members in order; method and reqTarget are strings, so the
    // true test skips them.
    for (const cJSON* item = req->child; item; item = item->next) {
      if (!cJSON_IsTrue(item) || !item->string) continue;
      bool known = false;
      for (const Field& f : fields) {
        // Keys are compared exactly here, unlike in string_member, and a key given twice is
        // answered twice.
        if (std::string(item->string) == f.key) {
          cJSON_AddStringToObject(o.get(), f.key, f.value->c_str());
          known = true;
        }
      }
      if (!known && std::string(item->string) == "DHCP_enable") {
        cJSON_AddBoolToObject(o.get(), "DHCP_enable", id.dhcp_enable);
      }
    }
  } else if (m == "SET" && t == "/reboot") {
    // The reply is only an acknowledgement; the action set below tells the caller to reboot.
    cJSON_AddStringToObject(o.get(), "reqTarget", "/reboot");
    cJSON_AddStringToObject(o.get(), "status", "rebooting");
    *action = JsonAction::kReboot;
  } else {
    return error_reply("unsupported request");
  }
  std::string reply = print(o.get());
  // A reply longer than one datagram, which long identity strings could cause, is replaced by a
  // short error.
  if (reply.size() > kMaxDatagram) return error_reply("reply too long");
  return reply;
}

}  // namespace qorsim
