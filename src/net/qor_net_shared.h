// A socket that many peers send to: a joint group's stream socket, bound to
// the host address the joints reach and connected to nobody, so that every
// datagram comes with its source and the group tells the joints' frames apart
// by it. The platform's half (posix/, win32/): the socket and the batch read
// with sources; the group's (src/group) decides whose each datagram is.
#ifndef QORV3_QOR_NET_SHARED_H
#define QORV3_QOR_NET_SHARED_H

#include <cstdint>

#include "net/qor_net.h"

// Where a datagram came from (host byte order).
struct qor_net_source {
  uint32_t ip;
  uint16_t port;
};

// The socket and the batch read's descriptors for up to `capacity`
// datagrams (prepared once: a read allocates nothing).
struct qor_net_shared;

// Opens a datagram socket bound to `ip_host_order` (0: every local address)
// and a port the system chooses, close-on-exec and non-blocking, with the
// kernel's receive times and drop counts on, and a receive queue of
// `queue_bytes` asked for (beyond the system's cap where the process may
// raise it). Null when it cannot be had.
qor_net_shared* qor_net_shared_open(uint32_t ip_host_order, int capacity, int queue_bytes);
void qor_net_shared_close(qor_net_shared* shared);
// The address and port it is bound to, and the receive queue the system
// granted, in bytes.
void qor_net_shared_local(const qor_net_shared* shared, uint32_t* ip_host_order, uint16_t* port);
int qor_net_shared_queue_bytes(const qor_net_shared* shared);
// Takes up to `count` (1 ... capacity) queued datagrams without waiting, in
// one system call where the platform has one, as qor_net_recv_batch does
// (its results and its fields of batch[]), with each one's source in
// from[i]. A datagram longer than its slot is given the length 0: it is no
// frame of the stream, whose longest frame fits any slot the group uses.
int qor_net_shared_recv(qor_net_shared* shared, qor_net_datagram* batch, qor_net_source* from, int count);

#endif
