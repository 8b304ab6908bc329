// libFuzzer target: any 32 bytes as the eight error words (little-endian;
// shorter inputs are padded with zeros) through ParseErrCode. Checks what
// holds for every input: one item per set bit of the decoded words (word 1
// without its selector bits, words 3-6 ignored) in word-then-bit order,
// codes and levels in range, names non-null and naming their word, reserved
// names spelling their bit's mask, and a reused record holding only the new
// items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qorv3.h"

using QOR = AC3::QOR;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

unsigned popcount(uint32_t w) { return static_cast<unsigned>(__builtin_popcount(w)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t bytes[32] = {};
  std::memcpy(bytes, data, size < 32 ? size : 32);
  QOR::err_code_t in;
  for (int i = 0; i < 8; ++i) {
    const uint8_t* p = bytes + 4 * i;
    in.arr[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  const uint32_t selector = in.arr[1] & 3u;
  uint32_t decoded[8] = {in.arr[0], in.arr[1] & ~3u, in.arr[2], 0, 0, 0, 0, in.arr[7]};

  QOR::parsed_err_code_t out;
  out.vec.push_back(QOR::parsed_err_code_item_t{});  // stale item: must go
  check(QOR::ParseErrCode(in, out) == QOR::ret_e::SUCCESS);

  size_t expected = 0;
  for (uint32_t w : decoded) expected += popcount(w);
  check(out.vec.size() == expected);

  int last = -1;
  for (const auto& item : out.vec) {
    const unsigned i = item.err_u32_index, b = item.err_bit_index;
    check(i == 0 || i == 1 || i == 2 || i == 7);
    check(b < 32 && ((decoded[i] >> b) & 1u));
    check(static_cast<int>(i * 32 + b) > last);
    last = static_cast<int>(i * 32 + b);
    check(item.parsed_code == 0x3100u + 256u * i + b + (i == 1 ? 32u * selector : 0u));
    const int level = item.err_level;
    check(level == 3 || level == 2 || level == 1 || level == -1 || level == -2);
    const char* name = item.str_for_log;
    check(name != nullptr);
    const size_t n = strnlen(name, 64);
    check(n > 0 && n < 64);
    const char* digit = std::strpbrk(name, "0123456789");
    check(digit != nullptr && *digit == static_cast<char>('1' + i));
    const char* reserve = std::strstr(name, "RESERVE_0");
    if (reserve != nullptr) {
      check(reserve[9] == 'x' || reserve[9] == 'X');
      check(std::strtoul(reserve + 10, nullptr, 16) == (1ul << b));
    }
  }

  // The same record again: the same items, nothing left over.
  QOR::parsed_err_code_t again = out;
  check(QOR::ParseErrCode(in, again) == QOR::ret_e::SUCCESS && again.vec.size() == out.vec.size());
  for (size_t k = 0; k < out.vec.size(); ++k) {
    check(again.vec[k].parsed_code == out.vec[k].parsed_code && again.vec[k].str_for_log == out.vec[k].str_for_log &&
          again.vec[k].err_level == out.vec[k].err_level);
  }
  return 0;
}
