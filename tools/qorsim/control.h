// The control channel: JSON commands on a loopback UDP socket that read the
// state of a running simulator and change its faults (see docs/qorsim.md).
#ifndef QORSIM_CONTROL_H
#define QORSIM_CONTROL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qorsim {

class Sim;

// Runs one command and returns the JSON reply: {"ok":true,...} or
// {"ok":false,"error":"..."}. A failing "set" changes nothing.
std::string control_command(Sim& sim, const char* text, size_t len, uint64_t now);

// Client side, for `qorsim --send-control`: sends `command` to ip:port and
// prints the reply. Returns the exit code.
int send_control(uint32_t ip, uint16_t port, const std::string& command);

}  // namespace qorsim

#endif
