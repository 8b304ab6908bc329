// Load driver for qorsim: starts it with N actuators (32 by default), makes
// each stream the library's default selection at 1 kHz, sends each a NoAck
// set-point and a set-point with reply every millisecond, and reports how
// much processor time qorsim used (from /proc/<pid>/stat) and how much of the
// traffic came back. A benchmark, not a test: it asserts nothing.
//
//   qorsim_load [--count 32] [--seconds 10] [--rate 1000] [--base 127.0.80.1] [--qorsim PATH]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rmaio/reg_map.h"
#include "rmaio/rmaio.h"

// Passed to posix_spawn so qorsim inherits this driver's environment.
extern char** environ;

#ifndef QORSIM_PATH
// With the empty default, the check below rejects the run unless the build defines a path or
// --qorsim supplies one.
#define QORSIM_PATH ""
#endif

namespace {

// Uses the monotonic clock, the same clock the absolute clock_nanosleep deadlines below use, so
// the schedule does not move with wall-clock changes.
uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The socket is connected, so plain send needs no address and only datagrams from that peer are
// received; it is non-blocking so drain can return when the queue is empty. The 4 MiB receive
// buffer is only a request, and the kernel may cap it.
int connected_udp(uint32_t ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ip);
  sa.sin_port = htons(port);
  int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// utime + stime of a process, in clock ticks.
long long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Searches from the end because the command name in field 2 may itself contain ')' or spaces;
  // the +2 skips ") ". An unreadable file gives an empty string, so -1 is returned.
  size_t close_paren = s.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream in(s.substr(close_paren + 2));
  std::string field;
  long long utime = 0, stime = 0;
  // Fields after the name start at field 3 (state); utime is 14, stime 15.
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

// atol skips the spaces after "VmRSS:" and stops at " kB". It returns -1 when no such line is
// read, for example once the process is gone.
long rss_kib(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// reg is the socket on port 2340 that carries commands and their replies; subs is the socket on
// port 2342 that receives stream frames.
struct Actuator {
  int reg = -1, subs = -1;
  uint64_t replies = 0, frames = 0;
};

// Reads everything waiting on fd; returns the number of datagrams.
uint64_t drain(int fd) {
  // The 64 × 1500-byte buffers are static to keep them off the stack. Their contents are
  // discarded; only the datagrams are counted.
  static uint8_t bufs[64][1500];
  mmsghdr msgs[64];
  iovec iov[64];
  uint64_t total = 0;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      iov[i] = {bufs[i], sizeof bufs[i]};
      memset(&msgs[i], 0, sizeof msgs[i]);
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int n = recvmmsg(fd, msgs, 64, MSG_DONTWAIT, nullptr);
    if (n <= 0) return total;
    total += static_cast<uint64_t>(n);
    // A short batch means the queue is empty. A full batch of 64 may leave more waiting, so the
    // loop reads again.
    if (n < 64) return total;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int count = 32;
  double seconds = 10;
  int rate = 1000;
  std::string base = "127.0.80.1";
  std::string qorsim = QORSIM_PATH;
  // Options come in pairs. A trailing option with no value is ignored rather than rejected.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--count") count = std::atoi(argv[i + 1]);
    else if (a == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (a == "--rate") rate = std::atoi(argv[i + 1]);
    else if (a == "--base") base = argv[i + 1];
    else if (a == "--qorsim") qorsim = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: qorsim_load [--count N] [--seconds S] [--rate HZ] [--base ADDR] [--qorsim PATH]\n");
      return 2;
    }
  }
  in_addr base_addr{};
  if (qorsim.empty() || count < 1 || count > 1024 || rate < 1 || rate > 10000 || seconds <= 0 ||
      inet_pton(AF_INET, base.c_str(), &base_addr) != 1 || (ntohl(base_addr.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "qorsim_load: bad arguments (loopback base only) or qorsim path unknown\n");
    return 2;
  }
  uint32_t base_ip = ntohl(base_addr.s_addr);

  // Start qorsim and wait for its ready line.
  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, stdout becomes the pipe's write end and the read end is closed.
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string count_s = std::to_string(count);
  std::vector<char*> args{const_cast<char*>(qorsim.c_str()), const_cast<char*>("--count"), count_s.data(),
                          const_cast<char*>("--base"), base.data(), const_cast<char*>("--no-power-board"),
                          const_cast<char*>("--no-control"), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, qorsim.c_str(), &fa, nullptr, args.data(), environ) != 0) {
    std::perror("qorsim_load: posix_spawn");
    return 1;
  }
  // The parent drops its write end so the read loop gets EOF if qorsim exits before printing a
  // newline, instead of blocking forever.
  close(out[1]);
  std::string ready;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') ready += c;
  if (ready.rfind("qorsim ready:", 0) != 0) {
    std::fprintf(stderr, "qorsim_load: qorsim did not start\n");
    // Reaps the child after a failed start.
    waitpid(pid, nullptr, 0);
    return 1;
  }
  std::printf("%s\n", ready.c_str());

  std::vector<Actuator> acts(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    acts[i].reg = connected_udp(base_ip + static_cast<uint32_t>(i), 2340);
    acts[i].subs = connected_udp(base_ip + static_cast<uint32_t>(i), 2342);
  }

  // Subscription: the library's default selection (three runs) at the rate.
  rmaio_tx_frame_t f;
  for (int i = 0; i < count; ++i) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // Reads the local address and port the kernel bound at connect. They go into the subscription
    // so the stream is sent to this subs socket.
    getsockname(acts[i].subs, reinterpret_cast<sockaddr*>(&local), &len);
    // Each item packs the rate from bit 16 up, a register number from bit 5 and a small field from
    // bit 2. For example, 1000 << 16 = 0x03E80000.
    uint32_t freq = static_cast<uint32_t>(rate) << 16;
    uint32_t items[3] = {freq | (1049u << 5) | (4u << 2), freq | (1074u << 5) | (7u << 2),
                         freq | (1082u << 5) | (2u << 2)};
    uint32_t host[3] = {1000, ntohl(local.sin_addr.s_addr), ntohs(local.sin_port)};
    uint32_t n = 3;
    rmaio::start(&f, rmaio::kRead, 1);
    // The three items go to consecutive registers 1284, 1285 and 1286.
    for (uint16_t k = 0; k < 3; ++k) rmaio_pc2qor_add_write_feedback(&f, static_cast<uint16_t>(1284 + k), &items[k], 1);
    rmaio_pc2qor_add_write_feedback(&f, reg::reg_subs_keepalive_ms, host, 3);
    rmaio_pc2qor_add_write_feedback(&f, reg::reg_subs_item_count, &n, 1);
    send(acts[i].reg, f.send_data, static_cast<size_t>(f.send_len), 0);
  }

  // Per actuator and period: a NoAck position set-point and a torque
  // set-point with reply, sent together; a keep-alive every 100 ms.
  rmaio_tx_frame_t noack, ack, keepalive;
  uint32_t zero = 0;
  // The frames are built once; only bytes 2–3 change each period.
  rmaio::start(&noack, rmaio::kWriteNoReply, 0);
  for (uint16_t r : {reg::reg_target_pos, reg::reg_vel_ff, reg::reg_tor_ff})
    rmaio_pc2qor_add_write_only(&noack, r, &zero, 1);
  rmaio::start(&ack, rmaio::kWriteReply, 0);
  rmaio_pc2qor_add_write_feedback(&ack, reg::reg_target_tor, &zero, 1);
  uint32_t ka = 1000;
  rmaio::start(&keepalive, rmaio::kKeepAlive, 0);
  rmaio_pc2qor_add_write_only(&keepalive, reg::reg_subs_keepalive_ms, &ka, 1);

  // The period in nanoseconds: 1 000 000 at 1 kHz and 100 000 at the 10 kHz limit.
  const uint64_t period = 1000000000ull / static_cast<uint64_t>(rate);
  const uint64_t warmup = 1000000000ull;
  // The run lasts one second of warm-up plus the measured seconds.
  uint64_t start = now_ns(), measure_from = start + warmup, end = measure_from + static_cast<uint64_t>(seconds * 1e9);
  uint64_t next = start, next_keepalive = start;
  long long ticks0 = -1;
  long rss0 = 0;
  uint64_t sent = 0, replies = 0, frames = 0, late = 0;
  rusage ru0{};
  // Each actuator gets both datagrams in one sendmmsg call. The iovecs point into the frame
  // buffers, so the counter written into bytes 2–3 is sent without rebuilding anything.
  mmsghdr pair[2];
  iovec piov[2] = {{noack.send_data, static_cast<size_t>(noack.send_len)},
                   {ack.send_data, static_cast<size_t>(ack.send_len)}};
  for (int k = 0; k < 2; ++k) {
    memset(&pair[k], 0, sizeof pair[k]);
    pair[k].msg_hdr.msg_iov = &piov[k];
    pair[k].msg_hdr.msg_iovlen = 1;
  }
  uint16_t cnt = 0;
  for (;;) {
    uint64_t now = now_ns();
    // On the first pass after warm-up, the baselines are captured and the counters reset, so
    // warm-up traffic is not reported.
    if (ticks0 < 0 && now >= measure_from) {
      ticks0 = cpu_ticks(pid);
      rss0 = rss_kib(pid);
      getrusage(RUSAGE_SELF, &ru0);
      sent = replies = frames = late = 0;
    }
    if (now >= end) break;
    if (now >= next) {
      // A tick counts as late only when it is more than a whole period behind its slot.
      if (now > next + period) ++late;
      ++cnt;
      // The 16-bit counter is written little-endian into both frames and wraps after 65535.
      noack.send_data[2] = ack.send_data[2] = static_cast<uint8_t>(cnt);
      noack.send_data[3] = ack.send_data[3] = static_cast<uint8_t>(cnt >> 8);
      for (auto& a : acts) {
        // n is how many of the two datagrams were queued; an error returns -1 and adds nothing.
        int n = sendmmsg(a.reg, pair, 2, MSG_DONTWAIT);
        if (n > 0) sent += static_cast<uint64_t>(n);
      }
      if (now >= next_keepalive) {
        for (auto& a : acts) send(a.reg, keepalive.send_data, static_cast<size_t>(keepalive.send_len), MSG_DONTWAIT);
        // Keep-alives go out every 100 ms whatever the rate, but they are only checked on send
        // ticks.
        next_keepalive += 100000000ull;
      }
      next += period;
      // After a stall of more than 100 periods (100 ms at 1 kHz), the schedule restarts from now
      // instead of sending the backlog.
      if (now > next + 100 * period) next = now + period;  // stalled: do not burst
    }
    // Both sockets are drained on every loop pass, not only on send ticks.
    for (auto& a : acts) {
      replies += drain(a.reg);
      frames += drain(a.subs);
    }
    uint64_t after = now_ns();
    // Sleeps to an absolute deadline, so the time spent draining does not push later ticks back.
    if (after < next) {
      timespec ts{static_cast<time_t>(next / 1000000000ull), static_cast<long>(next % 1000000000ull)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
  }
  // The end snapshot is taken before SIGTERM, so shutdown work is not counted.
  long long ticks1 = cpu_ticks(pid);
  long rss1 = rss_kib(pid);
  rusage ru1{};
  getrusage(RUSAGE_SELF, &ru1);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);

  double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  // Ticks divided by clock rate gives seconds. For example, 500 ticks at 100 Hz over 10 s is 50 %
  // of one core.
  double sim_cpu = static_cast<double>(ticks1 - ticks0) / hz / seconds * 100.0;
  auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  double self_cpu = (tv(ru1.ru_utime) + tv(ru1.ru_stime) - tv(ru0.ru_utime) - tv(ru0.ru_stime)) / seconds * 100.0;
  // One ack reply and one stream frame are expected per actuator per period. For example, 32 ×
  // 1000 × 10 = 320 000, the divisor for both percentages.
  double expected = static_cast<double>(count) * rate * seconds;
  std::printf("actuators %d, %d Hz stream + %d Hz NoAck + %d Hz ack commands each, %.1f s measured\n", count, rate,
              rate, rate, seconds);
  std::printf("commands sent    %llu (%.0f/s)\n", static_cast<unsigned long long>(sent), sent / seconds);
  std::printf("replies received %llu (%.1f%% of the ack commands)\n", static_cast<unsigned long long>(replies),
              100.0 * replies / expected);
  std::printf("stream frames    %llu (%.1f%% of %d x %d Hz)\n", static_cast<unsigned long long>(frames),
              100.0 * frames / expected, count, rate);
  std::printf("driver late ticks %llu\n", static_cast<unsigned long long>(late));
  std::printf("qorsim CPU       %.1f %% of one core (driver: %.1f %%)\n", sim_cpu, self_cpu);
  std::printf("qorsim RSS       %ld KiB after warm-up, %ld KiB at the end\n", rss0, rss1);
  // The exit is "clean" only if qorsim exited normally with status 0; being killed by the SIGTERM
  // counts as not clean.
  std::printf("qorsim exit      %s\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "clean" : "NOT clean");
  return 0;
}
