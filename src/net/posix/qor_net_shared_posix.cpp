// The shared stream socket on Linux: one recvmmsg per batch, with each
// datagram's source, kernel receive time and the socket's drop count.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "net/qor_net_shared.h"
#include "net/qor_net_sys.h"

namespace {

constexpr int kNetErr = static_cast<int>(AC3::QOR::ret_e::NET_ERR);
constexpr int kTimeout = static_cast<int>(AC3::QOR::ret_e::TIMEOUT);

// One datagram's control data: the receive time and the drop count.
constexpr size_t kCtrlBytes = CMSG_SPACE(sizeof(struct timespec)) + CMSG_SPACE(sizeof(uint32_t));

}  // namespace

// Owns the bound socket and the per-slot receive arrays, each sized `capacity` at open; the
// destructor closes the socket only if one was opened and frees every array.
struct qor_net_shared {
  int sock = -1;
  int capacity = 0;
  int queue_bytes = 0;
  uint32_t ip = 0;
  uint16_t port = 0;
  // The descriptors of the batch read; the kernel rewrites the lengths of
  // those it fills, so only they are set again before the next read.
  struct mmsghdr* msgs = nullptr;
  struct iovec* iov = nullptr;
  struct sockaddr_in* names = nullptr;
  char* ctrl = nullptr;
  // How many leading headers the kernel may have rewritten since they were last set: `capacity`
  // after open, the count filled by the last successful read, 0 after a failed one.
  int dirty = 0;

  ~qor_net_shared() {
    if (sock >= 0) ::close(sock);
    std::free(msgs);
    std::free(iov);
    std::free(names);
    std::free(ctrl);
  }
};

qor_net_shared* qor_net_shared_open(uint32_t ip_host_order, int capacity, int queue_bytes) {
  if (capacity < 1) return nullptr;
  auto* s = new (std::nothrow) qor_net_shared;
  if (s == nullptr) return nullptr;
  s->capacity = capacity;
  const size_t n = static_cast<size_t>(capacity);
  s->msgs = static_cast<struct mmsghdr*>(std::calloc(n, sizeof(struct mmsghdr)));
  s->iov = static_cast<struct iovec*>(std::calloc(n, sizeof(struct iovec)));
  s->names = static_cast<struct sockaddr_in*>(std::calloc(n, sizeof(struct sockaddr_in)));
  s->ctrl = static_cast<char*>(std::calloc(n, kCtrlBytes));
  // Port 0 (left by the memset below) lets the kernel choose one at bind; getsockname then reads
  // back the address and port actually bound.
  s->sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ip_host_order);
  socklen_t len = sizeof sa;
  // Any failed allocation, socket, bind or getsockname ends here; the destructor copes with a
  // partly built object, since free ignores null and the socket is closed only when one was made.
  if (s->msgs == nullptr || s->iov == nullptr || s->names == nullptr || s->ctrl == nullptr || s->sock < 0 ||
      ::bind(s->sock, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(s->sock, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
    delete s;
    return nullptr;
  }
  s->ip = ntohl(sa.sin_addr.s_addr);
  s->port = ntohs(sa.sin_port);
  qor_net_enable_rx_timestamp(s->sock);
  // A process that may (CAP_NET_ADMIN) gets the whole queue it asks for; any
  // other gets it up to net.core.rmem_max.
  int bytes = queue_bytes;
  if (::setsockopt(s->sock, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
    (void)::setsockopt(s->sock, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  // The size the kernel reports may differ from the request; `queue_bytes` stays 0 if the query
  // fails.
  int granted = 0;
  socklen_t glen = sizeof granted;
  if (::getsockopt(s->sock, SOL_SOCKET, SO_RCVBUF, &granted, &glen) == 0) s->queue_bytes = granted;
  // Makes the first read set every header, since calloc left names and control pointers null.
  s->dirty = capacity;
  return s;
}

void qor_net_shared_close(qor_net_shared* s) { delete s; }

void qor_net_shared_local(const qor_net_shared* s, uint32_t* ip_host_order, uint16_t* port) {
  *ip_host_order = s->ip;
  *port = s->port;
}

int qor_net_shared_queue_bytes(const qor_net_shared* s) { return s->queue_bytes; }

int qor_net_shared_recv(qor_net_shared* s, qor_net_datagram* batch, qor_net_source* from, int count) {
  if (count < 1) return kTimeout;
  // The arrays hold only `capacity` slots, so a larger batch is read in part.
  if (count > s->capacity) count = s->capacity;
  // Resets the headers the last read rewrote and those this read hands over, whichever is more;
  // e.g. 5 filled last time and 3 asked now resets 5.
  const int reset = count > s->dirty ? count : s->dirty;
  for (int i = 0; i < reset && i < s->capacity; ++i) {
    struct msghdr& h = s->msgs[i].msg_hdr;
    h.msg_name = &s->names[i];
    h.msg_namelen = sizeof s->names[i];
    h.msg_iov = &s->iov[i];
    h.msg_iovlen = 1;
    h.msg_control = s->ctrl + static_cast<size_t>(i) * kCtrlBytes;
    h.msg_controllen = kCtrlBytes;
    h.msg_flags = 0;
    s->msgs[i].msg_len = 0;
  }
  // The caller's buffers may change between calls, so each slot's iovec is pointed at them again.
  for (int i = 0; i < count; ++i) {
    s->iov[i].iov_base = batch[i].data;
    s->iov[i].iov_len = static_cast<size_t>(batch[i].size > 0 ? batch[i].size : 0);
  }
  const int n = ::recvmmsg(s->sock, s->msgs, static_cast<unsigned int>(count), MSG_DONTWAIT, nullptr);
  if (n <= 0) {
    // A failed read filled nothing, so no header needs resetting next time.
    s->dirty = 0;
    if (n == 0) return kTimeout;
    const qor_sys::fail why = qor_sys::classify(errno);
    // An empty queue or an unusable socket reads as a time-out; other errors as a network error.
    return why == qor_sys::fail::kWouldBlock || why == qor_sys::fail::kUnusable ? kTimeout : kNetErr;
  }
  s->dirty = n;
  for (int i = 0; i < n; ++i) {
    struct msghdr& h = s->msgs[i].msg_hdr;
    // A datagram longer than its buffer (MSG_TRUNC) is reported with length 0.
    batch[i].len = (h.msg_flags & MSG_TRUNC) != 0 ? 0 : static_cast<int>(s->msgs[i].msg_len);
    // The kernel stored each sender's address in `names`; it is handed back in host order.
    from[i].ip = ntohl(s->names[i].sin_addr.s_addr);
    from[i].port = ntohs(s->names[i].sin_port);
    qor_sys::receive_info(h, &batch[i].rx_realtime_ns, &batch[i].drops);
  }
  return n;
}
