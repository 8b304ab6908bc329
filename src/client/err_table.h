// Constant error-bit tables: the severity level and the log name of every bit
// of the actuator's error words. Word 1 is decoded by one of four tables,
// chosen by its own bits 0-1 (the selector); words 3-6 carry no table.
#ifndef QORV3_ERR_TABLE_H
#define QORV3_ERR_TABLE_H

#include <array>
#include <cstdint>

namespace qor_err {

// level: 3 error, 2 warning that limits functions, 1 warning, -1/-2 information.
struct err_bit_t {
  int8_t level;
  const char* name;  // constant text, valid while the library is loaded
};

struct err_bit_table_t {
  err_bit_t bit[32];
};

// Index of each table in err_bit_table.
enum err_table_index_e : uint8_t {
  ERR_TABLE_WORD0 = 0,
  ERR_TABLE_WORD1_SEL0 = 1,  // selector s lives at ERR_TABLE_WORD1_SEL0 + s
  ERR_TABLE_WORD1_SEL1 = 2,
  ERR_TABLE_WORD1_SEL2 = 3,
  ERR_TABLE_WORD1_SEL3 = 4,
  ERR_TABLE_WORD2 = 5,
  ERR_TABLE_WORD7 = 6,
  ERR_TABLE_COUNT = 7,
};

// Built entirely at compile time: no load-time initialisation, no allocation.
extern const std::array<err_bit_table_t, ERR_TABLE_COUNT> err_bit_table;

}  // namespace qor_err

#endif  // QORV3_ERR_TABLE_H
