// AC3::QOR: argument guards, the frame counter, double <-> float32 at the
// boundary, and one flat function per method.
#include <cmath>

#include "client/qor_interface.h"

namespace AC3 {

namespace {
// Passed as guard's first argument: a timed call also has its timeout_ms and max_retry
// range-checked, while an untimed (no-ack) call passes zeros that are never looked at.
constexpr bool kTimed = true;
constexpr bool kUntimed = false;

// The flat functions answer with a ret_e value as int, 0 for success, so any code they return
// passes through unchanged.
inline QOR::ret_e as_ret(int r) { return static_cast<QOR::ret_e>(r); }
inline double widen(float f) { return static_cast<double>(f); }

// A read of N float32 registers: after the guards pass, the flat read fills
// the words and `fill` widens them into the caller's record, which a failed
// read leaves as it was.
template <size_t N, typename Read, typename Fill>
QOR::ret_e read_widened(QOR::ret_e guard_result, Read read, Fill fill) {
  // The guard already ran while the call's arguments were evaluated, so on success the lambdas,
  // which capture cnt by reference, see the frame counter value it handed out.
  if (guard_result != QOR::ret_e::SUCCESS) return guard_result;
  // A local buffer, so `fill` writes the caller's record only after a successful read and a failed
  // read leaves it as it was.
  float v[N];
  if (int r = read(v); r != 0) return as_ret(r);
  fill(v);
  return QOR::ret_e::SUCCESS;
}
}  // namespace

}  // namespace AC3

// max_retry is compared as uint32_t, so a negative count is refused too: -1 becomes 4294967295,
// which is above 1000.
ret_e qor_check_args(bool timed, double timeout_ms, int max_retry, std::initializer_list<double> doubles) {
  // NaN compares false both ways and passes here; the finiteness test below
  // catches it.
  if (timed && (timeout_ms < 0 || timeout_ms > 60000 || static_cast<uint32_t>(max_retry) > 1000)) {
    return ret_e::ARG_ERR;
  }
  // Values travel as float32: one that becomes infinite on the way is
  // refused like infinity itself. A value a little above the largest float32
  // that rounds to it (3.4028235e38) is finite there and goes out as it.
  // (timeout_ms, also in the list, is at most 60000 once the test above has
  // passed.)
  for (double d : doubles) {
    // Example: 1e39 is finite as a double but becomes infinity as a float, so it is refused; 1e38
    // passes.
    if (!std::isfinite(d) || std::isinf(static_cast<float>(d))) return ret_e::ARG_ERR;
  }
  return ret_e::SUCCESS;
}

// The raw record is value-initialised, so every field not set here, the get_ results among them,
// goes out as zero; only the three set gains are narrowed from double to float here.
comm_timeout_protect_raw_t qor_protect_to_raw(const AC3::QOR::comm_timeout_protect_config_t& c) {
  // The protection gains are sent as given, NaN included: only the time-out
  // arguments are checked.
  comm_timeout_protect_raw_t raw{};
  raw.config_timeout_ms = c.config_timeout_ms;
  raw.set_timeout_ms = c.set_timeout_ms;
  raw.config_protect_pos_kp = c.config_protect_pos_kp;
  raw.config_protect_vel_kp = c.config_protect_vel_kp;
  raw.config_protect_vel_ki = c.config_protect_vel_ki;
  raw.set_protect_pid[0] = static_cast<float>(c.set_protect_pid.pos_kp);
  raw.set_protect_pid[1] = static_cast<float>(c.set_protect_pid.vel_kp);
  raw.set_protect_pid[2] = static_cast<float>(c.set_protect_pid.vel_ki);
  return raw;
}

// Only the get_ fields are written back: the caller's configuration fields stay as the caller set
// them.
void qor_protect_from_raw(const comm_timeout_protect_raw_t& raw, AC3::QOR::comm_timeout_protect_config_t& c) {
  c.get_timeout_ms = raw.get_timeout_ms;
  c.get_protect_pid = {static_cast<double>(raw.get_protect_pid[0]), static_cast<double>(raw.get_protect_pid[1]),
                       static_cast<double>(raw.get_protect_pid[2])};
}

namespace AC3 {

// Order matters: a missing handle is reported before bad arguments, and the frame counter advances
// only after both checks pass; with cnt null (comm config, reboot, relay) no counter value is used
// at all.
QOR::ret_e QOR::guard(bool timed, double timeout_ms, int max_retry, std::initializer_list<double> doubles,
                      uint16_t* cnt) {
  if (interface_handle == nullptr) return ret_e::INTERFACE_HANDLE_ERR;
  if (ret_e r = qor_check_args(timed, timeout_ms, max_retry, doubles); r != ret_e::SUCCESS) return r;
  // Post-increment: the request carries the current value and the next accepted call gets one
  // more.
  if (cnt != nullptr) *cnt = frame_cnt++;  // a rejected call consumes no value
  return ret_e::SUCCESS;
}

// Every guarded method: `checks` is the guard call, `call` the flat function.
#define QOR_GUARDED(checks, call)                 \
  do {                                            \
    uint16_t cnt = 0;                             \
    (void)cnt;                                    \
    ret_e guard_result = (checks);                \
    if (guard_result != ret_e::SUCCESS) return guard_result; \
    return as_ret(call);                          \
  } while (0)

// interface_handle stays null until Init succeeds, so a QOR that was never initialised releases
// nothing.
QOR::~QOR() {
  if (interface_handle != nullptr) qor_interface_destroy(interface_handle);
}

// The member's address is handed down, so the handle the flat layer makes lands in
// interface_handle, which every later guard requires to be non-null.
QOR::ret_e QOR::Init(const char* ip, net_recv_mode_e net_recv_mode, const char* rtcko_path) {
  return as_ret(qor_interface_init(&interface_handle, ip, net_recv_mode, rtcko_path, sdk_header_version, min_m4_ver,
                                   min_m7_ver));
}

QOR::ret_e QOR::EnableControl(ctrl_mode_e ctrl_mode, double timeout_ms, int max_retry) {
  // timeout_ms is also in the list of doubles: NaN passes the range test but fails the finiteness
  // check there.
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {timeout_ms}, &cnt),
              qor_interface_enable_control(interface_handle, ctrl_mode, timeout_ms, max_retry, cnt));
}

QOR::ret_e QOR::DisableControl(double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {timeout_ms}, &cnt),
              qor_interface_disable_control(interface_handle, timeout_ms, max_retry, cnt));
}

QOR::ret_e QOR::SetAbsEncoderZero(double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {timeout_ms}, &cnt),
              qor_interface_set_abs_encoder_zero(interface_handle, timeout_ms, max_retry, cnt));
}

QOR::ret_e QOR::SetPosition(double p_rad, double v_ff_radps, double t_ff_Nm, double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {p_rad, v_ff_radps, t_ff_Nm, timeout_ms}, &cnt),
              qor_interface_set_p_vff_tff(interface_handle, p_rad, v_ff_radps, t_ff_Nm, timeout_ms, max_retry, cnt));
}

// An untimed call checks only the values sent, yet still takes a frame counter value like the
// acknowledged form.
QOR::ret_e QOR::SetPositionNoAck(double p_rad, double v_ff_radps, double t_ff_Nm) {
  QOR_GUARDED(guard(kUntimed, 0, 0, {p_rad, v_ff_radps, t_ff_Nm}, &cnt),
              qor_interface_set_p_vff_tff_noack(interface_handle, p_rad, v_ff_radps, t_ff_Nm, cnt));
}

QOR::ret_e QOR::SetPDPositionVelocity(double p_rad, double v_radps, double t_ff_Nm, double timeout_ms,
                                      int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {p_rad, v_radps, t_ff_Nm, timeout_ms}, &cnt),
              qor_interface_set_p_v_tff(interface_handle, p_rad, v_radps, t_ff_Nm, timeout_ms, max_retry, cnt));
}

QOR::ret_e QOR::SetPDPositionVelocityNoAck(double p_rad, double v_radps, double t_ff_Nm) {
  QOR_GUARDED(guard(kUntimed, 0, 0, {p_rad, v_radps, t_ff_Nm}, &cnt),
              qor_interface_set_p_v_tff_noack(interface_handle, p_rad, v_radps, t_ff_Nm, cnt));
}

QOR::ret_e QOR::SetVelocity(double v_radps, double t_ff_Nm, double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {v_radps, t_ff_Nm, timeout_ms}, &cnt),
              qor_interface_set_v_tff(interface_handle, v_radps, t_ff_Nm, timeout_ms, max_retry, cnt));
}

QOR::ret_e QOR::SetVelocityNoAck(double v_radps, double t_ff_Nm) {
  QOR_GUARDED(guard(kUntimed, 0, 0, {v_radps, t_ff_Nm}, &cnt),
              qor_interface_set_v_tff_noack(interface_handle, v_radps, t_ff_Nm, cnt));
}

QOR::ret_e QOR::SetTorque(double t_Nm, double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {t_Nm, timeout_ms}, &cnt),
              qor_interface_set_t(interface_handle, t_Nm, timeout_ms, max_retry, cnt));
}

QOR::ret_e QOR::SetTorqueNoAck(double t_Nm) {
  QOR_GUARDED(guard(kUntimed, 0, 0, {t_Nm}, &cnt), qor_interface_set_t_noack(interface_handle, t_Nm, cnt));
}

QOR::ret_e QOR::SetCurrent(double c_A, double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {c_A, timeout_ms}, &cnt),
              qor_interface_set_c(interface_handle, c_A, timeout_ms, max_retry, cnt));
}

QOR::ret_e QOR::SetCurrentNoAck(double c_A) {
  QOR_GUARDED(guard(kUntimed, 0, 0, {c_A}, &cnt), qor_interface_set_c_noack(interface_handle, c_A, cnt));
}

// The five float32 words are widened in order into the record's five members.
QOR::ret_e QOR::GetPVCTTe(pvctte_t& rx_PVCTTe, double timeout_ms, int max_retry) {
  uint16_t cnt = 0;
  return read_widened<5>(
      guard(kTimed, timeout_ms, max_retry, {timeout_ms}, &cnt),
      [&](float* v) { return qor_interface_get_PVCTTe(interface_handle, v, timeout_ms, max_retry, cnt); },
      [&](const float* v) { rx_PVCTTe = {widen(v[0]), widen(v[1]), widen(v[2]), widen(v[3]), widen(v[4])}; });
}

QOR::ret_e QOR::GetTempVbus(temp_vbus_t& rx_temp_vbus, double timeout_ms, int max_retry) {
  uint16_t cnt = 0;
  return read_widened<3>(
      guard(kTimed, timeout_ms, max_retry, {timeout_ms}, &cnt),
      [&](float* v) { return qor_interface_get_temp_vbus(interface_handle, v, timeout_ms, max_retry, cnt); },
      [&](const float* v) { rx_temp_vbus = {widen(v[0]), widen(v[1]), widen(v[2])}; });
}

// The error words need no widening, so the flat call fills the caller's record directly;
// ParseErrCode can then decode it.
QOR::ret_e QOR::GetErrCode(err_code_t& rx_errcode, double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {timeout_ms}, &cnt),
              qor_interface_get_error_code(interface_handle, &rx_errcode, timeout_ms, max_retry, cnt));
}

// Three float32 gains, widened in the record's order.
QOR::ret_e QOR::GetPIDParams(pid_param_t& rx_pid, double timeout_ms, int max_retry) {
  uint16_t cnt = 0;
  return read_widened<3>(
      guard(kTimed, timeout_ms, max_retry, {timeout_ms}, &cnt),
      [&](float* v) { return qor_interface_get_pid(interface_handle, v, timeout_ms, max_retry, cnt); },
      [&](const float* v) { rx_pid = {widen(v[0]), widen(v[1]), widen(v[2])}; });
}

QOR::ret_e QOR::SetPIDParams(double p_kp, double v_kp, double v_ki, double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {p_kp, v_kp, v_ki, timeout_ms}, &cnt),
              qor_interface_set_pid(interface_handle, p_kp, v_kp, v_ki, timeout_ms, max_retry, cnt));
}

// Two float32 gains, widened in the record's order.
QOR::ret_e QOR::GetPDParams(pd_param_t& rx_pd, double timeout_ms, int max_retry) {
  uint16_t cnt = 0;
  return read_widened<2>(
      guard(kTimed, timeout_ms, max_retry, {timeout_ms}, &cnt),
      [&](float* v) { return qor_interface_get_pd(interface_handle, v, timeout_ms, max_retry, cnt); },
      [&](const float* v) { rx_pd = {widen(v[0]), widen(v[1])}; });
}

QOR::ret_e QOR::SetPDParams(double pd_kp, double pd_kd, double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {pd_kp, pd_kd, timeout_ms}, &cnt),
              qor_interface_set_pd(interface_handle, pd_kp, pd_kd, timeout_ms, max_retry, cnt));
}

// A round trip: the raw record is built from c, exchanged in place, and only after success are the
// returned fields copied back, so a failure leaves c untouched.
QOR::ret_e QOR::CommTimeoutProtect(comm_timeout_protect_config_t& c, double timeout_ms, int max_retry) {
  uint16_t cnt = 0;
  if (ret_e g = guard(kTimed, timeout_ms, max_retry, {timeout_ms}, &cnt); g != ret_e::SUCCESS) return g;
  comm_timeout_protect_raw_t raw = qor_protect_to_raw(c);
  int r = qor_interface_comm_timeout_protect(interface_handle, &raw, timeout_ms, max_retry, cnt);
  if (r != 0) return as_ret(r);
  qor_protect_from_raw(raw, c);
  return ret_e::SUCCESS;
}

QOR::ret_e QOR::GetTypeSubversion(type_subversion_t& type_subversion, double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {timeout_ms}, &cnt),
              qor_interface_get_type_subversion(interface_handle, &type_subversion, timeout_ms, max_retry, cnt));
}

// The flat call gets a copy, so whatever it does to the configuration it is given never reaches
// the caller's record.
QOR::ret_e QOR::EnableSubscribe(subs_config_t& subs_config, double timeout_ms, int max_retry) {
  uint16_t cnt = 0;
  if (ret_e g = guard(kTimed, timeout_ms, max_retry, {timeout_ms}, &cnt); g != ret_e::SUCCESS) return g;
  const subs_config_t copy = subs_config;  // the caller's record is never changed
  return as_ret(qor_interface_config_subscribe(interface_handle, &copy, timeout_ms, max_retry, cnt));
}

// No time-out, no values and no frame counter: the guard only checks the handle.
QOR::ret_e QOR::GetSubsData(subs_data_t& subs_data) {
  if (ret_e g = guard(kUntimed, 0, 0, {}, nullptr); g != ret_e::SUCCESS) return g;
  subs_data_raw_t raw{};
  // The caller's count seeds the raw record and the flat call's count is copied back, so the count
  // travels through the flat layer in both directions; on failure subs_data is left as it was.
  raw.cnt = subs_data.cnt;
  int r = qor_interface_get_subs_data(interface_handle, &raw);
  if (r != 0) return as_ret(r);
  subs_data.cnt = raw.cnt;
  // The float32 readings are widened into the nested records in the order position, velocity,
  // current, torque, torque estimate and then MOS temperature, coil temperature, bus voltage.
  subs_data.pvct = {widen(raw.pos), widen(raw.vel), widen(raw.cur), widen(raw.tor), widen(raw.tor_e)};
  subs_data.temp_vbus = {widen(raw.mos), widen(raw.coil), widen(raw.vbus)};
  // All eight error words are copied as they arrived.
  for (int i = 0; i < 8; ++i) subs_data.error[i] = raw.error[i];
  subs_data.latency_from_recv_ns = raw.latency_from_recv_ns;
  return ret_e::SUCCESS;
}

// The JSON services use no frame counter, so the guard is given no place to store one.
QOR::ret_e QOR::GetCommConfig(comm_req_get_t& comm_req_get, comm_resp_get_t& comm_resp_get, double timeout_ms,
                              int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {timeout_ms}, nullptr),
              qor_interface_get_comm_config(interface_handle, comm_req_get, comm_resp_get, timeout_ms, max_retry));
}

// Like the configuration query, reboot uses no frame counter.
QOR::ret_e QOR::Reboot(double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {timeout_ms}, nullptr),
              qor_interface_reboot(interface_handle, timeout_ms, max_retry));
}

// The relay goes through the actuator's interface handle, so Init must have succeeded;
// QORPowerBoard drives a board without one.
QOR::ret_e QOR::OpenRelay(double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {timeout_ms}, nullptr),
              qor_interface_power_open_relay(interface_handle, timeout_ms, max_retry));
}

// Same checks as OpenRelay; only the flat request differs.
QOR::ret_e QOR::CloseRelay(double timeout_ms, int max_retry) {
  QOR_GUARDED(guard(kTimed, timeout_ms, max_retry, {timeout_ms}, nullptr),
              qor_interface_power_close_relay(interface_handle, timeout_ms, max_retry));
}

}  // namespace AC3
