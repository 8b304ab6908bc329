// Decoding of the eight error words by AC3::QOR::ParseErrCode.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qorv3.h"

namespace {

using QOR = AC3::QOR;

// One decoded item as the test expects it: severity level, word index, bit index within that word,
// numeric code and log name, each compared with the matching field of a parsed item.
struct expected_item_t {
  int level;
  unsigned word;
  unsigned bit;
  uint16_t code;
  const char* name;
};

// A labelled input of eight raw words and the items its decode must give, in the order given.
struct decode_case_t {
  const char* label;
  uint32_t arr[8];
  std::vector<expected_item_t> items;
};

// In word 1 the two lowest bits pick which table names bits 2 to 31, so they are never reported
// themselves: a word 1 of 3 yields nothing, while 0x5 is selector 1 with bit 2 set.
const decode_case_t kCases[] = {
    {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, {}},
    {"selector 3 alone", {0, 3, 0, 0, 0, 0, 0, 0}, {}},
    {"selector 1 bit 2", {0, 0x5, 0, 0, 0, 0, 0, 0}, {{3, 1, 2, 0x3222, "ERROR2_ENCODER_NOT_CAIL"}}},
    {"selector 2 bit 2", {0, 0x6, 0, 0, 0, 0, 0, 0}, {{3, 1, 2, 0x3242, "ERROR2_LINER_HALL_NOT_CAIL"}}},
    {"selector 3 bit 17", {0, 0x00020003, 0, 0, 0, 0, 0, 0}, {{3, 1, 17, 0x3271, "ERROR2_ENCODER_GW_OUTSPEED"}}},
    {"selector 1 bit 17",
     {0, 0x00020001, 0, 0, 0, 0, 0, 0},
     {{3, 1, 17, 0x3231, "ERROR2_ENCODER_INNER_ROTOR_NEAR"}}},
    {"word 0 lowest bit first",
     {0x80000001, 0, 0, 0, 0, 0, 0, 0},
     {{3, 0, 0, 0x3100, "ERROR1_ADC_CAL_FAULT"}, {3, 0, 31, 0x311F, "ERROR1_RESERVE_0x80000000"}}},
    {"word 0 irregular level-2 bit", {0x00040000, 0, 0, 0, 0, 0, 0, 0}, {{2, 0, 18, 0x3112, "ERROR1_RESERVE_0x40000"}}},
    {"words 3-6 have no table", {0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}, {}},
    {"word 7 information", {0, 0, 0, 0, 0, 0, 0, 0x10}, {{-1, 7, 4, 0x3804, "INFO8_SAME_IP_DETECTED"}}},
    // One name from each reserved pattern.
    {"word 0 reserved", {1u << 20, 0, 0, 0, 0, 0, 0, 0}, {{3, 0, 20, 0x3114, "ERROR1_RESERVE_0x00100000"}}},
    {"selector 0 reserved", {0, 0x4, 0, 0, 0, 0, 0, 0}, {{3, 1, 2, 0x3202, "ERROR2_RESERVE_0x00000004"}}},
    {"selector 1 reserved",
     {0, (1u << 12) | 1, 0, 0, 0, 0, 0, 0},
     {{3, 1, 12, 0x322C, "ERROR2_ENCODER_RESERVE_0x00001000"}}},
    {"selector 2 reserved",
     {0, (1u << 16) | 2, 0, 0, 0, 0, 0, 0},
     {{3, 1, 16, 0x3250, "ERROR2_LINER_HALL_RESERVE_0x00010000"}}},
    {"selector 3 reserved",
     {0, (1u << 18) | 3, 0, 0, 0, 0, 0, 0},
     {{3, 1, 18, 0x3272, "ERROR2_ENCODER_RESERVE_0x00040000"}}},
    {"word 2 reserved", {0, 0, 1u << 8, 0, 0, 0, 0, 0}, {{3, 2, 8, 0x3308, "ERROR3_RESERVE_0X00000100"}}},
    {"word 7 reserved", {0, 0, 0, 0, 0, 0, 0, 1u << 10}, {{3, 7, 10, 0x380A, "ERROR8_RESERVE_0X00000400"}}},
    // Ordering across words, and a word-2 level-2 warning.
    {"words in ascending order",
     {0, 0x00200003, 0x20, 0, 0, 0, 0, 0x1},
     {{3, 1, 21, 0x3275, "ERROR2_ENCODER_GW_HIGH_TEMP"},
      {2, 2, 5, 0x3305, "WARNING3_SOFT_LIMIT_ERR"},
      {-2, 7, 0, 0x3800, "INFO8_M7_FW_CHANGED"}}},
};

TEST(ParseErrCode, DecodesEachCaseIntoAFreshList) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    QOR::err_code_t err{};
    for (int i = 0; i < 8; ++i) err.arr[i] = c.arr[i];
    // The list held items from an earlier decode: none may survive.
    QOR::parsed_err_code_t parsed;
    // Three stale entries, one with a marked code, make sure ParseErrCode replaces the list rather
    // than appending to it; any leftover would break the size check below.
    parsed.vec.resize(3);
    parsed.vec[0].parsed_code = 0xDEAD;

    ASSERT_EQ(QOR::ParseErrCode(err, parsed), QOR::ret_e::SUCCESS);
    // The size is asserted before the loop, so indexing both vectors by k stays in range and a
    // wrong count ends this case at once.
    ASSERT_EQ(parsed.vec.size(), c.items.size());
    for (std::size_t k = 0; k < c.items.size(); ++k) {
      const auto& got = parsed.vec[k];
      const auto& want = c.items[k];
      SCOPED_TRACE(k);
      EXPECT_EQ(got.err_level, want.level);
      EXPECT_EQ(got.err_u32_index, want.word);
      EXPECT_EQ(got.err_bit_index, want.bit);
      EXPECT_EQ(got.parsed_code, want.code);
      ASSERT_NE(got.str_for_log, nullptr);
      EXPECT_STREQ(got.str_for_log, want.name);
    }
  }
}

// Every word full, under each selector: 126 items in word-then-bit order with
// codes in each table's range, and selector 3 naming bits 2-16 as selector 1.
TEST(ParseErrCode, AllBitsSetUnderEverySelector) {
  // Code base of word 1 for each selector; an item's code is base plus bit, so selector 2 with bit
  // 5 set gives 0x3245.
  const uint16_t kWord1Base[4] = {0x3200, 0x3220, 0x3240, 0x3260};
  std::vector<std::string> sel1_names;
  for (uint32_t sel = 0; sel < 4; ++sel) {
    SCOPED_TRACE(sel);
    QOR::err_code_t err{};
    for (auto& w : err.arr) w = 0xFFFFFFFF;
    // The low two bits are replaced by the selector while bits 2 to 31 stay set.
    err.arr[1] = 0xFFFFFFFCu | sel;
    QOR::parsed_err_code_t parsed;
    ASSERT_EQ(QOR::ParseErrCode(err, parsed), QOR::ret_e::SUCCESS);
    // 126 is 32 items from word 0, 30 from word 1 (bits 2 to 31), 32 from word 2 and 32 from word
    // 7; words 3 to 6 add none even when full.
    ASSERT_EQ(parsed.vec.size(), 126u);

    std::size_t k = 0;
    // The words in the order their items must appear, each with its first reported bit and code
    // base; k runs on across words, so the order is checked as well as the contents.
    const struct {
      unsigned word, first_bit;
      uint16_t base;
    } kWords[] = {{0, 0, 0x3100}, {1, 2, kWord1Base[sel]}, {2, 0, 0x3300}, {7, 0, 0x3800}};
    for (const auto& wd : kWords) {
      for (unsigned b = wd.first_bit; b < 32; ++b, ++k) {
        const auto& item = parsed.vec[k];
        EXPECT_EQ(item.err_u32_index, wd.word);
        EXPECT_EQ(item.err_bit_index, b);
        EXPECT_EQ(item.parsed_code, wd.base + b);
        EXPECT_TRUE(item.err_level == 3 || item.err_level == 2 || item.err_level == 1 || item.err_level == -1 ||
                    item.err_level == -2);
        ASSERT_NE(item.str_for_log, nullptr);
        // Names are recorded in the selector 1 pass and compared in the selector 3 pass, which
        // depends on the loop running 0 to 3; at(b - 2) maps bit 2 to the first stored name.
        if (wd.word == 1 && b <= 16) {
          if (sel == 1) sel1_names.push_back(item.str_for_log);
          if (sel == 3) {
            EXPECT_EQ(sel1_names.at(b - 2), item.str_for_log) << "bit " << b;
          }
        }
      }
    }

    // A record reused for polling keeps its storage, and names are shared
    // constant text rather than per-call copies.
    const auto* storage = parsed.vec.data();
    // A second decode into the same record must keep its buffer and hand back the same name
    // pointer.
    const char* first_name = parsed.vec[0].str_for_log;
    ASSERT_EQ(QOR::ParseErrCode(err, parsed), QOR::ret_e::SUCCESS);
    EXPECT_EQ(parsed.vec.data(), storage);
    EXPECT_EQ(parsed.vec[0].str_for_log, first_name);
  }
}

}  // namespace
