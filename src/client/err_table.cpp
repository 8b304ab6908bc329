// The error-bit tables. Only the named bits are written out; every other bit
// gets level 3 and a reserved name made of its table's prefix and the bit
// mask as eight hex digits. Both are generated here by constexpr code, so the
// tables land in read-only data and nothing runs when the library loads.
#include "client/err_table.h"

#include <cstddef>

namespace qor_err {
namespace {

// Longest name, "ERROR2_LINER_HALL_ANGLE_OFFSET_AVEG_ERR", is 39 characters;
// an overlong name would stop the build, since constant evaluation refuses
// to write past an array.
constexpr std::size_t kNameCap = 40;

struct named_bit_t {
  uint8_t bit;
  int8_t level;
  const char* name;
};

// Storage of one table's names and levels, filled at compile time.
struct name_block_t {
  char text[32][kNameCap];
  int8_t level[32];
};

constexpr void set_name(char* dst, const char* src) {
  std::size_t n = 0;
  while (src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
}

// Bits not named get level 3 and "<prefix><8 hex digits of 1 << b>".
constexpr void fill_reserved(name_block_t& blk, const char* prefix) {
  for (unsigned b = 0; b < 32; ++b) {
    blk.level[b] = 3;
    std::size_t n = 0;
    while (prefix[n] != '\0') {
      blk.text[b][n] = prefix[n];
      ++n;
    }
    const uint32_t mask = 1u << b;
    for (int d = 7; d >= 0; --d) {
      blk.text[b][n++] = "0123456789ABCDEF"[(mask >> (4 * d)) & 0xFu];
    }
    blk.text[b][n] = '\0';
  }
}

// Applies the named bits whose index is at most max_bit.
template <std::size_t N>
constexpr void apply_named(name_block_t& blk, const named_bit_t (&named)[N], unsigned max_bit = 31) {
  for (std::size_t i = 0; i < N; ++i) {
    if (named[i].bit > max_bit) continue;
    blk.level[named[i].bit] = named[i].level;
    set_name(blk.text[named[i].bit], named[i].name);
  }
}

template <std::size_t N>
constexpr name_block_t make_block(const char* prefix, const named_bit_t (&named)[N]) {
  name_block_t blk{};
  fill_reserved(blk, prefix);
  apply_named(blk, named);
  return blk;
}

constexpr name_block_t make_reserved_block(const char* prefix) {
  name_block_t blk{};
  fill_reserved(blk, prefix);
  return blk;
}

constexpr named_bit_t kWord0Named[] = {
    {0, 3, "ERROR1_ADC_CAL_FAULT"},
    {1, 3, "ERROR1_OVER_CURRENT"},
    {2, 3, "ERROR1_OVER_VBUS"},
    {3, 3, "ERROR1_UNDER_VBUS"},
    {4, 3, "ERROR1_FOCENCODER_NOT_CALI"},
    {5, 3, "ERROR1_HIGHSPEED_ENCODER_ERR"},
    {6, 3, "ERROR1_LOWSPEED_ENCODER_ERR"},
    {7, 3, "ERROR1_OVER_LOAD_TMP"},
    {8, 3, "ERROR1_MOSFET_ERROR"},
    {9, 3, "ERROR1_OVER_TEMP_COIL"},
    {10, 3, "ERROR1_OVER_TEMP_MOSFET"},
    {11, 3, "ERROR1_OVER_TEMP_TRIP"},
    {12, 3, "ERROR1_U_PHASE_LOSS"},
    {13, 3, "ERROR1_V_PHASE_LOSS"},
    {14, 3, "ERROR1_W_PHASE_LOSS"},
    {15, 3, "ERROR1_LOSSPHASECHECK_ERROR"},
    {16, 3, "ERROR1_MOTOR_RUNAWAY"},
    // Two reserved bits whose names and levels the firmware fixes irregularly.
    {17, 3, "ERROR1_RESERVE_0x20000"},
    {18, 2, "ERROR1_RESERVE_0x40000"},
    {19, 3, "ERROR1_PARAM_LIST_ERR"},
};

constexpr named_bit_t kWord1Sel1Named[] = {
    {2, 3, "ERROR2_ENCODER_NOT_CAIL"},
    {3, 3, "ERROR2_ENCODER_CALIBRATION_ERR"},
    {4, 3, "ERROR2_ENCODER_COMMUNICATION_ERR"},
    {5, 3, "ERROR2_ENCODER_PORT_NULL"},
    {6, 3, "ERROR2_ENCODER_AMPLITUDE_ERR"},
    {7, 3, "ERROR2_ENCODER_ANGLE_FULL_ERR"},
    {8, 3, "ERROR2_ENCODER_REVERSAL_ERR"},
    {9, 3, "ERROR2_ENCODER_OVER_MAX_PP"},
    {10, 3, "ERROR2_ENCODER_ECCENTRIC_ERR"},
    {11, 3, "ERROR2_ENCODER_WRITE_DATA_ERR"},
    {17, 3, "ERROR2_ENCODER_INNER_ROTOR_NEAR"},
    {18, 3, "ERROR2_ENCODER_INNER_ROTOR_FAR"},
    {19, 3, "ERROR2_ENCODER_OUTER_ROTOR_NEAR"},
    {20, 3, "ERROR2_ENCODER_OUTER_ROTOR_FAR"},
    {21, 1, "WARNING2_ENCODER_INNER_ROTOR_NEAR"},
    {22, 1, "WARNING2_ENCODER_INNER_ROTOR_FAR"},
    {23, 1, "WARNING2_ENCODER_OUTER_ROTOR_NEAR"},
    {24, 1, "WARNING2_ENCODER_OUTER_ROTOR_FAR"},
    {25, 3, "ERROR2_ENCODER_INNER"},
    {26, 3, "ERROR2_ENCODER_OUTER"},
};

constexpr named_bit_t kWord1Sel2Named[] = {
    {2, 3, "ERROR2_LINER_HALL_NOT_CAIL"},
    {3, 3, "ERROR2_LINER_HALL_AMP_ERR"},
    {4, 3, "ERROR2_LINER_HALL_MED_ERR"},
    {5, 3, "ERROR2_LINER_HALL_MIN_ERR"},
    {6, 3, "ERROR2_LINER_HALL_MAX_ERR"},
    {7, 3, "ERROR2_LINER_HALL_ANGLE_OFFSET_ERR"},
    {8, 3, "ERROR2_LINER_HALL_REVERSAL_ERR"},
    {9, 3, "ERROR2_LINER_HALL_PORT_NULL"},
    {10, 3, "ERROR2_LINER_HALL_AMP_ARRAY_ERR"},
    {11, 3, "ERROR2_LINER_HALL_ANGLE_OFFSET_AVEG_ERR"},
    {12, 3, "ERROR2_LINER_HALL_MED_AVEG_ERR"},
    {13, 3, "ERROR2_LINER_HALL_PHASE_DELTA_ERR"},
    {14, 3, "ERROR2_LINER_HALL_COMM_ERR"},
    {15, 3, "ERROR2_LINER_HALL_WRITE_DATA_ERR"},
};

// Selector 3 shares selector 1's bits 2-16 and names only these above them.
constexpr named_bit_t kWord1Sel3OwnNamed[] = {
    {17, 3, "ERROR2_ENCODER_GW_OUTSPEED"},
    {19, 3, "ERROR2_ENCODER_GW_INNER_ROTOR_NEAR_FAR"},
    {21, 3, "ERROR2_ENCODER_GW_HIGH_TEMP"},
};

constexpr named_bit_t kWord2Named[] = {
    {0, 1, "WARNING3_MOS_HIGH_TMP"},
    {1, 1, "WARNING3_ARMATURE_HIGH_TMP"},
    {2, 1, "WARNING3_NTC"},
    {3, 1, "WARNING3_DOUBLE_ENCODER"},
    {4, 1, "WARNING3_FPU"},
    {5, 2, "WARNING3_SOFT_LIMIT_ERR"},
    {6, 2, "WARNING3_COMM_TIMEOUT"},
    {7, 1, "WARNING3_PARAMLIST_VER"},
};

constexpr named_bit_t kWord7Named[] = {
    {0, -2, "INFO8_M7_FW_CHANGED"},
    {1, -2, "INFO8_M7_VER_CHANGED"},
    {2, -2, "INFO8_M4_FW_CHANGED"},
    {3, -2, "INFO8_M4_VER_CHANGED"},
    {4, -1, "INFO8_SAME_IP_DETECTED"},
    {5, -2, "INFO8_FW_INFO_INVALID"},
    {6, 3, "ERROR8_DRV_VERSION_NOT_MATCH"},
    {7, -2, "INFO8_CHECK_SPI_FLASH"},
    {8, 1, "WARNING8_SPI_FLASH_WARNING"},
    {9, 3, "ERROR8_SPI_FLASH_ERROR"},
};

constexpr const char kEncoderReserved[] = "ERROR2_ENCODER_RESERVE_0x";

constexpr name_block_t make_word1_sel3_block() {
  name_block_t blk{};
  fill_reserved(blk, kEncoderReserved);
  apply_named(blk, kWord1Sel1Named, 16);
  apply_named(blk, kWord1Sel3OwnNamed);
  return blk;
}

// Indexed by err_table_index_e. The digit after ERROR/WARNING/INFO is the
// word number counted from 1; words 2 and 7 write their prefix with "0X".
constexpr name_block_t kBlocks[ERR_TABLE_COUNT] = {
    make_block("ERROR1_RESERVE_0x", kWord0Named),
    make_reserved_block("ERROR2_RESERVE_0x"),
    make_block(kEncoderReserved, kWord1Sel1Named),
    make_block("ERROR2_LINER_HALL_RESERVE_0x", kWord1Sel2Named),
    make_word1_sel3_block(),
    make_block("ERROR3_RESERVE_0X", kWord2Named),
    make_block("ERROR8_RESERVE_0X", kWord7Named),
};

constexpr std::array<err_bit_table_t, ERR_TABLE_COUNT> make_tables() {
  std::array<err_bit_table_t, ERR_TABLE_COUNT> tables{};
  for (std::size_t t = 0; t < ERR_TABLE_COUNT; ++t) {
    for (std::size_t b = 0; b < 32; ++b) {
      tables[t].bit[b] = err_bit_t{kBlocks[t].level[b], kBlocks[t].text[b]};
    }
  }
  return tables;
}

constexpr bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

constexpr std::array<err_bit_table_t, ERR_TABLE_COUNT> err_bit_table = make_tables();

// The generated names and the selector-3 sharing, checked while compiling.
static_assert(same_text(err_bit_table[ERR_TABLE_WORD0].bit[20].name, "ERROR1_RESERVE_0x00100000"));
static_assert(same_text(err_bit_table[ERR_TABLE_WORD0].bit[31].name, "ERROR1_RESERVE_0x80000000"));
static_assert(err_bit_table[ERR_TABLE_WORD0].bit[18].level == 2);
static_assert(same_text(err_bit_table[ERR_TABLE_WORD1_SEL3].bit[11].name, "ERROR2_ENCODER_WRITE_DATA_ERR"));
static_assert(same_text(err_bit_table[ERR_TABLE_WORD1_SEL3].bit[20].name, "ERROR2_ENCODER_RESERVE_0x00100000"));
static_assert(same_text(err_bit_table[ERR_TABLE_WORD7].bit[10].name, "ERROR8_RESERVE_0X00000400"));
static_assert(err_bit_table[ERR_TABLE_WORD7].bit[4].level == -1);

}  // namespace qor_err
