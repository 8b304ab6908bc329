// A record of every datagram the simulator sends and receives, as a classic
// pcap file that Wireshark and tshark read (with tools/wireshark/qorv3.lua
// they decode the actuator's protocols). The simulator writes the file
// itself, so no capture privileges and no capture interface are needed.
//
// Link type raw IPv4: each record is a synthesized IPv4 + UDP header (valid
// lengths and IPv4 header checksum, no UDP checksum, which IPv4 allows)
// followed by the datagram as it was sent or received. Time stamps are the
// wall clock in nanoseconds.
//
// Records are collected in memory and written with one write() per event
// loop pass (flush()), so a killed simulator leaves a file that ends with
// whole records: at most the datagrams of the pass it was killed in are
// missing.
#ifndef QORSIM_PCAP_H
#define QORSIM_PCAP_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace qorsim {

class PcapWriter {
 public:
  PcapWriter() = default;
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;
  ~PcapWriter();  // flushes and closes

  // Creates (or truncates) the file and writes its header; false with *err.
  bool open(const std::string& path, std::string* err);
  // A datagram sent from socket fd to `to`, or received on fd from `from`.
  void sent(int fd, const sockaddr_in& to, const uint8_t* data, size_t len);
  void received(int fd, const sockaddr_in& from, const uint8_t* data, size_t len);
  // Writes what has been collected since the last flush.
  void flush();

  uint64_t records() const { return records_; }

 private:
  // Addresses in network byte order, as sockaddr_in holds them.
  void record(uint32_t src_ip, uint16_t src_port, uint32_t dst_ip, uint16_t dst_port, const uint8_t* data,
              size_t len);
  const sockaddr_in& local(int fd);

  static constexpr size_t kBufferSize = 256 * 1024;
  int fd_ = -1;
  std::unique_ptr<uint8_t[]> buf_;
  size_t used_ = 0;
  // Every socket is bound to one address and port; asked once per socket.
  std::unordered_map<int, sockaddr_in> locals_;
  uint16_t ip_id_ = 0;
  uint64_t records_ = 0;
  std::string path_;
};

}  // namespace qorsim

#endif
