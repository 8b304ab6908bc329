// libFuzzer target: arbitrary bytes as the firmware-version text of the
// handshake reply (read up to the first zero byte, as the C text it is).
// A component is accepted only when it starts with a digit; its value is
// the decimal number there, saturated to 32 bits; a refused text leaves the
// outputs alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/qor_interface.h"
#include "fuzz_support.h"

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* t = text.c_str();
  uint32_t m4 = 0xDEADBEEF, m7 = 0xFEEDFACE;
  const bool ok = qor_parse_fw_version(t, &m4, &m7);

  uint32_t e4 = 0, e7 = 0;
  check(ok == (fuzz::fw_component(t, 2, &e4) && fuzz::fw_component(t, 3, &e7)));
  if (ok) {
    check(m4 == e4 && m7 == e7);
  } else {
    check(m4 == 0xDEADBEEF && m7 == 0xFEEDFACE);
  }
  check(!qor_parse_fw_version(nullptr, &m4, &m7));
  return 0;
}
