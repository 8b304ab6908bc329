// libFuzzer target: arbitrary bytes as the firmware-version text of the
// handshake reply (read up to the first zero byte, as the C text it is).
// A component is accepted only when it starts with a digit; its value is
// the decimal number there, saturated to 32 bits; a refused text leaves the
// outputs alone.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/qor_interface.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The text after the n-th '.', or nullptr.
const char* after_dot(const char* t, int n) {
  for (; *t != '\0' && n > 0; ++t)
    if (*t == '.') --n;
  return n == 0 ? t : nullptr;
}

bool digit(const char* p) { return p != nullptr && *p >= '0' && *p <= '9'; }

uint32_t saturated(const char* p) {
  unsigned long long v = std::strtoull(p, nullptr, 10);  // ULLONG_MAX beyond its range
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* t = text.c_str();
  uint32_t m4 = 0xDEADBEEF, m7 = 0xFEEDFACE;
  const bool ok = qor_parse_fw_version(t, &m4, &m7);

  const char* p4 = after_dot(t, 2);
  const char* p7 = after_dot(t, 3);
  check(ok == (digit(p4) && digit(p7)));
  if (ok) {
    check(m4 == saturated(p4) && m7 == saturated(p7));
  } else {
    check(m4 == 0xDEADBEEF && m7 == 0xFEEDFACE);
  }
  check(!qor_parse_fw_version(nullptr, &m4, &m7));
  return 0;
}
