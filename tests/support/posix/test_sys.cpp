/*
 * Implements the test support's system calls with POSIX IPv4 UDP sockets: binding, sending to an
 * endpoint or a connected peer, a receive that never blocks, polling several sockets, and reading
 * a socket's local address. Endpoints hold the address and port in host order and are converted to
 * network order at each call. It also counts the process's open descriptors and reads the realtime
 * clock in nanoseconds.
 */
#include "support/test_sys.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace qortest {

namespace {
// Endpoint fields are in host order; htonl and htons give the network order that sockaddr_in
// needs.
sockaddr_in ToSockaddr(const Endpoint& e) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(e.port);
  sa.sin_addr.s_addr = htonl(e.ip);
  return sa;
}
}  // namespace

int UdpBind(const std::string& ip, uint16_t port, std::string* error) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = inet_addr(ip.c_str());
  // On failure the errno text goes to *error and the socket is closed before returning -1, so no
  // descriptor is left open.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    *error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

void CloseSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

bool SendTo(int fd, const uint8_t* data, size_t len, const Endpoint& to) {
  const sockaddr_in sa = ToSockaddr(to);
  return ::sendto(fd, data, len, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) >= 0;
}

bool SendConnected(int fd, const uint8_t* data, size_t len) { return ::send(fd, data, len, 0) >= 0; }

int RecvNoWait(int fd, uint8_t* buf, size_t size, Endpoint* from) {
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  const ssize_t n = ::recvfrom(fd, buf, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &sl);
  // With MSG_DONTWAIT an empty queue also gives -1, like any other error, and *from is then left
  // unchanged.
  if (n < 0) return -1;
  if (from != nullptr) *from = {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
  return int(n);
}

bool WaitReadable(const int* fds, int n, bool* ready, int timeout_ms) {
  std::vector<pollfd> p(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) p[size_t(i)] = {fds[i], POLLIN, 0};
  // On timeout or a poll error, every ready[i] comes out false; only POLLIN marks a socket ready.
  const bool any = ::poll(p.data(), nfds_t(n), timeout_ms) > 0;
  for (int i = 0; i < n; ++i) ready[i] = any && (p[size_t(i)].revents & POLLIN);
  return any;
}

Endpoint LocalAddr(int fd) {
  sockaddr_in sa{};
  socklen_t l = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &l);
  return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

bool SetReceiveBuffer(int fd, int bytes) {
  // SO_RCVBUFFORCE may exceed the system's limit but can be refused; SO_RCVBUF is then tried,
  // which the system may cap.
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0 ||
         ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

int OpenFdCount() {
  // Entries starting with '.' are skipped, which leaves out "." and "..".
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n - 1;  // the directory stream itself
}

int64_t WallNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool KernelReceiveTimes() { return true; }

}  // namespace qortest
