// libFuzzer target: arbitrary bytes as a subscription frame. The parser must
// stay inside the datagram and the 2048-register mirror whatever arrives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client/qor_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  const size_t n = size < RMAIO_FRAME_SIZE ? size : RMAIO_FRAME_SIZE;
  auto f = std::make_unique<rma_subs_rx_frame_t>();
  std::memcpy(f->recv_data, data, n);
  const int pos = rma_subs_qor2pc_parse(f.get(), static_cast<int>(n));
  if (pos > static_cast<int>(n)) __builtin_trap();
  for (uint16_t a = 0; a < RMAIO_REG_COUNT; a += 97) (void)rma_subs_qor2pc_read_mem(f.get(), a);
  return 0;
}
