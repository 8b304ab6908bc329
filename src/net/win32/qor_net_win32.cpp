// The transport's Windows side: Winsock start-up, opening and closing
// endpoints, the local address, the stream's batch read and the clocks. The
// exchange and its waits are shared (../qor_net.cpp).
//
// What Windows lacks, and what stands in:
// - No call takes several datagrams at once (recvmmsg): the batch read takes
//   them one receive call each.
// - No kernel receive time of a datagram: a datagram's receive time is the
//   moment the batch read took it from the socket.
// - The C library's clock_gettime, printf, sprintf and sscanf: MinGW-w64
//   provides all four as functions (its C runtime and winpthreads), so the
//   library defines none of its own.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <climits>
#include <cstring>

#include "net/qor_net.h"
#include "net/qor_net_sys.h"

namespace {

constexpr int kNetErr = static_cast<int>(AC3::QOR::ret_e::NET_ERR);
constexpr int kTimeout = static_cast<int>(AC3::QOR::ret_e::TIMEOUT);

using qor_sys::fail;

// The performance counter's ticks per second: fixed at boot.
int64_t counter_frequency() {
  static const int64_t f = [] {
    LARGE_INTEGER li;
    ::QueryPerformanceFrequency(&li);
    return static_cast<int64_t>(li.QuadPart);
  }();
  return f;
}

}  // namespace

// No wake-up descriptor: WSAPoll waits on sockets only, and a socket that a
// console control handler (which runs on a thread of its own) would send to
// costs a port and a loopback round trip for little gain. The waits sleep in
// slices of 10 ms instead and look at the interrupted state between them.
namespace qor_sys {
int wake_handle() { return -1; }
void wake_raise() {}
void wake_lower() {}
}  // namespace qor_sys

extern "C" {

int qor_net_init(const char* ip, int port) {
  // Winsock counts its start-ups: one per endpoint, never undone, keeps it
  // up for as long as the process may use any of them.
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return kNetErr;
  if (ip == nullptr) return kNetErr;
  // Not inherited by child processes (what close-on-exec is elsewhere).
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNetErr;
  if (s > static_cast<SOCKET>(INT_MAX)) {
    ::closesocket(s);
    return kNetErr;
  }
  const unsigned long addr = ::inet_addr(ip);
  if (addr == INADDR_NONE) {
    ::closesocket(s);
    return kNetErr;
  }
  struct sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
  sa.sin_addr.s_addr = addr;
  // Port-unreachable reports stay on (the default, set here all the same):
  // a receive then fails with WSAECONNRESET, which ends a YIELD_WAIT attempt
  // at once as ECONNREFUSED does on Linux. (Turned off, a dead endpoint
  // would cost every attempt its whole time-out.) The result is ignored.
  BOOL report = TRUE;
  DWORD unused = 0;
  (void)::WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &unused, nullptr, nullptr);
  u_long nonblocking = 1;
  if (::connect(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 ||
      ::ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
    ::closesocket(s);
    return kNetErr;
  }
  return static_cast<int>(s);
}

uint64_t qor_net_now_ns(void) {
  LARGE_INTEGER li;
  ::QueryPerformanceCounter(&li);
  const uint64_t c = static_cast<uint64_t>(li.QuadPart);
  const uint64_t f = static_cast<uint64_t>(counter_frequency());
  // Whole seconds, then the fraction: counter × 10^9 alone would overflow
  // after about 30 minutes of uptime at 10 MHz.
  return (c / f) * 1000000000ull + ((c % f) * 1000000000ull) / f;
}

}  // extern "C"

void qor_net_close(int sock) {
  if (sock >= 0) ::closesocket(qor_sys::handle(sock));
}

int qor_net_local_addr(int sock, uint32_t* ip_host_order, uint16_t* port) {
  struct sockaddr_in sa;
  int len = sizeof sa;
  std::memset(&sa, 0, sizeof sa);
  if (::getsockname(qor_sys::handle(sock), reinterpret_cast<struct sockaddr*>(&sa), &len) != 0 ||
      sa.sin_family != AF_INET) {
    return kNetErr;
  }
  *ip_host_order = ntohl(sa.sin_addr.s_addr);
  *port = ntohs(sa.sin_port);
  return 0;
}

// Winsock gives no receive timestamps: the batch read stamps the datagrams.
void qor_net_enable_rx_timestamp(int) {}

void qor_net_enlarge_recv_queue(int sock) {
  int bytes = kStreamQueueBytes;
  (void)::setsockopt(static_cast<SOCKET>(sock), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                     sizeof bytes);
}

int qor_net_recv_batch(int sock, qor_net_datagram* batch, int count) {
  if (count < 1) return kTimeout;
  if (count > kMaxBatch) count = kMaxBatch;
  int n = 0;
  // A signal cannot interrupt a Winsock call; the bound only keeps the loop
  // finite whatever the socket reports.
  for (int calls = 0; n < count && calls < 2 * kMaxBatch; ++calls) {
    fail why = fail::kOther;
    const int got = qor_sys::recv_nowait(sock, batch[n].data, batch[n].size, &why);
    if (got >= 0) {
      batch[n++].len = got;
      continue;
    }
    if (why == fail::kInterrupted) continue;
    if (why == fail::kWouldBlock || why == fail::kUnusable) break;
    // A queued error. Alone it is the result (this read cleared it); behind
    // datagrams it ends the batch early, as a batch that met one does
    // elsewhere, and the datagrams after it wait for the next read. Unlike
    // there, the next read does not report it again.
    if (n == 0) return kNetErr;
    break;
  }
  if (n == 0) return kTimeout;
  // Winsock stamps no receive time (0: none, so that the stream read neither
  // takes the time of this read for an arrival nor orders by it) and does not
  // tell how many datagrams it dropped either.
  for (int i = 0; i < n; ++i) {
    batch[i].rx_realtime_ns = 0;
    batch[i].drops = 0;
  }
  return n;
}

int64_t qor_net_realtime_ns(void) {
  // 100 ns ticks since 1601-01-01 (UTC), to ns since 1970-01-01.
  FILETIME ft;
  ::GetSystemTimePreciseAsFileTime(&ft);
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (ticks - 116444736000000000ll) * 100;
}
