// The stream frame's format as the stream targets model it, written from the
// format rather than taken from the library, and a builder of whole frames
// from fuzzer input.
#ifndef QORV3_FUZZ_SUBS_MODEL_H
#define QORV3_FUZZ_SUBS_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/qor_interface.h"
#include "fuzz_support.h"
#include "rmaio/reg_map.h"
#include "rmaio/rmaio_wire.h"

namespace fuzz {

// A whole stream frame: head version 0, type 3, no encryption, and blocks
// (a data head, then its words) that end exactly with the datagram and stay
// inside the register map.
inline bool whole_frame(const std::vector<uint8_t>& d, size_t len) {
  using rmaio::wire::load16;
  if (len < 4 || len > RMAIO_FRAME_SIZE) return false;
  if ((d[0] & 0xF) != 0 || (d[0] >> 4) != 3 || (d[1] & 7) != 0) return false;
  size_t pos = 4;
  while (pos < len) {
    if (len - pos < 2) return false;
    const uint16_t h = load16(&d[pos]);
    const unsigned n = ((h >> 2) & 7u) + 1;
    if ((h >> 5) + n > RMAIO_REG_COUNT) return false;
    pos += 2 + 4 * n;
  }
  return pos == len;
}

// Stores a whole frame's words into a register mirror; its frame counter.
inline uint16_t store_frame(uint32_t* mem, const std::vector<uint8_t>& d, size_t len) {
  using rmaio::wire::load16;
  using rmaio::wire::load32;
  for (size_t pos = 4; pos < len;) {
    const uint16_t h = load16(&d[pos]);
    const unsigned n = ((h >> 2) & 7u) + 1, addr = h >> 5;
    pos += 2;
    for (unsigned k = 0; k < n; ++k, pos += 4) mem[addr + k] = load32(&d[pos]);
  }
  return static_cast<uint16_t>(d[2] | (d[3] << 8));
}

inline void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A frame made whole: head (counter from the input), then blocks of data
// (addresses and words from the input, some near the values handed out).
inline std::vector<uint8_t> whole_from(Input& in) {
  std::vector<uint8_t> b = {0x30, 0x00};
  put16(b, in.word());
  const unsigned blocks = in.byte() % 12;
  for (unsigned i = 0; i < blocks; ++i) {
    const uint8_t c = in.byte();
    const unsigned n = (c & 7u) + 1;
    unsigned addr = in.word() & 0x7FFu;
    if (addr + n > RMAIO_REG_COUNT) addr = RMAIO_REG_COUNT - n;
    if (c & 0x80u) addr = reg::reg_pos + (c >> 3 & 0xF);
    put16(b, static_cast<uint16_t>(addr << 5 | (n - 1) << 2 | (c >> 3 & 3u)));
    for (unsigned k = 0; k < n; ++k) put16(b, in.word()), put16(b, in.word());
  }
  return b;
}

}  // namespace fuzz

#endif
