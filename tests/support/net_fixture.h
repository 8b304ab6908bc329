// Small fixtures shared by the transport suites.
#ifndef QORV3_TEST_NET_FIXTURE_H
#define QORV3_TEST_NET_FIXTURE_H

#include <chrono>

#include "net/qor_net.h"
#include "support/scripted_peer.h"

namespace qortest {

// A socket of the transport, connected to ip:port, closed at scope end.
struct Socket {
  int fd;
  explicit Socket(const char* ip, int port = kPortRmaio) : fd(qor_net_init(ip, port)) {}
  ~Socket() { CloseSocket(fd); }
};

// Milliseconds since t0.
inline double Elapsed(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A register request the peers answer (one read run).
inline const Bytes kRequest = {0x00, 0x18, 0x07, 0x00, 0x30, 0x83};

}  // namespace qortest

#endif
