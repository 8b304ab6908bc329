// The shared stream socket on Windows: one receive call per datagram (there
// is no batch call), each datagram stamped with the time the read took it
// (Winsock gives no kernel receive time, nor a drop count).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <climits>
#include <cstring>
#include <new>

#include "net/qor_net_shared.h"
#include "net/qor_net_sys.h"

namespace {

constexpr int kNetErr = static_cast<int>(AC3::QOR::ret_e::NET_ERR);
constexpr int kTimeout = static_cast<int>(AC3::QOR::ret_e::TIMEOUT);

}  // namespace

struct qor_net_shared {
  SOCKET sock = INVALID_SOCKET;
  int capacity = 0;
  int queue_bytes = 0;
  uint32_t ip = 0;
  uint16_t port = 0;

  ~qor_net_shared() {
    if (sock != INVALID_SOCKET) ::closesocket(sock);
  }
};

qor_net_shared* qor_net_shared_open(uint32_t ip_host_order, int capacity, int queue_bytes) {
  if (capacity < 1) return nullptr;
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return nullptr;
  auto* s = new (std::nothrow) qor_net_shared;
  if (s == nullptr) return nullptr;
  s->capacity = capacity;
  s->sock = ::WSASocketW(AF_INET, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ip_host_order);
  int len = sizeof sa;
  u_long nonblocking = 1;
  // Nothing is sent from this socket, so a port-unreachable report can only
  // be about somebody else's datagram: not reported.
  BOOL report = FALSE;
  DWORD unused = 0;
  if (s->sock == INVALID_SOCKET || s->sock > static_cast<SOCKET>(INT_MAX) ||
      ::bind(s->sock, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(s->sock, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0 ||
      ::ioctlsocket(s->sock, FIONBIO, &nonblocking) != 0) {
    delete s;
    return nullptr;
  }
  (void)::WSAIoctl(s->sock, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &unused, nullptr, nullptr);
  s->ip = ntohl(sa.sin_addr.s_addr);
  s->port = ntohs(sa.sin_port);
  int bytes = queue_bytes;
  (void)::setsockopt(s->sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  int granted = 0;
  int glen = sizeof granted;
  if (::getsockopt(s->sock, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &glen) == 0) {
    s->queue_bytes = granted;
  }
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
  if (count > s->capacity) count = s->capacity;
  int n = 0;
  // The bound only keeps the loop finite whatever the socket reports.
  for (int calls = 0; n < count && calls < 2 * count; ++calls) {
    struct sockaddr_in sa;
    int len = sizeof sa;
    const int got = ::recvfrom(s->sock, reinterpret_cast<char*>(batch[n].data), batch[n].size, 0,
                               reinterpret_cast<struct sockaddr*>(&sa), &len);
    if (got >= 0 || ::WSAGetLastError() == WSAEMSGSIZE) {
      batch[n].len = got >= 0 ? got : 0;  // cut to its slot: no frame
      from[n].ip = ntohl(sa.sin_addr.s_addr);
      from[n].port = ntohs(sa.sin_port);
      ++n;
      continue;
    }
    const qor_sys::fail why = qor_sys::classify(::WSAGetLastError());
    if (why == qor_sys::fail::kInterrupted) continue;
    if (why == qor_sys::fail::kWouldBlock || why == qor_sys::fail::kUnusable) break;
    if (n == 0) return kNetErr;
    break;
  }
  if (n == 0) return kTimeout;
  const int64_t read_at = qor_net_realtime_ns();
  for (int i = 0; i < n; ++i) {
    batch[i].rx_realtime_ns = read_at;
    batch[i].drops = 0;
  }
  return n;
}
