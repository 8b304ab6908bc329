// Decoding of the eight error words into one item per set bit.
#include <cstddef>
#include <cstdint>

#include "client/err_table.h"
#include "qorv3.h"

namespace {

// Largest possible list: words 0, 2 and 7 full, word 1 without its selector.
constexpr std::size_t kMaxItems = 32 + 30 + 32 + 32;

// Table for word i, or nullptr for the words that carry none (3-6).
const qor_err::err_bit_table_t* table_for_word(unsigned i, uint32_t selector) {
  switch (i) {
    case 0:
      return &qor_err::err_bit_table[qor_err::ERR_TABLE_WORD0];
    case 1:
      return &qor_err::err_bit_table[qor_err::ERR_TABLE_WORD1_SEL0 + selector];
    case 2:
      return &qor_err::err_bit_table[qor_err::ERR_TABLE_WORD2];
    case 7:
      return &qor_err::err_bit_table[qor_err::ERR_TABLE_WORD7];
    default:
      return nullptr;
  }
}

unsigned count_bits(uint32_t w) {
  unsigned n = 0;
  for (; w != 0; w &= w - 1) ++n;
  return n;
}

}  // namespace

namespace AC3 {

QOR::ret_e QOR::ParseErrCode(err_code_t err_code, parsed_err_code_t& parsed_err_code) {
  auto& vec = parsed_err_code.vec;
  vec.clear();  // keeps the storage for reuse

  const uint32_t selector = err_code.arr[1] & 3u;
  uint32_t words[8];
  std::size_t needed = 0;
  for (unsigned i = 0; i < 8; ++i) {
    words[i] = err_code.arr[i];
    if (i == 1) words[i] &= ~3u;  // the selector bits are no error bits
    if (table_for_word(i, selector) == nullptr) words[i] = 0;
    needed += count_bits(words[i]);
  }
  // Size the list for the worst case the first time it needs room, so that a
  // record reused for polling allocates once at most; an error-free decode
  // allocates nothing.
  if (needed > vec.capacity()) vec.reserve(kMaxItems);

  for (unsigned i = 0; i < 8; ++i) {
    const uint32_t w = words[i];
    if (w == 0) continue;
    const qor_err::err_bit_table_t& table = *table_for_word(i, selector);
    const uint16_t base = static_cast<uint16_t>(0x3100u + 256u * i + (i == 1 ? 32u * selector : 0u));
    for (unsigned b = 0; b < 32; ++b) {
      if (((w >> b) & 1u) == 0) continue;
      parsed_err_code_item_t item;
      item.err_level = table.bit[b].level;
      item.err_u32_index = static_cast<uint8_t>(i);
      item.err_bit_index = static_cast<uint8_t>(b);
      item.parsed_code = static_cast<uint16_t>(base + b);
      item.str_for_log = table.bit[b].name;
      vec.push_back(item);
    }
  }
  return ret_e::SUCCESS;
}

}  // namespace AC3
