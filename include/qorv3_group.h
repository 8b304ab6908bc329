// qorv3 joint group: whole-robot calls over many actuators in about one round
// trip.
//
// A group is made from a list of actuator addresses and one wait mode; it owns
// one AC3::QOR object per address (its joints). Every command of AC3::QOR has
// a group form over arrays of Size() elements, element i for joint i. A
// command with acknowledgement sends every joint's request first, then waits
// on all the joints' sockets at once until each joint has its reply or has used
// its attempts: a retry goes only to the joints still without a reply, so a
// silent joint costs (max_retry + 1) * timeout_ms for the whole call, not per
// joint, and never delays the others' requests. Each joint's reply follows
// exactly the rules of AC3::QOR's own methods (which datagram is the reply,
// refused writes, late answers, one deadline per attempt, last look, bounded
// drains), and its counters and learnt state are the joint's own.
//
// Results: every call returns the group's summary, SUCCESS when every joint
// succeeded, otherwise the result of the first joint (in the group's order)
// that did not; Results() holds each joint's own result of the last call (a
// value EnableControl may also give: -1 for a mode it does not enable). A joint
// that is not connected (no successful Init yet) takes no part and reports
// INTERFACE_HANDLE_ERR, except in StopAll. A call whose arguments fail the
// guards of AC3::QOR for any joint (timeout_ms outside 0..60000, max_retry
// outside 0..1000, a NaN, infinite or beyond-float32 value, a null array that
// is required) sends nothing to any joint, consumes no frame-counter value and
// reports ARG_ERR for every joint: a set of set-points with one bad value is a
// bug in the caller, and moving the other joints alone would be worse.
//
// Arrays: out-arrays are written only at the joints that succeeded. The
// feed-forward arrays (v_ff_radps, t_ff_Nm of the position set-points) may be
// null for 0.0 at every joint.
//
// Threading contract: a group (its joints included) must not be used by two
// threads at once. A joint may be used alone through Joint(i) between group
// calls: it is the same connection, counter and record.
//
// Allocation: construction allocates everything a register command needs;
// after it, no register command, NoAck set-point or GetSubsData allocates.
// Init (which also opens the group's stream socket), StopAll (the first time
// it opens a joint that Init has not), the configuration query and Reboot
// allocate, as AC3::QOR's do, and so does an EnableSubscribe that opens the
// stream socket Init did not (SetStreamSocket(SHARED) after PER_JOINT).
#ifndef QORV3_GROUP_H
#define QORV3_GROUP_H

#include "qorv3_c.h"  // qor_group_t, the group's record: only the library creates, reads and frees it

#include <stdint.h>

// The group's stream socket (AC3::QORGroup::SetStreamSocket): where it is and
// what it dropped. Counts run from the group's making.
typedef struct qor_group_stream_info {
  uint64_t foreign;       // datagrams from no joint of the group, dropped
  uint64_t kernel_drops;  // datagrams the system dropped for want of queue room (whose joint nobody can tell)
  uint64_t overflow;      // datagrams the group dropped for want of room while joints were read alone
  uint32_t ip;            // the address it is bound to (host order; 0: every local address)
  uint32_t queue_bytes;   // the receive queue the system granted
  uint16_t port;          // 0: no socket (none opened yet, or PER_JOINT)
  uint16_t shared;        // 1: SHARED (the joints' next EnableSubscribe points them at it), 0: PER_JOINT
  uint32_t reserved;
} qor_group_stream_info_t;

#ifdef QORV3_WITH_CLASSES
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace AC3 {

class QORV3_API QORGroup {
 public:
  using ret_e = QOR::ret_e;
  using net_recv_mode_e = QOR::net_recv_mode_e;
  using ctrl_mode_e = QOR::ctrl_mode_e;

  // Most joints in one group.
  static constexpr size_t kMaxJoints = 1024;

  // One joint per address, in this order; sends nothing and opens nothing. A
  // constructor cannot return a result, so the outcome is kept: Status().
  explicit QORGroup(const std::vector<std::string>& ips,
                    net_recv_mode_e net_recv_mode = net_recv_mode_e::YIELD_WAIT)
      : QORGroup(ips, net_recv_mode, QOR::kSdkHeaderVersion, QOR::kMinM4Ver, QOR::kMinM7Ver) {}
  // Closes every joint's sockets; sends nothing (StopAll first if the robot
  // must not go on).
  ~QORGroup();
  QORGroup(const QORGroup&) = delete;
  QORGroup& operator=(const QORGroup&) = delete;

  // SUCCESS once made; ARG_ERR for no address, more than kMaxJoints or a wait
  // mode other than YIELD_WAIT and SPIN_WAIT; INTERFACE_HANDLE_ERR out of
  // memory. A group that could not be made has no joints, and each of its
  // calls returns this code.
  ret_e Status() const;
  size_t Size() const;
  // Joint i's address as given ("" for i >= Size()), and the joint itself.
  // For i >= Size() (or a group that could not be made) Joint(i) is a
  // stand-in that is no joint and never connects: each of its commands
  // returns INTERFACE_HANDLE_ERR, and its Init SDK_VER_NOT_MATCH.
  const char* Address(size_t i) const;
  QOR& Joint(size_t i);
  // Whether joint i is connected (its handshake succeeded).
  bool Connected(size_t i) const;
  // Each joint's result of the last group call (Size() entries, valid while
  // the group lives), and one of them.
  const ret_e* Results() const;
  ret_e Result(size_t i) const;

  // Connects every joint that is not connected yet: opens its endpoints, then
  // all handshakes at once, each with the retries and the version gate of
  // QOR::Init (by default 1000 ms per attempt and 3 retries, as QOR::Init),
  // so a silent joint costs one handshake time-out for the whole group.
  // Joints already connected are left as they are and report SUCCESS, so Init
  // may be called again to pick up joints that failed.
  ret_e Init(double handshake_timeout_ms = 1000, int handshake_max_retry = 3);

  // Control and motion, as AC3::QOR's methods of the same names.
  ret_e EnableControl(ctrl_mode_e ctrl_mode, double timeout_ms, int max_retry);  // one mode for every joint
  ret_e EnableControl(const ctrl_mode_e* ctrl_modes, double timeout_ms, int max_retry);
  ret_e DisableControl(double timeout_ms, int max_retry);
  // Disables every joint in parallel, connected or not: a disable needs no
  // handshake, so a joint that Init has not connected (or could not) is sent
  // it as well, through endpoints the group opens for it. A joint that does
  // not answer costs the others nothing.
  ret_e StopAll(double timeout_ms = 5, int max_retry = 1);
  ret_e SetAbsEncoderZero(double timeout_ms, int max_retry);
  ret_e SetPosition(const double* p_rad, const double* v_ff_radps, const double* t_ff_Nm, double timeout_ms,
                    int max_retry);
  ret_e SetPositionNoAck(const double* p_rad, const double* v_ff_radps, const double* t_ff_Nm);
  ret_e SetPDPositionVelocity(const double* p_rad, const double* v_radps, const double* t_ff_Nm, double timeout_ms,
                              int max_retry);
  ret_e SetPDPositionVelocityNoAck(const double* p_rad, const double* v_radps, const double* t_ff_Nm);
  ret_e SetVelocity(const double* v_radps, const double* t_ff_Nm, double timeout_ms, int max_retry);
  ret_e SetVelocityNoAck(const double* v_radps, const double* t_ff_Nm);
  ret_e SetTorque(const double* t_Nm, double timeout_ms, int max_retry);
  ret_e SetTorqueNoAck(const double* t_Nm);
  ret_e SetCurrent(const double* c_A, double timeout_ms, int max_retry);
  ret_e SetCurrentNoAck(const double* c_A);

  // Status and parameters.
  ret_e GetPVCTTe(QOR::pvctte_t* rx_PVCTTe, double timeout_ms, int max_retry);
  ret_e GetTempVbus(QOR::temp_vbus_t* rx_temp_vbus, double timeout_ms, int max_retry);
  ret_e GetErrCode(QOR::err_code_t* rx_errcode, double timeout_ms, int max_retry);
  ret_e GetPIDParams(QOR::pid_param_t* rx_pid, double timeout_ms, int max_retry);
  ret_e SetPIDParams(const double* p_kp, const double* v_kp, const double* v_ki, double timeout_ms, int max_retry);
  ret_e GetPDParams(QOR::pd_param_t* rx_pd, double timeout_ms, int max_retry);
  ret_e SetPDParams(const double* pd_kp, const double* pd_kd, double timeout_ms, int max_retry);
  ret_e CommTimeoutProtect(QOR::comm_timeout_protect_config_t* configs, double timeout_ms, int max_retry);
  ret_e GetTypeSubversion(QOR::type_subversion_t* type_subversion, double timeout_ms, int max_retry);

  // Subscription stream: one configuration for every joint, or one each.
  // GetSubsData never waits (per joint, TIMEOUT means no new frame).
  //
  // Where the joints stream to (SetStreamSocket, before EnableSubscribe):
  // - SHARED (the default): one socket of the group's, which EnableSubscribe
  //   points every joint's stream at. A group read empties it with one batch
  //   system call per period (more only when a batch comes back full) and
  //   hands each datagram to the joint whose address it comes from;
  //   datagrams from any other source are counted (StreamSocketInfo) and
  //   dropped. Every rule of a joint's own read holds per joint (newest by
  //   counter, whole frames, counts, restarts, keep-alive, bounded drain).
  //   The socket's queue is the group's: the system gives an unprivileged
  //   socket one queue whatever the joints (about 10,000 frames with Linux's
  //   usual cap: 80 ms of 64 joints at 2 kHz, where each joint's own socket
  //   holds about a second). A loop that reads every period never comes near
  //   it; a recorder that may stall longer should choose PER_JOINT.
  // - PER_JOINT: each joint streams to its own socket (as AC3::QOR alone),
  //   a queue per joint, one system call or more per joint and period.
  // Joint(i)'s own stream calls keep working either way: while joint i
  //   streams to the group's socket, its GetSubsData and GetSubsFrames read
  //   its share there (leaving the other joints' datagrams for their reads;
  //   past the group's room for them, the oldest are dropped and counted as
  //   overflow). Joint(i).EnableSubscribe takes the joint's stream back to
  //   its own socket; the group's next EnableSubscribe brings it back.
  enum class stream_socket_e { SHARED = 0, PER_JOINT = 1 };
  ret_e SetStreamSocket(stream_socket_e where);
  ret_e StreamSocketInfo(qor_group_stream_info_t& info) const;
  ret_e EnableSubscribe(const QOR::subs_config_t& subs_config, double timeout_ms, int max_retry);
  ret_e EnableSubscribe(const QOR::subs_config_t* subs_configs, double timeout_ms, int max_retry);
  ret_e GetSubsData(QOR::subs_data_t* subs_data);

  // Service requests. The relay belongs to the power board, not to the
  // joints: use AC3::QORPowerBoard (or one joint's OpenRelay / CloseRelay).
  ret_e GetCommConfig(const QOR::comm_req_get_t& comm_req_get, QOR::comm_resp_get_t* comm_resp_get,
                      double timeout_ms, int max_retry);
  ret_e Reboot(double timeout_ms, int max_retry);

 private:
  // The caller's header version and firmware minimums travel with the group,
  // as with each AC3::QOR object.
  QORGroup(const std::vector<std::string>& ips, net_recv_mode_e net_recv_mode, uint32_t sdk_header_version,
           uint32_t min_m4_ver, uint32_t min_m7_ver);
  friend struct qor_access;  // the group's stream read (qorv3_stream.h) reaches the record

  qor_group_t* group_;
  ret_e status_;
};

}  // namespace AC3
#endif  // QORV3_WITH_CLASSES

// Flat C-linkage functions beneath AC3::QORGroup, for C programs and for
// programs that reach the library through a foreign function interface. The
// records are those of qorv3_c.h (the class's layouts); arrays hold one
// element per joint; results are the values of AC3::QOR::ret_e in an int.
// They check their arguments as the class does; a null group gives
// INTERFACE_HANDLE_ERR.
#ifdef __cplusplus
extern "C" {
#endif

// Makes a group of `count` joints at the addresses `ips`, stored in *out;
// `sdk_header_version` is AC3::QOR::kSdkHeaderVersion of the caller's header
// (a mismatch fails every joint's Init with SDK_VER_NOT_MATCH). Returns what
// Status() would; on failure *out is left as it was.
QORV3_API int qor_group_create(qor_group_t** out, const char* const* ips, size_t count,
                               qor_net_recv_mode_t net_recv_mode, uint32_t sdk_header_version);
// Closes every joint's sockets and frees the group; null is ignored.
QORV3_API void qor_group_destroy(qor_group_t* group);
QORV3_API size_t qor_group_size(const qor_group_t* group);
QORV3_API const char* qor_group_address(const qor_group_t* group, size_t i);
QORV3_API qor_t* qor_group_joint(qor_group_t* group, size_t i);
QORV3_API int qor_group_connected(const qor_group_t* group, size_t i);
QORV3_API const qor_ret_t* qor_group_results(const qor_group_t* group);

QORV3_API int qor_group_init(qor_group_t* group, double handshake_timeout_ms, int handshake_max_retry);
QORV3_API int qor_group_enable_control(qor_group_t* group, const qor_ctrl_mode_t* ctrl_modes,
                                       double timeout_ms, int max_retry);
QORV3_API int qor_group_enable_control_all(qor_group_t* group, qor_ctrl_mode_t ctrl_mode, double timeout_ms,
                                           int max_retry);
QORV3_API int qor_group_disable_control(qor_group_t* group, double timeout_ms, int max_retry);
QORV3_API int qor_group_stop_all(qor_group_t* group, double timeout_ms, int max_retry);
QORV3_API int qor_group_set_abs_encoder_zero(qor_group_t* group, double timeout_ms, int max_retry);
QORV3_API int qor_group_set_position(qor_group_t* group, const double* p_rad, const double* v_ff_radps,
                                     const double* t_ff_Nm, double timeout_ms, int max_retry);
QORV3_API int qor_group_set_position_noack(qor_group_t* group, const double* p_rad, const double* v_ff_radps,
                                           const double* t_ff_Nm);
QORV3_API int qor_group_set_pd_position_velocity(qor_group_t* group, const double* p_rad, const double* v_radps,
                                                 const double* t_ff_Nm, double timeout_ms, int max_retry);
QORV3_API int qor_group_set_pd_position_velocity_noack(qor_group_t* group, const double* p_rad,
                                                       const double* v_radps, const double* t_ff_Nm);
QORV3_API int qor_group_set_velocity(qor_group_t* group, const double* v_radps, const double* t_ff_Nm,
                                     double timeout_ms, int max_retry);
QORV3_API int qor_group_set_velocity_noack(qor_group_t* group, const double* v_radps, const double* t_ff_Nm);
QORV3_API int qor_group_set_torque(qor_group_t* group, const double* t_Nm, double timeout_ms, int max_retry);
QORV3_API int qor_group_set_torque_noack(qor_group_t* group, const double* t_Nm);
QORV3_API int qor_group_set_current(qor_group_t* group, const double* c_A, double timeout_ms, int max_retry);
QORV3_API int qor_group_set_current_noack(qor_group_t* group, const double* c_A);
QORV3_API int qor_group_get_pvctte(qor_group_t* group, qor_pvctte_t* out, double timeout_ms, int max_retry);
QORV3_API int qor_group_get_temp_vbus(qor_group_t* group, qor_temp_vbus_t* out, double timeout_ms,
                                      int max_retry);
QORV3_API int qor_group_get_err_code(qor_group_t* group, qor_err_code_t* out, double timeout_ms,
                                     int max_retry);
QORV3_API int qor_group_get_pid_params(qor_group_t* group, qor_pid_param_t* out, double timeout_ms,
                                       int max_retry);
QORV3_API int qor_group_set_pid_params(qor_group_t* group, const double* p_kp, const double* v_kp,
                                       const double* v_ki, double timeout_ms, int max_retry);
QORV3_API int qor_group_get_pd_params(qor_group_t* group, qor_pd_param_t* out, double timeout_ms,
                                      int max_retry);
QORV3_API int qor_group_set_pd_params(qor_group_t* group, const double* pd_kp, const double* pd_kd,
                                      double timeout_ms, int max_retry);
QORV3_API int qor_group_comm_timeout_protect(qor_group_t* group, qor_comm_timeout_protect_config_t* configs,
                                             double timeout_ms, int max_retry);
QORV3_API int qor_group_get_type_subversion(qor_group_t* group, qor_type_subversion_t* out,
                                            double timeout_ms, int max_retry);
QORV3_API int qor_group_enable_subscribe(qor_group_t* group, const qor_subs_config_t* configs,
                                         double timeout_ms, int max_retry);
QORV3_API int qor_group_enable_subscribe_all(qor_group_t* group, const qor_subs_config_t* config,
                                             double timeout_ms, int max_retry);
QORV3_API int qor_group_get_subs_data(qor_group_t* group, qor_subs_data_t* out);
// 1: SHARED, 0: PER_JOINT (AC3::QORGroup::stream_socket_e); ARG_ERR otherwise.
QORV3_API int qor_group_set_stream_socket(qor_group_t* group, int shared);
QORV3_API int qor_group_stream_info(const qor_group_t* group, qor_group_stream_info_t* info);
QORV3_API int qor_group_reboot(qor_group_t* group, double timeout_ms, int max_retry);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QORV3_GROUP_H
