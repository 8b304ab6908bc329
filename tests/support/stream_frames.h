// Stream frames built from blocks of register words, for the stream suites.
#ifndef QORV3_TEST_STREAM_FRAMES_H
#define QORV3_TEST_STREAM_FRAMES_H

#include <cstdint>
#include <vector>

#include "support/scripted_peer.h"

namespace qortest {

// A run of consecutive registers and their words.
struct Block {
  uint16_t addr;
  std::vector<uint32_t> words;
};

inline void PutWord(Bytes& b, uint32_t w) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
}

// A type-3 frame carrying the given blocks.
inline Bytes SubsFrame(uint16_t cnt, const std::vector<Block>& blocks) {
  Bytes b = {0x30, 0x00, uint8_t(cnt & 0xFF), uint8_t(cnt >> 8)};
  for (const Block& k : blocks) {
    const uint16_t head = uint16_t(k.addr << 5 | ((k.words.size() - 1) & 7) << 2);
    b.push_back(uint8_t(head & 0xFF));
    b.push_back(uint8_t(head >> 8));
    for (uint32_t w : k.words) PutWord(b, w);
  }
  return b;
}

}  // namespace qortest

#endif
