// Register access protocol: request builders, reply parser, trace printers
// (declared with the other exported functions in qorv3_flat.h), and the
// internal helpers the commands share.
//
// Pure layer: no sockets, no clocks, no allocation. Every function works on a
// buffer the caller owns, so it can be tested, fuzzed and benchmarked alone.
#ifndef QORV3_RMAIO_H
#define QORV3_RMAIO_H

#include <cstdint>

#include "qorv3_flat.h"

// Frame-head flag sets of the request kinds every command uses.
namespace rmaio {
inline constexpr uint8_t kAtomicWaitTime = 3;
struct head_flags {
  uint8_t direct_write;
  uint8_t no_response;
};
inline constexpr head_flags kRead{0, 0};           // reads, time-out protection, subscription set-up
inline constexpr head_flags kWriteReply{1, 0};     // set-points, gains, enable/disable/zero
inline constexpr head_flags kWriteNoReply{1, 1};   // NoAck set-points
inline constexpr head_flags kKeepAlive{0, 1};      // subscription keep-alive refresh

inline void start(rmaio_tx_frame_t* f, head_flags flags, uint16_t cnt) {
  rmaio_pc2qor_generate_frame_head(f, 0, 0, 0, kAtomicWaitTime, flags.direct_write, flags.no_response, cnt);
}

// Whether a reply's frame head passes the reply parser's checks.
bool reply_head_ok(const uint8_t* reply, int len);

// How a reply relates to the request it may answer.
struct reply_check {
  // The reply answers the request: its head passes the parser's checks, it
  // carries every read run of the request (same address and count, words
  // inside the datagram), and every register the request wrote with feedback
  // lies in the eight-register window of a write-feedback head (its address
  // and the seven after it).
  bool answers;
  // Every written register is reported written (nibble 0) by a head whose
  // window covers it, and by none as failed (meaningful when `answers`).
  bool writes_ok;
};
reply_check check_reply(const uint8_t* request, int request_len, const uint8_t* reply, int reply_len);

// The frame counter a reply carries (bytes 2-3 of its head).
inline uint16_t reply_cnt(const uint8_t* reply) { return static_cast<uint16_t>(reply[2] | (reply[3] << 8)); }
}  // namespace rmaio

#endif
