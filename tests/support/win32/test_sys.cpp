#include "support/test_sys.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <vector>

namespace qortest {

namespace {
SOCKET S(int fd) { return SOCKET(intptr_t(fd)); }

sockaddr_in ToSockaddr(const Endpoint& e) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(e.port);
  sa.sin_addr.s_addr = htonl(e.ip);
  return sa;
}

// Winsock needs its start-up before the fixtures' first socket (the library
// makes its own at each qor_net_init).
void StartWinsock() {
  static const bool started = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  (void)started;
}
}  // namespace

int UdpBind(const std::string& ip, uint16_t port, std::string* error) {
  StartWinsock();
  SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, 0, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    *error = "socket: error " + std::to_string(WSAGetLastError());
    return -1;
  }
  // No SO_REUSEADDR: on Windows it would let two sockets share the port.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = inet_addr(ip.c_str());
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    *error = "error " + std::to_string(WSAGetLastError());
    ::closesocket(s);
    return -1;
  }
  return int(intptr_t(s));
}

void CloseSocket(int fd) {
  if (fd >= 0) ::closesocket(S(fd));
}

bool SendTo(int fd, const uint8_t* data, size_t len, const Endpoint& to) {
  const sockaddr_in sa = ToSockaddr(to);
  return ::sendto(S(fd), reinterpret_cast<const char*>(data), int(len), 0, reinterpret_cast<const sockaddr*>(&sa),
                  sizeof sa) != SOCKET_ERROR;
}

bool SendConnected(int fd, const uint8_t* data, size_t len) {
  return ::send(S(fd), reinterpret_cast<const char*>(data), int(len), 0) != SOCKET_ERROR;
}

int RecvNoWait(int fd, uint8_t* buf, size_t size, Endpoint* from) {
  // The fixtures' sockets block; the library's are non-blocking already.
  // Either way nothing waits: only what is queued is taken.
  WSAPOLLFD p{S(fd), POLLRDNORM, 0};
  if (::WSAPoll(&p, 1, 0) <= 0) return -1;
  sockaddr_in sa{};
  int sl = sizeof sa;
  const int n = ::recvfrom(S(fd), reinterpret_cast<char*>(buf), int(size), 0, reinterpret_cast<sockaddr*>(&sa), &sl);
  if (n == SOCKET_ERROR) return -1;
  if (from != nullptr) *from = {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
  return n;
}

bool WaitReadable(const int* fds, int n, bool* ready, int timeout_ms) {
  std::vector<WSAPOLLFD> p(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) p[size_t(i)] = {S(fds[i]), POLLRDNORM, 0};
  const bool any = ::WSAPoll(p.data(), ULONG(n), timeout_ms) > 0;
  for (int i = 0; i < n; ++i) ready[i] = any && p[size_t(i)].revents != 0;
  return any;
}

Endpoint LocalAddr(int fd) {
  sockaddr_in sa{};
  int l = sizeof sa;
  ::getsockname(S(fd), reinterpret_cast<sockaddr*>(&sa), &l);
  return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

bool SetReceiveBuffer(int fd, int bytes) {
  return ::setsockopt(S(fd), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

// Open handles of the kind a socket is (file handles), counted in the
// system's handle table: GetProcessHandleCount is not implemented by Wine, and
// would count the events and threads that Winsock creates once per thread.
namespace {
struct HandleEntry {
  void* object;
  ULONG_PTR pid;
  ULONG_PTR handle;
  ULONG access;
  USHORT backtrace;
  USHORT type;
  ULONG attributes;
  ULONG reserved;
};
struct HandleTable {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry entries[1];
};

// This process's entries of the system's handle table, or false.
bool ReadHandleTable(std::vector<HandleEntry>* out) {
  using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  constexpr ULONG kSystemExtendedHandleInformation = 64;
  constexpr LONG kInfoLengthMismatch = LONG(0xC0000004);
  static const Query query =
      reinterpret_cast<Query>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation"));
  if (query == nullptr) return false;
  std::vector<char> buf(size_t(1) << 20);
  LONG status;
  ULONG needed = 0;
  while ((status = query(kSystemExtendedHandleInformation, buf.data(), ULONG(buf.size()), &needed)) ==
         kInfoLengthMismatch) {
    buf.resize(buf.size() * 2);
  }
  if (status != 0) return false;
  const auto* table = reinterpret_cast<const HandleTable*>(buf.data());
  const ULONG_PTR me = ::GetCurrentProcessId();
  out->clear();
  for (ULONG_PTR i = 0; i < table->count; ++i) {
    if (table->entries[i].pid == me) out->push_back(table->entries[i]);
  }
  return true;
}
}  // namespace

int OpenFdCount() {
  StartWinsock();
  // The type of a socket's handle: that of a socket opened for the purpose.
  const SOCKET probe = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<HandleEntry> entries;
  const bool read = ReadHandleTable(&entries);
  ::closesocket(probe);
  if (!read || probe == INVALID_SOCKET) return -1;
  int type = -1;
  for (const HandleEntry& e : entries) {
    if (e.handle == ULONG_PTR(probe)) type = e.type;
  }
  int n = 0;
  for (const HandleEntry& e : entries) n += e.type == type && e.handle != ULONG_PTR(probe);
  return n;
}

int64_t WallNs() {
  FILETIME ft;
  ::GetSystemTimePreciseAsFileTime(&ft);
  const int64_t ticks = int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (ticks - 116444736000000000ll) * 100;
}

// Winsock gives no arrival times: the library's batch read stamps what it takes.
bool KernelReceiveTimes() { return false; }

}  // namespace qortest
