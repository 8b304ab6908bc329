// Little-endian word access for the register protocol's byte buffers.
// Bytes are assembled explicitly so the code is independent of the host's
// byte order and of alignment.
#ifndef QORV3_RMAIO_WIRE_H
#define QORV3_RMAIO_WIRE_H

#include <cstdint>
#include <cstring>

namespace rmaio {
namespace wire {

inline uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

inline void store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline float as_float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

// Data-head fields: cmd bits 0-1, len (count - 1) bits 2-4, addr bits 5-15.
inline unsigned head_cmd(uint16_t h) { return h & 3u; }
inline unsigned head_len(uint16_t h) { return (h >> 2) & 7u; }
inline unsigned head_addr(uint16_t h) { return h >> 5; }

inline uint16_t make_head(uint16_t addr, uint8_t count, unsigned cmd) {
  return static_cast<uint16_t>((addr << 5) | (((count - 1u) & 7u) << 2) | cmd);
}

}  // namespace wire
}  // namespace rmaio

#endif
