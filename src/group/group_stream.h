// A joint group's stream socket: every joint of the group streams to it, and
// the group tells the joints' frames apart by their source address.
//
// The datagrams a read has taken off the socket but not yet handed to their
// joint wait here, in arrival order (`pending`): a read that stops for one
// joint (its part of the caller's array is full, or it is one joint's own
// read) leaves the others' datagrams here for their next read, so that the
// shared queue loses nothing a per-joint queue would not.
#ifndef QORV3_GROUP_STREAM_H
#define QORV3_GROUP_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/qor_net.h"
#include "net/qor_net_shared.h"

// The port every actuator streams from.
inline constexpr uint16_t kStreamSourcePort = 2342;

// Source address to joint: built from the joints' addresses when the group is
// made. An address that two joints share is nobody's here (their frames could
// not be told apart): such joints read their own sockets.
class qor_source_table {
 public:
  // ips[i]: joint i's IPv4 address in host order, 0 for none.
  bool build(const uint32_t* ips, size_t n);
  // The joint that sends from ip:port, or -1.
  int find(uint32_t ip, uint16_t port) const {
    if (port != kStreamSourcePort || mask_ == 0) return -1;
    for (size_t k = hash(ip) & mask_;; k = (k + 1) & mask_) {
      if (joint_[k] == kEmpty) return -1;
      if (ip_[k] == ip) return joint_[k];
    }
  }
  // Whether joint i's frames can be told apart here.
  bool owns(size_t i, uint32_t ip) const { return ip != 0 && find(ip, kStreamSourcePort) == static_cast<int>(i); }

 private:
  static constexpr int32_t kEmpty = -1;
  static constexpr int32_t kShared = -2;  // an address two joints share
  static size_t hash(uint32_t ip) { return static_cast<size_t>((ip * 0x9E3779B1u) >> 7); }
  std::unique_ptr<uint32_t[]> ip_;
  std::unique_ptr<int32_t[]> joint_;
  size_t mask_ = 0;
};

// One datagram waiting for its joint.
struct qor_pending {
  qor_net_datagram d;  // d.data: one of the slots
  int32_t joint;
};

class qor_group_stream {
 public:
  // Slots of this many bytes: the longest stream frame (12 items of 8
  // registers, 412 bytes) fits; a longer datagram is no frame.
  static constexpr int kSlotBytes = 512;

  ~qor_group_stream() { qor_net_shared_close(socket_); }
  // Prepares for `capacity` datagrams in flight (allocates); false when out
  // of memory.
  bool prepare(int capacity);
  // The most datagrams one system call takes (1 ... capacity): what a
  // period brings in, with room to spare. The batch read's descriptors are
  // prepared for each call, so a batch as large as the whole room would cost
  // every call thousands of stores for datagrams that are not there.
  void set_batch(int batch) { batch_max_ = batch < 1 ? 1 : batch > capacity_ ? capacity_ : batch; }

  // Opens the socket (once), bound to `ip` (0: every local address), with a
  // receive queue of `queue_bytes` asked for. False when it cannot be had.
  bool open(uint32_t ip, int queue_bytes);
  bool is_open() const { return socket_ != nullptr; }
  void local(uint32_t* ip, uint16_t* port) const { qor_net_shared_local(socket_, ip, port); }
  int queue_bytes() const { return socket_ != nullptr ? qor_net_shared_queue_bytes(socket_) : 0; }

  // Reads the socket into the free slots, once: each datagram from a joint of
  // `sources` joins `pending`; one from anywhere else is counted (foreign)
  // and dropped. The datagrams read (> 0), TIMEOUT when nothing was queued,
  // NET_ERR for a queued socket error (consumed), 0 when no slot is free.
  // Fewer than the free slots read means the queue was found empty.
  int fill(const qor_source_table& sources);
  int free_slots() const { return free_count_; }
  // What the next fill asks for: fewer means the queue was found empty.
  int next_batch() const { return free_count_ < batch_max_ ? free_count_ : batch_max_; }
  // Frees the `count` oldest waiting datagrams of joints other than `keep`
  // (counted in overflow()): room for the newest when a joint read alone
  // leaves the others' datagrams here.
  void evict_oldest(int count, int32_t keep);

  size_t pending_count() const { return static_cast<size_t>(count_); }
  const qor_pending& pending(size_t k) const { return pending_[k]; }
  // Keeps the datagrams for which keep(k) is true, in order, and frees the
  // slots of the others.
  template <typename Keep>
  void retain(Keep keep) {
    int out = 0;
    for (int k = 0; k < count_; ++k) {
      if (keep(static_cast<size_t>(k))) {
        pending_[out++] = pending_[k];
      } else {
        free_[free_count_++] = pending_[k].d.data;
      }
    }
    count_ = out;
  }

  uint64_t foreign() const { return foreign_; }
  // Datagrams the system dropped for want of room in the socket's queue
  // (whose joint nobody can tell), and those evict_oldest dropped.
  uint64_t kernel_drops() const { return kernel_drops_; }
  uint64_t overflow() const { return overflow_; }

 private:
  qor_net_shared* socket_ = nullptr;
  int capacity_ = 0;
  int batch_max_ = 1;
  std::unique_ptr<uint8_t[]> slots_;
  std::unique_ptr<qor_pending[]> pending_;
  int count_ = 0;
  std::unique_ptr<uint8_t*[]> free_;
  int free_count_ = 0;
  // The batch read's descriptors, and where each datagram came from.
  std::unique_ptr<qor_net_datagram[]> batch_;
  std::unique_ptr<qor_net_source[]> from_;
  uint64_t foreign_ = 0;
  uint32_t drops_seen_ = 0;
  uint64_t kernel_drops_ = 0;
  uint64_t overflow_ = 0;
};

#endif
