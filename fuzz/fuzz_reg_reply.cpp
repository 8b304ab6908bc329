// libFuzzer target: a register request and a datagram that arrives while
// the library waits for its reply, through what the library runs on it:
// the exchange's reply filter (qor_accept_register_reply: pairing by
// rmaio::check_reply, then the counter-echo rule), then, for a datagram it
// takes, the finishers and copy-outs of the commands (reg_commands.h).
//
// Input: byte 0 selects how the request is made (bits 0-1: built with the
// frame builders from chosen heads, taken from the input, or built by one of
// the commands' builders) and whether the actuator is already known to echo
// counters (bit 2).
//   heads:   byte 1 = number of heads (low 4 bits), 3 bytes per head
//            (kind and count, address low, address high), then 2 bytes of
//            frame counter;
//   taken:   2 bytes of length (4 + that modulo 1397), then the request's
//            bytes;
//   command: byte 1 = which command, 2 bytes of frame counter, then the
//            command's arguments (a few bytes).
// The rest of the input is the datagram, cut to the receive size.
//
// Checks, against a model of the frame format written here:
// - the filter takes the datagram exactly when its head is valid, every read
//   run of the request comes back whole where the parse stores it (same
//   address and count, every word inside the datagram and the mirror), every
//   register the request writes with feedback lies in the eight-register
//   window of a feedback head, and, once the echo is known, it carries the
//   request's own counter;
// - the write verdict: every written register reported written (nibble 0)
//   by a covering head and failed (neither 0 nor 0xF) by none, and the write
//   and time-out-protection finishers follow it;
// - one datagram never teaches the echo (that takes eight calls), and a
//   datagram with the request's counter is credited to the learning;
// - the parse stores exactly what the model stores, so every requested run
//   holds this reply's words, and nothing else in the record changes;
// - the copy-outs hand out the mirror's words: floats bit for bit, error
//   words, texts up to the first zero byte, zero-padded.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "client/qor_interface.h"
#include "client/reg_commands.h"
#include "fuzz_support.h"
#include "rmaio/reg_map.h"
#include "rmaio/rmaio.h"
#include "rmaio/rmaio_wire.h"

using fuzz::check;
using rmaio::wire::head_addr;
using rmaio::wire::head_cmd;
using rmaio::wire::head_len;
using rmaio::wire::load16;
using rmaio::wire::load32;

namespace {

using input = fuzz::Input;

// The request as the builders make it from the chosen heads.
void build_request(input& in, rmaio_tx_frame_t* tx) {
  const unsigned heads = in.byte() & 15u;
  struct head {
    uint8_t kind;
    uint16_t addr;
    uint8_t count;
  } h[16];
  for (unsigned i = 0; i < heads; ++i) {
    const uint8_t b = in.byte();
    h[i].kind = b & 3u;
    h[i].count = static_cast<uint8_t>((b >> 2) % 10);  // 0 and 9 cannot be expressed
    h[i].addr = in.word();
    if ((h[i].addr & 0x8000u) == 0) h[i].addr &= 0x7FFu;  // mostly in range
  }
  const uint16_t cnt = in.word();
  bool writes = false;
  for (unsigned i = 0; i < heads; ++i) writes |= h[i].kind == 1 || h[i].kind == 2;
  rmaio::start(tx, writes ? rmaio::kWriteReply : rmaio::kRead, cnt);
  for (unsigned i = 0; i < heads; ++i) {
    uint32_t words[9];
    for (uint32_t k = 0; k < 9; ++k) words[k] = 0x3F800000u + (i << 8) + k;
    switch (h[i].kind) {
      case 1:
        rmaio_pc2qor_add_write_only(tx, h[i].addr, words, h[i].count);
        break;
      case 2:
        rmaio_pc2qor_add_write_feedback(tx, h[i].addr, words, h[i].count);
        break;
      default:
        rmaio_pc2qor_add_read(tx, h[i].addr, h[i].count);
        break;
    }
  }
}

// Any bytes as the request, at least a frame head's worth (zeros where the
// input ends first), as every request the library sends has one.
void take_request(input& in, rmaio_tx_frame_t* tx) {
  const size_t len = 4 + static_cast<size_t>(in.word()) % (RMAIO_FRAME_SIZE - 3);
  const size_t have = len < in.n ? len : in.n;
  std::memset(tx->send_data, 0, len);
  std::memcpy(tx->send_data, in.p, have);
  tx->send_len = static_cast<int32_t>(len);
  in.p += have;
  in.n -= have;
}

// The request exactly as one of the commands builds it.
void command_request(input& in, qor_interface_t* r) {
  const uint8_t which = in.byte();
  const uint16_t cnt = in.word();
  const double a = static_cast<int8_t>(in.byte()) / 8.0, b = static_cast<int8_t>(in.byte()) / 8.0,
               c = static_cast<int8_t>(in.byte()) / 8.0;
  switch (which % 12) {
    case 0:
      qor_req_read(r, reg::reg_pvctte, cnt);
      break;
    case 1:
      qor_req_read(r, reg::reg_temp_vbus, cnt);
      break;
    case 2:
      qor_req_read(r, reg::reg_err_code, cnt);
      break;
    case 3:
      qor_req_read(r, reg::reg_type_text, reg::reg_sub_version_text, cnt);
      break;
    case 4:
      qor_req_read(r, (which & 0x80u) ? reg::reg_pid : reg::reg_pd, cnt);
      break;
    case 5: {
      comm_timeout_protect_raw_t p{};
      const uint8_t flags = in.byte();
      p.config_timeout_ms = flags & 1u;
      p.config_protect_pos_kp = (flags >> 1) & 1u;
      p.config_protect_vel_kp = (flags >> 2) & 1u;
      p.config_protect_vel_ki = (flags >> 3) & 1u;
      p.set_timeout_ms = in.word();
      p.set_protect_pid[0] = static_cast<float>(a);
      qor_req_comm_timeout_protect(r, &p, cnt);
      break;
    }
    case 6: {
      const auto mode = static_cast<ctrl_mode_e>(in.byte() % 8);
      if (!qor_req_enable_control(r, mode, in.word(), cnt)) qor_req_disable_control(r, cnt);
      break;
    }
    case 7:
      qor_req_set_p_vff_tff(r, a, b, c, true, cnt);
      break;
    case 8:
      qor_req_set_p_v_tff(r, a, b, c, (which & 0x80u) != 0, cnt);
      break;
    case 9:
      qor_req_set_pid(r, a, b, c, cnt);
      break;
    case 10:
      qor_req_set_pd(r, a, b, cnt);
      break;
    default:
      qor_req_set_abs_encoder_zero(r, cnt);
      break;
  }
}

struct request_head {
  uint16_t head;
  bool read;  // else write with feedback
};

// The data heads of the request that ask for something back: reads and
// writes with feedback (write-only heads carry words and ask for nothing).
std::vector<request_head> asked(const rmaio_tx_frame_t* tx) {
  std::vector<request_head> out;
  const uint8_t* d = tx->send_data;
  const int len = tx->send_len;
  for (int pos = 4; len - pos >= 2;) {
    const uint16_t h = load16(d + pos);
    pos += 2;
    const int words = static_cast<int>(head_len(h)) + 1;
    switch (head_cmd(h)) {
      case 0:
        out.push_back({h, true});
        break;
      case 2:
        out.push_back({h, false});
        pos += 4 * words;
        break;
      case 1:
        pos += 4 * words;
        break;
      default:
        break;
    }
  }
  return out;
}

bool head_ok(const uint8_t* d, int len) { return len >= 4 && d[0] == 0 && (d[1] & 7u) == 0; }

// What the reply carries, read as the reply parser stores it: the mirror
// after the parse, the read heads stored whole, and every feedback head with
// its status word (within the part the parse reaches).
struct model {
  uint32_t mem[RMAIO_REG_COUNT];
  std::vector<uint16_t> whole_reads;
  std::vector<std::pair<unsigned, uint32_t>> feedback;  // address, status word
};

void model_reply(const uint8_t* d, int len, model* m) {
  if (!head_ok(d, len)) return;
  for (int pos = 4; pos < len;) {
    if (len - pos < 2) return;
    const uint16_t h = load16(d + pos);
    pos += 2;
    const unsigned addr = head_addr(h);
    const unsigned n = head_len(h) + 1;
    switch (head_cmd(h)) {
      case 0:
        for (unsigned i = 0; i < n; ++i) {
          if (len - pos < 4 || addr + i >= RMAIO_REG_COUNT) return;
          m->mem[addr + i] = load32(d + pos);
          pos += 4;
        }
        m->whole_reads.push_back(h);
        break;
      case 1:
        break;
      default:  // feedback (2) and illegal access (3): one word
        if (len - pos < 4) return;
        if (head_cmd(h) == 2) m->feedback.push_back({addr, load32(d + pos)});
        pos += 4;
        break;
    }
  }
}

// What the mirror holds before the reply: a value per register that no
// parse is likely to store by chance.
struct prefill_table {
  uint32_t mem[RMAIO_REG_COUNT];
  prefill_table() {
    for (unsigned a = 0; a < RMAIO_REG_COUNT; ++a) mem[a] = 0xA5000000u ^ (a * 2654435761u);
  }
};
const prefill_table kPrefill;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The parser reports through the trace output (standard output).
  static const bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  input in{data, size};
  const uint8_t mode = in.byte();
  auto record = std::make_unique<qor_interface_t>();
  qor_interface_t* r = record.get();
  r->power_sock = r->json_sock = r->rmaio_sock = r->subs_sock = -1;
  r->cnt_echo = (mode & 4u) ? 1 : 0;
  r->echo_steady = 1;
  switch (mode & 3u) {
    case 1:
      take_request(in, &r->tx_frame);
      break;
    case 2:
      command_request(in, r);
      break;
    default:
      build_request(in, &r->tx_frame);
      break;
  }
  check(r->tx_frame.send_len >= 4 && r->tx_frame.send_len <= RMAIO_FRAME_SIZE);
  const uint16_t sent = rmaio::reply_cnt(r->tx_frame.send_data);
  // Where the learning of the echo stands: a run of 0 to 7 replies with
  // their own counters, the late answers since the last of them (none, or as
  // many as may come in a row), and whether its last counter is this
  // request's (a retry).
  if (!r->cnt_echo) {
    r->echo_streak = static_cast<uint8_t>((mode >> 3) & 7u);
    r->echo_late = (mode & 0x40u) ? kEchoLearnReplies : 0;
    r->echo_last_cnt = (mode & 0x80u) ? sent : static_cast<uint16_t>(sent - 1);
  }
  std::memcpy(r->rx_frame.reg_mem, kPrefill.mem, sizeof kPrefill.mem);
  // The receive delivers the datagram into rx_frame, cut to the buffer.
  const int len = static_cast<int>(in.n < fuzz::kRecvSize ? in.n : fuzz::kRecvSize);
  std::memcpy(r->rx_frame.recv_data, in.p, static_cast<size_t>(len));
  const uint8_t* reply = r->rx_frame.recv_data;

  auto before = std::make_unique<qor_interface_t>();
  std::memcpy(before.get(), r, sizeof *r);

  // The model's verdict.
  auto m = std::make_unique<model>();
  std::memcpy(m->mem, kPrefill.mem, sizeof kPrefill.mem);
  model_reply(reply, len, m.get());
  bool answers = head_ok(reply, len);
  bool writes_ok = true;
  for (const request_head& q : asked(&r->tx_frame)) {
    if (q.read) {
      bool found = false;
      for (uint16_t h : m->whole_reads) found |= h == q.head;
      answers &= found;
    } else {
      for (unsigned i = 0; i <= head_len(q.head); ++i) {
        const unsigned reg = head_addr(q.head) + i;
        bool covered = false, written = false, failed = false;
        for (auto [base, status] : m->feedback) {
          if (reg < base || reg >= base + 8) continue;
          covered = true;
          const unsigned nibble = (status >> (4 * (reg - base))) & 0xFu;
          written |= nibble == 0;
          failed |= nibble != 0 && nibble != 0xFu;
        }
        answers &= covered;
        writes_ok &= written && !failed;
      }
    }
  }
  const uint16_t got = len >= 4 ? rmaio::reply_cnt(reply) : 0;
  const bool takes = answers && (!r->cnt_echo || got == sent);
  // The learning: a reply with its own counter extends the run (once per
  // counter) and the eighth establishes the echo; a late answer's counter (1
  // to 64 back) passes unless eight came in a row since the last own one;
  // any other counter restarts it. Nothing changes once the echo is known.
  uint8_t streak_after = r->echo_streak, late_after = r->echo_late;
  bool learns = false;
  if (takes && !r->cnt_echo) {
    const uint16_t back = static_cast<uint16_t>(sent - got);
    if (got == sent) {
      late_after = 0;
      if (r->echo_streak == 0 || got != r->echo_last_cnt) ++streak_after;
      learns = streak_after >= kEchoLearnReplies;
      if (learns) streak_after = 0;
    } else if (back >= 1 && back <= kEchoLateWindow && r->echo_late < kEchoLearnReplies) {
      ++late_after;
    } else {
      streak_after = late_after = 0;
    }
  }

  qor_reply_ctx ctx = qor_reply_begin(r, 0);
  const bool taken = qor_accept_register_reply(&ctx, reply, len);
  check(taken == takes);
  check(r->cnt_echo == (((mode & 4u) || learns) ? 1 : 0));
  check(r->echo_streak == streak_after && r->echo_late == late_after);
  // A datagram not taken leaves the mirror alone (a refused head is reported
  // by the parser, which stores nothing).
  check(std::memcmp(r->rx_frame.reg_mem, before->rx_frame.reg_mem, sizeof r->rx_frame.reg_mem) == 0);

  if (taken) {
    check(ctx.writes_ok == writes_ok);
    check(qor_finish_write(len, ctx.writes_ok) ==
          static_cast<int>(writes_ok ? ret_e::SUCCESS : ret_e::NET_RXBUF_DATA_ERR));
    // A read command's finisher parses the reply into the mirror.
    check(qor_finish_read(r, len) == static_cast<int>(ret_e::SUCCESS));
    check(r->rx_frame.recv_len == len);
    check(r->rx_frame.parse_pos >= 4 && r->rx_frame.parse_pos <= len);
    check(std::memcmp(r->rx_frame.reg_mem, m->mem, sizeof m->mem) == 0);

    // The copy-outs read the mirror, whatever was asked.
    for (const request_head& q : asked(&r->tx_frame)) {
      if (!q.read) continue;
      const reg::run run{static_cast<uint16_t>(head_addr(q.head)), static_cast<uint8_t>(head_len(q.head) + 1)};
      float f[8];
      qor_copy_f32(r, run, f);
      for (unsigned i = 0; i < run.count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &f[i], 4);
        check(bits == m->mem[run.addr + i]);
      }
    }
    AC3::QOR::err_code_t err{};
    qor_copy_err_code(r, &err);
    for (unsigned i = 0; i < 8; ++i) check(err.arr[i] == m->mem[reg::reg_err_code.addr + i]);
    AC3::QOR::type_subversion_t ts;
    std::memset(&ts, 0x5A, sizeof ts);
    qor_copy_type_subversion(r, &ts);
    const reg::run text_runs[] = {reg::reg_type_text, reg::reg_sub_version_text};
    const char* texts[] = {ts.type, ts.sub_version};
    for (int t = 0; t < 2; ++t) {
      uint8_t bytes[32];
      for (unsigned i = 0; i < 8; ++i) rmaio::wire::store32(bytes + 4 * i, m->mem[text_runs[t].addr + i]);
      check(texts[t][32] == '\0');
      bool cut = false;
      for (unsigned k = 0; k < 32; ++k) {
        cut |= bytes[k] == 0;
        check(static_cast<uint8_t>(texts[t][k]) == (cut ? 0 : bytes[k]));
      }
    }
    // The time-out protection's finisher: the read-back only after every
    // setting was taken.
    comm_timeout_protect_raw_t p{};
    p.get_timeout_ms = 0xDEADBEEF;
    const int pr = qor_finish_comm_timeout_protect(r, len, ctx.writes_ok, &p);
    if (writes_ok) {
      check(pr == static_cast<int>(ret_e::SUCCESS) && p.get_timeout_ms == m->mem[reg::reg_comm_timeout_ms]);
      for (unsigned i = 0; i < 3; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &p.get_protect_pid[i], 4);
        check(bits == m->mem[reg::reg_protect_pos_kp + i]);
      }
    } else {
      check(pr == static_cast<int>(ret_e::NET_RXBUF_DATA_ERR) && p.get_timeout_ms == 0xDEADBEEF);
    }
    check(std::memcmp(r->rx_frame.reg_mem, m->mem, sizeof m->mem) == 0);
  }
  // Nothing outside the mirror, its length and position, and the echo
  // bookkeeping has changed.
  before->rx_frame.recv_len = r->rx_frame.recv_len;
  before->rx_frame.parse_pos = r->rx_frame.parse_pos;
  std::memcpy(before->rx_frame.reg_mem, r->rx_frame.reg_mem, sizeof r->rx_frame.reg_mem);
  before->cnt_echo = r->cnt_echo;
  before->echo_streak = r->echo_streak;
  before->echo_last_cnt = r->echo_last_cnt;
  before->echo_late = r->echo_late;
  before->echo_starved = r->echo_starved;
  before->echo_seen_other = r->echo_seen_other;
  before->echo_other_cnt = r->echo_other_cnt;
  before->echo_steady = r->echo_steady;
  check(std::memcmp(before.get(), r, sizeof *r) == 0);
  return 0;
}
