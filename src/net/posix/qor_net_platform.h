// Socket primitives of POSIX systems (Linux): per-call MSG_DONTWAIT instead
// of switching the socket between blocking and non-blocking mode, and poll()
// for the waits. The contract is in ../qor_net_sys.h.
#ifndef QORV3_QOR_NET_PLATFORM_H
#define QORV3_QOR_NET_PLATFORM_H

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qor_sys {

enum class fail { kWouldBlock, kInterrupted, kUnusable, kRefused, kOther };

inline fail classify(int err) {
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      return fail::kWouldBlock;
    case EINTR:
      return fail::kInterrupted;
    case EBADF:
    case ENOTSOCK:
    case EFAULT:
    case EINVAL:
      return fail::kUnusable;
    case ECONNREFUSED:
      return fail::kRefused;
    default:
      return fail::kOther;
  }
}

// What the kernel told of one received datagram in its control messages:
// its receive time (SO_TIMESTAMPNS; 0 when absent) and the socket's running
// count of datagrams dropped for a full queue (SO_RXQ_OVFL; 0 when absent).
inline void receive_info(struct msghdr& h, int64_t* rx_realtime_ns, uint32_t* drops) {
  *rx_realtime_ns = 0;
  *drops = 0;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level != SOL_SOCKET) continue;
    if (c->cmsg_type == SCM_TIMESTAMPNS) {
      struct timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      *rx_realtime_ns = static_cast<int64_t>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
    } else if (c->cmsg_type == SO_RXQ_OVFL) {
      std::memcpy(drops, CMSG_DATA(c), sizeof *drops);
    }
  }
}

inline int recv_nowait(int sock, uint8_t* buf, int size, fail* why) {
  const ssize_t got = ::recv(sock, buf, static_cast<size_t>(size > 0 ? size : 0), MSG_DONTWAIT);
  if (got < 0) {
    *why = classify(errno);
    return -1;
  }
  return static_cast<int>(got);
}

inline int send_nowait(int sock, const uint8_t* data, int len, fail* why) {
  if (::send(sock, data, static_cast<size_t>(len > 0 ? len : 0), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    *why = classify(errno);
    return -1;
  }
  return 0;
}

using pollent = struct pollfd;

inline void poll_watch(pollent& e, int sock) { e = {sock, POLLIN, 0}; }
inline bool poll_ready(const pollent& e) { return e.revents != 0; }
inline bool poll_error(const pollent& e) { return (e.revents & POLLERR) != 0; }

inline int poll_wait(pollent* set, int n, int timeout_ms, fail* why) {
  const int r = ::poll(set, static_cast<nfds_t>(n), timeout_ms);
  if (r < 0) *why = classify(errno);
  return r < 0 ? -1 : r;
}

}  // namespace qor_sys

#endif
