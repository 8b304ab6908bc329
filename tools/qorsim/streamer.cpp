#include "streamer.h"

#include "reg_protocol.h"
#include "rmaio/reg_map.h"
#include "rmaio/rmaio_wire.h"
#include "sim_net.h"

namespace qorsim {

namespace w = rmaio::wire;

bool is_subscribable(unsigned a) {
  return (a >= reg::reg_pos && a <= reg::reg_tor_e) ||
         (a >= reg::reg_err_code.addr && a < reg::reg_err_code.addr + reg::reg_err_code.count) ||
         (a >= reg::reg_temp_mos && a <= reg::reg_vbus);
}

uint8_t Subscription::write_item(int k, uint32_t word) {
  unsigned addr = w::head_addr(static_cast<uint16_t>(word));
  unsigned n = w::head_len(static_cast<uint16_t>(word)) + 1u;
  uint32_t freq = word >> 16;
  bool ok = freq > 0;
  for (unsigned i = 0; i < n && ok; ++i) ok = is_subscribable(addr + i);
  items_[k] = word;
  item_ok_[k] = ok;
  if (active_) update_rate();
  return ok ? kStatusOk : kStatusRefused;
}

uint8_t Subscription::write_count(uint32_t count, uint64_t now) {
  if (count > kMaxItems) return kStatusRefused;
  count_ = count;
  if (count == 0) {
    active_ = false;
    return kStatusOk;
  }
  bool any = false;
  for (uint32_t k = 0; k < count; ++k) any = any || item_ok_[k];
  // Only loopback hosts: this simulator never sends off the machine.
  if (!any || !is_loopback(host_ip_) || host_port_ == 0) {
    active_ = false;
    ++refused_count;
    return kStatusRefused;
  }
  active_ = true;
  update_rate();
  next_due_ns_ = now;
  keepalive_deadline_ns_ = now + uint64_t{keepalive_ms_} * 1000000ull;
  return kStatusOk;
}

uint8_t Subscription::write_keepalive(uint32_t ms, uint64_t now) {
  keepalive_ms_ = ms;
  keepalive_deadline_ns_ = now + uint64_t{ms} * 1000000ull;
  return kStatusOk;
}

uint8_t Subscription::write_host_ip(uint32_t ip) {
  if (!is_loopback(ip)) {
    host_ip_ = 0;  // a refused target must not leave an older one in force
    return kStatusRefused;
  }
  host_ip_ = ip;
  return kStatusOk;
}

uint8_t Subscription::write_host_port(uint32_t port) {
  if (port == 0 || port > 65535) {
    host_port_ = 0;
    return kStatusRefused;
  }
  host_port_ = port;
  return kStatusOk;
}

void Subscription::clear() {
  // Counters describe the whole run; they survive a reboot. A burst asked
  // for is dropped with the subscription.
  uint64_t expired = expired_count, refused = refused_count;
  *this = Subscription{};
  expired_count = expired;
  refused_count = refused;
}

void Subscription::update_rate() {
  uint32_t hz = 0;
  for (uint32_t k = 0; k < count_; ++k)
    if (item_ok_[k] && (items_[k] >> 16) > hz) hz = items_[k] >> 16;
  if (hz > kMaxStreamHz) hz = kMaxStreamHz;
  if (hz == 0) hz = 1;
  rate_hz_ = hz;
  period_ns_ = 1000000000ull / hz;
}

bool Subscription::expired(uint64_t now) {
  // A keep-alive time of 0 means no supervision: the stream runs until the
  // host switches it off.
  if (!active_ || keepalive_ms_ == 0 || now <= keepalive_deadline_ns_) return false;
  active_ = false;
  count_ = 0;
  ++expired_count;
  return true;
}

size_t Subscription::build_frame(const uint32_t* regs, uint8_t* out, uint64_t now, bool scheduled) {
  ++frame_cnt_;
  // Frame head: version 0, type 3, encrypt 0, the actuator's frame counter.
  w::store32(out, (static_cast<uint32_t>(frame_cnt_) << 16) | (3u << 4));
  size_t len = 4;
  for (uint32_t k = 0; k < count_; ++k) {
    if (!item_ok_[k]) continue;
    uint16_t dh = static_cast<uint16_t>(items_[k] & 0xFFFCu);
    unsigned addr = w::head_addr(dh);
    unsigned n = w::head_len(dh) + 1u;
    w::store16(out + len, dh);
    len += 2;
    for (unsigned i = 0; i < n; ++i, len += 4) w::store32(out + len, regs[addr + i]);
  }
  if (!scheduled) return len;
  next_due_ns_ += period_ns_;
  // After a stall (a suspended process, an overloaded machine) pick up the
  // rhythm again instead of sending a burst of stale frames.
  if (now > next_due_ns_ + 100'000'000ull) next_due_ns_ = now + period_ns_;
  return len;
}

}  // namespace qorsim
