// Command line of qorsim.
#ifndef QORSIM_OPTIONS_H
#define QORSIM_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "faults.h"
#include "model.h"

namespace qorsim {

struct Options {
  int count = 1;
  uint32_t base = 0x7F000A01;  // 127.0.10.1
  bool power_board = true;
  uint32_t power_ip = 0;
  bool control = true;
  uint32_t control_ip = 0;
  uint16_t control_port = 2399;
  std::string firmware;
  std::string type_text;
  std::string sub_version;
  uint32_t reboot_ms = 300;
  uint32_t turnaround_us = 0;
  uint32_t board_delay_ms = 0;       // the power board answers this late
  std::string board_lose = "none";   // the power board loses every request of this kind
  uint64_t seed = 1;
  FaultSettings faults;
  std::vector<int> silent;
  ModelParams model;
  size_t journal = 0;  // entries of each actuator's journals; 0: off
  std::string send_control;  // client mode: send this command and print the reply
  std::string pcap;          // record every datagram sent and received to this pcap file
};

// Fills `opt`. Returns -1 to go on, or the exit code to leave with (0 after
// --help or --version; 2 after a usage error, already reported on stderr).
int parse_options(int argc, char** argv, Options* opt);

}  // namespace qorsim

#endif
