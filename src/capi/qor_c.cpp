// The C functions of qorv3_c.h: each forwards to the AC3::QOR method of the
// same name, which applies the guards and takes the frame counter, so that C
// callers get exactly the class's behaviour. What is added here is only what
// C cannot express: null handles and records, and the configuration query's
// texts copied into fixed buffers.
#include "qorv3_c.h"
#include "qorv3_interrupt.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

using Q = AC3::QOR;

// The two results made here rather than by the class: a null handle, and a null or too-small
// record or buffer.
constexpr int kHandleErr = static_cast<int>(Q::ret_e::INTERFACE_HANDLE_ERR);
constexpr int kArgErr = static_cast<int>(Q::ret_e::ARG_ERR);

int as_int(Q::ret_e r) { return static_cast<int>(r); }

// A call on the object, or the handle error for a null one.
template <typename Call>
int on(qor_t* qor, Call call) {
  // A null handle returns kHandleErr without calling anything; otherwise the class's ret_e comes
  // back as its plain int value.
  return qor == nullptr ? kHandleErr : as_int(call(*qor));
}
// The same, for a call that fills a record: a null record is an argument
// error (checked after the handle, as the class checks its record first).
template <typename R, typename Call>
int on(qor_t* qor, R* record, Call call) {
  // The handle is tested before the record, so a call with both null reports the handle error.
  if (qor == nullptr) return kHandleErr;
  if (record == nullptr) return kArgErr;
  return as_int(call(*qor, *record));
}

// Fills one fixed-size text field of the configuration record, keeping room for the terminating
// zero. If out.text holds 32 bytes and the text has 40 characters, n = 31, cut = true and 31
// characters are kept. When valid is false, n = 0, so the field is an empty string and cut is
// false, whatever text holds.
void copy_text(qor_comm_text_t& out, bool valid, const std::string& text) {
  out.valid = valid;
  const size_t n = valid ? std::min(text.size(), sizeof out.text - 1) : 0;
  out.cut = valid && n < text.size();
  std::memcpy(out.text, text.data(), n);
  out.text[n] = '\0';
}

}  // namespace

extern "C" {

// The names are string literals with static storage: the caller never frees them, and they stay
// valid for the life of the program.
const char* qor_ret_name(int result) {
  switch (result) {
    case QOR_SUCCESS:
      return "SUCCESS";
    case QOR_SDK_VER_NOT_MATCH:
      return "SDK_VER_NOT_MATCH";
    case QOR_CTRL_PARAM_ERR:
      return "CTRL_PARAM_ERR";
    case QOR_INTERFACE_HANDLE_ERR:
      return "INTERFACE_HANDLE_ERR";
    case QOR_ARG_ERR:
      return "ARG_ERR";
    case QOR_NET_ERR:
      return "NET_ERR";
    case QOR_TIMEOUT:
      return "TIMEOUT";
    case QOR_NET_RXBUF_DATA_ERR:
      return "NET_RXBUF_DATA_ERR";
    case QOR_RET_INTERRUPTED:
      return "INTERRUPTED";
    default:
      return "???";  // as the Python module names a value that is no member
  }
}

// Gives a C caller the class's default-initialised record; a null pointer is ignored, since this
// function has no result to report it with.
void qor_subs_config_init(qor_subs_config_t* config) {
  if (config != nullptr) *config = Q::subs_config_t{};
}

void qor_comm_timeout_protect_config_init(qor_comm_timeout_protect_config_t* config) {
  if (config != nullptr) *config = Q::comm_timeout_protect_config_t{};
}

// On any failure *out is left untouched, so a caller must not read it unless the result is
// QOR_SUCCESS.
int qor_create(qor_t** out, uint32_t sdk_header_version) {
  if (out == nullptr) return kArgErr;
  // The object carries the library's own header version: a caller compiled
  // against another header is refused here, as Init refuses a C++ object
  // whose inline constructor wrote another version.
  if (sdk_header_version != QORV3_SDK_HEADER_VERSION) return as_int(Q::ret_e::SDK_VER_NOT_MATCH);
  // The nothrow form turns an allocation failure into the handle error instead of an exception,
  // which must not cross into C code.
  Q* q = new (std::nothrow) Q();
  if (q == nullptr) return kHandleErr;
  *out = q;
  return QOR_SUCCESS;
}

// Deleting a null handle does nothing, so destroying a handle whose create failed is harmless.
void qor_destroy(qor_t* qor) { delete qor; }

int qor_init(qor_t* qor, const char* ip, int32_t net_recv_mode, const char* rtcko_path) {
  // Any value reaches the class, which refuses all but its two wait modes.
  return on(qor, [&](Q& q) { return q.Init(ip, static_cast<Q::net_recv_mode_e>(net_recv_mode), rtcko_path); });
}

// The mode is cast without a range check here, as in qor_init; any value reaches EnableControl.
int qor_enable_control(qor_t* qor, int32_t ctrl_mode, double timeout_ms, int max_retry) {
  return on(qor, [&](Q& q) { return q.EnableControl(static_cast<Q::ctrl_mode_e>(ctrl_mode), timeout_ms, max_retry); });
}
int qor_disable_control(qor_t* qor, double timeout_ms, int max_retry) {
  return on(qor, [&](Q& q) { return q.DisableControl(timeout_ms, max_retry); });
}
int qor_set_abs_encoder_zero(qor_t* qor, double timeout_ms, int max_retry) {
  return on(qor, [&](Q& q) { return q.SetAbsEncoderZero(timeout_ms, max_retry); });
}
int qor_set_position(qor_t* qor, double p_rad, double v_ff_radps, double t_ff_Nm, double timeout_ms,
                     int max_retry) {
  return on(qor, [&](Q& q) { return q.SetPosition(p_rad, v_ff_radps, t_ff_Nm, timeout_ms, max_retry); });
}
// The NoAck setters take no timeout or retry count because they wait for no reply; the same
// pattern holds for each _noack function below.
int qor_set_position_noack(qor_t* qor, double p_rad, double v_ff_radps, double t_ff_Nm) {
  return on(qor, [&](Q& q) { return q.SetPositionNoAck(p_rad, v_ff_radps, t_ff_Nm); });
}
int qor_set_pd_position_velocity(qor_t* qor, double p_rad, double v_radps, double t_ff_Nm, double timeout_ms,
                                 int max_retry) {
  return on(qor, [&](Q& q) { return q.SetPDPositionVelocity(p_rad, v_radps, t_ff_Nm, timeout_ms, max_retry); });
}
int qor_set_pd_position_velocity_noack(qor_t* qor, double p_rad, double v_radps, double t_ff_Nm) {
  return on(qor, [&](Q& q) { return q.SetPDPositionVelocityNoAck(p_rad, v_radps, t_ff_Nm); });
}
int qor_set_velocity(qor_t* qor, double v_radps, double t_ff_Nm, double timeout_ms, int max_retry) {
  return on(qor, [&](Q& q) { return q.SetVelocity(v_radps, t_ff_Nm, timeout_ms, max_retry); });
}
int qor_set_velocity_noack(qor_t* qor, double v_radps, double t_ff_Nm) {
  return on(qor, [&](Q& q) { return q.SetVelocityNoAck(v_radps, t_ff_Nm); });
}
int qor_set_torque(qor_t* qor, double t_Nm, double timeout_ms, int max_retry) {
  return on(qor, [&](Q& q) { return q.SetTorque(t_Nm, timeout_ms, max_retry); });
}
int qor_set_torque_noack(qor_t* qor, double t_Nm) {
  return on(qor, [&](Q& q) { return q.SetTorqueNoAck(t_Nm); });
}
int qor_set_current(qor_t* qor, double c_A, double timeout_ms, int max_retry) {
  return on(qor, [&](Q& q) { return q.SetCurrent(c_A, timeout_ms, max_retry); });
}
int qor_set_current_noack(qor_t* qor, double c_A) {
  return on(qor, [&](Q& q) { return q.SetCurrentNoAck(c_A); });
}

// Each getter passes the caller's record straight to the class method, which fills it in place; a
// null record gives kArgErr before the object is touched.
int qor_get_pvctte(qor_t* qor, qor_pvctte_t* out, double timeout_ms, int max_retry) {
  return on(qor, out, [&](Q& q, Q::pvctte_t& r) { return q.GetPVCTTe(r, timeout_ms, max_retry); });
}
int qor_get_temp_vbus(qor_t* qor, qor_temp_vbus_t* out, double timeout_ms, int max_retry) {
  return on(qor, out, [&](Q& q, Q::temp_vbus_t& r) { return q.GetTempVbus(r, timeout_ms, max_retry); });
}
int qor_get_err_code(qor_t* qor, qor_err_code_t* out, double timeout_ms, int max_retry) {
  return on(qor, out, [&](Q& q, Q::err_code_t& r) { return q.GetErrCode(r, timeout_ms, max_retry); });
}
int qor_get_pid_params(qor_t* qor, qor_pid_param_t* out, double timeout_ms, int max_retry) {
  return on(qor, out, [&](Q& q, Q::pid_param_t& r) { return q.GetPIDParams(r, timeout_ms, max_retry); });
}
int qor_set_pid_params(qor_t* qor, double p_kp, double v_kp, double v_ki, double timeout_ms, int max_retry) {
  return on(qor, [&](Q& q) { return q.SetPIDParams(p_kp, v_kp, v_ki, timeout_ms, max_retry); });
}
int qor_get_pd_params(qor_t* qor, qor_pd_param_t* out, double timeout_ms, int max_retry) {
  return on(qor, out, [&](Q& q, Q::pd_param_t& r) { return q.GetPDParams(r, timeout_ms, max_retry); });
}
int qor_set_pd_params(qor_t* qor, double pd_kp, double pd_kd, double timeout_ms, int max_retry) {
  return on(qor, [&](Q& q) { return q.SetPDParams(pd_kp, pd_kd, timeout_ms, max_retry); });
}
// This record goes to the class as a non-const reference, unlike qor_enable_subscribe's, so no
// copy is made.
int qor_comm_timeout_protect(qor_t* qor, qor_comm_timeout_protect_config_t* config, double timeout_ms,
                             int max_retry) {
  return on(qor, config, [&](Q& q, Q::comm_timeout_protect_config_t& r) {
    return q.CommTimeoutProtect(r, timeout_ms, max_retry);
  });
}
int qor_get_type_subversion(qor_t* qor, qor_type_subversion_t* out, double timeout_ms, int max_retry) {
  return on(qor, out, [&](Q& q, Q::type_subversion_t& r) { return q.GetTypeSubversion(r, timeout_ms, max_retry); });
}

int qor_enable_subscribe(qor_t* qor, const qor_subs_config_t* config, double timeout_ms, int max_retry) {
  if (qor == nullptr) return kHandleErr;
  if (config == nullptr) return kArgErr;
  Q::subs_config_t copy = *config;  // the class takes a reference it does not change; C promises const
  return as_int(qor->EnableSubscribe(copy, timeout_ms, max_retry));
}
// No timeout here: GetSubsData takes only the record to fill.
int qor_get_subs_data(qor_t* qor, qor_subs_data_t* data) {
  return on(qor, data, [](Q& q, Q::subs_data_t& r) { return q.GetSubsData(r); });
}

int qor_get_comm_config(qor_t* qor, const qor_comm_req_get_t* req, qor_comm_config_t* out, double timeout_ms,
                        int max_retry) {
  if (qor == nullptr) return kHandleErr;
  // out->size is read before anything is written, so it must at least cover the size field itself.
  // The caller sets it to the size of the record it was compiled with.
  if (req == nullptr || out == nullptr || out->size < sizeof(uint32_t)) return kArgErr;
  Q::comm_req_get_t request = *req;
  Q::comm_resp_get_t resp;
  // The request is copied into a local value, as in qor_enable_subscribe; the class's result is
  // kept and returned only after out has been filled.
  const Q::ret_e r = qor->GetCommConfig(request, resp, timeout_ms, max_retry);
  // Filled whatever the result, as the class fills its record; only the
  // fields the caller's record has room for.
  qor_comm_config_t full;
  // Zeroing first leaves every field of a text that was not reported, and any padding, as zero
  // bytes in the copy that reaches the caller.
  std::memset(&full, 0, sizeof full);
  // The caller's own size is echoed back unchanged in the record it receives.
  full.size = out->size;
  copy_text(full.name, resp.name_valid, resp.name);
  copy_text(full.type, resp.type_valid, resp.type);
  copy_text(full.mcu_fw_version, resp.mcu_fw_version_valid, resp.mcu_fw_version);
  copy_text(full.mac_address, resp.mac_address_valid, resp.mac_address);
  copy_text(full.uid, resp.uid_valid, resp.uid);
  copy_text(full.sn, resp.sn_valid, resp.sn);
  copy_text(full.PCBA_sn, resp.PCBA_sn_valid, resp.PCBA_sn);
  copy_text(full.gearbox_sn, resp.gearbox_sn_valid, resp.gearbox_sn);
  copy_text(full.static_IP, resp.static_IP_valid, resp.static_IP);
  copy_text(full.gateway, resp.gateway_valid, resp.gateway);
  copy_text(full.subnet_mask, resp.subnet_mask_valid, resp.subnet_mask);
  copy_text(full.dns_1, resp.dns_1_valid, resp.dns_1);
  copy_text(full.dns_2, resp.dns_2_valid, resp.dns_2);
  full.DHCP_enable_valid = resp.DHCP_enable_valid;
  full.DHCP_enable = resp.DHCP_enable;
  // Only the leading out->size bytes are written, so a caller whose record is shorter than this
  // one never has memory past its record overwritten. If out->size is 100 and the full record is
  // larger, only those 100 bytes are copied.
  std::memcpy(out, &full, std::min<size_t>(out->size, sizeof full));
  return as_int(r);
}

int qor_reboot(qor_t* qor, double timeout_ms, int max_retry) {
  return on(qor, [&](Q& q) { return q.Reboot(timeout_ms, max_retry); });
}
int qor_open_relay(qor_t* qor, double timeout_ms, int max_retry) {
  return on(qor, [&](Q& q) { return q.OpenRelay(timeout_ms, max_retry); });
}
int qor_close_relay(qor_t* qor, double timeout_ms, int max_retry) {
  return on(qor, [&](Q& q) { return q.CloseRelay(timeout_ms, max_retry); });
}

// The function is static and needs no handle. Items may be null only when capacity is 0, which
// lets a caller ask for the count alone before allocating.
int qor_parse_err_code(const qor_err_code_t* err, qor_parsed_err_code_item_t* items, size_t capacity,
                       size_t* count) {
  if (err == nullptr || count == nullptr || (items == nullptr && capacity > 0)) return kArgErr;
  Q::parsed_err_code_t parsed;
  const Q::ret_e r = Q::ParseErrCode(*err, parsed);
  *count = parsed.vec.size();
  std::copy_n(parsed.vec.begin(), std::min(capacity, parsed.vec.size()), items);
  return as_int(r);
}

}  // extern "C"
