// The smallest complete qorv3 program: connect, read the status, decode the
// error words, send set-points in position mode under a guard that disables
// the joint whichever way the scope is left.
//   basic [ADDRESS]    (default 127.0.10.1, the first actuator of qorsim)
#include <qorv3.h>
#include <qorv3_guard.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using Q = AC3::QOR;

static const char* ip = "127.0.10.1";

static bool ok(const char* what, Q::ret_e r) {
  if (r != Q::ret_e::SUCCESS) std::fprintf(stderr, "%s: %s failed: result %d\n", ip, what, static_cast<int>(r));
  return r == Q::ret_e::SUCCESS;
}

int main(int argc, char** argv) {
  if (argc > 1) ip = argv[1];
  const double to = 20;  // ms per attempt
  const int retry = 2;
  Q joint;
  if (!ok("Init", joint.Init(ip, Q::net_recv_mode_e::YIELD_WAIT))) return 1;

  Q::type_subversion_t model;
  Q::pvctte_t s;
  Q::temp_vbus_t tv;
  Q::err_code_t err;
  if (!ok("GetTypeSubversion", joint.GetTypeSubversion(model, to, retry)) ||
      !ok("GetPVCTTe", joint.GetPVCTTe(s, to, retry)) || !ok("GetTempVbus", joint.GetTempVbus(tv, to, retry)) ||
      !ok("GetErrCode", joint.GetErrCode(err, to, retry)))
    return 1;
  std::printf("%s: model %s (%s)\n", ip, model.type, model.sub_version);
  std::printf("pos %.4f rad  vel %.4f rad/s  cur %.3f A  MOS %.1f C  coil %.1f C  vbus %.2f V\n", s.pos, s.vel,
              s.cur, tv.mos, tv.coil, tv.vbus);

  Q::parsed_err_code_t parsed;
  Q::ParseErrCode(err, parsed);
  std::printf("%zu error bit(s) set\n", parsed.vec.size());
  for (const auto& e : parsed.vec)
    std::printf("  level %d  word %u bit %2u  0x%04X  %s\n", e.err_level, e.err_u32_index, e.err_bit_index,
                e.parsed_code, e.str_for_log);

  // Position mode holds the present position; then move 0.2 rad in steps.
  const double target = s.pos + 0.2;
  Q::pvctte_t now;
  bool moved = false, off = false;
  {
    AC3::EnabledGuard<Q> enabled(joint, Q::ctrl_mode_e::POSITION_MODE);
    if (!ok("EnableControl", enabled.Result())) return 1;  // the guard disables again
    for (int i = 1; i <= 20; ++i) joint.SetPositionNoAck(s.pos + 0.01 * i, 0, 0);  // no reply awaited
    moved = ok("SetPosition", joint.SetPosition(target, 0, 0, to, retry));
    for (int i = 0; moved && i < 200 && (moved = ok("GetPVCTTe", joint.GetPVCTTe(now, to, retry))); ++i) {
      if (std::fabs(now.pos - target) < 0.005) break;  // read back until the joint arrives (at most 2 s)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    off = ok("DisableControl", enabled.Release());  // or leave it to the end of the scope
  }
  if (moved && off) std::printf("reached %.4f rad (target %.4f), disabled\n", now.pos, target);
  return moved && off ? 0 : 1;
}
