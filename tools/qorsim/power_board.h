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
  // Faults: every answer leaves delay_ms late; every request whose target is
  // `lose` ("open_relay" or "close_relay"; empty: none) is lost.
  uint32_t delay_ms = 0;
  std::string lose;
  uint64_t lost = 0;

  // Answers one request; the reply text is empty for a lost request.
  std::string answer(const char* request, size_t len);
};

}  // namespace qorsim

#endif
