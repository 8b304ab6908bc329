// qorsim: virtual actuators and power board on loopback addresses.
#include <signal.h>

#include <cstdio>
#include <string>

#include "control.h"
#include "options.h"
#include "sim.h"

int main(int argc, char** argv) {
  qorsim::Options opt;
  int rc = qorsim::parse_options(argc, argv, &opt);
  if (rc >= 0) return rc;
  if (!opt.send_control.empty()) return qorsim::send_control(opt.control_ip, opt.control_port, opt.send_control);

  // A reader of the ready line may go away; that must not kill the simulator.
  signal(SIGPIPE, SIG_IGN);
  qorsim::Sim sim(opt);
  std::string err;
  if (!sim.open(&err)) {
    std::fprintf(stderr, "qorsim: %s\n", err.c_str());
    return 1;
  }
  std::printf("%s\n", sim.ready_line().c_str());
  std::fflush(stdout);
  return sim.run();
}
