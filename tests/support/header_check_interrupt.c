/* Compiled with -Wall -Wextra -Wpedantic -Werror as C99: the interrupt
   functions are usable from C, a signal handler among them. */
#include <signal.h>
#include <stddef.h>

#include "qorv3_interrupt.h"

static void on_sigint(int sig) {
  (void)sig;
  qor_interrupt_waits();
}

static int never(void* ctx) { return ctx != NULL; }

int qorv3_interrupt_header_check(void) {
  signal(SIGINT, on_sigint);
  qor_set_wait_check(never, NULL);
  qor_set_wait_check(NULL, NULL);
  qor_interrupt_clear();
  return qor_interrupt_pending() ? QOR_RET_INTERRUPTED : 0;
}
