// The few socket and clock calls the test fixtures make, the same on every
// platform (posix/test_sys.cpp, win32/test_sys.cpp; the build picks one).
// Sockets are int handles, as the library's are; addresses are IPv4 in host
// order.
#ifndef QORV3_TESTS_TEST_SYS_H
#define QORV3_TESTS_TEST_SYS_H

#include <cstdint>
#include <string>

namespace qortest {

struct Endpoint {
  uint32_t ip = 0;    // a.b.c.d as a·2^24 + b·2^16 + c·2^8 + d
  uint16_t port = 0;
};

// A UDP socket bound to ip:port (port 0: any free port): the handle, or -1
// with *error saying why.
int UdpBind(const std::string& ip, uint16_t port, std::string* error);
void CloseSocket(int fd);
// One datagram to `to` (sendto); false if it could not be sent.
bool SendTo(int fd, const uint8_t* data, size_t len, const Endpoint& to);
// One datagram on a connected socket; false if it could not be sent.
bool SendConnected(int fd, const uint8_t* data, size_t len);
// One datagram without waiting: its length (>= 0) with the sender in *from
// (if given), or -1 when nothing is queued (or for an error).
int RecvNoWait(int fd, uint8_t* buf, size_t size, Endpoint* from = nullptr);
// Sleeps until one of the sockets is readable or timeout_ms passes; ready[i]
// tells which. False on time-out or error.
bool WaitReadable(const int* fds, int n, bool* ready, int timeout_ms);
// The local address of a socket.
Endpoint LocalAddr(int fd);
// Asks for a receive queue of `bytes`, beyond the usual limit where the
// system allows it; false if refused.
bool SetReceiveBuffer(int fd, int bytes);
// Number of open descriptors (handles on Windows) of this process.
int OpenFdCount();
// Wall-clock time in ns since 1970, the clock of the stream's receive times.
int64_t WallNs();
// True where the system stamps each datagram with its arrival time; false
// where the library stamps it when its read takes it off the socket.
bool KernelReceiveTimes();

}  // namespace qortest

#endif
