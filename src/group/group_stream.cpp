// The group's stream socket and the datagrams waiting for their joints.
#include "group/group_stream.h"

#include <new>

// An open-addressed table with linear probing, sized as a power of two of at least 16 and at least
// 2n, so at most half of it is full and every probe meets an empty entry; for example, 20 joints
// step the size through 16 and 32 to 64, giving mask 63.
bool qor_source_table::build(const uint32_t* ips, size_t n) {
  size_t size = 16;
  while (size < 2 * n) size *= 2;
  ip_.reset(new (std::nothrow) uint32_t[size]());
  joint_.reset(new (std::nothrow) int32_t[size]);
  if (ip_ == nullptr || joint_ == nullptr) {
    mask_ = 0;
    return false;
  }
  for (size_t k = 0; k < size; ++k) joint_[k] = kEmpty;
  mask_ = size - 1;
  for (size_t i = 0; i < n; ++i) {
    if (ips[i] == 0) continue;
    size_t k = hash(ips[i]) & mask_;
    while (joint_[k] != kEmpty && ip_[k] != ips[i]) k = (k + 1) & mask_;
    if (joint_[k] == kEmpty) {
      ip_[k] = ips[i];
      joint_[k] = static_cast<int32_t>(i);
    } else {
      // A second joint with the same address marks the entry kShared; find then returns -2, which
      // fails owns and the joint < 0 test in fill.
      joint_[k] = kShared;
    }
  }
  return true;
}

bool qor_group_stream::prepare(int capacity) {
  capacity_ = capacity;
  const size_t n = static_cast<size_t>(capacity);
  slots_.reset(new (std::nothrow) uint8_t[n * kSlotBytes]);
  pending_.reset(new (std::nothrow) qor_pending[n]);
  free_.reset(new (std::nothrow) uint8_t*[n]);
  batch_.reset(new (std::nothrow) qor_net_datagram[n]);
  from_.reset(new (std::nothrow) qor_net_source[n]);
  if (slots_ == nullptr || pending_ == nullptr || free_ == nullptr || batch_ == nullptr || from_ == nullptr) {
    return false;
  }
  // The free stack starts with every slot; each pending datagram holds one slot taken from it, so
  // pending_ cannot outgrow capacity.
  for (size_t k = 0; k < n; ++k) free_[k] = &slots_[k * kSlotBytes];
  free_count_ = capacity;
  batch_max_ = capacity;
  return true;
}

bool qor_group_stream::open(uint32_t ip, int queue_bytes) {
  if (socket_ == nullptr) socket_ = qor_net_shared_open(ip, capacity_, queue_bytes);
  return socket_ != nullptr;
}

int qor_group_stream::fill(const qor_source_table& sources) {
  if (socket_ == nullptr) return static_cast<int>(AC3::QOR::ret_e::TIMEOUT);
  const int want = next_batch();
  if (want == 0) return 0;
  // Descriptors take slots from the top of the free stack without popping; after the read,
  // free_count_ drops by n, popping exactly the slots used: with 10 free, want 4 and n 2, slots 9
  // and 8 are taken while 7 and 6 stay free.
  for (int k = 0; k < want; ++k) batch_[k] = {free_[free_count_ - 1 - k], kSlotBytes, 0, 0, 0};
  const int n = qor_net_shared_recv(socket_, batch_.get(), from_.get(), want);
  if (n <= 0) return n;
  free_count_ -= n;
  for (int k = 0; k < n; ++k) {
    // The running drop count is the socket's, shared by every joint: it is
    // kept here, and the joints see none (their counter gaps tell their own
    // losses).
    const uint32_t drops = batch_[k].drops;
    // The unsigned difference handles wraparound: seen 0xFFFFFFFE and drops 1 add 3, while a value
    // behind seen gives a difference of 2^31 or more and is ignored.
    if (drops != drops_seen_ && drops - drops_seen_ < 0x80000000u) {
      kernel_drops_ += drops - drops_seen_;
      drops_seen_ = drops;
    }
    batch_[k].drops = 0;
    const int joint = sources.find(from_[k].ip, from_[k].port);
    if (joint < 0) {
      // Not from a joint of this group: nothing any joint sent.
      ++foreign_;
      free_[free_count_++] = batch_[k].data;
      continue;
    }
    pending_[count_++] = {batch_[k], joint};
  }
  return n;
}

void qor_group_stream::evict_oldest(int count, int32_t keep) {
  int dropped = 0;
  retain([&](size_t k) { return pending_[k].joint == keep || dropped++ >= count; });
  // dropped keeps counting past count for the datagrams that are kept, hence the minimum: count 3
  // with 5 others adds 3, and count 3 with 2 others adds 2.
  overflow_ += static_cast<uint64_t>(dropped < count ? dropped : count);
}
