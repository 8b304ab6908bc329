// libFuzzer target: arbitrary bytes as a register request to a simulated
// actuator. The frame is served twice: into a reply buffer of exact size
// (so a write past it is caught) to check the reply's shape, and through the
// event loop's own path, after which the clock runs so that whatever the
// frame set up (mode, set-points, gains, a subscription) is stepped and
// streamed.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "qorsim_fuzz.h"
#include "reg_protocol.h"

using namespace qorsim_fuzz;
namespace w = rmaio::wire;

namespace {

// A reply is a frame head echoing the request's counter, then whole runs:
// read data (cmd 0), one status word (cmd 2) or one illegal-access word (cmd 3).
void check_reply(const uint8_t* req, const uint8_t* reply, size_t len) {
  check(len >= 4 && len <= qorsim::kMaxDatagram);
  check(w::load32(reply) == (w::load32(req) & 0xFFFF0000u));
  size_t pos = 4;
  while (pos < len) {
    check(len - pos >= 2);
    uint16_t dh = w::load16(reply + pos);
    pos += 2;
    unsigned cmd = w::head_cmd(dh);
    check(cmd != 1);
    size_t words = cmd == 0 ? w::head_len(dh) + 1u : 1u;
    check(len - pos >= 4 * words);
    pos += 4 * words;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorsim::Sim& sim = qorsim_fuzz::sim();
  const bool oversize = size > qorsim::kMaxDatagram;
  const size_t len = oversize ? 0 : size;

  if (!oversize) {
    std::unique_ptr<uint8_t[]> reply(new uint8_t[qorsim::kMaxDatagram]);
    qorsim::ServeResult r =
        qorsim::serve_register_frame(data, len, *sim.actuators()[1], reply.get(), qorsim::kMaxDatagram);
    if (r.verdict == qorsim::FrameVerdict::kReply) check_reply(data, reply.get(), r.reply_len);
    else check(r.reply_len == 0);
  }

  sim.serve_datagram(qorsim::EventLoop::kReg, 0, data, len, oversize, host(), kStartNs);
  run_clock(sim, kStartNs, 10);
  done(sim);
  return 0;
}
