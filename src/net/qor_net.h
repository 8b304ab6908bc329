// UDP transport and monotonic clock: the only code that touches sockets or
// reads the clock. Platform differences live below this header.
#ifndef QORV3_QOR_NET_H
#define QORV3_QOR_NET_H

#include <cstdint>

#include "qorv3_flat.h"

using net_recv_mode_e = AC3::QOR::net_recv_mode_e;

// The exported transport functions are declared in qorv3_flat.h; below are
// the library's internal helpers (not exported).

// The most datagrams one look at a queue (or one drain) takes: generous for
// any real stream, and a bound on how long a flooding peer can keep a call
// busy.
inline constexpr int kMaxQueuedPerLook = 1024;

// Decides whether a datagram that arrived during an exchange's wait is the
// reply to its request (true) or is discarded (false) while the wait goes on.
using qor_net_reply_filter = bool (*)(void* ctx, const uint8_t* data, int len);

// qor_net_send_recv with a reply filter (null: any non-empty datagram is the
// reply). Bytes of the accepted reply (> 0); TIMEOUT when no datagram arrived
// in any attempt; NET_RXBUF_DATA_ERR when datagrams arrived but the filter
// discarded every one; NET_ERR when the send fails.
int qor_net_exchange(int sock, net_recv_mode_e net_recv_mode, const uint8_t* send_data, int send_len,
                     uint8_t* recv_data, int recv_size, double timeout_ms, int max_retry,
                     qor_net_reply_filter filter, void* ctx);
// Discards everything queued on the socket (bounded), past empty datagrams
// and queued errors.
void qor_net_drain(int sock, uint8_t* scratch, int size);
void qor_net_close(int sock);
// Local IPv4 address (host order) and port of a connected socket; 0 or NET_ERR.
int qor_net_local_addr(int sock, uint32_t* ip_host_order, uint16_t* port);
// Asks the kernel to timestamp received datagrams and to tell with each one
// how many datagrams it has dropped on the socket so far (best effort).
void qor_net_enable_rx_timestamp(int sock);
// Asks for a receive queue of kStreamQueueBytes on a socket that a peer
// streams to (best effort: the system caps it, on Linux at net.core.rmem_max).
// A reader that stalls (a busy machine, a slow disk under a recorder) loses
// nothing while the queue holds what arrives meanwhile: 1 MiB holds about a
// second of a 2 kHz stream, and costs nothing while the queue is short.
inline constexpr int kStreamQueueBytes = 1 << 20;
void qor_net_enlarge_recv_queue(int sock);

// One datagram of a batch read: the caller's buffer (`data`, `size` bytes)
// and, once read, its length (0 for an empty datagram; a longer datagram is
// cut to `size`), the kernel's wall-clock receive time in ns (0 if none) and
// the number of datagrams the kernel had dropped on the socket (its receive
// queue full) when it queued this one: a running count, 0 where the platform
// does not tell.
struct qor_net_datagram {
  uint8_t* data;
  int size;
  int len;
  int64_t rx_realtime_ns;
  uint32_t drops;
};
// The most datagrams one batch read takes.
inline constexpr int kMaxBatch = 16;
// Takes up to `count` (1 ... kMaxBatch) queued datagrams without waiting, in
// one system call where the platform has one: the number taken (> 0), oldest
// first in batch[0 ...]; TIMEOUT when nothing is queued; NET_ERR for a queued
// socket error, which the read clears (datagrams behind it stay queued). A
// result below `count` means that the read found the queue empty (or met a
// socket error that arrived meanwhile, which the next read reports).
int qor_net_recv_batch(int sock, qor_net_datagram* batch, int count);
// Wall-clock time in ns, on the same clock as the receive timestamps.
int64_t qor_net_realtime_ns(void);

// Length of one attempt's wait in ns: timeout_ms, truncated to whole
// milliseconds for YIELD_WAIT (a wait below 1 ms is a single look).
uint64_t qor_net_attempt_ns(net_recv_mode_e mode, double timeout_ms);
// One look at a socket's queue without waiting (at most kMaxQueuedPerLook
// datagrams): the length of the datagram the filter accepted (> 0), 0 when
// the queue is empty, NET_ERR when a queued error was consumed and no reply
// followed it. Empty datagrams are skipped; *discarded is set when the filter
// refused one.
int qor_net_take_queued(int sock, uint8_t* buf, int size, qor_net_reply_filter filter, void* ctx, bool* discarded);

// ---- Group exchange: many sockets, one wait (qor_net_group.cpp) -----------

// One endpoint's part in a group exchange. The caller fills the first block
// and `active`; the exchange fills `result` of every active party and leaves
// the others untouched.
struct qor_net_party {
  int sock;
  const uint8_t* send_data;
  int send_len;
  uint8_t* recv_data;
  int recv_size;
  qor_net_reply_filter filter;  // null: any non-empty datagram is the reply
  void* ctx;
  bool active;
  // Bytes of the accepted reply (> 0), or TIMEOUT / NET_RXBUF_DATA_ERR /
  // NET_ERR, with the meanings of qor_net_exchange.
  int result;
  // The exchange's own bookkeeping.
  int attempt;
  bool pending;
  bool discarded;
  uint64_t deadline_ns;
};

// The wait's preallocated state for up to `capacity` parties (platform
// types stay in src/net); null when out of memory.
struct qor_net_waitset;
qor_net_waitset* qor_net_waitset_create(int capacity);
void qor_net_waitset_destroy(qor_net_waitset* ws);

// qor_net_exchange for every active party at once: each party's request is
// sent, then one wait over all their sockets takes replies as they come, each
// through its own party's filter, until every party has its reply or has used
// its attempts. A party's attempt follows the rules of a single exchange
// (its own deadline, drain before each send, a last look at the deadline, a
// queued error ending a YIELD_WAIT attempt); a retry goes only to the parties
// still without a reply. Allocates nothing. n must not exceed the waitset's
// capacity.
void qor_net_exchange_group(qor_net_waitset* ws, qor_net_party* parties, int n, net_recv_mode_e mode,
                            double timeout_ms, int max_retry);

#endif
