// Register answers held for the actuators' turnaround time: the time a drive
// takes to process a request before its answer leaves. Bounded like the delay
// queue (a fixed pool, allocated when first used); when full, an answer goes
// out at once and the overflow is counted.
#ifndef QORSIM_TURNAROUND_H
#define QORSIM_TURNAROUND_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorsim {

class AnswerQueue {
 public:
  explicit AnswerQueue(size_t capacity) : capacity_(capacity) {}
  // False when full (nothing kept).
  bool push(uint64_t due_ns, uint32_t actuator, const sockaddr_in& to, const uint8_t* data, size_t len);
  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }
  uint64_t next_due() const { return heap_.front().due_ns; }
  // Hands every answer due by `now` to send(actuator, to, data, len), earliest
  // first (answers due at the same time in the order they were pushed).
  template <typename Send>
  void release_due(uint64_t now, Send send) {
    while (!heap_.empty() && heap_.front().due_ns <= now) {
      const Entry e = pop();
      send(e.actuator, e.to, &pool_[e.slot * kSlot], static_cast<size_t>(e.len));
      free_.push_back(e.slot);
    }
  }

 private:
  static constexpr size_t kSlot = 1400;
  struct Entry {
    uint64_t due_ns;
    uint64_t seq;
    uint32_t actuator;
    uint32_t slot;
    sockaddr_in to;
    uint16_t len;
  };
  static bool later(const Entry& a, const Entry& b) {
    return a.due_ns != b.due_ns ? a.due_ns > b.due_ns : a.seq > b.seq;
  }
  Entry pop();

  size_t capacity_;
  std::vector<Entry> heap_;
  std::vector<uint8_t> pool_;
  std::vector<uint32_t> free_;
  uint64_t seq_ = 0;
};

}  // namespace qorsim

#endif
