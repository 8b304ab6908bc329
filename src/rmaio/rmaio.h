// Register access protocol: request builders, reply parser, trace printers.
//
// Pure layer: no sockets, no clocks, no allocation. Every function works on a
// buffer the caller owns, so it can be tested, fuzzed and benchmarked alone.
#ifndef QORV3_RMAIO_H
#define QORV3_RMAIO_H

#include <cstdint>

#include "qorv3.h"

#define RMAIO_FRAME_SIZE 1400
#define RMAIO_REG_COUNT 2048

extern "C" {

// Request buffer: the frame being built from byte 0; send_len is the write
// position and the number of bytes to send.
typedef struct rmaio_tx_frame_t {
  uint8_t send_data[RMAIO_FRAME_SIZE];
  int32_t send_len;
} rmaio_tx_frame_t;

// Response buffer with the register mirror. reg_mem[a] holds the last word any
// reply carried for register a (0 if none ever did).
typedef struct rmaio_rx_frame_t {
  uint8_t recv_data[RMAIO_FRAME_SIZE];
  int32_t recv_len;
  int32_t parse_pos;
  uint32_t reg_mem[RMAIO_REG_COUNT];
} rmaio_rx_frame_t;

QORV3_API void rmaio_pc2qor_generate_frame_head(rmaio_tx_frame_t* frame, uint8_t version, uint8_t type,
                                                uint8_t encrypt, uint32_t atomic_wait_time,
                                                uint8_t direct_write, uint8_t no_response, uint16_t cnt);
QORV3_API void rmaio_pc2qor_add_read(rmaio_tx_frame_t* frame, uint16_t addr, uint8_t count);
QORV3_API void rmaio_pc2qor_add_write_feedback(rmaio_tx_frame_t* frame, uint16_t addr, const uint32_t* values,
                                               uint8_t count);
QORV3_API void rmaio_pc2qor_add_write_only(rmaio_tx_frame_t* frame, uint16_t addr, const uint32_t* values,
                                           uint8_t count);

QORV3_API void rmaio_qor2pc_parse(rmaio_rx_frame_t* frame, int32_t length);
QORV3_API uint32_t rmaio_qor2pc_read_mem(const rmaio_rx_frame_t* frame, uint16_t addr);
QORV3_API uint16_t rmaio_qor2pc_get_read_data_head(uint16_t addr, uint8_t count);
QORV3_API uint16_t rmaio_qor2pc_get_write_feedback_data_head(uint16_t addr);

QORV3_API void rmaio_pc2qor_print(const rmaio_tx_frame_t* frame);
QORV3_API void rmaio_qor2pc_print(rmaio_rx_frame_t* frame);

}  // extern "C"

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
  // inside the datagram), and a write-feedback head (with its status word)
  // at the address of every write-feedback head of the request.
  bool answers;
  // Every written register's status nibble is 0 (meaningful when `answers`).
  bool writes_ok;
};
reply_check check_reply(const uint8_t* request, int request_len, const uint8_t* reply, int reply_len);

// The frame counter a reply carries (bytes 2-3 of its head).
inline uint16_t reply_cnt(const uint8_t* reply) { return static_cast<uint16_t>(reply[2] | (reply[3] << 8)); }
}  // namespace rmaio

#endif
