// The actuator's JSON service (port 2334): firmware-version handshake,
// configuration query and reboot.
#ifndef QORSIM_JSON_SERVICE_H
#define QORSIM_JSON_SERVICE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qorsim {

inline constexpr const char* kDefaultFirmware = "1.2.212.209";  // passes the client's version gate

// What the actuator says about itself.
struct Identity {
  std::string firmware_version;
  std::string type_text;    // also register text 1008..1015
  std::string sub_version;  // also register text 1016..1023
  std::string name;
  std::string mac_address;
  std::string uid;
  std::string sn;
  std::string pcba_sn;
  std::string gearbox_sn;
  std::string static_ip;
  std::string gateway;
  std::string subnet_mask;
  std::string dns_1;
  std::string dns_2;
  bool dhcp_enable = false;
};

// Plausible, distinct identity and network settings for actuator `index`.
Identity make_identity(int index, uint32_t ip, const std::string& firmware, const std::string& type_text,
                       const std::string& sub_version);

enum class JsonAction { kNone, kReboot };

// Answers one request. Returns the reply text (empty when nothing is to be
// sent) and what the actuator must do after replying.
std::string json_answer(const Identity& id, const char* request, size_t len, JsonAction* action);

}  // namespace qorsim

#endif
