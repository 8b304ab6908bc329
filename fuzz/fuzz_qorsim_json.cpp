// libFuzzer target: arbitrary bytes as a request to a simulated actuator's
// JSON service. Every request gets one JSON object that fits a datagram; the
// request then goes through the event loop's own path and the clock runs on
// (a reboot request takes the actuator down and brings it back).
#include <cstddef>
#include <cstdint>
#include <string>

#include "qorsim_fuzz.h"

using namespace qorsim_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorsim::Sim& sim = qorsim_fuzz::sim();
  const bool oversize = size > qorsim::kMaxDatagram;
  const char* text = reinterpret_cast<const char*>(data);

  if (!oversize) {
    qorsim::JsonAction action;
    std::string reply = qorsim::json_answer(sim.actuators()[1]->identity, text, size, &action);
    check(!reply.empty() && reply.size() <= qorsim::kMaxDatagram && is_json_object(reply));
  }

  sim.serve_datagram(qorsim::EventLoop::kJson, 0, data, oversize ? 0 : size, oversize, host(), kStartNs);
  // After a reboot request, on until the actuator is back (300 ms).
  run_clock(sim, kStartNs, 5, sim.actuators()[0]->rebooting() ? 400 : 0);
  done(sim);
  return 0;
}
