/* Compiled with -Wall -Wextra -Wpedantic -Werror as C99: the power board's
   flat functions are usable from C. */
#include "qorv3_power.h"

int qorv3_power_header_check(void) {
  qor_power_board_t* board = NULL;
  char answer[16];
  int r = qor_power_board_open(qor_power_board_default_address(), &board);
  if (r == 0) r = qor_power_board_last_answer(board, answer, sizeof answer);
  qor_power_board_destroy(board);
  return r + (qor_power_board_address(NULL)[0] == '\0');
}
