// UDP transport. Every exchange uses per-call flags (MSG_DONTWAIT) and poll()
// instead of flipping the socket between blocking and non-blocking mode, so
// that one exchange costs: one recv per drained datagram (one when nothing is
// stale), one send, one poll and one recv (YIELD_WAIT).
#include "net/qor_net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

namespace {

constexpr int kNetErr = static_cast<int>(AC3::QOR::ret_e::NET_ERR);
constexpr int kTimeout = static_cast<int>(AC3::QOR::ret_e::TIMEOUT);

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS; }

// One non-blocking receive. A datagram of zero bytes, an error (for example a
// port-unreachable report on the connected socket) and "nothing queued" all
// count as no datagram.
inline int recv_nowait(int sock, uint8_t* buf, int size) {
  ssize_t n = ::recv(sock, buf, static_cast<size_t>(size > 0 ? size : 0), MSG_DONTWAIT);
  return n > 0 ? static_cast<int>(n) : 0;
}

// Deadline in monotonic ns; the time-out is truncated to whole nanoseconds.
inline uint64_t deadline_after(double timeout_ms) {
  double ns = timeout_ms * 1000000.0;
  if (!(ns > 0.0)) return qor_net_now_ns();
  if (ns >= 1.8e19) return UINT64_MAX;
  return qor_net_now_ns() + static_cast<uint64_t>(ns);
}

int spin_wait(int sock, uint8_t* buf, int size, double timeout_ms) {
  const uint64_t deadline = deadline_after(timeout_ms);
  for (;;) {
    int n = recv_nowait(sock, buf, size);
    if (n > 0) return n;
    if (qor_net_now_ns() >= deadline) return kTimeout;
  }
}

// Sleeps in the kernel until a datagram is queued or the time-out (truncated
// to whole milliseconds) passes, then takes one datagram. A time-out below
// 1 ms would truncate to 0; that is one poll, never a wait without limit.
int yield_wait(int sock, uint8_t* buf, int size, double timeout_ms) {
  int ms = 0;
  if (timeout_ms >= 1.0) ms = timeout_ms >= 2147483647.0 ? 2147483647 : static_cast<int>(timeout_ms);
  struct pollfd pfd = {sock, POLLIN, 0};
  int r;
  do {
    r = ::poll(&pfd, 1, ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return kTimeout;
  // A queued error or an empty datagram fails this attempt, as a blocking
  // receive would.
  int n = recv_nowait(sock, buf, size);
  return n > 0 ? n : kTimeout;
}

}  // namespace

extern "C" {

int qor_net_init(const char* ip, int port) {
  if (ip == nullptr) return kNetErr;
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return kNetErr;
  in_addr_t addr = ::inet_addr(ip);
  if (addr == INADDR_NONE) {
    ::close(sock);
    return kNetErr;
  }
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
  sa.sin_addr.s_addr = addr;
  if (::connect(sock, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(sock);
    return kNetErr;
  }
  return sock;
}

int qor_net_send(int sock, const uint8_t* send_data, int send_len) {
  const size_t len = static_cast<size_t>(send_len > 0 ? send_len : 0);
  ssize_t n = ::send(sock, send_data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
  // A connected datagram socket hands a port-unreachable report about an
  // earlier datagram to the next send, which then fails without sending. The
  // error is not this datagram's (nobody listening is no failure for a
  // no-reply command); the failed call cleared it, so send once more.
  if (n < 0 && errno == ECONNREFUSED) n = ::send(sock, send_data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0 && !would_block(errno)) return kNetErr;
  return 0;
}

int qor_net_recv(int sock, net_recv_mode_e net_recv_mode, uint8_t* recv_data, int recv_size, double timeout_ms) {
  switch (net_recv_mode) {
    case net_recv_mode_e::YIELD_WAIT:
      return yield_wait(sock, recv_data, recv_size, timeout_ms);
    case net_recv_mode_e::SPIN_WAIT:
      return spin_wait(sock, recv_data, recv_size, timeout_ms);
    default:
      return kTimeout;
  }
}

int qor_net_send_recv(int sock, net_recv_mode_e net_recv_mode, const uint8_t* send_data, int send_len,
                      uint8_t* recv_data, int recv_size, double timeout_ms, int max_retry) {
  if (max_retry < 0) return kTimeout;
  for (int attempt = 0;; ++attempt) {
    // Drop whatever was queued before this send: late replies to earlier
    // requests must not be taken for this one.
    while (recv_nowait(sock, recv_data, recv_size) > 0) {
    }
    if (qor_net_send(sock, send_data, send_len) != 0) return kNetErr;
    int n = qor_net_recv(sock, net_recv_mode, recv_data, recv_size, timeout_ms);
    if (n > 0) return n;
    if (attempt + 1 > max_retry) return kTimeout;
  }
}

uint64_t qor_net_now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // extern "C"

void qor_net_close(int sock) {
  if (sock >= 0) ::close(sock);
}

int qor_net_local_addr(int sock, uint32_t* ip_host_order, uint16_t* port) {
  struct sockaddr_in sa;
  socklen_t len = sizeof sa;
  std::memset(&sa, 0, sizeof sa);
  if (::getsockname(sock, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0 || sa.sin_family != AF_INET) {
    return kNetErr;
  }
  *ip_host_order = ntohl(sa.sin_addr.s_addr);
  *port = ntohs(sa.sin_port);
  return 0;
}

void qor_net_enable_rx_timestamp(int sock) {
  int on = 1;
  (void)::setsockopt(sock, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

int qor_net_recv_nowait_ts(int sock, uint8_t* recv_data, int recv_size, int64_t* rx_realtime_ns) {
  struct iovec iov = {recv_data, static_cast<size_t>(recv_size > 0 ? recv_size : 0)};
  alignas(struct cmsghdr) char ctrl[CMSG_SPACE(sizeof(struct timespec))];
  struct msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = ctrl;
  msg.msg_controllen = sizeof ctrl;
  ssize_t n = ::recvmsg(sock, &msg, MSG_DONTWAIT);
  if (n <= 0) return kTimeout;
  *rx_realtime_ns = 0;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      struct timespec ts;
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      *rx_realtime_ns = static_cast<int64_t>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
    }
  }
  return static_cast<int>(n);
}

int64_t qor_net_realtime_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}
