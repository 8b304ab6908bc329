// Socket primitives of Windows (Winsock 2). Winsock has no per-call
// "don't wait" flag: qor_net_init puts every socket in non-blocking mode once
// (FIONBIO), and every wait sleeps in WSAPoll. The contract is in
// ../qor_net_sys.h.
//
// Handles: a SOCKET is pointer-sized, the library's handles are ints. Socket
// handles are small kernel handle values; qor_net_init refuses one that would
// not fit (it never happens in practice) so that the round trip is exact.
#ifndef QORV3_QOR_NET_PLATFORM_H
#define QORV3_QOR_NET_PLATFORM_H

#include <winsock2.h>

#include <cstdint>

namespace qor_sys {

enum class fail { kWouldBlock, kInterrupted, kUnusable, kRefused, kOther };

inline SOCKET handle(int sock) { return static_cast<SOCKET>(static_cast<intptr_t>(sock)); }

inline fail classify(int err) {
  switch (err) {
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS:
      return fail::kWouldBlock;
    case WSAEINTR:
      return fail::kInterrupted;
    case WSAENOTSOCK:
    case WSAEBADF:
    case WSAEFAULT:
    case WSAEINVAL:
    case WSANOTINITIALISED:
      return fail::kUnusable;
    // Winsock reports a port-unreachable answer to an earlier datagram of a
    // UDP socket as a reset connection.
    case WSAECONNRESET:
    case WSAECONNREFUSED:
      return fail::kRefused;
    default:
      return fail::kOther;
  }
}

inline int recv_nowait(int sock, uint8_t* buf, int size, fail* why) {
  const int got = ::recv(handle(sock), reinterpret_cast<char*>(buf), size > 0 ? size : 0, 0);
  if (got == SOCKET_ERROR) {
    const int err = ::WSAGetLastError();
    // A datagram longer than the buffer: Winsock fills the buffer and drops
    // the rest, as the POSIX side does; it only says so differently.
    if (err == WSAEMSGSIZE) return size > 0 ? size : 0;
    *why = classify(err);
    return -1;
  }
  return got;
}

inline int send_nowait(int sock, const uint8_t* data, int len, fail* why) {
  if (::send(handle(sock), reinterpret_cast<const char*>(data), len > 0 ? len : 0, 0) == SOCKET_ERROR) {
    *why = classify(::WSAGetLastError());
    return -1;
  }
  return 0;
}

using pollent = WSAPOLLFD;

// POLLRDNORM, not POLLIN: WSAPoll refuses flags it does not support, and a
// datagram is normal data.
inline void poll_watch(pollent& e, int sock) {
  e.fd = handle(sock);
  e.events = POLLRDNORM;
  e.revents = 0;
}
inline bool poll_ready(const pollent& e) { return e.revents != 0; }
// WSAPoll reports errors (POLLERR) and resets (POLLHUP) whatever was asked.
inline bool poll_error(const pollent& e) { return (e.revents & (POLLERR | POLLHUP)) != 0; }

inline int poll_wait(pollent* set, int n, int timeout_ms, fail* why) {
  const int r = ::WSAPoll(set, static_cast<ULONG>(n), timeout_ms);
  if (r == SOCKET_ERROR) {
    *why = classify(::WSAGetLastError());
    return -1;
  }
  return r;
}

}  // namespace qor_sys

#endif
