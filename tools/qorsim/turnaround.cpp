/*
 * Keeps answers in a heap ordered by due time, then push order, with each payload copied into its
 * own fixed slot of a pool allocated on first push; release_due pops due entries and frees their
 * slots.
 */
#include "turnaround.h"

#include <algorithm>
#include <cstring>

namespace qorsim {

bool AnswerQueue::push(uint64_t due_ns, uint32_t actuator, const sockaddr_in& to, const uint8_t* data, size_t len) {
  if (pool_.empty()) {
    // Only simulators that model a turnaround pay for the pool.
    pool_.resize(capacity_ * kSlot);
    heap_.reserve(capacity_);
    free_.reserve(capacity_);
    // Filled in descending order, so slots are taken from 0 upwards.
    for (size_t i = capacity_; i-- > 0;) free_.push_back(static_cast<uint32_t>(i));
  }
  if (free_.empty()) return false;
  const uint32_t slot = free_.back();
  free_.pop_back();
  // Payloads longer than kSlot (1400 bytes) are cut off.
  len = std::min(len, kSlot);
  std::memcpy(&pool_[slot * kSlot], data, len);
  heap_.push_back(Entry{due_ns, seq_++, actuator, slot, to, static_cast<uint16_t>(len)});
  // Because later compares with >, the front is the earliest answer.
  std::push_heap(heap_.begin(), heap_.end(), later);
  return true;
}

AnswerQueue::Entry AnswerQueue::pop() {
  std::pop_heap(heap_.begin(), heap_.end(), later);
  Entry e = heap_.back();
  heap_.pop_back();
  return e;
}

}  // namespace qorsim
