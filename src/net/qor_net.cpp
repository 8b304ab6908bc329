// UDP transport. Every exchange uses per-call flags (MSG_DONTWAIT) and poll()
// instead of flipping the socket between blocking and non-blocking mode, so
// that one exchange costs: one recv per drained datagram (one when nothing is
// stale), one send, one poll and one recv (YIELD_WAIT).
//
// Rules every wait follows:
// - One deadline per attempt, on the monotonic clock. A signal that
//   interrupts the wait never restarts it with the full time-out.
// - A datagram already queued when the deadline passes is still looked at
//   once before the attempt fails: a caller preempted past its deadline does
//   not lose a reply that arrived meanwhile.
// - Empty datagrams are not replies; the wait goes on past them. A queued
//   socket error (a port-unreachable report: nobody serves the port) ends a
//   YIELD_WAIT attempt at once, so that a dead endpoint fails fast; SPIN_WAIT
//   polls on.
// - Every loop over queued datagrams is bounded, so that a peer that floods
//   the socket cannot hold a call beyond its deadline.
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
constexpr int kDataErr = static_cast<int>(AC3::QOR::ret_e::NET_RXBUF_DATA_ERR);

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS; }

// Errors after which the socket has nothing more to give (as opposed to a
// queued error such as a port-unreachable report, which one receive clears).
bool socket_unusable(int err) { return err == EBADF || err == ENOTSOCK || err == EFAULT || err == EINVAL; }

// Outcome of one look at a socket's queue.
enum class look { kEmpty, kAccepted, kError };

// Takes queued datagrams without waiting until one is accepted or the queue
// is empty (at most kMaxQueuedPerLook of them). Empty datagrams are skipped;
// a queued error is consumed and reported unless a reply follows it. `*n` is
// the accepted datagram's length.
look take_queued(int sock, uint8_t* buf, int size, qor_net_reply_filter filter, void* ctx, int* n,
                 bool* discarded) {
  const size_t cap = static_cast<size_t>(size > 0 ? size : 0);
  bool error = false;
  for (int i = 0; i < kMaxQueuedPerLook; ++i) {
    ssize_t got = ::recv(sock, buf, cap, MSG_DONTWAIT);
    if (got < 0) {
      const int err = errno;
      if (would_block(err) || socket_unusable(err)) break;
      if (err != EINTR) error = true;  // a queued error: consumed, look further
      continue;
    }
    if (got == 0) continue;  // an empty datagram is no reply
    if (filter == nullptr || filter(ctx, buf, static_cast<int>(got))) {
      *n = static_cast<int>(got);
      return look::kAccepted;
    }
    *discarded = true;
  }
  return error ? look::kError : look::kEmpty;
}

uint64_t ns_from_ms(double ms) {
  const double ns = ms * 1000000.0;
  if (!(ns > 0.0)) return 0;
  if (ns >= 1.8e19) return UINT64_MAX / 2;
  return static_cast<uint64_t>(ns);
}

int spin_wait(int sock, uint8_t* buf, int size, double timeout_ms, qor_net_reply_filter filter, void* ctx,
              bool* discarded) {
  const uint64_t deadline = qor_net_now_ns() + qor_net_attempt_ns(net_recv_mode_e::SPIN_WAIT, timeout_ms);
  for (;;) {
    // The clock is read before the look: the look that follows an expired
    // deadline is the last one, so a reply queued by then is still taken.
    const bool expired = qor_net_now_ns() >= deadline;
    int n = 0;
    if (take_queued(sock, buf, size, filter, ctx, &n, discarded) == look::kAccepted) return n;
    if (expired) return kTimeout;
  }
}

// Sleeps in the kernel until a datagram is queued or the deadline passes. The
// time-out has a resolution of whole milliseconds (truncated); below 1 ms the
// wait is a single look, never a wait without limit.
int yield_wait(int sock, uint8_t* buf, int size, double timeout_ms, qor_net_reply_filter filter, void* ctx,
               bool* discarded) {
  const uint64_t deadline = qor_net_now_ns() + qor_net_attempt_ns(net_recv_mode_e::YIELD_WAIT, timeout_ms);
  struct pollfd pfd = {sock, POLLIN, 0};
  for (;;) {
    const uint64_t now = qor_net_now_ns();
    int n = 0;
    if (now >= deadline) {
      return take_queued(sock, buf, size, filter, ctx, &n, discarded) == look::kAccepted ? n : kTimeout;
    }
    const uint64_t left_ms = (deadline - now + 999999) / 1000000;  // rounded up: never wake early
    const int r = ::poll(&pfd, 1, left_ms > 2147483647u ? 2147483647 : static_cast<int>(left_ms));
    if (r < 0) {
      if (errno == EINTR) continue;  // the deadline, not the full time-out, bounds what is left
      return kNetErr;
    }
    if (r == 0) continue;  // deadline reached: the next pass takes the last look
    const look l = take_queued(sock, buf, size, filter, ctx, &n, discarded);
    if (l == look::kAccepted) return n;
    if (l == look::kError) return kTimeout;
  }
}

int wait_reply(int sock, net_recv_mode_e mode, uint8_t* buf, int size, double timeout_ms,
               qor_net_reply_filter filter, void* ctx, bool* discarded) {
  switch (mode) {
    case net_recv_mode_e::YIELD_WAIT:
      return yield_wait(sock, buf, size, timeout_ms, filter, ctx, discarded);
    case net_recv_mode_e::SPIN_WAIT:
      return spin_wait(sock, buf, size, timeout_ms, filter, ctx, discarded);
    default:
      return kTimeout;
  }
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
  bool discarded = false;
  return wait_reply(sock, net_recv_mode, recv_data, recv_size, timeout_ms, nullptr, nullptr, &discarded);
}

int qor_net_send_recv(int sock, net_recv_mode_e net_recv_mode, const uint8_t* send_data, int send_len,
                      uint8_t* recv_data, int recv_size, double timeout_ms, int max_retry) {
  return qor_net_exchange(sock, net_recv_mode, send_data, send_len, recv_data, recv_size, timeout_ms, max_retry,
                          nullptr, nullptr);
}

uint64_t qor_net_now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // extern "C"

int qor_net_exchange(int sock, net_recv_mode_e net_recv_mode, const uint8_t* send_data, int send_len,
                     uint8_t* recv_data, int recv_size, double timeout_ms, int max_retry,
                     qor_net_reply_filter filter, void* ctx) {
  if (max_retry < 0) return kTimeout;
  bool discarded = false;
  for (int attempt = 0;; ++attempt) {
    // Drop whatever was queued before this send: late replies to earlier
    // requests must not be taken for this one.
    qor_net_drain(sock, recv_data, recv_size);
    if (qor_net_send(sock, send_data, send_len) != 0) return kNetErr;
    int n = wait_reply(sock, net_recv_mode, recv_data, recv_size, timeout_ms, filter, ctx, &discarded);
    if (n > 0 || n == kNetErr) return n;
    if (attempt + 1 > max_retry) return discarded ? kDataErr : kTimeout;
  }
}

void qor_net_drain(int sock, uint8_t* scratch, int size) {
  const size_t cap = static_cast<size_t>(size > 0 ? size : 0);
  for (int i = 0; i < kMaxQueuedPerLook; ++i) {
    ssize_t got = ::recv(sock, scratch, cap, MSG_DONTWAIT);
    if (got < 0 && (would_block(errno) || socket_unusable(errno))) return;
    // Anything else (a datagram, an empty one, a queued error): go on.
  }
}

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
  if (n < 0) {
    const int err = errno;
    return would_block(err) || socket_unusable(err) ? kTimeout : kNetErr;
  }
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

// ---- shared with the group wait (qor_net_group.cpp)

uint64_t qor_net_attempt_ns(net_recv_mode_e mode, double timeout_ms) {
  // YIELD_WAIT sleeps in poll(), whose resolution is whole milliseconds.
  if (mode == net_recv_mode_e::YIELD_WAIT) return ns_from_ms(timeout_ms >= 1.0 ? std::floor(timeout_ms) : 0.0);
  return ns_from_ms(timeout_ms);
}

int qor_net_take_queued(int sock, uint8_t* buf, int size, qor_net_reply_filter filter, void* ctx, bool* discarded) {
  int n = 0;
  switch (take_queued(sock, buf, size, filter, ctx, &n, discarded)) {
    case look::kAccepted:
      return n;
    case look::kError:
      return kNetErr;
    case look::kEmpty:
      break;
  }
  return 0;
}
