// Compiled with -Wall -Wextra -Wpedantic -Werror as C++17: the public headers
// must need nothing else and warn about nothing.
#include "qorv3.h"
#include "qorv3_power.h"

int qorv3_header_check() {
  AC3::QOR q;
  AC3::QOR::subs_config_t c;
  AC3::QORPowerBoard board("127.0.0.1");
  return static_cast<int>(AC3::sdk_config.DEFAULT_TIMEOUT_MS) + static_cast<int>(c.freq) +
         static_cast<int>(board.Status());
}
