/*
 * Serves one register-protocol request frame against a RegisterTarget and writes the reply into
 * the caller's buffer. frame_shape first walks the whole frame, checking heads and payload lengths
 * without touching the target. Only a frame it accepts is walked again to read and write registers
 * in frame order. last_heads finds the heads that the answer faults act on.
 */
#include "reg_protocol.h"

#include "rmaio/rmaio_wire.h"

namespace qorsim {

namespace w = rmaio::wire;

namespace {

// Offsets of the last read head and of the last write-with-feedback head
// (0: none) of a frame that passed frame_shape.
struct LastHeads {
  size_t read = 0, feedback_write = 0;
};

// Relies on frame_shape having accepted the frame, so it steps without length checks. A read head
// has no payload, and a write head with n = 2 moves pos by 2 + 8 = 10.
LastHeads last_heads(const uint8_t* req, size_t len) {
  LastHeads last;
  for (size_t pos = 4; pos + 2 <= len;) {
    uint16_t dh = w::load16(req + pos);
    unsigned cmd = w::head_cmd(dh);
    if (cmd == 0) last.read = pos;
    if (cmd == 2) last.feedback_write = pos;
    pos += 2 + (cmd == 0 ? 0 : 4 * (w::head_len(dh) + 1u));
  }
  return last;
}

}  // namespace

FrameShape frame_shape(const uint8_t* req, size_t len) {
  FrameShape shape;
  if (len < 4) return shape;
  uint32_t head = w::load32(req);
  // The low nibble, the next nibble and bits 8-10 (version, type and encrypt) must all be 0, and
  // bit 15 later tells whether a reply is wanted.
  if ((head & 0xF) != 0 || ((head >> 4) & 0xF) != 0 || ((head >> 8) & 0x7) != 0) return shape;
  size_t pos = 4;
  while (pos < len) {
    if (len - pos < 2) return shape;
    uint16_t dh = w::load16(req + pos);
    pos += 2;
    unsigned cmd = w::head_cmd(dh);
    size_t n = w::head_len(dh) + 1u;
    // Command 3 is the illegal-access form that replies use, so a request holding one is invalid.
    if (cmd == 3) return shape;
    if (cmd == 0) shape.reads = true;
    if (cmd == 1 || cmd == 2) {
      if (len - pos < 4 * n) return shape;
      pos += 4 * n;
      if (cmd == 2) shape.feedback_writes = true;
    }
  }
  shape.valid = true;
  shape.reply = !((head >> 15) & 1u);
  return shape;
}

ServeResult serve_register_frame(const uint8_t* req, size_t len, RegisterTarget& target, uint8_t* reply,
                                 size_t cap, const ServeFaults& faults) {
  ServeResult r{FrameVerdict::kMalformed, 0, false};
  if (!frame_shape(req, len).valid || cap < 4) return r;
  uint32_t head = w::load32(req);
  bool no_response = (head >> 15) & 1u;
  uint16_t cnt = static_cast<uint16_t>(head >> 16);
  // Reply head: version, type and encrypt 0, no warning, the request's cnt
  // (unless the actuator is set not to echo it).
  if (faults.reply_cnt >= 0) cnt = static_cast<uint16_t>(faults.reply_cnt);
  w::store32(reply, static_cast<uint32_t>(cnt) << 16);
  const LastHeads last = last_heads(req, len);
  const size_t omitted = faults.omit_last_read ? last.read : 0;
  const size_t refused = faults.refuse_last_write ? last.feedback_write : 0;
  size_t out = 4;
  size_t pos = 4;
  while (pos < len) {
    const size_t at = pos;
    uint16_t dh = w::load16(req + pos);
    pos += 2;
    unsigned cmd = w::head_cmd(dh);
    unsigned n = w::head_len(dh) + 1u;
    unsigned addr = w::head_addr(dh);
    // Offsets start at 4, so an offset of 0 (no such head) never matches. An omitted read run adds
    // nothing to the reply, and the target is never asked.
    if (cmd == 0 && at == omitted) continue;
    if (cmd == 0) {
      uint32_t words[8];
      uint32_t missing = 0;
      for (unsigned i = 0; i < n; ++i) {
        uint32_t a = addr + i;
        if (a >= 2048 || !target.read_register(static_cast<uint16_t>(a), &words[i])) missing |= 1u << i;
      }
      // Example: a run of 3 readable registers needs 2 + 12 = 14 bytes, but if any of them is
      // missing the run shrinks to the 6-byte illegal-access form.
      size_t need = missing ? 6 : 2 + 4 * n;
      // A run that does not fit is dropped whole and flagged, and later, smaller runs may still
      // fit.
      if (cap - out < need) {
        r.overflow = true;
        continue;
      }
      if (missing) {
        // Illegal access: one word, bit i set for each register addr+i the
        // actuator lacks or cannot read.
        w::store16(reply + out, static_cast<uint16_t>((dh & ~3u) | 3u));
        w::store32(reply + out + 2, missing);
      } else {
        w::store16(reply + out, dh);
        for (unsigned i = 0; i < n; ++i) w::store32(reply + out + 2 + 4 * i, words[i]);
      }
      out += need;
    } else {
      // Status starts as all ones, so nibbles past the run read 0xF. Example: two writes that
      // answer 0 and 2 give 0xFFFFFF20.
      uint32_t status = 0xFFFFFFFFu;
      for (unsigned i = 0; i < n; ++i) {
        uint32_t a = addr + i;
        uint32_t word = w::load32(req + pos + 4 * i);
        // Every word of a write run is applied whether or not feedback is asked; only command 2
        // adds a reply entry.
        uint8_t st = at == refused       ? kStatusRefused
                     : a >= 2048         ? kStatusNoRegister
                                         : target.write_register(static_cast<uint16_t>(a), word);
        status = (status & ~(0xFu << (4 * i))) | (static_cast<uint32_t>(st & 0xF) << (4 * i));
      }
      pos += 4 * n;
      if (cmd == 2) {
        if (cap - out < 6) {
          r.overflow = true;
          continue;
        }
        w::store16(reply + out, dh);
        w::store32(reply + out + 2, status);
        out += 6;
      }
    }
  }
  // A no-reply request is still fully applied; only the reply length drops to 0.
  r.verdict = no_response ? FrameVerdict::kNoReply : FrameVerdict::kReply;
  r.reply_len = no_response ? 0 : out;
  return r;
}

}  // namespace qorsim
