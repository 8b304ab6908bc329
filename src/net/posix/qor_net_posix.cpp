// The transport's POSIX (Linux) side: opening and closing endpoints, the
// local address, the stream's batch read with kernel receive timestamps, and
// the clocks. The exchange and its waits are shared (../qor_net.cpp).
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "net/qor_net.h"
#include "net/qor_net_sys.h"

namespace {

constexpr int kNetErr = static_cast<int>(AC3::QOR::ret_e::NET_ERR);
constexpr int kTimeout = static_cast<int>(AC3::QOR::ret_e::TIMEOUT);

// The wake-up descriptor: an eventfd, readable while its counter is not 0.
// Made when the library is loaded, so that it is there whenever an interrupt
// comes, and so that opening and closing endpoints leaves the process's
// descriptors as they were.
std::atomic<int> g_wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

}  // namespace

namespace qor_sys {

int wake_handle() { return g_wake.load(std::memory_order_relaxed); }

void wake_raise() {
  const int fd = g_wake.load();
  if (fd < 0) return;
  const int saved = errno;  // a signal handler must leave errno as it found it
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
  errno = saved;
}

void wake_lower() {
  const int fd = g_wake.load();
  if (fd < 0) return;
  const int saved = errno;
  uint64_t count = 0;
  (void)!::read(fd, &count, sizeof count);
  errno = saved;
}

}  // namespace qor_sys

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
  // The kernel attaches its drop count only once it has dropped something on
  // the socket, so this costs nothing while nothing is dropped.
  (void)::setsockopt(sock, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

void qor_net_enlarge_recv_queue(int sock) {
  int bytes = kStreamQueueBytes;
  (void)::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int qor_net_recv_batch(int sock, qor_net_datagram* batch, int count) {
  if (count < 1) return kTimeout;
  if (count > kMaxBatch) count = kMaxBatch;
  // One receive descriptor per datagram, each with room for the receive
  // timestamp and the kernel's drop count. recvmmsg fills them in order and
  // stops at the first empty look at the queue (MSG_DONTWAIT), so a batch
  // that is not full tells the caller that the queue is empty, without
  // another system call.
  struct mmsghdr msgs[kMaxBatch];
  struct iovec iov[kMaxBatch];
  alignas(struct cmsghdr) char ctrl[kMaxBatch][CMSG_SPACE(sizeof(struct timespec)) + CMSG_SPACE(sizeof(uint32_t))];
  for (int i = 0; i < count; ++i) {
    iov[i].iov_base = batch[i].data;
    iov[i].iov_len = static_cast<size_t>(batch[i].size > 0 ? batch[i].size : 0);
    struct msghdr& h = msgs[i].msg_hdr;
    h.msg_name = nullptr;
    h.msg_namelen = 0;
    h.msg_iov = &iov[i];
    h.msg_iovlen = 1;
    h.msg_control = ctrl[i];
    h.msg_controllen = sizeof ctrl[i];
    h.msg_flags = 0;
    msgs[i].msg_len = 0;
  }
  const int n = ::recvmmsg(sock, msgs, static_cast<unsigned int>(count), MSG_DONTWAIT, nullptr);
  if (n <= 0) {
    if (n == 0) return kTimeout;
    const qor_sys::fail why = qor_sys::classify(errno);
    return why == qor_sys::fail::kWouldBlock || why == qor_sys::fail::kUnusable ? kTimeout : kNetErr;
  }
  for (int i = 0; i < n; ++i) {
    batch[i].len = static_cast<int>(msgs[i].msg_len);
    struct msghdr& h = msgs[i].msg_hdr;
    qor_sys::receive_info(h, &batch[i].rx_realtime_ns, &batch[i].drops);
  }
  return n;
}

int64_t qor_net_realtime_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}
