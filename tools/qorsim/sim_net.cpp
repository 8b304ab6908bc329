/*
 * Supplies the simulator's clock, strict address parsing and formatting, socket creation and the
 * Outbox. Outbox::add copies each datagram into a fixed slot. Outbox::flush sends runs of entries
 * that share a socket with sendmmsg and records every datagram actually sent to the attached
 * PcapWriter.
 */
#include "sim_net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pcap.h"

namespace qorsim {

uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Example: 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool parse_ipv4(const std::string& text, uint32_t* ip) {
  // Strict: exactly four decimal components 0..255, nothing else (inet_addr
  // would also take "127.1" or hexadecimal forms, which only confuse a
  // command line).
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint32_t part = 0;
    int digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      // Each component has at most three digits and a value of 0..255: "001" gives 1, while "0001"
      // and "256" fail.
      if (++digits > 3 || part > 255) return false;
      ++i;
    }
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  // Trailing text, such as a fifth component, fails.
  if (i != text.size()) return false;
  *ip = value;
  return true;
}

bool parse_endpoint(const std::string& text, uint32_t* ip, uint16_t* port) {
  // The last colon splits the address from the port.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  if (!parse_ipv4(text.substr(0, colon), ip)) return false;
  std::string p = text.substr(colon + 1);
  if (p.empty() || p.size() > 5) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  unsigned long v = std::strtoul(p.c_str(), nullptr, 10);
  // Five digits at most keep strtoul in range; 0 and values such as 99999 are refused.
  if (v == 0 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

std::string ipv4_text(uint32_t ip) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
  return buf;
}

std::string endpoint_text(uint32_t ip, uint16_t port) { return ipv4_text(ip) + ":" + std::to_string(port); }

sockaddr_in make_sockaddr(uint32_t ip, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // Host-order values become network order, as sockaddr_in holds them.
  sa.sin_addr.s_addr = htonl(ip);
  sa.sin_port = htons(port);
  return sa;
}

int open_udp(uint32_t ip, uint16_t port, std::string* err) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = std::string("socket: ") + strerror(errno);
    return -1;
  }
  sockaddr_in sa = make_sockaddr(ip, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    *err = "cannot bind " + endpoint_text(ip, port) + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  // Room for bursts: many actuators are served by one thread.
  int size = 1 << 20;
  // The kernel may grant less than 1 MiB, and the socket works either way, so the result is not
  // checked.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

void Outbox::add(int fd, const sockaddr_in& to, const uint8_t* data, size_t len) {
  if (len > kMaxDatagram) len = kMaxDatagram;
  // Flushing first keeps n_ below kCapacity, so the slot written next always exists.
  if (n_ == kCapacity) flush();
  entries_[n_] = Entry{fd, to, len};
  memcpy(data_[n_], data, len);
  ++n_;
}

void Outbox::flush() {
  mmsghdr msgs[kCapacity];
  iovec iov[kCapacity];
  size_t i = 0;
  while (i < n_) {
    size_t j = i;
    // Only consecutive entries with the same socket form a run: fds A, A, B, A make three sendmmsg
    // runs.
    while (j < n_ && entries_[j].fd == entries_[i].fd) {
      iov[j].iov_base = data_[j];
      iov[j].iov_len = entries_[j].len;
      memset(&msgs[j], 0, sizeof msgs[j]);
      msgs[j].msg_hdr.msg_name = &entries_[j].to;
      msgs[j].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      msgs[j].msg_hdr.msg_iov = &iov[j];
      msgs[j].msg_hdr.msg_iovlen = 1;
      ++j;
    }
    size_t k = i;
    while (k < j) {
      // sendmmsg may send fewer than asked; r of them went out, and k moves past them.
      int r = sendmmsg(entries_[i].fd, &msgs[k], static_cast<unsigned>(j - k), MSG_DONTWAIT);
      if (r > 0) {
        if (pcap_ != nullptr)
          for (size_t m = k; m < k + static_cast<size_t>(r); ++m)
            pcap_->sent(entries_[m].fd, entries_[m].to, data_[m], entries_[m].len);
        k += static_cast<size_t>(r);
      } else {
        // The datagram at k could not go (buffer full, no route): skip it
        // and carry on with the rest, as a lossy network would.
        ++send_errors_;
        ++k;
      }
    }
    i = j;
  }
  // Skipped datagrams are not retried, and the outbox is empty after every flush.
  n_ = 0;
}

}  // namespace qorsim
