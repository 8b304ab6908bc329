// Sockets, addresses and the clock for the simulator.
#ifndef QORSIM_SIM_NET_H
#define QORSIM_SIM_NET_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qorsim {

class PcapWriter;

// The protocol's fixed ports.
inline constexpr uint16_t kPortPower = 2333;
inline constexpr uint16_t kPortJson = 2334;
inline constexpr uint16_t kPortReg = 2340;
inline constexpr uint16_t kPortSubs = 2342;
inline constexpr uint16_t kPortControl = 2399;

// Largest datagram the actuator ever sends or accepts on its protocol ports.
inline constexpr size_t kMaxDatagram = 1400;

uint64_t now_ns();  // CLOCK_MONOTONIC

// Dotted IPv4 text (four decimal components only) to a host-order number.
bool parse_ipv4(const std::string& text, uint32_t* ip);
// "ADDR:PORT" with a decimal port 1..65535.
bool parse_endpoint(const std::string& text, uint32_t* ip, uint16_t* port);
std::string ipv4_text(uint32_t ip);
std::string endpoint_text(uint32_t ip, uint16_t port);
// This is a loopback test tool: it binds and sends only within 127.0.0.0/8.
inline bool is_loopback(uint32_t ip) { return (ip >> 24) == 127; }

sockaddr_in make_sockaddr(uint32_t ip, uint16_t port);

// A non-blocking, close-on-exec UDP socket bound to ip:port; -1 with *err set.
int open_udp(uint32_t ip, uint16_t port, std::string* err);

// Datagrams waiting to be sent, flushed with one sendmmsg per run of the same
// socket: a reply burst to one client costs one system call. Fixed capacity;
// adding to a full outbox flushes it first.
class Outbox {
 public:
  static constexpr size_t kCapacity = 64;
  void add(int fd, const sockaddr_in& to, const uint8_t* data, size_t len);
  void flush();
  uint64_t send_errors() const { return send_errors_; }
  // Every datagram that goes out is also recorded there (nullptr: none).
  void set_recorder(PcapWriter* pcap) { pcap_ = pcap; }

 private:
  struct Entry {
    int fd;
    sockaddr_in to;
    size_t len;
  };
  Entry entries_[kCapacity];
  uint8_t data_[kCapacity][kMaxDatagram];
  size_t n_ = 0;
  uint64_t send_errors_ = 0;
  PcapWriter* pcap_ = nullptr;
};

}  // namespace qorsim

#endif
