// libFuzzer target: arbitrary bytes as a request to the simulated power
// board. Every request gets one JSON object; the relay changes state at most
// once per request, and only on a relay request.
#include <cstddef>
#include <cstdint>
#include <string>

#include "power_board.h"
#include "qorsim_fuzz.h"

using namespace qorsim_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorsim::PowerBoard pb;
  std::string reply = pb.answer(reinterpret_cast<const char*>(data), size);
  check(pb.requests == 1);
  check(pb.switches == (pb.relay_on ? 1u : 0u));
  check(!reply.empty() && is_json_object(reply));
  // A second request on the same board: the bookkeeping adds up.
  pb.answer(reinterpret_cast<const char*>(data), size);
  check(pb.requests == 2 && pb.switches <= 1);
  return 0;
}
