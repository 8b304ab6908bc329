// UDP transport and monotonic clock: the only code that touches sockets or
// reads the clock. Platform differences live below this header.
#ifndef QORV3_QOR_NET_H
#define QORV3_QOR_NET_H

#include <cstdint>

#include "qorv3.h"

using net_recv_mode_e = AC3::QOR::net_recv_mode_e;

extern "C" {
// Opens a UDP socket connected to ip:port (low 16 bits of port). Result: the
// handle (>= 0) or NET_ERR. Close-on-exec; binds nothing, sets no option.
QORV3_API int qor_net_init(const char* ip, int port);
// One datagram, never waits. 0 (also when the socket would block) or NET_ERR.
QORV3_API int qor_net_send(int sock, const uint8_t* send_data, int send_len);
// One datagram in, no send and no drain. Bytes (> 0), TIMEOUT or NET_ERR.
QORV3_API int qor_net_recv(int sock, net_recv_mode_e net_recv_mode, uint8_t* recv_data, int recv_size,
                           double timeout_ms);
// Drain, send, wait; max_retry + 1 attempts with the same bytes. Bytes of the
// reply (> 0), TIMEOUT or NET_ERR.
QORV3_API int qor_net_send_recv(int sock, net_recv_mode_e net_recv_mode, const uint8_t* send_data, int send_len,
                                uint8_t* recv_data, int recv_size, double timeout_ms, int max_retry);
// Monotonic time in nanoseconds.
QORV3_API uint64_t qor_net_now_ns(void);
}

// Internal helpers (not exported).
void qor_net_close(int sock);
// Local IPv4 address (host order) and port of a connected socket; 0 or NET_ERR.
int qor_net_local_addr(int sock, uint32_t* ip_host_order, uint16_t* port);
// Asks the kernel to timestamp received datagrams (best effort).
void qor_net_enable_rx_timestamp(int sock);
// As qor_net_recv in SPIN_WAIT with a zero time-out (one non-blocking read),
// also reporting the kernel's wall-clock receive time in ns (0 if none).
int qor_net_recv_nowait_ts(int sock, uint8_t* recv_data, int recv_size, int64_t* rx_realtime_ns);
// Wall-clock time in ns, on the same clock as the receive timestamps.
int64_t qor_net_realtime_ns(void);

#endif
