/*
 * Simulates one actuator on the register, JSON and subscription channels. It holds a register
 * array checked against a fixed access table, a motion model and a subscription stream. Register
 * frames have their fault draws made first, are then served against the registers, and are
 * answered at once or through a turnaround queue. JSON requests are answered and may start a
 * reboot. tick advances the model in sub-steps, applies the comm-timeout protection, copies the
 * model's state into the readable registers and sends the stream frames that are due. power_on
 * resets the registers and runs at construction and again when a reboot ends.
 */
#include "actuator.h"

#include <cmath>
#include <cstring>

#include "rmaio/reg_map.h"
#include "rmaio/rmaio_wire.h"

namespace qorsim {

namespace w = rmaio::wire;

namespace {

// Bit flags that can be combined: kRead | kWrite (3) marks a register that is both readable and
// writable.
enum : uint8_t { kRead = 1, kWrite = 2 };

// Access of every register of the map; 0 for addresses the actuator lacks.
struct AccessTable {
  // Indexed directly by register address; an entry of 0 means the address is absent, so reads fail
  // and writes answer kStatusNoRegister.
  uint8_t a[kRegCount] = {};
  AccessTable() {
    for (unsigned r = 1008; r <= 1023; ++r) a[r] = kRead;  // type and sub-version texts
    a[reg::reg_ctrl_mode] = kWrite;
    a[reg::reg_ctrl_cmd] = kWrite;
    for (uint16_t r : {reg::reg_target_pos, reg::reg_target_vel, reg::reg_target_cur, reg::reg_target_tor,
                       reg::reg_vel_ff, reg::reg_tor_ff})
      a[r] = kWrite;
    for (unsigned r = reg::reg_pos; r <= reg::reg_tor_e; ++r) a[r] = kRead;
    for (unsigned r = reg::reg_pid_pos_kp; r <= reg::reg_pd_kd; ++r) a[r] = kRead | kWrite;
    for (unsigned r = reg::reg_err_code.addr; r <= reg::reg_vbus; ++r) a[r] = kRead;
    for (unsigned r = reg::reg_comm_timeout_ms; r <= reg::reg_protect_vel_ki; ++r) a[r] = kRead | kWrite;
    // The subscription count and item registers are write-only, so reads of them fail.
    for (unsigned r = reg::reg_subs_item_count; r < reg::reg_subs_item.addr + reg::reg_subs_item.count; ++r)
      a[r] = kWrite;
  }
};
// Built once by the constructor above, at static initialization.
const AccessTable kAccess;

// Narrows to float before taking the bit pattern, so the register holds single precision even
// though the model works in double.
uint32_t float_word(double v) {
  float f = static_cast<float>(v);
  uint32_t word;
  memcpy(&word, &f, sizeof word);
  return word;
}

// These registers hold floats: write_register refuses NaN or infinity for them before storing
// anything.
bool is_float_setting(uint16_t a) {
  return a == reg::reg_target_pos || a == reg::reg_target_vel || a == reg::reg_target_cur ||
         a == reg::reg_target_tor || a == reg::reg_vel_ff || a == reg::reg_tor_ff ||
         (a >= reg::reg_pid_pos_kp && a <= reg::reg_pd_kd) ||
         (a >= reg::reg_protect_pos_kp && a <= reg::reg_protect_vel_ki);
}

// Sub-step of the model: the drive's loops run at 10 kHz.
constexpr double kSubStep = 1e-4;
// After a stall, integrate at most this much at once.
constexpr double kMaxCatchUp = 0.05;
// Caps the regular stream frames sent in one tick, so a long gap between ticks sends at most 16
// frames at once.
constexpr int kMaxBurst = 16;

}  // namespace

// last_step_ns_ is set before power_on, so the first tick integrates only the time since
// construction.
Actuator::Actuator(int index_, uint32_t ip_, const Identity& identity_, const ModelParams& params, uint64_t now)
    : index(index_), ip(ip_), identity(identity_) {
  model.p = params;
  model.reset_thermal();
  last_step_ns_ = now;
  power_on(now);
}

// Each text is cut to 32 bytes and zero-padded into 8 words; for example, a 5-byte text fills the
// first word and one byte of the second, and the other words are 0.
void Actuator::load_identity_registers() {
  auto put = [this](const std::string& text, unsigned first) {
    uint8_t bytes[32] = {};
    memcpy(bytes, text.data(), text.size() < 32 ? text.size() : 32);
    for (unsigned i = 0; i < 8; ++i) regs_[first + i] = w::load32(bytes + 4 * i);
  };
  put(identity.type_text, reg::reg_type_text.addr);
  put(identity.sub_version, reg::reg_sub_version_text.addr);
}

// Clearing the array leaves every target at 0.0f and the comm timeout at 0, so the timeout is off
// until the host sets it; then identity and default gains are loaded.
void Actuator::power_on(uint64_t now) {
  memset(regs_, 0, sizeof regs_);
  load_identity_registers();
  const DefaultGains g;
  regs_[reg::reg_pid_pos_kp] = float_word(g.pos_kp);
  regs_[reg::reg_pid_vel_kp] = float_word(g.vel_kp);
  regs_[reg::reg_pid_vel_ki] = float_word(g.vel_ki);
  regs_[reg::reg_pd_kp] = float_word(g.pd_kp);
  regs_[reg::reg_pd_kd] = float_word(g.pd_kd);
  regs_[reg::reg_protect_pos_kp] = float_word(g.protect_pos_kp);
  regs_[reg::reg_protect_vel_kp] = float_word(g.protect_vel_kp);
  regs_[reg::reg_protect_vel_ki] = float_word(g.protect_vel_ki);
  // The joint keeps its place and the encoder its zero (kept in the drive's
  // flash); everything else starts afresh.
  model.disable();
  subs.clear();
  // Starts the comm-timeout clock at power-on, so a reboot does not trip protection straight away.
  last_cmd_ns_ = now;
  publish();
}

// Decoded from the registers on each call; tick reads them once per tick, so the whole tick's
// sub-steps share one set of values.
Setpoints Actuator::setpoints() const {
  Setpoints s;
  s.pos = w::as_float(regs_[reg::reg_target_pos]);
  s.vel = w::as_float(regs_[reg::reg_target_vel]);
  s.cur = w::as_float(regs_[reg::reg_target_cur]);
  s.tor = w::as_float(regs_[reg::reg_target_tor]);
  s.vel_ff = w::as_float(regs_[reg::reg_vel_ff]);
  s.tor_ff = w::as_float(regs_[reg::reg_tor_ff]);
  return s;
}

Gains Actuator::gains() const {
  Gains g;
  g.pos_kp = w::as_float(regs_[reg::reg_pid_pos_kp]);
  g.vel_kp = w::as_float(regs_[reg::reg_pid_vel_kp]);
  g.vel_ki = w::as_float(regs_[reg::reg_pid_vel_ki]);
  g.pd_kp = w::as_float(regs_[reg::reg_pd_kp]);
  g.pd_kd = w::as_float(regs_[reg::reg_pd_kd]);
  g.protect_pos_kp = w::as_float(regs_[reg::reg_protect_pos_kp]);
  g.protect_vel_kp = w::as_float(regs_[reg::reg_protect_vel_kp]);
  g.protect_vel_ki = w::as_float(regs_[reg::reg_protect_vel_ki]);
  return g;
}

// Injected error words are copied first and the model's bits are ORed into words 0 and 2, so the
// model can add bits but cannot clear injected ones.
void Actuator::publish() {
  regs_[reg::reg_pos] = float_word(model.position());
  regs_[reg::reg_vel] = float_word(model.omega);
  regs_[reg::reg_cur] = float_word(model.current);
  regs_[reg::reg_tor] = float_word(model.tor_out);
  regs_[reg::reg_tor_e] = float_word(model.tor_em);
  regs_[reg::reg_temp_mos] = float_word(model.t_mos);
  regs_[reg::reg_temp_coil] = float_word(model.t_coil);
  regs_[reg::reg_vbus] = float_word(model.vbus);
  const uint32_t* inj = link.settings.errors;
  for (int i = 0; i < 8; ++i) regs_[reg::reg_err_code.addr + i] = inj[i];
  regs_[reg::reg_err_code.addr + 0] |= model.err0;
  regs_[reg::reg_err_code.addr + 2] |= model.warn2;
}

// On refusal the output word is left untouched.
bool Actuator::read_register(uint16_t a, uint32_t* word) {
  if (!(kAccess.a[a] & kRead)) return false;
  *word = regs_[a];
  return true;
}

// Checks run in order: absent register, read-only register, float finiteness, subscription items
// (offset by the array's base), then the per-register rules below.
uint8_t Actuator::write_register(uint16_t a, uint32_t word) {
  uint8_t acc = kAccess.a[a];
  if (acc == 0) return kStatusNoRegister;
  if (!(acc & kWrite)) return kStatusReadOnly;
  if (is_float_setting(a)) {
    if (!std::isfinite(w::as_float(word))) return kStatusRefused;
    regs_[a] = word;
    return kStatusOk;
  }
  if (a >= reg::reg_subs_item.addr && a < reg::reg_subs_item.addr + reg::reg_subs_item.count)
    return subs.write_item(a - reg::reg_subs_item.addr, word);
  switch (a) {
    case reg::reg_ctrl_mode:
      if (!is_valid_mode(word)) return kStatusRefused;
      regs_[a] = word;
      return kStatusOk;
    case reg::reg_ctrl_cmd:
      if (word == reg::kCmdEnable) {
        // Enable uses the mode already stored in reg_ctrl_mode, so the mode must be written before
        // the enable command.
        if (!is_valid_mode(regs_[reg::reg_ctrl_mode])) return kStatusRefused;
        if (!model.enable(static_cast<Mode>(regs_[reg::reg_ctrl_mode]))) return kStatusRefused;
      } else if (word == reg::kCmdDisable) {
        model.disable();
      } else if (word == reg::kCmdAbsEncoderZero) {
        double shift = model.zero_encoder();
        if (model.mode == Mode::kPosition || model.mode == Mode::kPd) {
          // Keep an enabled joint where it is: its target moves with the zero.
          regs_[reg::reg_target_pos] = float_word(w::as_float(regs_[reg::reg_target_pos]) - shift);
        }
      } else {
        return kStatusRefused;
      }
      regs_[a] = word;
      publish();  // a read later in the same frame sees the new state
      return kStatusOk;
    case reg::reg_comm_timeout_ms:
      // Any value is accepted; 0 turns off the timeout check in tick.
      regs_[a] = word;
      return kStatusOk;
    case reg::reg_subs_item_count:
      // These subscription writes use now_, which on_register_frame sets before serving the frame.
      return subs.write_count(word, now_);
    case reg::reg_subs_keepalive_ms:
      return subs.write_keepalive(word, now_);
    case reg::reg_subs_host_ip:
      return subs.write_host_ip(word);
    case reg::reg_subs_host_port:
      return subs.write_host_port(word);
    default:
      return kStatusReadOnly;
  }
}

void Actuator::on_register_frame(const uint8_t* data, size_t len, const sockaddr_in& from, uint64_t now,
                                 Outbox& out, DelayQueue& delayed) {
  ++stats.reg_rx;
  // A down or silent actuator sends no reply and does not refresh last_cmd_ns_.
  if (down(now) || link.settings.silent) {
    ++stats.ignored;
    return;
  }
  if (link.lose_incoming()) return;
  now_ = now;
  // The answer faults are drawn only for requests they can touch, so that a
  // "next N" count hits the next N such requests.
  ServeFaults faults;
  FaultSettings& f = link.settings;
  const FrameShape shape = frame_shape(data, len);
  if (shape.valid && shape.reply) {
    faults.omit_last_read = shape.reads && link.draw(f.omit_read_next, f.omit_read);
    faults.refuse_last_write = shape.feedback_writes && link.draw(f.refuse_write_next, f.refuse_write);
    // With kFreeCnt the reply carries the actuator's own counter, which advances only on frames
    // that get a reply.
    faults.reply_cnt = f.reply_cnt == FaultSettings::kFreeCnt ? own_cnt_ : f.reply_cnt;
  }
  ServeResult r = serve_register_frame(data, len, *this, reply_, sizeof reply_, faults);
  if (r.verdict == FrameVerdict::kMalformed) {
    ++stats.reg_malformed;
    return;
  }
  // Any valid frame from the host counts as communication.
  last_cmd_ns_ = now;
  if (r.overflow) ++stats.reg_overflow;
  if (r.verdict == FrameVerdict::kReply) {
    if (faults.omit_last_read) ++link.stats.omitted_reads;
    if (faults.refuse_last_write) ++link.stats.refused_writes;
    if (f.reply_cnt == FaultSettings::kFreeCnt) ++own_cnt_;
    journal.record_request(data, len, reply_, r.reply_len);
    // The forged copy goes out before the real answer; the request's counter is taken from the
    // upper 16 bits of its first word.
    if (link.rng.chance(f.forge)) forge_reply(r.reply_len, static_cast<uint16_t>(w::load32(data) >> 16), from, now, out, delayed);
    // The request is applied now; its answer leaves after the turnaround
    // (and then takes the link's faults like any answer).
    if (turnaround_us > 0 && answers != nullptr) {
      // If the queue refuses the answer, this is counted and the answer is sent at once instead.
      if (answers->push(now + uint64_t{turnaround_us} * 1000ull, static_cast<uint32_t>(index), from, reply_,
                        r.reply_len)) {
        return;
      }
      ++stats.turnaround_full;
    }
    link.send_reply(fd_reg, from, reply_, r.reply_len, now, out, delayed, &stats.reg_tx);
  }
}

void Actuator::forge_reply(size_t len, uint16_t request_cnt, const sockaddr_in& to, uint64_t now, Outbox& out,
                           DelayQueue& delayed) {
  const FaultSettings& f = link.settings;
  memcpy(forged_, reply_, len);
  // kForgeAhead uses the request counter plus one (41 gives 42); a random counter is moved off the
  // request's own value.
  uint16_t cnt = static_cast<uint16_t>(f.forge_cnt);
  if (f.forge_cnt == FaultSettings::kForgeAhead) {
    cnt = static_cast<uint16_t>(request_cnt + 1);
  } else if (f.forge_cnt == FaultSettings::kForgeRandom) {
    cnt = static_cast<uint16_t>(link.rng.next());
    if (cnt == request_cnt) cnt = static_cast<uint16_t>(cnt + 1);
  }
  w::store16(forged_ + 2, cnt);
  // Other values: every read word changed, every written register reported
  // done.
  for (size_t pos = 4; pos + 2 <= len;) {
    const uint16_t dh = w::load16(forged_ + pos);
    pos += 2;
    const unsigned cmd = w::head_cmd(dh);
    const size_t words = cmd == 0 ? w::head_len(dh) + 1u : cmd == 1 ? 0 : 1;
    if (len - pos < 4 * words) break;
    for (size_t i = 0; i < words; ++i) {
      uint8_t* word = forged_ + pos + 4 * i;
      w::store32(word, cmd == 0 ? (w::load32(word) ^ 0x00A50001u) : cmd == 2 ? 0u : w::load32(word));
    }
    pos += 4 * words;
  }
  ++link.stats.forged;
  link.send(Channel::kReg, fd_reg, to, forged_, len, now, false, out, delayed, nullptr);
}

// Called when a delayed answer is due; if the actuator has gone down since the request, the answer
// is dropped and counted.
void Actuator::send_answer(const sockaddr_in& to, const uint8_t* data, size_t len, uint64_t now, Outbox& out,
                           DelayQueue& delayed) {
  if (down(now) || link.settings.silent) {
    ++stats.turnaround_lost;
    return;
  }
  link.send_reply(fd_reg, to, data, len, now, out, delayed, &stats.reg_tx);
}

void Actuator::on_json(const uint8_t* data, size_t len, const sockaddr_in& from, uint64_t now, Outbox& out,
                       DelayQueue& delayed) {
  ++stats.json_rx;
  if (down(now) || link.settings.silent) {
    ++stats.ignored;
    return;
  }
  if (link.lose_incoming()) return;
  JsonAction action;
  std::string reply = json_answer(identity, reinterpret_cast<const char*>(data), len, &action);
  if (!reply.empty())
    link.send(Channel::kJson, fd_json, from, reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), now,
              false, out, delayed, &stats.json_tx);
  // The reboot starts after the reply has been handed to the link, so the reply still goes out.
  if (action == JsonAction::kReboot) begin_reboot(now);
}

void Actuator::on_subs_port(uint64_t) { ++stats.subs_port_rx; }

// The registers keep their values until tick sees down_until_ns_ pass and calls power_on.
void Actuator::begin_reboot(uint64_t now) {
  ++stats.reboots;
  rebooting_ = true;
  down_until_ns_ = now + uint64_t{reboot_ms} * 1000000ull;
  model.disable();
  subs.clear();
  link.clear_held();
}

void Actuator::tick(uint64_t now, uint64_t slack, Outbox& out, DelayQueue& delayed) {
  if (rebooting_ && !down(now)) {
    rebooting_ = false;
    power_on(now);
  }
  if (now > last_step_ns_) {
    // The gap is capped at 0.05 s; the epsilon stops rounding from adding a step. For example, a 3
    // ms gap gives n = 30 and h = 1e-4, and a 1 s stall gives dt = 0.05 and n = 500.
    double dt = static_cast<double>(now - last_step_ns_) * 1e-9;
    if (dt > kMaxCatchUp) dt = kMaxCatchUp;
    int n = static_cast<int>(std::ceil(dt / kSubStep - 1e-9));
    if (n < 1) n = 1;
    double h = dt / n;
    const Setpoints sp = setpoints();
    const Gains g = gains();
    for (int i = 0; i < n; ++i) model.step(h, sp, g);
    last_step_ns_ = now;
  }
  uint32_t timeout_ms = regs_[reg::reg_comm_timeout_ms];
  // Protection is entered once per lapse: only for an enabled joint not already protecting, after
  // timeout_ms without any valid frame (100 ms is 1e8 ns).
  if (timeout_ms != 0 && model.mode != Mode::kOff && !model.protect &&
      now - last_cmd_ns_ > uint64_t{timeout_ms} * 1000000ull) {
    model.enter_protect();
    ++stats.comm_timeouts;
  }
  publish();

  // Expiry is checked first, so a stream whose keep-alive has lapsed sends nothing this tick.
  subs.expired(now);
  if (subs.active()) {
    sockaddr_in to = make_sockaddr(subs.host_ip(), subs.host_port());
    uint8_t frame[kMaxDatagram];
    for (int burst = 0; burst < kMaxBurst && subs.due(now, slack); ++burst) {
      size_t len = subs.build_frame(regs_, frame, now);
      ++stats.subs_frames;
      stream_journal.record_stream(frame, len);
      link.send(Channel::kSubs, fd_subs, to, frame, len, now, down(now), out, delayed, &stats.subs_tx);
    }
    // Frames asked for over the control channel are all sent in this tick, built with false, and
    // are not bound by kMaxBurst.
    for (; subs.burst_pending > 0; --subs.burst_pending) {  // a burst asked for by the control channel
      size_t len = subs.build_frame(regs_, frame, now, false);
      ++stats.subs_frames;
      stream_journal.record_stream(frame, len);
      link.send(Channel::kSubs, fd_subs, to, frame, len, now, down(now), out, delayed, &stats.subs_tx);
    }
  }
  // Datagrams the link has held back are released last, after this tick's frames have been queued.
  link.release_held(now, out);
}

}  // namespace qorsim
