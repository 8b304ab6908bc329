// Helpers shared by the library-reader fuzz targets.
#ifndef QORV3_FUZZ_SUPPORT_H
#define QORV3_FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>

#include "client/json_request.h"

namespace fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Size of the library's receive buffers: a longer datagram arrives cut to it.
inline constexpr size_t kRecvSize = 1400;

// A received datagram placed so that its last byte is the last readable one:
// an inaccessible page follows it. cJSON is the system library and carries no
// AddressSanitizer instrumentation, so a read past the datagram's length
// would go unseen in an ordinary buffer; here it faults.
class GuardedDatagram {
 public:
  GuardedDatagram() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t*>(m);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) std::abort();
  }
  // Copies what the receive would deliver (at most kRecvSize bytes) right
  // before the guard page; returns its start and stores its length.
  const uint8_t* place(const uint8_t* data, size_t size, int* len) {
    const size_t n = size < kRecvSize ? size : kRecvSize;
    uint8_t* p = base_ + page_ - n;
    if (n) std::memcpy(p, data, n);
    *len = static_cast<int>(n);
    return p;
  }

 private:
  size_t page_ = 0;
  uint8_t* base_ = nullptr;
};

// The input read a byte or a little-endian word at a time; zeros once it ends.
struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t word() {
    const uint8_t lo = byte();
    return static_cast<uint16_t>(lo | (byte() << 8));
  }
};

// The input as a datagram answering a JSON request (`request`, asking for
// `asked`), through the exchange's filter: JSON that belongs to the request is
// the reply (returned, for the caller to delete), anything else is dropped
// (null) and the wait goes on. Stores the datagram's length.
inline cJSON* accept_json_reply(const uint8_t* data, size_t size, int* len, qor_json_request request,
                                uint16_t asked = 0) {
  static GuardedDatagram datagram;
  const uint8_t* d = datagram.place(data, size, len);
  qor_json_answer a{request, asked};
  const bool taken = qor_accept_json_reply(&a, d, *len);
  check(taken == (a.reply != nullptr));
  if (taken) check(*len > 0 && qor_json_answer_belongs(a, a.reply));
  return a.reply;
}

// Letter-case-blind comparison of member names, as the JSON readers look
// keys up.
inline bool same_key(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    const unsigned char lx = (x >= 'A' && x <= 'Z') ? static_cast<unsigned char>(x + 32) : x;
    const unsigned char ly = (y >= 'A' && y <= 'Z') ? static_cast<unsigned char>(y + 32) : y;
    if (lx != ly) return false;
    if (x == '\0') return true;
  }
}

// The firmware-version text's component after the n-th '.': accepted when it
// starts with a digit, its value the decimal number there as strtoull reads
// it, saturated to 32 bits.
inline bool fw_component(const char* text, int n, uint32_t* out) {
  const char* p = text;
  for (; *p != '\0' && n > 0; ++p)
    if (*p == '.') --n;
  if (n != 0 || *p < '0' || *p > '9') return false;
  const unsigned long long v = std::strtoull(p, nullptr, 10);  // ULLONG_MAX beyond its range
  *out = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
  return true;
}

}  // namespace fuzz

#endif
