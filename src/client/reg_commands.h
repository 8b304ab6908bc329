// The register commands in halves, shared by one joint (the flat
// qor_interface_* functions) and a joint group (src/group): a builder writes
// the request into the record's tx_frame; the exchange takes the reply that
// qor_accept_register_reply accepts (one joint: qor_reg_exchange; a group:
// one wait over every joint's socket); a finisher turns the exchange's
// outcome into the result and copies values out. Every rule about which
// datagram answers a request lives here once. Nothing here allocates.
#ifndef QORV3_REG_COMMANDS_H
#define QORV3_REG_COMMANDS_H

#include <cstdint>

#include "client/qor_interface.h"
#include "rmaio/reg_map.h"

// The reply filter of every register command (a qor_net_reply_filter); ctx
// is the command's qor_reply_ctx. It accepts only a reply that answers the
// request in r->tx_frame and, once the actuator is known to echo counters,
// carries the request's own counter; it records whether every written
// register reported success. Begin a call's context with qor_reply_begin and
// hand its outcome to qor_reply_end: the echo is learnt and unlearnt across
// calls.
struct qor_reply_ctx {
  qor_interface_t* r;
  bool writes_ok;
  int attempts;  // max_retry + 1
  int others;    // replies that answered but carried another counter (echo known)
};
qor_reply_ctx qor_reply_begin(qor_interface_t* r, int max_retry);
bool qor_accept_register_reply(void* ctx, const uint8_t* data, int len);
// `got`: the exchange's result for this context (> 0: a reply was taken).
void qor_reply_end(qor_reply_ctx* ctx, int got);
// Evidence the echo rule weighs (the documentation gives the figures).
inline constexpr int kEchoLearnReplies = 8;  // consecutive replies with their own, distinct counters
inline constexpr int kEchoUnlearnCalls = 2;  // consecutive calls answered only with other counters
inline constexpr uint16_t kEchoOwnStep = 64;  // largest rise of an actuator's own counter between replies
inline constexpr uint16_t kEchoLateWindow = 64;  // how far back a late answer's counter may lie while learning

// ---- builders: the request, in r->tx_frame --------------------------------

// One register and the word written to it.
struct qor_reg_word {
  uint16_t addr;
  uint32_t word;
};
// Writes of single registers, one data head each: with feedback (`ack`) or
// without reply.
void qor_req_write(qor_interface_t* r, const qor_reg_word* regs, int n, bool ack, uint16_t cnt);
void qor_req_write(rmaio_tx_frame_t* f, const qor_reg_word* regs, int n, bool ack, uint16_t cnt);
// Whether EnableControl in this mode first reads the position it holds.
bool qor_enable_holds_position(AC3::QOR::ctrl_mode_e mode);
// The enable frame; `pos_word` (the position read just before) is used by the
// position-holding modes. False, with nothing built, for a mode that is not
// enabled.
bool qor_req_enable_control(qor_interface_t* r, AC3::QOR::ctrl_mode_e mode, uint32_t pos_word, uint16_t cnt);
void qor_req_disable_control(qor_interface_t* r, uint16_t cnt);
void qor_req_set_abs_encoder_zero(qor_interface_t* r, uint16_t cnt);
// The set-points, into any frame (a joint group builds its NoAck set-points in
// a frame of its own, beside its other per-joint state) or into r->tx_frame.
void qor_req_set_p_vff_tff(rmaio_tx_frame_t* f, double p_rad, double v_ff_radps, double t_ff_Nm, bool ack,
                           uint16_t cnt);
void qor_req_set_p_v_tff(rmaio_tx_frame_t* f, double p_rad, double v_radps, double t_ff_Nm, bool ack, uint16_t cnt);
void qor_req_set_v_tff(rmaio_tx_frame_t* f, double v_radps, double t_ff_Nm, bool ack, uint16_t cnt);
void qor_req_set_t(rmaio_tx_frame_t* f, double t_Nm, bool ack, uint16_t cnt);
void qor_req_set_c(rmaio_tx_frame_t* f, double c_A, bool ack, uint16_t cnt);
template <typename... Args>
void qor_req_set_p_vff_tff(qor_interface_t* r, Args... args) { qor_req_set_p_vff_tff(&r->tx_frame, args...); }
template <typename... Args>
void qor_req_set_p_v_tff(qor_interface_t* r, Args... args) { qor_req_set_p_v_tff(&r->tx_frame, args...); }
template <typename... Args>
void qor_req_set_v_tff(qor_interface_t* r, Args... args) { qor_req_set_v_tff(&r->tx_frame, args...); }
template <typename... Args>
void qor_req_set_t(qor_interface_t* r, Args... args) { qor_req_set_t(&r->tx_frame, args...); }
template <typename... Args>
void qor_req_set_c(qor_interface_t* r, Args... args) { qor_req_set_c(&r->tx_frame, args...); }
void qor_req_set_pid(qor_interface_t* r, double p_kp, double v_kp, double v_ki, uint16_t cnt);
void qor_req_set_pd(qor_interface_t* r, double pd_kp, double pd_kd, uint16_t cnt);
// A read of one or two runs.
void qor_req_read(qor_interface_t* r, reg::run run, uint16_t cnt);
void qor_req_read(qor_interface_t* r, reg::run first, reg::run second, uint16_t cnt);
void qor_req_comm_timeout_protect(qor_interface_t* r, const comm_timeout_protect_raw_t* c, uint16_t cnt);
// SUCCESS, or NET_ERR when the subscription socket's own address cannot be
// had (then nothing is to be sent). `host_to` (IPv4 address and port, host
// order): where the stream goes instead of the joint's own socket.
int qor_req_config_subscribe(qor_interface_t* r, const AC3::QOR::subs_config_t* c, uint16_t cnt,
                             const uint32_t* host_to = nullptr);

// ---- finishers: from the exchange's outcome -------------------------------
// `got` is what the exchange returned for this record: bytes of the accepted
// reply in r->rx_frame (> 0) or a negative code.

// A write with feedback: SUCCESS only if every written register reported
// success (NET_RXBUF_DATA_ERR otherwise).
int qor_finish_write(int got, bool writes_ok);
// A read: the reply is parsed into the mirror (SUCCESS), or the code is
// passed on and the mirror keeps what it held.
int qor_finish_read(qor_interface_t* r, int got);
// Copy-outs from the mirror after a successful read.
void qor_copy_f32(const qor_interface_t* r, reg::run run, float* out);
void qor_copy_err_code(const qor_interface_t* r, AC3::QOR::err_code_t* out);
void qor_copy_type_subversion(const qor_interface_t* r, AC3::QOR::type_subversion_t* out);
// The time-out protection: a refused setting fails the command and its
// read-back is not handed out.
int qor_finish_comm_timeout_protect(qor_interface_t* r, int got, bool writes_ok, comm_timeout_protect_raw_t* c);

#endif
