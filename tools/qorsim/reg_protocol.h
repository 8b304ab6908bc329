// The actuator's side of the register protocol: checks a request frame,
// applies its writes in order and builds the reply. Pure: no sockets, no
// clock, no allocation.
#ifndef QORSIM_REG_PROTOCOL_H
#define QORSIM_REG_PROTOCOL_H

#include <cstddef>
#include <cstdint>

namespace qorsim {

// Write status nibbles of a write-feedback reply (nibble i is register addr+i).
inline constexpr uint8_t kStatusOk = 0x0;
inline constexpr uint8_t kStatusReadOnly = 0x1;      // the register cannot be written
inline constexpr uint8_t kStatusNoRegister = 0x2;    // the actuator has no such register
inline constexpr uint8_t kStatusRefused = 0x3;       // the value is not accepted (NaN, bad mode, ...)
inline constexpr uint8_t kStatusNotInRequest = 0xF;  // beyond the request's run

class RegisterTarget {
 public:
  virtual ~RegisterTarget() = default;
  // False if the register does not exist or cannot be read.
  virtual bool read_register(uint16_t addr, uint32_t* word) = 0;
  // One of the status nibbles above.
  virtual uint8_t write_register(uint16_t addr, uint32_t word) = 0;
};

enum class FrameVerdict {
  kReply,      // reply_len bytes of reply to send
  kNoReply,    // processed; the request asked for no reply
  kMalformed,  // not a valid request: nothing was applied, nothing to send
};

struct ServeResult {
  FrameVerdict verdict;
  size_t reply_len;
  bool overflow;  // some read runs were left out: the reply would pass `cap`
};

// What a request holds, to decide which answer faults can apply to it.
struct FrameShape {
  bool valid = false;            // well-formed: it will be served
  bool reply = false;            // it asks for a reply
  bool reads = false;            // it has a read head
  bool feedback_writes = false;  // it has a write-with-feedback head
};
FrameShape frame_shape(const uint8_t* req, size_t len);

// Answer faults: an actuator that answers wrongly on purpose.
struct ServeFaults {
  bool omit_last_read = false;     // leave the last read run out of the reply (it is not read)
  bool refuse_last_write = false;  // do not apply the last write-with-feedback head; its nibbles read 0x3
  int32_t reply_cnt = -1;          // counter every reply carries; -1: the request's own
};

// Validates the whole frame before applying anything, so a damaged request
// never half-applies: frame head version, type and encrypt 0; every data head
// complete with its payload; no illegal-access heads; no stray bytes.
ServeResult serve_register_frame(const uint8_t* req, size_t len, RegisterTarget& target, uint8_t* reply,
                                 size_t cap, const ServeFaults& faults = ServeFaults{});

}  // namespace qorsim

#endif
