// The subscription an actuator holds: which register runs it streams, how
// often, to which host endpoint, and the keep-alive that keeps it going.
#ifndef QORSIM_STREAMER_H
#define QORSIM_STREAMER_H

#include <cstddef>
#include <cstdint>

namespace qorsim {

inline constexpr int kMaxItems = 12;
// Streams faster than this are sent at this rate: the event loop's tick
// cannot go finer than 100 µs.
inline constexpr uint32_t kMaxStreamHz = 10000;

// True for the registers a subscription may carry.
bool is_subscribable(unsigned addr);

class Subscription {
 public:
  // Register writes (status nibbles of the register protocol).
  uint8_t write_item(int k, uint32_t word);
  uint8_t write_count(uint32_t count, uint64_t now);
  uint8_t write_keepalive(uint32_t ms, uint64_t now);
  uint8_t write_host_ip(uint32_t ip);
  uint8_t write_host_port(uint32_t port);

  void clear();  // power-on state: nothing configured, counter at 0
  void stop() { active_ = false; }

  bool active() const { return active_; }
  uint32_t rate_hz() const { return rate_hz_; }
  uint64_t period_ns() const { return period_ns_; }
  uint32_t host_ip() const { return host_ip_; }
  uint16_t host_port() const { return static_cast<uint16_t>(host_port_); }
  uint32_t item_count() const { return count_; }
  uint32_t keepalive_ms() const { return keepalive_ms_; }
  uint16_t frame_cnt() const { return frame_cnt_; }

  // Called every tick. True when the keep-alive ran out: the subscription
  // is then dropped (the host must configure it again).
  bool expired(uint64_t now);
  // True if a frame is due by `now`; `slack` lets a frame due slightly after
  // this tick go now rather than a whole tick late.
  bool due(uint64_t now, uint64_t slack) const { return active_ && next_due_ns_ <= now + slack; }
  // Builds the next frame from the register words `regs` (indexed by
  // address) and, when `scheduled`, schedules the one after (a frame of a
  // burst leaves the rhythm as it is). Returns its length.
  size_t build_frame(const uint32_t* regs, uint8_t* out, uint64_t now, bool scheduled = true);

  // Test faults of the stream itself (control command "stream"): the counter
  // the next frame carries (an actuator that restarts its count, with no
  // pause), and frames to send at once on the next tick, beside the rhythm.
  void set_next_cnt(uint16_t cnt) { frame_cnt_ = static_cast<uint16_t>(cnt - 1u); }
  uint32_t burst_pending = 0;

  uint64_t expired_count = 0;  // subscriptions dropped for lack of keep-alive
  uint64_t refused_count = 0;  // start requests refused (bad target or items)

 private:
  void update_rate();
  uint32_t items_[kMaxItems] = {};
  bool item_ok_[kMaxItems] = {};
  uint32_t count_ = 0;
  uint32_t keepalive_ms_ = 0;
  uint32_t host_ip_ = 0;
  uint32_t host_port_ = 0;
  bool active_ = false;
  uint32_t rate_hz_ = 0;
  uint64_t period_ns_ = 0;
  uint64_t next_due_ns_ = 0;
  uint64_t keepalive_deadline_ns_ = 0;
  uint16_t frame_cnt_ = 0;
};

}  // namespace qorsim

#endif
