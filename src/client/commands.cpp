// Register commands: every one is "build the request, exchange (or send),
// finish from the reply" (reg_commands.h), the same halves the joint group
// uses. Nothing here allocates.
#include <cstring>

#include "client/qor_interface.h"
#include "client/reg_commands.h"
#include "rmaio/reg_map.h"
#include "rmaio/rmaio_wire.h"

namespace {

constexpr int R(ret_e r) { return static_cast<int>(r); }

// A set-point's float32 bit pattern (nearest float; beyond the single range
// it becomes an infinite float32, which the class refuses beforehand).
inline uint32_t f32_word(double d) {
  float f = static_cast<float>(d);
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

template <typename Into, size_t N>
void req_write(Into* into, const qor_reg_word (&regs)[N], bool ack, uint16_t cnt) {
  qor_req_write(into, regs, static_cast<int>(N), ack, cnt);
}

// The exchange of one record; the finishers take it from here.
struct outcome {
  int got;
  bool writes_ok;
};
outcome exchange(qor_interface_t* r, double timeout_ms, int max_retry) {
  outcome o{0, false};
  o.got = qor_reg_exchange(r, timeout_ms, max_retry, &o.writes_ok);
  return o;
}

int write_with_reply(qor_interface_t* r, double timeout_ms, int max_retry) {
  const outcome o = exchange(r, timeout_ms, max_retry);
  return qor_finish_write(o.got, o.writes_ok);
}

int send_no_reply(qor_interface_t* r) { return qor_net_send(r->rmaio_sock, r->tx_frame.send_data, r->tx_frame.send_len); }

int read_f32(qor_interface_t* r, reg::run run, float* out, double timeout_ms, int max_retry, uint16_t cnt) {
  qor_req_read(r, run, cnt);
  const int res = qor_finish_read(r, exchange(r, timeout_ms, max_retry).got);
  if (res == 0) qor_copy_f32(r, run, out);
  return res;
}

}  // namespace

namespace {

void start_starved_run(qor_interface_t* r) {
  r->echo_starved = 0;
  r->echo_steady = 1;
  r->echo_seen_other = 0;
}

void restart_learning(qor_interface_t* r) {
  r->echo_streak = 0;
  r->echo_late = 0;
}

// Whether the actuator echoes the frame counter is learnt from evidence, never
// from one reply: a reply with the request's own counter may be chance (an
// actuator that stamps every reply with 3 matches request 3; one with a
// counter of its own may run in step with ours for a while). Only
// kEchoLearnReplies taken replies in a run that each carried their own
// request's counter, all different, establish it.
void credit_own_counter(qor_interface_t* r, uint16_t cnt) {
  if (r->cnt_echo) return;
  r->echo_late = 0;
  if (r->echo_streak > 0 && cnt == r->echo_last_cnt) return;  // a retry or a second frame of one call
  r->echo_last_cnt = cnt;
  if (++r->echo_streak >= kEchoLearnReplies) {
    r->cnt_echo = 1;
    restart_learning(r);
    start_starved_run(r);
  }
}

// A taken reply with another counter while the echo is not yet known. One
// with the counter of a recent earlier request (at most kEchoLateWindow back)
// is what a late, duplicated or reordered answer of an echoing actuator looks
// like: a lossy link must not keep the echo from being learnt (until then its
// late answers are taken as the request's). It neither extends the run nor
// restarts it, unless it comes after kEchoLearnReplies others in a row with
// no reply of its own counter between: then the actuator's counter lags
// behind ours (a counter of its own), and the run, which could otherwise
// gather the moments it runs in step, restarts. Any other counter (ahead, far
// behind) restarts the run at once. An actuator that stamps every reply with
// one value never gets a second reply of its own counter, so never a run.
void other_counter_unlearnt(qor_interface_t* r, uint16_t sent, uint16_t got) {
  const uint16_t back = static_cast<uint16_t>(sent - got);
  if (back >= 1 && back <= kEchoLateWindow && r->echo_late < kEchoLearnReplies) {
    ++r->echo_late;
    return;
  }
  restart_learning(r);
}

// Once the echo is known, a reply of the right shape with another counter is
// a late or forged answer and is refused. But an actuator that only seemed to
// echo (its own counter ran in step with ours, then fell out of step) would
// then never be answered again. So such a reply is also evidence: when every
// attempt of kEchoUnlearnCalls calls in a row got only such replies, and their
// counters behave like an actuator's own (the same value throughout, or one
// that rises by at most kEchoOwnStep from reply to reply, as a counter of
// replies or requests does; late answers and forgeries scatter), the actuator
// does not echo after all: the rule falls back, and the reply that completed
// the evidence is taken. A forger cannot bring this about while the real
// answers arrive: they carry the request's counter and end the call.
bool other_counter(qor_reply_ctx* c, uint16_t got) {
  qor_interface_t* r = c->r;
  if (r->echo_seen_other && static_cast<uint16_t>(got - r->echo_other_cnt) > kEchoOwnStep) r->echo_steady = 0;
  r->echo_seen_other = 1;
  r->echo_other_cnt = got;
  ++c->others;
  if (r->echo_starved + 1 >= kEchoUnlearnCalls && c->others >= c->attempts && r->echo_steady) {
    r->cnt_echo = 0;
    restart_learning(r);
    start_starved_run(r);
    return true;
  }
  return false;
}

}  // namespace

qor_reply_ctx qor_reply_begin(qor_interface_t* r, int max_retry) {
  qor_reply_ctx c{r, false, max_retry < 0 ? 1 : max_retry + 1, 0};
  return c;
}

// Takes a datagram as the answer to the request in tx_frame only if it
// carries what the request asked for and, once the actuator is known to echo,
// the request's own counter. Against an actuator that does not echo, a late
// answer of the same kind cannot be told apart and is taken.
bool qor_accept_register_reply(void* p, const uint8_t* data, int len) {
  auto* c = static_cast<qor_reply_ctx*>(p);
  qor_interface_t* r = c->r;
  const rmaio::reply_check check = rmaio::check_reply(r->tx_frame.send_data, r->tx_frame.send_len, data, len);
  if (!check.answers) {
    // A refused frame head is reported as the reply parser reports it (the
    // parse stops at the head and stores nothing).
    if (!rmaio::reply_head_ok(data, len) && data == r->rx_frame.recv_data) rmaio_qor2pc_parse(&r->rx_frame, len);
    return false;
  }
  const uint16_t sent = rmaio::reply_cnt(r->tx_frame.send_data);
  const uint16_t got = rmaio::reply_cnt(data);
  if (got == sent) {
    credit_own_counter(r, got);
  } else if (!r->cnt_echo) {
    other_counter_unlearnt(r, sent, got);
  } else if (!other_counter(c, got)) {
    return false;
  }
  c->writes_ok = check.writes_ok;
  return true;
}

void qor_reply_end(qor_reply_ctx* c, int got) {
  qor_interface_t* r = c->r;
  if (!r->cnt_echo) return;
  if (got < 0 && c->others >= c->attempts && r->echo_steady) {
    if (r->echo_starved < UINT8_MAX) ++r->echo_starved;
  } else {
    start_starved_run(r);
  }
}

int qor_reg_exchange(qor_interface_t* r, double timeout_ms, int max_retry, bool* writes_ok) {
  qor_reply_ctx ctx = qor_reply_begin(r, max_retry);
  int got = qor_net_exchange(r->rmaio_sock, r->net_recv_mode, r->tx_frame.send_data, r->tx_frame.send_len,
                             r->rx_frame.recv_data, QOR_RECV_SIZE, timeout_ms, max_retry, qor_accept_register_reply,
                             &ctx);
  qor_reply_end(&ctx, got);
  *writes_ok = ctx.writes_ok;
  return got;
}

// ---- builders ---------------------------------------------------------------

// A write command: one data head per register, write-feedback (one status
// word each in the reply) or write-only.
void qor_req_write(rmaio_tx_frame_t* f, const qor_reg_word* regs, int n, bool ack, uint16_t cnt) {
  rmaio::start(f, ack ? rmaio::kWriteReply : rmaio::kWriteNoReply, cnt);
  for (int i = 0; i < n; ++i) {
    if (ack) {
      rmaio_pc2qor_add_write_feedback(f, regs[i].addr, &regs[i].word, 1);
    } else {
      rmaio_pc2qor_add_write_only(f, regs[i].addr, &regs[i].word, 1);
    }
  }
}

void qor_req_write(qor_interface_t* r, const qor_reg_word* regs, int n, bool ack, uint16_t cnt) {
  qor_req_write(&r->tx_frame, regs, n, ack, cnt);
}

bool qor_enable_holds_position(ctrl_mode_e mode) {
  return mode == ctrl_mode_e::POSITION_MODE || mode == ctrl_mode_e::PD_MODE;
}

bool qor_req_enable_control(qor_interface_t* r, ctrl_mode_e ctrl_mode, uint32_t pos_word, uint16_t cnt) {
  const uint32_t mode = static_cast<uint32_t>(ctrl_mode);
  const qor_reg_word mode_words[] = {{reg::reg_ctrl_mode, mode}, {reg::reg_ctrl_cmd, reg::kCmdEnable}};
  switch (ctrl_mode) {
    case ctrl_mode_e::CURRENT_MODE: {
      const qor_reg_word w[] = {{reg::reg_target_cur, 0}, mode_words[0], mode_words[1]};
      req_write(r, w, true, cnt);
      return true;
    }
    case ctrl_mode_e::TORQUE_MODE: {
      const qor_reg_word w[] = {{reg::reg_target_tor, 0}, mode_words[0], mode_words[1]};
      req_write(r, w, true, cnt);
      return true;
    }
    case ctrl_mode_e::VELOCITY_MODE: {
      const qor_reg_word w[] = {{reg::reg_target_vel, 0}, {reg::reg_tor_ff, 0}, mode_words[0], mode_words[1]};
      req_write(r, w, true, cnt);
      return true;
    }
    case ctrl_mode_e::POSITION_MODE:
    case ctrl_mode_e::PD_MODE: {
      // Hold the present position: its word goes back unchanged as the
      // target.
      const uint16_t second = ctrl_mode == ctrl_mode_e::POSITION_MODE ? reg::reg_vel_ff : reg::reg_target_vel;
      const qor_reg_word w[] = {{reg::reg_target_pos, pos_word}, {second, 0}, {reg::reg_tor_ff, 0}, mode_words[0],
                                mode_words[1]};
      req_write(r, w, true, cnt);
      return true;
    }
    default:
      return false;
  }
}

void qor_req_disable_control(qor_interface_t* r, uint16_t cnt) {
  const qor_reg_word w[] = {{reg::reg_ctrl_cmd, reg::kCmdDisable}};
  req_write(r, w, true, cnt);
}

void qor_req_set_abs_encoder_zero(qor_interface_t* r, uint16_t cnt) {
  const qor_reg_word w[] = {{reg::reg_ctrl_cmd, reg::kCmdAbsEncoderZero}};
  req_write(r, w, true, cnt);
}

void qor_req_set_p_vff_tff(rmaio_tx_frame_t* f, double p_rad, double v_ff_radps, double t_ff_Nm, bool ack,
                           uint16_t cnt) {
  const qor_reg_word w[] = {{reg::reg_target_pos, f32_word(p_rad)},
                            {reg::reg_vel_ff, f32_word(v_ff_radps)},
                            {reg::reg_tor_ff, f32_word(t_ff_Nm)}};
  req_write(f, w, ack, cnt);
}

void qor_req_set_p_v_tff(rmaio_tx_frame_t* f, double p_rad, double v_radps, double t_ff_Nm, bool ack, uint16_t cnt) {
  const qor_reg_word w[] = {{reg::reg_target_pos, f32_word(p_rad)},
                            {reg::reg_target_vel, f32_word(v_radps)},
                            {reg::reg_tor_ff, f32_word(t_ff_Nm)}};
  req_write(f, w, ack, cnt);
}

void qor_req_set_v_tff(rmaio_tx_frame_t* f, double v_radps, double t_ff_Nm, bool ack, uint16_t cnt) {
  const qor_reg_word w[] = {{reg::reg_target_vel, f32_word(v_radps)}, {reg::reg_tor_ff, f32_word(t_ff_Nm)}};
  req_write(f, w, ack, cnt);
}

void qor_req_set_t(rmaio_tx_frame_t* f, double t_Nm, bool ack, uint16_t cnt) {
  const qor_reg_word w[] = {{reg::reg_target_tor, f32_word(t_Nm)}};
  req_write(f, w, ack, cnt);
}

void qor_req_set_c(rmaio_tx_frame_t* f, double c_A, bool ack, uint16_t cnt) {
  const qor_reg_word w[] = {{reg::reg_target_cur, f32_word(c_A)}};
  req_write(f, w, ack, cnt);
}

// The gains: one run of consecutive registers in one data head.
void qor_req_set_pid(qor_interface_t* r, double p_kp, double v_kp, double v_ki, uint16_t cnt) {
  const uint32_t words[] = {f32_word(p_kp), f32_word(v_kp), f32_word(v_ki)};
  rmaio::start(&r->tx_frame, rmaio::kWriteReply, cnt);
  rmaio_pc2qor_add_write_feedback(&r->tx_frame, reg::reg_pid.addr, words, reg::reg_pid.count);
}

void qor_req_set_pd(qor_interface_t* r, double pd_kp, double pd_kd, uint16_t cnt) {
  const uint32_t words[] = {f32_word(pd_kp), f32_word(pd_kd)};
  rmaio::start(&r->tx_frame, rmaio::kWriteReply, cnt);
  rmaio_pc2qor_add_write_feedback(&r->tx_frame, reg::reg_pd.addr, words, reg::reg_pd.count);
}

void qor_req_read(qor_interface_t* r, reg::run run, uint16_t cnt) {
  rmaio::start(&r->tx_frame, rmaio::kRead, cnt);
  rmaio_pc2qor_add_read(&r->tx_frame, run.addr, run.count);
}

void qor_req_read(qor_interface_t* r, reg::run first, reg::run second, uint16_t cnt) {
  qor_req_read(r, first, cnt);
  rmaio_pc2qor_add_read(&r->tx_frame, second.addr, second.count);
}

void qor_req_comm_timeout_protect(qor_interface_t* r, const comm_timeout_protect_raw_t* c, uint16_t cnt) {
  // Sent with the read flags although it writes: the writes come first, then
  // the read-back of all four settings, in one frame.
  rmaio::start(&r->tx_frame, rmaio::kRead, cnt);
  const uint8_t flags[] = {c->config_timeout_ms, c->config_protect_pos_kp, c->config_protect_vel_kp,
                           c->config_protect_vel_ki};
  uint32_t words[4];
  words[0] = c->set_timeout_ms;
  for (int i = 0; i < 3; ++i) std::memcpy(&words[i + 1], &c->set_protect_pid[i], 4);
  const uint16_t addrs[] = {reg::reg_comm_timeout_ms, reg::reg_protect_pos_kp, reg::reg_protect_vel_kp,
                            reg::reg_protect_vel_ki};
  for (int i = 0; i < 4; ++i) {
    if (flags[i]) rmaio_pc2qor_add_write_feedback(&r->tx_frame, addrs[i], &words[i], 1);
  }
  rmaio_pc2qor_add_read(&r->tx_frame, reg::reg_comm_timeout_protect.addr, reg::reg_comm_timeout_protect.count);
}

// ---- finishers --------------------------------------------------------------

// Only a reply with a feedback head for every written register acknowledges
// a write (the filter saw to that), and only a success status for each of
// them makes the command succeed.
int qor_finish_write(int got, bool writes_ok) {
  if (got < 0) return got;
  return writes_ok ? R(ret_e::SUCCESS) : R(ret_e::NET_RXBUF_DATA_ERR);
}

// Only a reply that carries every run was accepted, so what is copied out of
// the mirror afterwards is this reply's values.
int qor_finish_read(qor_interface_t* r, int got) {
  if (got < 0) return got;
  rmaio_qor2pc_parse(&r->rx_frame, got);
  return R(ret_e::SUCCESS);
}

void qor_copy_f32(const qor_interface_t* r, reg::run run, float* out) {
  for (uint8_t i = 0; i < run.count; ++i) out[i] = rmaio::wire::as_float(rmaio_qor2pc_read_mem(&r->rx_frame, run.addr + i));
}

void qor_copy_err_code(const qor_interface_t* r, AC3::QOR::err_code_t* out) {
  for (uint8_t i = 0; i < reg::reg_err_code.count; ++i) {
    out->arr[i] = rmaio_qor2pc_read_mem(&r->rx_frame, reg::reg_err_code.addr + i);
  }
}

namespace {
// Copies a 32-byte text run into a 33-byte field: wire order, cut at the
// first zero byte, zero-padded, always terminated.
void copy_text(const qor_interface_t* r, reg::run run, char (&out)[33]) {
  for (uint8_t i = 0; i < run.count; ++i) {
    // Mirror words hold little-endian values: their bytes in wire order are
    // the text's characters.
    uint8_t bytes[4];
    rmaio::wire::store32(bytes, rmaio_qor2pc_read_mem(&r->rx_frame, run.addr + i));
    std::memcpy(&out[4 * i], bytes, 4);
  }
  out[32] = '\0';
  size_t len = std::strlen(out);
  std::memset(out + len, 0, sizeof out - len);
}
}  // namespace

void qor_copy_type_subversion(const qor_interface_t* r, AC3::QOR::type_subversion_t* out) {
  copy_text(r, reg::reg_type_text, out->type);
  copy_text(r, reg::reg_sub_version_text, out->sub_version);
}

int qor_finish_comm_timeout_protect(qor_interface_t* r, int got, bool writes_ok, comm_timeout_protect_raw_t* c) {
  if (got < 0) return got;
  if (!writes_ok) return R(ret_e::NET_RXBUF_DATA_ERR);
  rmaio_qor2pc_parse(&r->rx_frame, got);
  c->get_timeout_ms = rmaio_qor2pc_read_mem(&r->rx_frame, reg::reg_comm_timeout_ms);
  qor_copy_f32(r, {reg::reg_protect_pos_kp, 3}, c->get_protect_pid);
  return R(ret_e::SUCCESS);
}

extern "C" {

// ---- Control and motion -------------------------------------------------

int qor_interface_enable_control(qor_interface_t* r, ctrl_mode_e ctrl_mode, double timeout_ms, int max_retry,
                                 uint16_t cnt) {
  uint32_t pos_word = 0;
  if (qor_enable_holds_position(ctrl_mode)) {
    // Read the present position first (same counter value). The read
    // succeeds only with a reply that carried reg_pos, so the target is never
    // a stale or never-read value.
    float pv[5];
    int res = qor_interface_get_PVCTTe(r, pv, timeout_ms, max_retry, cnt);
    if (res < 0) return res;
    pos_word = rmaio_qor2pc_read_mem(&r->rx_frame, reg::reg_pos);
  }
  if (!qor_req_enable_control(r, ctrl_mode, pos_word, cnt)) return -1;  // no mode to enable; nothing is sent
  return write_with_reply(r, timeout_ms, max_retry);
}

int qor_interface_disable_control(qor_interface_t* r, double timeout_ms, int max_retry, uint16_t cnt) {
  qor_req_disable_control(r, cnt);
  return write_with_reply(r, timeout_ms, max_retry);
}

int qor_interface_set_abs_encoder_zero(qor_interface_t* r, double timeout_ms, int max_retry, uint16_t cnt) {
  qor_req_set_abs_encoder_zero(r, cnt);
  return write_with_reply(r, timeout_ms, max_retry);
}

int qor_interface_set_p_vff_tff(qor_interface_t* r, double p_rad, double v_ff_radps, double t_ff_Nm,
                                double timeout_ms, int max_retry, uint16_t cnt) {
  qor_req_set_p_vff_tff(r, p_rad, v_ff_radps, t_ff_Nm, true, cnt);
  return write_with_reply(r, timeout_ms, max_retry);
}

int qor_interface_set_p_vff_tff_noack(qor_interface_t* r, double p_rad, double v_ff_radps, double t_ff_Nm,
                                      uint16_t cnt) {
  qor_req_set_p_vff_tff(r, p_rad, v_ff_radps, t_ff_Nm, false, cnt);
  return send_no_reply(r);
}

int qor_interface_set_p_v_tff(qor_interface_t* r, double p_rad, double v_radps, double t_ff_Nm, double timeout_ms,
                              int max_retry, uint16_t cnt) {
  qor_req_set_p_v_tff(r, p_rad, v_radps, t_ff_Nm, true, cnt);
  return write_with_reply(r, timeout_ms, max_retry);
}

int qor_interface_set_p_v_tff_noack(qor_interface_t* r, double p_rad, double v_radps, double t_ff_Nm, uint16_t cnt) {
  qor_req_set_p_v_tff(r, p_rad, v_radps, t_ff_Nm, false, cnt);
  return send_no_reply(r);
}

int qor_interface_set_v_tff(qor_interface_t* r, double v_radps, double t_ff_Nm, double timeout_ms, int max_retry,
                            uint16_t cnt) {
  qor_req_set_v_tff(r, v_radps, t_ff_Nm, true, cnt);
  return write_with_reply(r, timeout_ms, max_retry);
}

int qor_interface_set_v_tff_noack(qor_interface_t* r, double v_radps, double t_ff_Nm, uint16_t cnt) {
  qor_req_set_v_tff(r, v_radps, t_ff_Nm, false, cnt);
  return send_no_reply(r);
}

int qor_interface_set_t(qor_interface_t* r, double t_Nm, double timeout_ms, int max_retry, uint16_t cnt) {
  qor_req_set_t(r, t_Nm, true, cnt);
  return write_with_reply(r, timeout_ms, max_retry);
}

int qor_interface_set_t_noack(qor_interface_t* r, double t_Nm, uint16_t cnt) {
  qor_req_set_t(r, t_Nm, false, cnt);
  return send_no_reply(r);
}

int qor_interface_set_c(qor_interface_t* r, double c_A, double timeout_ms, int max_retry, uint16_t cnt) {
  qor_req_set_c(r, c_A, true, cnt);
  return write_with_reply(r, timeout_ms, max_retry);
}

int qor_interface_set_c_noack(qor_interface_t* r, double c_A, uint16_t cnt) {
  qor_req_set_c(r, c_A, false, cnt);
  return send_no_reply(r);
}

// ---- Status and parameters ----------------------------------------------

int qor_interface_get_PVCTTe(qor_interface_t* r, float out[5], double timeout_ms, int max_retry, uint16_t cnt) {
  return read_f32(r, reg::reg_pvctte, out, timeout_ms, max_retry, cnt);
}

int qor_interface_get_temp_vbus(qor_interface_t* r, float out[3], double timeout_ms, int max_retry, uint16_t cnt) {
  return read_f32(r, reg::reg_temp_vbus, out, timeout_ms, max_retry, cnt);
}

int qor_interface_get_pid(qor_interface_t* r, float out[3], double timeout_ms, int max_retry, uint16_t cnt) {
  return read_f32(r, reg::reg_pid, out, timeout_ms, max_retry, cnt);
}

int qor_interface_get_pd(qor_interface_t* r, float out[2], double timeout_ms, int max_retry, uint16_t cnt) {
  return read_f32(r, reg::reg_pd, out, timeout_ms, max_retry, cnt);
}

int qor_interface_get_error_code(qor_interface_t* r, AC3::QOR::err_code_t* out, double timeout_ms, int max_retry,
                                 uint16_t cnt) {
  qor_req_read(r, reg::reg_err_code, cnt);
  const int res = qor_finish_read(r, exchange(r, timeout_ms, max_retry).got);
  if (res == 0) qor_copy_err_code(r, out);  // the caller's record is written only on success
  return res;
}

int qor_interface_get_type_subversion(qor_interface_t* r, AC3::QOR::type_subversion_t* out, double timeout_ms,
                                      int max_retry, uint16_t cnt) {
  qor_req_read(r, reg::reg_type_text, reg::reg_sub_version_text, cnt);
  const int res = qor_finish_read(r, exchange(r, timeout_ms, max_retry).got);
  if (res == 0) qor_copy_type_subversion(r, out);
  return res;
}

int qor_interface_comm_timeout_protect(qor_interface_t* r, comm_timeout_protect_raw_t* c, double timeout_ms,
                                       int max_retry, uint16_t cnt) {
  qor_req_comm_timeout_protect(r, c, cnt);
  const outcome o = exchange(r, timeout_ms, max_retry);
  return qor_finish_comm_timeout_protect(r, o.got, o.writes_ok, c);
}

int qor_interface_set_pid(qor_interface_t* r, double p_kp, double v_kp, double v_ki, double timeout_ms,
                          int max_retry, uint16_t cnt) {
  qor_req_set_pid(r, p_kp, v_kp, v_ki, cnt);
  return write_with_reply(r, timeout_ms, max_retry);
}

int qor_interface_set_pd(qor_interface_t* r, double pd_kp, double pd_kd, double timeout_ms, int max_retry,
                         uint16_t cnt) {
  qor_req_set_pd(r, pd_kp, pd_kd, cnt);
  return write_with_reply(r, timeout_ms, max_retry);
}

}  // extern "C"
