// qorv3 classes for any C++ compiler: AC3::capi::QOR, QORGroup and
// QORPowerBoard, written in this header over the library's C functions.
//
// The library's own classes (qorv3.h) are compiled by GCC, and their C++
// names cannot be linked by another compiler, Visual Studio's among them.
// These classes have the same shapes (the same nested types, methods,
// arguments and results) but live entirely in the caller's program: only C
// functions cross the DLL's boundary, so a program built with MSVC gets
// classes from the same libqorv3.dll.
//
// Include this header without qorv3.h (define QORV3_C_ONLY before it, or let
// it do so): then AC3::QOR, AC3::QORGroup, AC3::QORPowerBoard and
// AC3::GetSubsFrames name these classes too, and code written for the
// library's classes compiles unchanged. Included after qorv3.h, they are
// reachable as AC3::capi::QOR and so on only.
//
// What differs from the library's classes: the records are the C records of
// qorv3_c.h dressed with constructors (the same fields and defaults);
// QORGroup::GetCommConfig asks the joints one after the other; the
// configuration query's texts are cut at 63 bytes (QOR_COMM_TEXT_SIZE).
// Threading and results are the library's: one object, one thread at a time.
#ifndef QORV3_CXX_H
#define QORV3_CXX_H

#if !defined(QORV3_C_H) && !defined(QORV3_C_ONLY)
#define QORV3_C_ONLY
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qorv3_c.h"
#include "qorv3_group.h"
#include "qorv3_power.h"
#include "qorv3_stream.h"

namespace AC3 {
namespace capi {

class QORGroup;

// Wraps one qor_t handle from the C layer. Each method passes q_ and its arguments straight to the
// C function of the same name and turns the int result into ret_e, so guards, retries and results
// are the library's. When q_ is null, the C function answers QOR_INTERFACE_HANDLE_ERR and sends
// nothing, so no method here checks for null except Init.
class QOR {
 public:
  // Each value equals the C result code, so as_ret is a plain static_cast. A code that is not
  // listed, such as QOR_RET_INTERRUPTED or the -1 of enable control, still fits, because the
  // enum's underlying type is int32_t.
  enum class ret_e : int32_t {
    SUCCESS = QOR_SUCCESS,
    SDK_VER_NOT_MATCH = QOR_SDK_VER_NOT_MATCH,
    CTRL_PARAM_ERR = QOR_CTRL_PARAM_ERR,
    INTERFACE_HANDLE_ERR = QOR_INTERFACE_HANDLE_ERR,
    ARG_ERR = QOR_ARG_ERR,
    NET_ERR = QOR_NET_ERR,
    TIMEOUT = QOR_TIMEOUT,
    NET_RXBUF_DATA_ERR = QOR_NET_RXBUF_DATA_ERR,
  };
  enum class net_recv_mode_e : int32_t { NONE = QOR_RECV_NONE, YIELD_WAIT = QOR_YIELD_WAIT, SPIN_WAIT = QOR_SPIN_WAIT };
  // The value is what the actuator receives, and it crosses to the C layer by static_cast to
  // int32_t.
  enum class ctrl_mode_e : int32_t {
    NONE = QOR_CTRL_NONE,
    CURRENT_MODE = QOR_CURRENT_MODE,
    TORQUE_MODE = QOR_TORQUE_MODE,
    VELOCITY_MODE = QOR_VELOCITY_MODE,
    POSITION_MODE = QOR_POSITION_MODE,
    PD_MODE = QOR_PD_MODE,
  };
  // Handed to qor_create by the constructor. A library built from another header refuses it with
  // SDK_VER_NOT_MATCH, and Init later reports that.
  static constexpr uint32_t kSdkHeaderVersion = QORV3_SDK_HEADER_VERSION;
  static constexpr int32_t kDefaultTimeoutMs = QORV3_DEFAULT_TIMEOUT_MS;
  static constexpr int32_t kDefaultMaxRetry = QORV3_DEFAULT_MAX_RETRY;

  // The records: the C records, value-initialised (zeros, or the defaults
  // the library's classes give).
  struct pvctte_t : qor_pvctte_t {
    // Value-initialising the C base zeroes every field. The derived type adds no member, so arrays
    // of it keep the C record's stride, as the static_assert at the end requires.
    pvctte_t() : qor_pvctte_t() {}
  };
  struct temp_vbus_t : qor_temp_vbus_t {
    temp_vbus_t() : qor_temp_vbus_t() {}
  };
  struct pid_param_t : qor_pid_param_t {
    pid_param_t() : qor_pid_param_t() {}
  };
  struct pd_param_t : qor_pd_param_t {
    pd_param_t() : qor_pd_param_t() {}
  };
  // All eight error words start at zero, so a record that no call has filled decodes to no errors.
  struct err_code_t : qor_err_code_t {
    err_code_t() : qor_err_code_t() {}
  };
  using parsed_err_code_item_t = qor_parsed_err_code_item_t;
  // ParseErrCode sizes vec itself: it grows vec to the maximum, then cuts it to the count of bits
  // set.
  struct parsed_err_code_t {
    std::vector<parsed_err_code_item_t> vec;
  };
  struct comm_timeout_protect_config_t : qor_comm_timeout_protect_config_t {
    // The base is zeroed first, then the library sets config_timeout_ms. Every other flag stays
    // false, so a fresh record changes nothing unless the caller sets more fields.
    comm_timeout_protect_config_t() : qor_comm_timeout_protect_config_t() {
      qor_comm_timeout_protect_config_init(this);
    }
  };
  struct subs_config_t : qor_subs_config_t {
    // The library fills in the defaults: every value streamed, 2000 Hz, kept alive 10000 ms. A
    // caller only switches off what it does not want.
    subs_config_t() : qor_subs_config_t() { qor_subs_config_init(this); }
  };
  struct subs_data_t : qor_subs_data_t {
    subs_data_t() : qor_subs_data_t() {}
  };
  struct type_subversion_t : qor_type_subversion_t {
    type_subversion_t() : qor_type_subversion_t() {}
  };
  struct comm_req_get_t : qor_comm_req_get_t {
    comm_req_get_t() : qor_comm_req_get_t() {}
  };
  // The answer in C++ form. Each text has a _valid flag, false until a reply carries that item,
  // and the string holds at most 63 bytes.
  struct comm_resp_get_t {
    bool name_valid = false;
    std::string name;
    bool type_valid = false;
    std::string type;
    bool mcu_fw_version_valid = false;
    std::string mcu_fw_version;
    bool mac_address_valid = false;
    std::string mac_address;
    bool uid_valid = false;
    std::string uid;
    bool sn_valid = false;
    std::string sn;
    bool PCBA_sn_valid = false;
    std::string PCBA_sn;
    bool gearbox_sn_valid = false;
    std::string gearbox_sn;
    bool static_IP_valid = false;
    std::string static_IP;
    bool gateway_valid = false;
    std::string gateway;
    bool subnet_mask_valid = false;
    std::string subnet_mask;
    bool dns_1_valid = false;
    std::string dns_1;
    bool dns_2_valid = false;
    std::string dns_2;
    bool DHCP_enable_valid = false;
    bool DHCP_enable = false;
  };

  // Makes the actuator object in the library (nothing opened or sent).
  QOR() : made_(qor_create(&q_, QORV3_SDK_HEADER_VERSION)) {}
  // Only an owned handle is freed. A group's joint is borrowed, and qor_group_destroy frees it.
  // When qor_create failed, q_ is null and qor_destroy ignores it.
  ~QOR() {
    if (owned_) qor_destroy(q_);
  }
  // A copy would hold the same handle, and both destructors would free it.
  QOR(const QOR&) = delete;
  QOR& operator=(const QOR&) = delete;

  // With no handle, Init reports why creation failed (SDK_VER_NOT_MATCH or INTERFACE_HANDLE_ERR,
  // kept in made_). It does not report the generic null-handle error. rtcko_path may be null or
  // "".
  ret_e Init(const char* ip, net_recv_mode_e net_recv_mode, const char* rtcko_path = nullptr) {
    if (q_ == nullptr) return as_ret(made_);  // qor_create failed: its reason
    return as_ret(qor_init(q_, ip, static_cast<int32_t>(net_recv_mode), rtcko_path));
  }
  // The mode is sent as its int32_t value. The C function returns -1 for a mode it does not
  // enable, and that value passes through as a ret_e outside the named ones.
  ret_e EnableControl(ctrl_mode_e ctrl_mode, double timeout_ms, int max_retry) {
    return as_ret(qor_enable_control(q_, static_cast<int32_t>(ctrl_mode), timeout_ms, max_retry));
  }
  ret_e DisableControl(double timeout_ms, int max_retry) {
    return as_ret(qor_disable_control(q_, timeout_ms, max_retry));
  }
  ret_e SetAbsEncoderZero(double timeout_ms, int max_retry) {
    return as_ret(qor_set_abs_encoder_zero(q_, timeout_ms, max_retry));
  }
  ret_e SetPosition(double p_rad, double v_ff_radps, double t_ff_Nm, double timeout_ms, int max_retry) {
    return as_ret(qor_set_position(q_, p_rad, v_ff_radps, t_ff_Nm, timeout_ms, max_retry));
  }
  // Sends once and returns at once, with no reply awaited and no retry.
  ret_e SetPositionNoAck(double p_rad, double v_ff_radps, double t_ff_Nm) {
    return as_ret(qor_set_position_noack(q_, p_rad, v_ff_radps, t_ff_Nm));
  }
  ret_e SetPDPositionVelocity(double p_rad, double v_radps, double t_ff_Nm, double timeout_ms, int max_retry) {
    return as_ret(qor_set_pd_position_velocity(q_, p_rad, v_radps, t_ff_Nm, timeout_ms, max_retry));
  }
  ret_e SetPDPositionVelocityNoAck(double p_rad, double v_radps, double t_ff_Nm) {
    return as_ret(qor_set_pd_position_velocity_noack(q_, p_rad, v_radps, t_ff_Nm));
  }
  ret_e SetVelocity(double v_radps, double t_ff_Nm, double timeout_ms, int max_retry) {
    return as_ret(qor_set_velocity(q_, v_radps, t_ff_Nm, timeout_ms, max_retry));
  }
  ret_e SetVelocityNoAck(double v_radps, double t_ff_Nm) { return as_ret(qor_set_velocity_noack(q_, v_radps, t_ff_Nm)); }
  ret_e SetTorque(double t_Nm, double timeout_ms, int max_retry) {
    return as_ret(qor_set_torque(q_, t_Nm, timeout_ms, max_retry));
  }
  ret_e SetTorqueNoAck(double t_Nm) { return as_ret(qor_set_torque_noack(q_, t_Nm)); }
  ret_e SetCurrent(double c_A, double timeout_ms, int max_retry) {
    return as_ret(qor_set_current(q_, c_A, timeout_ms, max_retry));
  }
  ret_e SetCurrentNoAck(double c_A) { return as_ret(qor_set_current_noack(q_, c_A)); }

  // The record binds to the C function's pointer through its base class, so the library writes
  // straight into the caller's object.
  ret_e GetPVCTTe(pvctte_t& rx_PVCTTe, double timeout_ms, int max_retry) {
    return as_ret(qor_get_pvctte(q_, &rx_PVCTTe, timeout_ms, max_retry));
  }
  ret_e GetTempVbus(temp_vbus_t& rx_temp_vbus, double timeout_ms, int max_retry) {
    return as_ret(qor_get_temp_vbus(q_, &rx_temp_vbus, timeout_ms, max_retry));
  }
  ret_e GetErrCode(err_code_t& rx_errcode, double timeout_ms, int max_retry) {
    return as_ret(qor_get_err_code(q_, &rx_errcode, timeout_ms, max_retry));
  }
  ret_e GetPIDParams(pid_param_t& rx_pid, double timeout_ms, int max_retry) {
    return as_ret(qor_get_pid_params(q_, &rx_pid, timeout_ms, max_retry));
  }
  ret_e SetPIDParams(double p_kp, double v_kp, double v_ki, double timeout_ms, int max_retry) {
    return as_ret(qor_set_pid_params(q_, p_kp, v_kp, v_ki, timeout_ms, max_retry));
  }
  ret_e GetPDParams(pd_param_t& rx_pd, double timeout_ms, int max_retry) {
    return as_ret(qor_get_pd_params(q_, &rx_pd, timeout_ms, max_retry));
  }
  ret_e SetPDParams(double pd_kp, double pd_kd, double timeout_ms, int max_retry) {
    return as_ret(qor_set_pd_params(q_, pd_kp, pd_kd, timeout_ms, max_retry));
  }
  // Both in and out: the flagged settings are sent, and get_timeout_ms and get_protect_pid come
  // back in the same record.
  ret_e CommTimeoutProtect(comm_timeout_protect_config_t& config, double timeout_ms, int max_retry) {
    return as_ret(qor_comm_timeout_protect(q_, &config, timeout_ms, max_retry));
  }
  ret_e GetTypeSubversion(type_subversion_t& type_subversion, double timeout_ms, int max_retry) {
    return as_ret(qor_get_type_subversion(q_, &type_subversion, timeout_ms, max_retry));
  }
  ret_e EnableSubscribe(subs_config_t& subs_config, double timeout_ms, int max_retry) {
    return as_ret(qor_enable_subscribe(q_, &subs_config, timeout_ms, max_retry));
  }
  // Never waits. TIMEOUT means no frame has arrived since the last read, not a lost actuator.
  ret_e GetSubsData(subs_data_t& subs_data) { return as_ret(qor_get_subs_data(q_, &subs_data)); }
  ret_e GetCommConfig(comm_req_get_t& comm_req_get, comm_resp_get_t& comm_resp_get, double timeout_ms,
                      int max_retry) {
    // Only size is set. The library fills the fields that lie within size, up to that many bytes.
    qor_comm_config_t c;
    // This is the size compiled into the caller, so a later library with a larger record writes no
    // further than this one.
    c.size = sizeof c;
    const ret_e r = as_ret(qor_get_comm_config(q_, &comm_req_get, &c, timeout_ms, max_retry));
    // Copies into comm_resp_get only when a handle exists, so a null handle leaves the caller's
    // record as it was.
    if (q_ != nullptr) from_c(c, comm_resp_get);
    return r;
  }
  ret_e Reboot(double timeout_ms, int max_retry) { return as_ret(qor_reboot(q_, timeout_ms, max_retry)); }
  ret_e OpenRelay(double timeout_ms, int max_retry) { return as_ret(qor_open_relay(q_, timeout_ms, max_retry)); }
  ret_e CloseRelay(double timeout_ms, int max_retry) { return as_ret(qor_close_relay(q_, timeout_ms, max_retry)); }

  // Needs no actuator. err_code is taken by value, so the caller's words are not touched.
  static ret_e ParseErrCode(err_code_t err_code, parsed_err_code_t& parsed_err_code) {
    // 256 items hold every bit of eight 32-bit words. The count can therefore never exceed the
    // capacity, and no item is dropped.
    parsed_err_code.vec.resize(QOR_MAX_PARSED_ERRORS);
    size_t count = 0;
    const ret_e r = as_ret(qor_parse_err_code(&err_code, parsed_err_code.vec.data(), parsed_err_code.vec.size(),
                                              &count));
    // Shrinks vec to the items decoded, for example 2 when two bits are set, or to empty on
    // failure.
    parsed_err_code.vec.resize(r == ret_e::SUCCESS ? count : 0);
    return r;
  }

  // The C handle, for the C functions of the other headers.
  qor_t* Handle() const { return q_; }

  // Public, so the group, power-board and free functions below convert results the same way.
  static ret_e as_ret(int r) { return static_cast<ret_e>(r); }

 private:
  friend class QORGroup;
  // A borrowed handle: owned_ is false, so the destructor leaves it to the group. made_ is SUCCESS
  // because the group created the joint.
  explicit QOR(qor_t* joint) : q_(joint), made_(QOR_SUCCESS), owned_(false) {}  // a group's joint

  // valid is always copied, but the string is overwritten only when the item came back. Otherwise
  // it keeps its previous content.
  static void text(const qor_comm_text_t& in, bool& valid, std::string& out) {
    valid = in.valid;
    if (in.valid) out = in.text;
  }
  // Copies the thirteen texts and the DHCP flag. DHCP_enable keeps its old value when the reply
  // lacked it.
  static void from_c(const qor_comm_config_t& c, comm_resp_get_t& r) {
    text(c.name, r.name_valid, r.name);
    text(c.type, r.type_valid, r.type);
    text(c.mcu_fw_version, r.mcu_fw_version_valid, r.mcu_fw_version);
    text(c.mac_address, r.mac_address_valid, r.mac_address);
    text(c.uid, r.uid_valid, r.uid);
    text(c.sn, r.sn_valid, r.sn);
    text(c.PCBA_sn, r.PCBA_sn_valid, r.PCBA_sn);
    text(c.gearbox_sn, r.gearbox_sn_valid, r.gearbox_sn);
    text(c.static_IP, r.static_IP_valid, r.static_IP);
    text(c.gateway, r.gateway_valid, r.gateway);
    text(c.subnet_mask, r.subnet_mask_valid, r.subnet_mask);
    text(c.dns_1, r.dns_1_valid, r.dns_1);
    text(c.dns_2, r.dns_2_valid, r.dns_2);
    r.DHCP_enable_valid = c.DHCP_enable_valid;
    if (c.DHCP_enable_valid) r.DHCP_enable = c.DHCP_enable;
  }

  // Declared before made_, so it is already null when made_'s initialiser calls qor_create(&q_).
  // qor_create leaves *out as it was on failure, so q_ stays null.
  qor_t* q_ = nullptr;
  // The result of qor_create, kept so that Init can report it.
  int made_;
  bool owned_ = true;
};

// Wraps a qor_group_t. The per-joint methods take arrays with one element per joint, in address
// order. Each call's per-joint results are then read through Results().
class QORGroup {
 public:
  using ret_e = QOR::ret_e;
  using net_recv_mode_e = QOR::net_recv_mode_e;
  using ctrl_mode_e = QOR::ctrl_mode_e;
  static constexpr size_t kMaxJoints = 1024;

  // The c_str pointers stay valid for the whole call because ips outlives it. One borrowed QOR is
  // built for each joint the group reports, so Joint(i) drives that actuator alone.
  explicit QORGroup(const std::vector<std::string>& ips, net_recv_mode_e net_recv_mode = net_recv_mode_e::YIELD_WAIT) {
    std::vector<const char*> texts;
    for (const std::string& ip : ips) texts.push_back(ip.c_str());
    status_ = QOR::as_ret(qor_group_create(&g_, texts.data(), texts.size(), static_cast<qor_net_recv_mode_t>(net_recv_mode),
                                           QORV3_SDK_HEADER_VERSION));
    for (size_t i = 0; i < Size(); ++i) joints_.emplace_back(new QOR(qor_group_joint(g_, i)));
  }
  // The body frees the group and its joint handles first. joints_ is destroyed afterwards, and its
  // QOR objects only delete themselves, because owned_ is false.
  ~QORGroup() { qor_group_destroy(g_); }
  QORGroup(const QORGroup&) = delete;
  QORGroup& operator=(const QORGroup&) = delete;

  ret_e Status() const { return status_; }
  size_t Size() const { return qor_group_size(g_); }
  const char* Address(size_t i) const { return qor_group_address(g_, i); }
  // at() throws std::out_of_range for an index of Size() or more.
  QOR& Joint(size_t i) { return *joints_.at(i); }
  bool Connected(size_t i) const { return qor_group_connected(g_, i) != 0; }
  // The library's per-joint results of the last group call, read as ret_e, which has the same
  // int32_t representation.
  const ret_e* Results() const { return reinterpret_cast<const ret_e*>(qor_group_results(g_)); }
  // Bounds-checked: for example, Result(5) on a four-joint group gives ARG_ERR rather than reading
  // past the array.
  ret_e Result(size_t i) const { return i < Size() ? Results()[i] : ret_e::ARG_ERR; }

  // The defaults match the single actuator's handshake: 1000 ms per attempt and 3 retries.
  ret_e Init(double handshake_timeout_ms = 1000, int handshake_max_retry = 3) {
    return call(qor_group_init(g_, handshake_timeout_ms, handshake_max_retry));
  }
  ret_e EnableControl(ctrl_mode_e ctrl_mode, double timeout_ms, int max_retry) {
    return call(qor_group_enable_control_all(g_, static_cast<qor_ctrl_mode_t>(ctrl_mode), timeout_ms, max_retry));
  }
  // One mode per joint, Size() entries. The enum array is read as the C mode array, since both
  // hold int32_t values.
  ret_e EnableControl(const ctrl_mode_e* ctrl_modes, double timeout_ms, int max_retry) {
    return call(qor_group_enable_control(g_, reinterpret_cast<const qor_ctrl_mode_t*>(ctrl_modes), timeout_ms,
                                         max_retry));
  }
  ret_e DisableControl(double timeout_ms, int max_retry) {
    return call(qor_group_disable_control(g_, timeout_ms, max_retry));
  }
  // The defaults are the header's caller defaults: 5 ms per attempt and 1 retry.
  ret_e StopAll(double timeout_ms = 5, int max_retry = 1) { return call(qor_group_stop_all(g_, timeout_ms, max_retry)); }
  ret_e SetAbsEncoderZero(double timeout_ms, int max_retry) {
    return call(qor_group_set_abs_encoder_zero(g_, timeout_ms, max_retry));
  }
  // Each pointer is an array of Size() values, one per joint.
  ret_e SetPosition(const double* p_rad, const double* v_ff_radps, const double* t_ff_Nm, double timeout_ms,
                    int max_retry) {
    return call(qor_group_set_position(g_, p_rad, v_ff_radps, t_ff_Nm, timeout_ms, max_retry));
  }
  ret_e SetPositionNoAck(const double* p_rad, const double* v_ff_radps, const double* t_ff_Nm) {
    return call(qor_group_set_position_noack(g_, p_rad, v_ff_radps, t_ff_Nm));
  }
  ret_e SetPDPositionVelocity(const double* p_rad, const double* v_radps, const double* t_ff_Nm, double timeout_ms,
                              int max_retry) {
    return call(qor_group_set_pd_position_velocity(g_, p_rad, v_radps, t_ff_Nm, timeout_ms, max_retry));
  }
  ret_e SetPDPositionVelocityNoAck(const double* p_rad, const double* v_radps, const double* t_ff_Nm) {
    return call(qor_group_set_pd_position_velocity_noack(g_, p_rad, v_radps, t_ff_Nm));
  }
  ret_e SetVelocity(const double* v_radps, const double* t_ff_Nm, double timeout_ms, int max_retry) {
    return call(qor_group_set_velocity(g_, v_radps, t_ff_Nm, timeout_ms, max_retry));
  }
  ret_e SetVelocityNoAck(const double* v_radps, const double* t_ff_Nm) {
    return call(qor_group_set_velocity_noack(g_, v_radps, t_ff_Nm));
  }
  ret_e SetTorque(const double* t_Nm, double timeout_ms, int max_retry) {
    return call(qor_group_set_torque(g_, t_Nm, timeout_ms, max_retry));
  }
  ret_e SetTorqueNoAck(const double* t_Nm) { return call(qor_group_set_torque_noack(g_, t_Nm)); }
  ret_e SetCurrent(const double* c_A, double timeout_ms, int max_retry) {
    return call(qor_group_set_current(g_, c_A, timeout_ms, max_retry));
  }
  ret_e SetCurrentNoAck(const double* c_A) { return call(qor_group_set_current_noack(g_, c_A)); }

  // Fills Size() records. The array stride matches the C records only because pvctte_t adds no
  // member.
  ret_e GetPVCTTe(QOR::pvctte_t* rx_PVCTTe, double timeout_ms, int max_retry) {
    return call(qor_group_get_pvctte(g_, rx_PVCTTe, timeout_ms, max_retry));
  }
  ret_e GetTempVbus(QOR::temp_vbus_t* rx_temp_vbus, double timeout_ms, int max_retry) {
    return call(qor_group_get_temp_vbus(g_, rx_temp_vbus, timeout_ms, max_retry));
  }
  ret_e GetErrCode(QOR::err_code_t* rx_errcode, double timeout_ms, int max_retry) {
    return call(qor_group_get_err_code(g_, rx_errcode, timeout_ms, max_retry));
  }
  ret_e GetPIDParams(QOR::pid_param_t* rx_pid, double timeout_ms, int max_retry) {
    return call(qor_group_get_pid_params(g_, rx_pid, timeout_ms, max_retry));
  }
  ret_e SetPIDParams(const double* p_kp, const double* v_kp, const double* v_ki, double timeout_ms, int max_retry) {
    return call(qor_group_set_pid_params(g_, p_kp, v_kp, v_ki, timeout_ms, max_retry));
  }
  ret_e GetPDParams(QOR::pd_param_t* rx_pd, double timeout_ms, int max_retry) {
    return call(qor_group_get_pd_params(g_, rx_pd, timeout_ms, max_retry));
  }
  ret_e SetPDParams(const double* pd_kp, const double* pd_kd, double timeout_ms, int max_retry) {
    return call(qor_group_set_pd_params(g_, pd_kp, pd_kd, timeout_ms, max_retry));
  }
  ret_e CommTimeoutProtect(QOR::comm_timeout_protect_config_t* configs, double timeout_ms, int max_retry) {
    return call(qor_group_comm_timeout_protect(g_, configs, timeout_ms, max_retry));
  }
  ret_e GetTypeSubversion(QOR::type_subversion_t* type_subversion, double timeout_ms, int max_retry) {
    return call(qor_group_get_type_subversion(g_, type_subversion, timeout_ms, max_retry));
  }
  // One configuration sent to every joint. The overload below takes one per joint.
  ret_e EnableSubscribe(const QOR::subs_config_t& subs_config, double timeout_ms, int max_retry) {
    return call(qor_group_enable_subscribe_all(g_, &subs_config, timeout_ms, max_retry));
  }
  ret_e EnableSubscribe(const QOR::subs_config_t* subs_configs, double timeout_ms, int max_retry) {
    return call(qor_group_enable_subscribe(g_, subs_configs, timeout_ms, max_retry));
  }
  ret_e GetSubsData(QOR::subs_data_t* subs_data) { return call(qor_group_get_subs_data(g_, subs_data)); }
  // The joints are asked one after the other (the library's class asks them
  // all at once), and Results() keeps the previous call's results.
  ret_e GetCommConfig(QOR::comm_req_get_t& comm_req_get, QOR::comm_resp_get_t* comm_resp_get, double timeout_ms,
                      int max_retry) {
    // A group that failed to build reports its creation result and asks nothing.
    ret_e summary = status_;
    if (summary != ret_e::SUCCESS) return summary;
    for (size_t i = 0; i < Size(); ++i) {
      // A fresh record per joint, so items one joint did not return are empty and false. They are
      // not left over from the previous joint.
      QOR::comm_resp_get_t one;
      const ret_e r = Joint(i).GetCommConfig(comm_req_get, one, timeout_ms, max_retry);
      // Only a successful joint's entry is replaced. A failing joint's entry keeps what the caller
      // had there.
      if (r == ret_e::SUCCESS) comm_resp_get[i] = std::move(one);
      // The summary is the first failure. For example, joints OK, TIMEOUT, NET_ERR return TIMEOUT,
      // and only entry 0 is written.
      if (r != ret_e::SUCCESS && summary == ret_e::SUCCESS) summary = r;
    }
    return summary;
  }
  ret_e Reboot(double timeout_ms, int max_retry) { return call(qor_group_reboot(g_, timeout_ms, max_retry)); }

  qor_group_t* Handle() const { return g_; }

 private:
  static ret_e call(int r) { return QOR::as_ret(r); }

  qor_group_t* g_ = nullptr;
  // The result of qor_group_create. GetCommConfig also checks it.
  ret_e status_;
  // Held through unique_ptr because QOR can be neither copied nor moved.
  std::vector<std::unique_ptr<QOR>> joints_;
};

// Drives the power board's relay with no actuator. The socket is opened in the constructor and, if
// that fails, again at each request, and each successful request keeps the board's answer.
class QORPowerBoard {
 public:
  using ret_e = QOR::ret_e;
  static constexpr size_t kAnswerCapacity = 1400;

  // As the library's class: a malformed address gives ARG_ERR for good; a
  // socket that cannot be opened yet (NET_ERR) is tried again at each request.
  explicit QORPowerBoard(const char* ip = nullptr) : ip_(ip != nullptr ? ip : qor_power_board_default_address()) {
    // b_ stays null when opening fails, and status_ keeps the reason.
    status_ = QOR::as_ret(qor_power_board_open(ip_.c_str(), &b_));
  }
  ~QORPowerBoard() { qor_power_board_destroy(b_); }
  QORPowerBoard(const QORPowerBoard&) = delete;
  QORPowerBoard& operator=(const QORPowerBoard&) = delete;

  ret_e Status() const { return status_; }
  // After a malformed address, Address gives "" rather than the text that was refused.
  const char* Address() const { return status_ == ret_e::ARG_ERR ? "" : ip_.c_str(); }
  ret_e OpenRelay(double timeout_ms, int max_retry) { return request(true, timeout_ms, max_retry); }
  ret_e CloseRelay(double timeout_ms, int max_retry) { return request(false, timeout_ms, max_retry); }
  const char* LastAnswer() const { return answer_.c_str(); }
  size_t LastAnswerSize() const { return answer_.size(); }
  static const char* DefaultAddress() { return qor_power_board_default_address(); }

 private:
  // The answer is cleared first, so after a failure LastAnswer() is empty and not the previous
  // reply. ARG_ERR is final, and any other failure to open is retried here.
  ret_e request(bool on, double timeout_ms, int max_retry) {
    answer_.clear();
    if (b_ == nullptr && status_ != ret_e::ARG_ERR) status_ = QOR::as_ret(qor_power_board_open(ip_.c_str(), &b_));
    if (b_ == nullptr) return status_;
    const ret_e r = QOR::as_ret(on ? qor_power_board_open_relay(b_, timeout_ms, max_retry)
                                   : qor_power_board_close_relay(b_, timeout_ms, max_retry));
    if (r == ret_e::SUCCESS) {
      // The library gets a buffer of kAnswerCapacity + 1 bytes and returns how many it wrote.
      answer_.resize(kAnswerCapacity + 1);
      const int n = qor_power_board_last_answer(b_, &answer_[0], answer_.size());
      // A count of zero or below leaves the answer empty. A count of 12 keeps 12 bytes.
      answer_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    return r;
  }

  // Kept so a later request can reopen the same address.
  std::string ip_;
  qor_power_board_t* b_ = nullptr;
  ret_e status_;
  std::string answer_;
};

// Every stream frame since the last call (qorv3_stream.h).
// Zeroed, with `size` set to the record's size (qorv3_stream.h, "Records that
// grow").
struct subs_frame_t : qor_subs_frame_t {
  // size tells the library how much of the record this program knows, so it fills only that much.
  subs_frame_t() : qor_subs_frame_t() { size = sizeof(qor_subs_frame_t); }
};
struct subs_stream_stats_t : qor_subs_stream_stats_t {
  subs_stream_stats_t() : qor_subs_stream_stats_t() { size = sizeof(qor_subs_stream_stats_t); }
};
// Copies the frames received since the last call, at most capacity of them, into frames. It
// reports the number in count and the stream's counts in stats.
inline QOR::ret_e GetSubsFrames(QOR& qor, subs_frame_t* frames, size_t capacity, size_t& count,
                                subs_stream_stats_t& stats) {
  return QOR::as_ret(qor_get_subs_frames(qor.Handle(), frames, capacity, &count, &stats));
}
// The same for every joint of a group, through the group's handle.
inline QOR::ret_e GetSubsFrames(QORGroup& group, subs_frame_t* frames, size_t capacity, size_t* counts,
                                subs_stream_stats_t* stats) {
  return QOR::as_ret(qor_group_get_subs_frames(group.Handle(), frames, capacity, counts, stats));
}
// The stream's counts since the last report, without reading the stream.
inline QOR::ret_e GetSubsStats(QOR& qor, subs_stream_stats_t& stats) {
  // Reports the stream's counts since the last report without taking any frame.
  return QOR::as_ret(qor_get_subs_stats(qor.Handle(), &stats));
}

// Arrays of these records are handed to C functions that step through them
// as arrays of the C records: the two must have one size.
static_assert(sizeof(QOR::pvctte_t) == sizeof(qor_pvctte_t) && sizeof(QOR::temp_vbus_t) == sizeof(qor_temp_vbus_t) &&
                  sizeof(QOR::pid_param_t) == sizeof(qor_pid_param_t) &&
                  sizeof(QOR::pd_param_t) == sizeof(qor_pd_param_t) && sizeof(QOR::err_code_t) == sizeof(qor_err_code_t) &&
                  sizeof(QOR::comm_timeout_protect_config_t) == sizeof(qor_comm_timeout_protect_config_t) &&
                  sizeof(QOR::subs_config_t) == sizeof(qor_subs_config_t) &&
                  sizeof(QOR::subs_data_t) == sizeof(qor_subs_data_t) &&
                  sizeof(QOR::type_subversion_t) == sizeof(qor_type_subversion_t) &&
                  sizeof(subs_frame_t) == sizeof(qor_subs_frame_t) &&
                  sizeof(subs_stream_stats_t) == sizeof(qor_subs_stream_stats_t),
              "the records add nothing to the C records");

}  // namespace capi

#ifndef QORV3_WITH_CLASSES
// Without the library's classes in sight, AC3::QOR and the others are these.
using namespace capi;
#endif

}  // namespace AC3

#endif  // QORV3_CXX_H
