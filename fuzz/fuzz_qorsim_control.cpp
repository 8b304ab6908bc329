// libFuzzer target: arbitrary bytes as a command on qorsim's control
// channel. The reply is one JSON object with "ok"; a refused command changes
// nothing. Then every actuator serves a subscription set-up with motion, a
// register read and a handshake under whatever the command set (faults,
// model, identity), and the clock runs until everything held or delayed has
// gone out.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "control.h"
#include "qorsim_fuzz.h"

using namespace qorsim_fuzz;

namespace {

// What a refused command must leave as it was.
struct Snapshot {
  qorsim::FaultSettings faults;
  qorsim::ModelParams model;
  uint32_t reboot_ms;
  std::string fw, type, sub_version, name;
  bool dhcp;
  bool rebooting;

  explicit Snapshot(const qorsim::Actuator& a)
      : faults(a.link.settings), model(a.model.p), reboot_ms(a.reboot_ms), fw(a.identity.firmware_version),
        type(a.identity.type_text), sub_version(a.identity.sub_version), name(a.identity.name),
        dhcp(a.identity.dhcp_enable), rebooting(a.rebooting()) {}
  bool same(const Snapshot& o) const {
    return std::memcmp(&faults, &o.faults, sizeof faults) == 0 && std::memcmp(&model, &o.model, sizeof model) == 0 &&
           reboot_ms == o.reboot_ms && fw == o.fw && type == o.type && sub_version == o.sub_version &&
           name == o.name && dhcp == o.dhcp && rebooting == o.rebooting;
  }
};

const std::vector<uint8_t>& subscribe_and_move() {
  static const std::vector<uint8_t> frame =
      Frame(7)
          .write(reg::reg_subs_item.addr, {static_cast<uint32_t>(rmaio::wire::make_head(reg::reg_pos, 5, 0)) |
                                               (1000u << 16)})
          .write(reg::reg_subs_keepalive_ms, {200, kHostIp, kHostPort})
          .write(reg::reg_subs_item_count, {1})
          .write(reg::reg_target_vel, {float_bits(2.0f)})
          .write(reg::reg_ctrl_mode, {5})
          .write(reg::reg_ctrl_cmd, {reg::kCmdEnable})
          .read(reg::reg_pos, 5)
          .bytes();
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorsim::Sim& sim = qorsim_fuzz::sim();
  std::vector<Snapshot> before;
  for (auto& a : sim.actuators()) before.emplace_back(*a);

  std::string reply = qorsim::control_command(sim, reinterpret_cast<const char*>(data), size, kStartNs);
  cJSON* r = cJSON_ParseWithLength(reply.data(), reply.size());
  check(cJSON_IsObject(r));
  const cJSON* ok = cJSON_GetObjectItemCaseSensitive(r, "ok");
  check(cJSON_IsBool(ok));
  if (cJSON_IsFalse(ok)) {
    check(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(r, "error")));
    for (size_t i = 0; i < before.size(); ++i) check(before[i].same(Snapshot(*sim.actuators()[i])));
  }
  cJSON_Delete(r);

  static const char kHandshake[] = R"({"method":"GET","reqTarget":"/","property":""})";
  const auto& frame = subscribe_and_move();
  for (uint32_t i = 0; i < sim.actuators().size(); ++i) {
    sim.serve_datagram(qorsim::EventLoop::kReg, i, frame.data(), frame.size(), false, host(), kStartNs);
    sim.serve_datagram(qorsim::EventLoop::kJson, i, reinterpret_cast<const uint8_t*>(kHandshake),
                       sizeof kHandshake - 1, false, host(), kStartNs);
  }
  run_clock(sim, kStartNs, 10, 100);
  done(sim);
  return 0;
}
