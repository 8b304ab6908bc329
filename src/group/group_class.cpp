// AC3::QORGroup: the class over the flat group functions (group.cpp), which
// check the arguments and hold the logic.
#include <new>

#include "group/group.h"
#include "group/qor_access.h"

namespace AC3 {

namespace {
// The flat group functions report a ret_e value as an int; this only converts it back, with no
// range check.
inline QOR::ret_e as_ret(int r) { return static_cast<QOR::ret_e>(r); }

// What Joint(i) hands out for an index that names no joint: a QOR that can
// never connect (its header version is one no library accepts, so Init
// returns SDK_VER_NOT_MATCH), so every command on it returns
// INTERFACE_HANDLE_ERR. Nothing changes its state, so one object serves
// every such call, from any thread, for as long as the library is loaded.
QOR& no_joint() {
  static QOR none;
  // The comma expression sets the version inside the one-time initialisation of a static, which
  // C++ runs exactly once even when threads race on the first call; later calls skip the store.
  static const bool made = (qor_access::sdk_header_version(none) = 0, true);
  (void)made;
  return none;
}
}  // namespace

// A group that could not be made answers every call with the reason.
#define QOR_GROUP_CALL(call) \
  do {                       \
    if (group_ == nullptr) return status_; \
    return as_ret(call);     \
  } while (0)

// status_ starts as INTERFACE_HANDLE_ERR and group_ as null, so an object whose creation throws
// before qor_group_create returns behaves like any group that could not be made.
QORGroup::QORGroup(const std::vector<std::string>& ips, net_recv_mode_e net_recv_mode, uint32_t sdk_header_version,
                   uint32_t min_m4_ver, uint32_t min_m7_ver)
    : group_(nullptr), status_(ret_e::INTERFACE_HANDLE_ERR) {
  try {
    // A C array of pointers into the caller's strings, built only for the create call, so the
    // pointers are valid only while ips is unchanged; two addresses give texts.size() == 2.
    std::vector<const char*> texts;
    texts.reserve(ips.size());
    for (const std::string& ip : ips) texts.push_back(ip.c_str());
    status_ = as_ret(qor_group_create(&group_, texts.data(), texts.size(), net_recv_mode, sdk_header_version));
    // The minimum versions are stored only when a group exists, tested on group_ rather than on
    // status_.
    if (group_ != nullptr) {
      group_->min_m4_ver = min_m4_ver;
      group_->min_m7_ver = min_m7_ver;
    }
  } catch (const std::bad_alloc&) {
    // Reached when building texts cannot allocate; group_ is still null then, so every later call
    // answers with this status.
    status_ = ret_e::INTERFACE_HANDLE_ERR;
  }
}

// Called whether or not creation succeeded, so group_ may be null here.
QORGroup::~QORGroup() { qor_group_destroy(group_); }

QOR::ret_e QORGroup::Status() const { return status_; }
// These accessors pass group_ to the flat functions without the null test the command methods
// make.
size_t QORGroup::Size() const { return qor_group_size(group_); }
const char* QORGroup::Address(size_t i) const { return qor_group_address(group_, i); }
// Always yields a reference: where qor_group_joint returns null, the shared inert QOR from
// no_joint is returned instead, so callers need no null test.
QOR& QORGroup::Joint(size_t i) {
  QOR* joint = qor_group_joint(group_, i);
  return joint != nullptr ? *joint : no_joint();
}
// The flat function's int becomes true for any nonzero value.
bool QORGroup::Connected(size_t i) const { return qor_group_connected(group_, i) != 0; }
const QOR::ret_e* QORGroup::Results() const { return qor_group_results(group_); }
// The null test comes before Size, so a group never made answers with its construction status;
// otherwise, with three joints, Result(2) reads Results()[2] and Result(3) returns ARG_ERR without
// touching the array.
QOR::ret_e QORGroup::Result(size_t i) const {
  if (group_ == nullptr) return status_;
  return i < Size() ? Results()[i] : ret_e::ARG_ERR;
}

// Like every QOR_GROUP_CALL method here, returns status_ when no group exists, and otherwise the
// flat function's result as ret_e.
QOR::ret_e QORGroup::Init(double handshake_timeout_ms, int handshake_max_retry) {
  QOR_GROUP_CALL(qor_group_init(group_, handshake_timeout_ms, handshake_max_retry));
}
// One mode for every joint goes to the _all function; the overload below passes a per-joint array
// of modes instead.
QOR::ret_e QORGroup::EnableControl(ctrl_mode_e ctrl_mode, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_enable_control_all(group_, ctrl_mode, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::EnableControl(const ctrl_mode_e* ctrl_modes, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_enable_control(group_, ctrl_modes, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::DisableControl(double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_disable_control(group_, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::StopAll(double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_stop_all(group_, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::SetAbsEncoderZero(double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_set_abs_encoder_zero(group_, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::SetPosition(const double* p_rad, const double* v_ff_radps, const double* t_ff_Nm,
                                 double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_set_position(group_, p_rad, v_ff_radps, t_ff_Nm, timeout_ms, max_retry));
}
// The NoAck variants take no timeout or retry count, because the flat functions they call take
// only the command arrays.
QOR::ret_e QORGroup::SetPositionNoAck(const double* p_rad, const double* v_ff_radps, const double* t_ff_Nm) {
  QOR_GROUP_CALL(qor_group_set_position_noack(group_, p_rad, v_ff_radps, t_ff_Nm));
}
QOR::ret_e QORGroup::SetPDPositionVelocity(const double* p_rad, const double* v_radps, const double* t_ff_Nm,
                                           double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_set_pd_position_velocity(group_, p_rad, v_radps, t_ff_Nm, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::SetPDPositionVelocityNoAck(const double* p_rad, const double* v_radps, const double* t_ff_Nm) {
  QOR_GROUP_CALL(qor_group_set_pd_position_velocity_noack(group_, p_rad, v_radps, t_ff_Nm));
}
QOR::ret_e QORGroup::SetVelocity(const double* v_radps, const double* t_ff_Nm, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_set_velocity(group_, v_radps, t_ff_Nm, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::SetVelocityNoAck(const double* v_radps, const double* t_ff_Nm) {
  QOR_GROUP_CALL(qor_group_set_velocity_noack(group_, v_radps, t_ff_Nm));
}
QOR::ret_e QORGroup::SetTorque(const double* t_Nm, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_set_torque(group_, t_Nm, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::SetTorqueNoAck(const double* t_Nm) { QOR_GROUP_CALL(qor_group_set_torque_noack(group_, t_Nm)); }
QOR::ret_e QORGroup::SetCurrent(const double* c_A, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_set_current(group_, c_A, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::SetCurrentNoAck(const double* c_A) { QOR_GROUP_CALL(qor_group_set_current_noack(group_, c_A)); }

QOR::ret_e QORGroup::GetPVCTTe(QOR::pvctte_t* rx_PVCTTe, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_get_pvctte(group_, rx_PVCTTe, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::GetTempVbus(QOR::temp_vbus_t* rx_temp_vbus, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_get_temp_vbus(group_, rx_temp_vbus, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::GetErrCode(QOR::err_code_t* rx_errcode, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_get_err_code(group_, rx_errcode, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::GetPIDParams(QOR::pid_param_t* rx_pid, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_get_pid_params(group_, rx_pid, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::SetPIDParams(const double* p_kp, const double* v_kp, const double* v_ki, double timeout_ms,
                                  int max_retry) {
  QOR_GROUP_CALL(qor_group_set_pid_params(group_, p_kp, v_kp, v_ki, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::GetPDParams(QOR::pd_param_t* rx_pd, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_get_pd_params(group_, rx_pd, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::SetPDParams(const double* pd_kp, const double* pd_kd, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_set_pd_params(group_, pd_kp, pd_kd, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::CommTimeoutProtect(QOR::comm_timeout_protect_config_t* configs, double timeout_ms,
                                        int max_retry) {
  QOR_GROUP_CALL(qor_group_comm_timeout_protect(group_, configs, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::GetTypeSubversion(QOR::type_subversion_t* type_subversion, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_get_type_subversion(group_, type_subversion, timeout_ms, max_retry));
}
// The reference overload passes the address of its one config to the _all function; the pointer
// overload below passes its array as it is.
QOR::ret_e QORGroup::EnableSubscribe(const QOR::subs_config_t& subs_config, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_enable_subscribe_all(group_, &subs_config, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::EnableSubscribe(const QOR::subs_config_t* subs_configs, double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_enable_subscribe(group_, subs_configs, timeout_ms, max_retry));
}
// Written out instead of using QOR_GROUP_CALL, but with the same null test; SHARED maps to 1 and
// every other value to 0, the only two values qor_group_set_stream_socket accepts.
QOR::ret_e QORGroup::SetStreamSocket(stream_socket_e where) {
  if (group_ == nullptr) return status_;
  return static_cast<ret_e>(qor_group_set_stream_socket(group_, where == stream_socket_e::SHARED ? 1 : 0));
}
// info is a reference, so the flat function's ARG_ERR for a null pointer cannot come from here;
// that function clears info before filling it.
QOR::ret_e QORGroup::StreamSocketInfo(qor_group_stream_info_t& info) const {
  if (group_ == nullptr) return status_;
  return static_cast<ret_e>(qor_group_stream_info(group_, &info));
}
QOR::ret_e QORGroup::GetSubsData(QOR::subs_data_t* subs_data) {
  QOR_GROUP_CALL(qor_group_get_subs_data(group_, subs_data));
}
QOR::ret_e QORGroup::GetCommConfig(const QOR::comm_req_get_t& comm_req_get, QOR::comm_resp_get_t* comm_resp_get,
                                   double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_get_comm_config(group_, &comm_req_get, comm_resp_get, timeout_ms, max_retry));
}
QOR::ret_e QORGroup::Reboot(double timeout_ms, int max_retry) {
  QOR_GROUP_CALL(qor_group_reboot(group_, timeout_ms, max_retry));
}

}  // namespace AC3
