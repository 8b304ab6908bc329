// The stream frame's format and the stream's ordering rules as the stream
// targets model them, written from the format and the documented rules rather
// than taken from the library, and a builder of whole frames from fuzzer
// input.
#ifndef QORV3_FUZZ_SUBS_MODEL_H
#define QORV3_FUZZ_SUBS_MODEL_H

#include <cstddef>
#include <cstdint>
#include <set>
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

// A frame's counter: written into a frame made whole.
inline void set_counter(std::vector<uint8_t>& b, uint16_t cnt) {
  b[2] = static_cast<uint8_t>(cnt);
  b[3] = static_cast<uint8_t>(cnt >> 8);
}

// The stream's order as documented (qorv3_stream.h): frames ordered by their
// 16-bit counter in serial-number order, unwrapped into a seq that grows;
// late and repeated frames up to 1024 steps behind the newest; restarts of
// the actuator's count, by the size of the jump back or by a leap ahead after
// a silence of 0.2 s; the counts. The frames received are kept as a
// set of seqs (the library keeps a window of bits).
struct order_model {
  enum kind { kNewer, kRestart, kDuplicate, kLate };
  static constexpr int64_t kWindow = 1024;
  static constexpr int64_t kSilenceNs = 200000000;

  bool started = false;
  uint16_t cnt = 0;
  int64_t seq = 0, floor = 0, newest_rx = 0;
  bool prev = false;
  uint16_t prev_cnt = 0;
  int64_t prev_seq = 0, prev_floor = 0;
  std::set<int64_t> received;
  uint32_t drops_unset = 0;
  int64_t lost = 0;
  uint64_t duplicates = 0, late = 0, restarts = 0;

  struct mark {
    kind k;
    uint64_t seq;
  };

  static int serial(uint16_t a, uint16_t b) {  // a - b in serial-number order, -32768 ... 32767
    int d = (static_cast<int>(a) - static_cast<int>(b)) & 0xFFFF;
    return d >= 32768 ? d - 65536 : d;
  }

  // A frame at `place` of a count whose first taken frame is `first`.
  mark place_behind(int64_t place, int64_t first) {
    ++late;
    if (place < first) return {kLate, static_cast<uint64_t>(place < 0 ? 0 : place)};
    if (received.count(place)) {
      --late;
      ++duplicates;
      return {kDuplicate, static_cast<uint64_t>(place)};
    }
    received.insert(place);
    --lost;
    return {kLate, static_cast<uint64_t>(place)};
  }

  mark take(uint16_t c, int64_t rx) {
    if (!started) {
      started = true;
      cnt = c;
      seq = floor = c;
      newest_rx = rx;
      received = {seq};
      drops_unset = 0;
      return {kNewer, static_cast<uint64_t>(seq)};
    }
    const int d = serial(c, cnt);
    const bool timed = rx != 0 && newest_rx != 0;
    const int64_t since = timed ? rx - newest_rx : 0;
    const bool signalled = timed && since >= kSilenceNs;
    if (d <= 0 && d > -kWindow) {
      return place_behind(seq + d, floor);
    } else {
      if (prev && seq - prev_seq >= kWindow) prev = false;
      if (prev && (d < 0 || d > kWindow)) {
        const int dp = serial(c, prev_cnt);
        if (dp <= 0 && seq - (prev_seq + dp) < kWindow) return place_behind(prev_seq + dp, prev_floor);
        if (dp > 0 && dp < kWindow) {
          ++late;
          return {kLate, static_cast<uint64_t>(prev_seq + dp)};
        }
      }
      if (d > 0 && !(signalled && since / 100000 + kWindow < d)) {
        const int64_t gap = d - 1;
        lost += gap - (gap < drops_unset ? gap : drops_unset);
        drops_unset = 0;
        seq += d;
        cnt = c;
        newest_rx = rx;
        received.insert(seq);
        return {kNewer, static_cast<uint64_t>(seq)};
      }
    }
    ++restarts;
    prev = true;
    prev_cnt = cnt;
    prev_seq = seq;
    prev_floor = floor;
    seq += 1;
    floor = seq;
    cnt = c;
    newest_rx = rx;
    received.insert(seq);
    drops_unset = 0;
    return {kRestart, static_cast<uint64_t>(seq)};
  }
};

}  // namespace fuzz

#endif
