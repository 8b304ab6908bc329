// qorv3 classes over the C functions (qorv3_cxx.h), as a Visual Studio
// program uses them: the same code as for the library's own classes, built
// with any compiler, linking nothing of the DLL but its C functions. The
// power board, one actuator (identity, status, error words decoded), then a
// group in position mode with every stream frame recorded, disabled by a
// guard on every way out.
//   basic_cxx [BASE [COUNT [BOARD]]]   (defaults 127.0.10.1, 2, the library's board address)
#define QORV3_C_ONLY  // no C++ class of the library in sight: AC3::QOR is qorv3_cxx.h's
#include <qorv3_cxx.h>
#include <qorv3_guard.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Q = AC3::QOR;

static const double kTo = 20;  // ms per attempt: holds on a busy machine
static const int kRetry = 2;

static bool ok(const char* what, Q::ret_e r) {
  if (r != Q::ret_e::SUCCESS) std::fprintf(stderr, "%s failed: %s (%d)\n", what, qor_ret_name(static_cast<int>(r)),
                                           static_cast<int>(r));
  return r == Q::ret_e::SUCCESS;
}

static bool power_up(const char* address) {
  AC3::QORPowerBoard board(address);
  if (!ok("OpenRelay", board.OpenRelay(kTo, kRetry))) return false;
  std::printf("power board %s: relay on, it answered %s\n", board.Address(), board.LastAnswer());
  return true;
}

static bool one_joint(const char* ip) {
  Q joint;
  Q::type_subversion_t model;
  Q::pvctte_t s;
  Q::err_code_t err;
  if (!ok("Init", joint.Init(ip, Q::net_recv_mode_e::YIELD_WAIT)) ||
      !ok("GetTypeSubversion", joint.GetTypeSubversion(model, kTo, kRetry)) ||
      !ok("GetPVCTTe", joint.GetPVCTTe(s, kTo, kRetry)) || !ok("GetErrCode", joint.GetErrCode(err, kTo, kRetry)))
    return false;
  std::printf("%s: model %s, pos %.4f rad\n", ip, model.type, s.pos);
  Q::parsed_err_code_t parsed;
  Q::ParseErrCode(err, parsed);
  std::printf("%zu error bit(s) set\n", parsed.vec.size());
  for (const auto& e : parsed.vec) std::printf("  word %u bit %2u  0x%04X  %s\n", e.err_u32_index, e.err_bit_index,
                                               e.parsed_code, e.str_for_log);
  Q::comm_req_get_t req;
  req.name = req.static_IP = true;
  Q::comm_resp_get_t identity;
  if (!ok("GetCommConfig", joint.GetCommConfig(req, identity, kTo, kRetry))) return false;
  std::printf("name %s  address %s\n", identity.name.c_str(), identity.static_IP.c_str());
  return true;
}

static bool group_run(const char* base, int n) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::sscanf(base, "%u.%u.%u.%u", &a, &b, &c, &d);
  std::vector<std::string> ips;
  for (int i = 0; i < n; ++i) ips.push_back(std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) +
                                            "." + std::to_string((d + i) & 255));
  AC3::QORGroup group(ips);
  Q::subs_config_t config;
  config.freq = 1000;
  std::vector<Q::pvctte_t> start(ips.size());
  if (!ok("Init", group.Init()) || !ok("EnableSubscribe", group.EnableSubscribe(config, kTo, kRetry)) ||
      !ok("GetPVCTTe", group.GetPVCTTe(start.data(), kTo, kRetry)))
    return false;

  const size_t kFrames = 64;
  std::vector<AC3::subs_frame_t> frames(ips.size() * kFrames);
  std::vector<size_t> counts(ips.size());
  std::vector<AC3::subs_stream_stats_t> stats(ips.size());
  std::vector<double> target(ips.size());
  {
    AC3::EnabledGuard enabled(group, Q::ctrl_mode_e::POSITION_MODE);  // StopAll when the scope ends
    if (!ok("EnableControl", enabled.Result())) return false;
    for (int period = 0; period < 250; ++period) {
      for (size_t i = 0; i < ips.size(); ++i) target[i] = start[i].pos + 0.2 * std::sin(period * 0.025);
      if (!ok("SetPositionNoAck", group.SetPositionNoAck(target.data(), nullptr, nullptr))) return false;
      const Q::ret_e r = AC3::GetSubsFrames(group, frames.data(), kFrames, counts.data(), stats.data());
      if (r != Q::ret_e::SUCCESS && r != Q::ret_e::TIMEOUT && !ok("GetSubsFrames", r)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ok("StopAll", enabled.Release())) return false;
  }
  std::printf("every joint disabled\n");
  bool all = true;
  for (size_t i = 0; i < ips.size(); ++i) {
    std::printf("%s: %llu frames recorded, %lld lost, %llu late, %llu repeated\n", ips[i].c_str(),
                static_cast<unsigned long long>(stats[i].frames), static_cast<long long>(stats[i].lost),
                static_cast<unsigned long long>(stats[i].late), static_cast<unsigned long long>(stats[i].duplicates));
    all = all && stats[i].frames > 0;
  }
  return all;
}

int main(int argc, char** argv) {
  const char* base = argc > 1 ? argv[1] : "127.0.10.1";
  const int n = argc > 2 ? std::atoi(argv[2]) : 2;
  const char* board = argc > 3 ? argv[3] : AC3::QORPowerBoard::DefaultAddress();
  if (n < 1 || n > 16) {
    std::fprintf(stderr, "usage: basic_cxx [BASE [COUNT (1-16) [BOARD]]]\n");
    return 2;
  }
  return power_up(board) && one_joint(base) && group_run(base, n) ? 0 : 1;
}
