// Shared by the qorsim fuzz targets: one simulator, built afresh for every
// input without sockets, fed through the same entry points the event loop
// calls after a receive. Replies go to an outbox whose sends fail (no
// socket), so nothing leaves the process.
#ifndef QORSIM_FUZZ_H
#define QORSIM_FUZZ_H

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "json_service.h"
#include "options.h"
#include "rmaio/reg_map.h"
#include "rmaio/rmaio_wire.h"
#include "sim.h"
#include "sim_net.h"

namespace qorsim_fuzz {

// A fixed start time keeps every run of an input identical.
inline constexpr uint64_t kStartNs = 1'000'000'000'000ull;
inline constexpr uint64_t kMs = 1'000'000ull;
inline constexpr uint32_t kHostIp = 0x7F000001;  // 127.0.0.1
inline constexpr uint16_t kHostPort = 40000;

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Two actuators, the power board and the defaults of the command line,
// built afresh by done() after each input.
inline qorsim::Sim& sim() {
  static qorsim::Sim* sim = [] {
    std::freopen("/dev/null", "w", stdout);
    qorsim::Options opt;
    opt.count = 2;
    opt.power_ip = kHostIp;
    opt.firmware = qorsim::kDefaultFirmware;
    opt.type_text = "QOR-V3-SIM";
    opt.sub_version = "qorsim-fuzz";
    auto* s = new qorsim::Sim(opt);
    s->build(kStartNs);
    return s;
  }();
  return *sim;
}

// Ends an input: what is still delayed goes out (to no socket) and the
// simulator starts afresh, so nothing carries over to the next input.
inline void done(qorsim::Sim& sim) { sim.build(kStartNs); }

inline sockaddr_in host() { return qorsim::make_sockaddr(kHostIp, kHostPort); }

// Runs the simulator's clock on by `ticks` periods of 1 ms from `now`; then,
// with `hold_ms`, one more tick that far on, past the held datagrams.
inline void run_clock(qorsim::Sim& sim, uint64_t now, int ticks, uint64_t hold_ms = 0) {
  for (int i = 1; i <= ticks; ++i) sim.on_tick(now + static_cast<uint64_t>(i) * kMs);
  if (hold_ms) sim.on_tick(now + hold_ms * kMs);
}

// True if `text` is one JSON object: what every JSON reply must be.
inline bool is_json_object(const std::string& text) {
  cJSON* j = cJSON_ParseWithLength(text.data(), text.size());
  bool ok = cJSON_IsObject(j);
  cJSON_Delete(j);
  return ok;
}

// A register request as the library sends them: read runs and
// write-feedback runs of raw words.
class Frame {
 public:
  explicit Frame(uint16_t cnt) { put32(static_cast<uint32_t>(cnt) << 16); }
  Frame& read(uint16_t addr, uint8_t n) {
    put16(rmaio::wire::make_head(addr, n, 0));
    return *this;
  }
  Frame& write(uint16_t addr, std::initializer_list<uint32_t> words) {
    put16(rmaio::wire::make_head(addr, static_cast<uint8_t>(words.size()), 2));
    for (uint32_t w : words) put32(w);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return b_; }

 private:
  void put16(uint16_t v) {
    b_.resize(b_.size() + 2);
    rmaio::wire::store16(&b_[b_.size() - 2], v);
  }
  void put32(uint32_t v) {
    b_.resize(b_.size() + 4);
    rmaio::wire::store32(&b_[b_.size() - 4], v);
  }
  std::vector<uint8_t> b_;
};

inline uint32_t float_bits(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

}  // namespace qorsim_fuzz

#endif
