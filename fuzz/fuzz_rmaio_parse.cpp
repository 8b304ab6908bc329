// libFuzzer target: arbitrary bytes as a register reply (parsed, then printed)
// and as a request (printed). Output goes to /dev/null; the sanitizers and the
// invariants below judge the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "rmaio/rmaio.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;

  // Lengths beyond the buffer are part of the input space: the byte count is
  // passed as given, only the first 1400 bytes land in the buffer.
  const size_t n = size < RMAIO_FRAME_SIZE ? size : RMAIO_FRAME_SIZE;
  const int32_t length = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);

  // Heap objects of exact size so any write past the mirror is caught.
  auto rx = std::make_unique<rmaio_rx_frame_t>();
  if (n) std::memcpy(rx->recv_data, data, n);
  rmaio_qor2pc_parse(rx.get(), length);
  check(rx->recv_len == length);
  check(rx->parse_pos == 0 || (rx->parse_pos >= 4 && rx->parse_pos <= RMAIO_FRAME_SIZE));
  rmaio_qor2pc_print(rx.get());
  check(rx->parse_pos >= 4 && rx->parse_pos <= RMAIO_FRAME_SIZE);
  rmaio_qor2pc_print(rx.get());  // a second walk starts from where the first ended

  auto tx = std::make_unique<rmaio_tx_frame_t>();
  if (n) std::memcpy(tx->send_data, data, n);
  tx->send_len = length;
  rmaio_pc2qor_print(tx.get());
  return 0;
}
