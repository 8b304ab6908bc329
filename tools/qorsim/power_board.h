// The robot's power board (port 2333): switches its relay on request and
// reports the state. The relay is bookkeeping only: it does not power the
// simulated actuators off.
#ifndef QORSIM_POWER_BOARD_H
#define QORSIM_POWER_BOARD_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qorsim {

struct PowerBoard {
  uint32_t ip = 0;
  int fd = -1;
  bool relay_on = false;
  uint64_t requests = 0;
  uint64_t switches = 0;  // relay changes of state

  // Answers one request; the reply text is never empty.
  std::string answer(const char* request, size_t len);
};

}  // namespace qorsim

#endif
