/*
 * Records UDP datagrams to a pcap file with nanosecond time stamps. open writes the 24-byte file
 * header. sent and received use the socket's own address as one end; it is looked up once per
 * descriptor with getsockname and cached. record wraps each payload in a made-up IPv4 and UDP
 * header and appends it to an in-memory buffer. The buffer is written when the next record would
 * not fit, and again in the destructor. After any write failure the file is closed, and every
 * later record is silently dropped.
 */
#include "pcap.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace qorsim {

namespace {

// Written in native order like the other header fields; readers tell the byte order from how the
// magic reads.
constexpr uint32_t kMagicNanoseconds = 0xA1B23C4D;  // time stamps in ns, native byte order
constexpr uint32_t kLinkTypeIPv4 = 228;             // raw IPv4, no link-layer header
constexpr uint32_t kSnapLen = 65535;
constexpr size_t kHeadersLen = 20 + 8;  // IPv4 + UDP
constexpr size_t kRecordHeadLen = 16;
// The most a datagram can carry inside one IPv4 packet.
constexpr size_t kMaxPayload = 65535 - kHeadersLen;

// put16 and put32 write native order for the pcap headers; put16be writes network order for IPv4
// and UDP fields.
void put16(uint8_t* p, uint16_t v) { memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
void put16be(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// One's-complement sum of the ten 16-bit header words, with carries folded back in.
uint16_t ipv4_checksum(const uint8_t* h) {
  uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(h[i] << 8 | h[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Writes all of it, resuming after signals and short writes.
bool write_all(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Records still in the buffer are written here, so a normal exit keeps them.
PcapWriter::~PcapWriter() {
  flush();
  if (fd_ >= 0) close(fd_);
}

bool PcapWriter::open(const std::string& path, std::string* err) {
  path_ = path;
  // O_TRUNC replaces any existing file of that name.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *err = "--pcap: cannot create " + path + ": " + strerror(errno);
    return false;
  }
  buf_.reset(new uint8_t[kBufferSize]);
  uint8_t head[24];
  put32(head, kMagicNanoseconds);
  put16(head + 4, 2);  // format version 2.4
  put16(head + 6, 4);
  put32(head + 8, 0);  // time zone offset and accuracy: unused
  put32(head + 12, 0);
  put32(head + 16, kSnapLen);
  put32(head + 20, kLinkTypeIPv4);
  if (!write_all(fd_, head, sizeof head)) {
    *err = "--pcap: cannot write " + path + ": " + strerror(errno);
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

const sockaddr_in& PcapWriter::local(int fd) {
  auto it = locals_.find(fd);
  if (it != locals_.end()) return it->second;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) sa = sockaddr_in{};
  return locals_.emplace(fd, sa).first->second;
}

void PcapWriter::sent(int fd, const sockaddr_in& to, const uint8_t* data, size_t len) {
  const sockaddr_in& me = local(fd);
  record(me.sin_addr.s_addr, me.sin_port, to.sin_addr.s_addr, to.sin_port, data, len);
}

void PcapWriter::received(int fd, const sockaddr_in& from, const uint8_t* data, size_t len) {
  const sockaddr_in& me = local(fd);
  record(from.sin_addr.s_addr, from.sin_port, me.sin_addr.s_addr, me.sin_port, data, len);
}

void PcapWriter::record(uint32_t src_ip, uint16_t src_port, uint32_t dst_ip, uint16_t dst_port,
                        const uint8_t* data, size_t len) {
  if (fd_ < 0) return;
  // Caps the payload at 65507 bytes so that 28 header bytes plus the payload fit the 16-bit IPv4
  // length.
  if (len > kMaxPayload) len = kMaxPayload;
  size_t packet = kHeadersLen + len;
  // flush can fail and close the file, so fd_ is checked again before writing into the buffer.
  if (used_ + kRecordHeadLen + packet > kBufferSize) flush();
  if (fd_ < 0) return;

  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  uint8_t* p = buf_.get() + used_;
  put32(p, static_cast<uint32_t>(ts.tv_sec));
  put32(p + 4, static_cast<uint32_t>(ts.tv_nsec));
  put32(p + 8, static_cast<uint32_t>(packet));
  // Captured and original length are both the length after any cap.
  put32(p + 12, static_cast<uint32_t>(packet));
  uint8_t* ip = p + kRecordHeadLen;
  ip[0] = 0x45;  // version 4, 5-word header
  ip[1] = 0;
  put16be(ip + 2, static_cast<uint16_t>(packet));
  // The identification field counts up one per record and wraps after 65535.
  put16be(ip + 4, ip_id_++);
  put16be(ip + 6, 0x4000);  // don't fragment
  ip[8] = 64;               // TTL
  ip[9] = IPPROTO_UDP;
  // The checksum field must be zero while the checksum is computed over the header.
  put16be(ip + 10, 0);
  memcpy(ip + 12, &src_ip, 4);  // already in network order
  memcpy(ip + 16, &dst_ip, 4);
  put16be(ip + 10, ipv4_checksum(ip));
  uint8_t* udp = ip + 20;
  // The ports come from sockaddr_in, so they are already in network order.
  memcpy(udp, &src_port, 2);
  memcpy(udp + 2, &dst_port, 2);
  put16be(udp + 4, static_cast<uint16_t>(8 + len));
  // In IPv4 a UDP checksum of 0 means none was computed.
  put16be(udp + 6, 0);  // no checksum
  if (len > 0) memcpy(udp + 8, data, len);
  used_ += kRecordHeadLen + packet;
  ++records_;
}

void PcapWriter::flush() {
  if (fd_ < 0 || used_ == 0) return;
  if (!write_all(fd_, buf_.get(), used_)) {
    // A full disk must not stop the simulation: recording stops instead.
    std::fprintf(stderr, "qorsim: --pcap: cannot write %s (%s); recording stopped\n", path_.c_str(),
                 strerror(errno));
    close(fd_);
    fd_ = -1;
  }
  used_ = 0;
}

}  // namespace qorsim
