// The performance table: every library operation next to hand-written socket
// code doing the same work against the same in-process peer, in the same
// process, in interleaved blocks; the 32- and 64-joint control loops at 1 kHz
// with 1 kHz and 2 kHz streams; the Python module against C++ and against
// hand-written Python sockets (bench/perf_python.py, driven from here); and
// the system calls, allocations and fcntl calls per operation. Prints one
// Markdown table. A benchmark, not a test: it asserts nothing.
//
//   perf_table [--runs N] [--quick] [--python PATH] [--no-python] [--only TEXT]
//
// Every peer address is on the loopback (127.0.31.1 and 127.0.32.1-64).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qorv3.h"
#include "qorv3_flat.h"
#include "qorv3_group.h"
#include "rmaio/reg_map.h"

extern char** environ;

#ifndef QORV3_SOURCE_DIR
#define QORV3_SOURCE_DIR "."
#endif

// ---------------------------------------------------------------- allocations
// The executable's malloc family takes precedence over libc's for the library
// too; only calls made by the measuring thread while counting are counted.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
static __thread bool t_counting;
static __thread long t_allocations;
void* malloc(size_t n) {
  if (t_counting) ++t_allocations;
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  if (t_counting) ++t_allocations;
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  if (t_counting) ++t_allocations;
  return __libc_realloc(p, n);
}
}

namespace {

using QOR = AC3::QOR;
using ret = QOR::ret_e;
using Clock = std::chrono::steady_clock;

uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}


// ---------------------------------------------------------------- system calls
// Counts the system calls (and the fcntl calls) a thread makes, with the
// kernel's own tracepoints through a perf counter: no ptrace, no seccomp, and
// nothing changes in the code measured. Needs permission for tracepoint
// counters (root, or perf_event_paranoid <= -1 with tracefs readable); without
// it the table says "n/a".
class SyscallCounter {
 public:
  explicit SyscallCounter(pid_t pid = 0) {
    all_ = Open("raw_syscalls/sys_enter", pid);
    fcntl_ = Open("syscalls/sys_enter_fcntl", pid);
  }
  ~SyscallCounter() {
    if (all_ >= 0) close(all_);
    if (fcntl_ >= 0) close(fcntl_);
  }
  bool ok() const { return all_ >= 0; }
  // The counter of all calls is enabled last and disabled first, so that of
  // the counter's own calls exactly one is counted per Pause or Stop (the
  // disabling call, which enters the kernel while counting); Stop leaves it
  // out of its result.
  void Start() {
    for (int fd : {all_, fcntl_})
      if (fd >= 0) ioctl(fd, PERF_EVENT_IOC_RESET, 0);
    pauses_ = 0;
    Resume();
  }
  void Pause() {
    for (int fd : {all_, fcntl_})
      if (fd >= 0) ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
    ++pauses_;
  }
  void Resume() {
    for (int fd : {fcntl_, all_})
      if (fd >= 0) ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
  }
  // {system calls, fcntl calls} since Start, paused stretches left out.
  std::pair<long, long> Stop() {
    Pause();
    return {Read(all_) - pauses_, Read(fcntl_)};
  }

 private:
  static int Open(const char* event, pid_t pid) {
    long id = -1;
    for (const char* root : {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
      FILE* f = std::fopen((std::string(root) + event + "/id").c_str(), "r");
      if (f == nullptr) continue;
      if (std::fscanf(f, "%ld", &id) != 1) id = -1;
      std::fclose(f);
      if (id >= 0) break;
    }
    if (id < 0) return -1;
    perf_event_attr a{};
    a.type = PERF_TYPE_TRACEPOINT;
    a.size = sizeof a;
    a.config = uint64_t(id);
    a.disabled = 1;
    a.sample_period = 0;
    return int(syscall(SYS_perf_event_open, &a, pid, -1, -1, 0));
  }
  static long Read(int fd) {
    uint64_t v = 0;
    if (fd < 0 || read(fd, &v, sizeof v) != sizeof v) return -1;
    return long(v);
  }
  int all_ = -1;
  int fcntl_ = -1;
  long pauses_ = 0;
};

SyscallCounter* g_counter = nullptr;  // while Count runs

// Leaves what runs in its scope (the untimed preparation of a block: queueing
// stream frames, emptying the peer's sockets) out of the counts.
struct Uncounted {
  bool was = t_counting;
  Uncounted() {
    if (!was) return;
    t_counting = false;
    if (g_counter != nullptr) g_counter->Pause();
  }
  ~Uncounted() {
    if (!was) return;
    if (g_counter != nullptr) g_counter->Resume();
    t_counting = true;
  }
};

// The processor time of the calling thread: work that never waits is timed
// with it, so that the time the shared machine gives to other processes in
// the middle of a block is not counted (waits are timed on the wall clock).
uint64_t cpu_ns() {
  Uncounted u;  // a system call of the benchmark's own
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// ---------------------------------------------------------------- frames
// The bytes the library sends, built once with the exported frame builder so
// that the hand-written code sends exactly the same datagram.
std::vector<uint8_t> Frame(uint8_t direct_write, uint8_t no_response,
                           const std::function<void(rmaio_tx_frame_t*)>& body) {
  static rmaio_tx_frame_t f;
  rmaio_pc2qor_generate_frame_head(&f, 0, 0, 0, 3, direct_write, no_response, 0);
  body(&f);
  return std::vector<uint8_t>(f.send_data, f.send_data + f.send_len);
}

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// A stream frame of the default selection (1049-1053, 1074-1081, 1082-1084):
// 74 bytes.
std::vector<uint8_t> StreamFrame(uint16_t cnt, float pos) {
  std::vector<uint8_t> b = {0x30, 0x00, uint8_t(cnt), uint8_t(cnt >> 8)};
  auto block = [&](uint16_t addr, int n, float first) {
    const uint16_t h = uint16_t(addr << 5 | (n - 1) << 2);
    b.push_back(uint8_t(h));
    b.push_back(uint8_t(h >> 8));
    for (int i = 0; i < n; ++i) {
      uint32_t w;
      const float v = first + float(i);
      std::memcpy(&w, &v, 4);
      for (int k = 0; k < 4; ++k) b.push_back(uint8_t(w >> (8 * k)));
    }
  };
  block(1049, 5, pos);
  block(1074, 8, 0.0f);
  block(1082, 3, 40.0f);
  return b;
}

// ---------------------------------------------------------------- the peer
sockaddr_in Addr(const std::string& ip, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = inet_addr(ip.c_str());
  return sa;
}

int BoundUdp(const std::string& ip, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = Addr(ip, port);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::fprintf(stderr, "perf_table: cannot bind %s:%u (run it in a namespace of its own: /work/tools/isolated)\n",
                 ip.c_str(), port);
    std::exit(1);
  }
  int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  return fd;
}

int ConnectedUdp(const std::string& ip, uint16_t port, bool timestamps = false) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = Addr(ip, port);
  connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (timestamps) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  }
  return fd;
}

// An actuator stand-in per address: answers the firmware handshake (2334) and
// every register request that asks for a reply (2340) on its own thread,
// while `serving`; the stream port (2342) is only sent from, by the main
// thread. Replies echo the counter, carry every read run (zeros) and report
// success for every write, as an actuator does.
class Peer {
 public:
  struct Joint {
    std::string ip;
    int json = -1, reg = -1, subs = -1;
  };
  explicit Peer(const std::vector<std::string>& ips) {
    for (const auto& ip : ips) joints_.push_back({ip, BoundUdp(ip, 2334), BoundUdp(ip, 2340), BoundUdp(ip, 2342)});
    thread_ = std::thread([this] { Run(); });
  }
  ~Peer() {
    stop_ = true;
    thread_.join();
    for (auto& j : joints_)
      for (int fd : {j.json, j.reg, j.subs}) close(fd);
  }
  // Register ports are answered by the peer's thread while serving;
  // otherwise the main thread drains them (Drain).
  void Serve(bool on) {
    serving_ = on;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the thread sees it
  }

  const Joint& joint(size_t i) const { return joints_[i]; }
  // Empties the register ports (the NoAck set-points of the last cycle).
  void Drain(size_t count) {
    Uncounted u;
    uint8_t buf[1500];
    for (size_t i = 0; i < count; ++i)
      while (recv(joints_[i].reg, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
      }
  }

 private:
  void Run() {
    std::vector<pollfd> p;
    std::vector<int> kind;
    uint8_t buf[1500];
    uint8_t out[1500];
    const char* fw = "{\"firmware_version\":\"1.2.212.209\"}";
    while (!stop_) {
      p.clear();
      kind.clear();
      for (const auto& j : joints_) {
        p.push_back({j.json, POLLIN, 0});
        kind.push_back(0);
        if (serving_) {
          p.push_back({j.reg, POLLIN, 0});
          kind.push_back(1);
        }
      }
      if (poll(p.data(), p.size(), 20) <= 0) continue;
      for (size_t i = 0; i < p.size(); ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(p[i].fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 4) continue;
        if (kind[i] == 0) {
          sendto(p[i].fd, fw, std::strlen(fw), 0, reinterpret_cast<sockaddr*>(&from), fl);
          continue;
        }
        if (buf[1] & 0x80) continue;  // no reply asked
        const int len = Reply(buf, int(n), out);
        sendto(p[i].fd, out, size_t(len), 0, reinterpret_cast<sockaddr*>(&from), fl);
      }
    }
  }
  static int Reply(const uint8_t* req, int n, uint8_t* out) {
    out[0] = 0;
    out[1] = 0;
    out[2] = req[2];
    out[3] = req[3];
    int o = 4;
    for (int pos = 4; pos + 2 <= n;) {
      const uint16_t h = uint16_t(req[pos] | req[pos + 1] << 8);
      pos += 2;
      const int cmd = h & 3, count = ((h >> 2) & 7) + 1;
      if (cmd == 0) {
        PutU16(out + o, h);
        o += 2;
        std::memset(out + o, 0, size_t(4 * count));
        o += 4 * count;
        continue;
      }
      pos += 4 * count;
      if (cmd == 2) {
        PutU16(out + o, h);
        std::memset(out + o + 2, 0, 4);  // status: every register written
        o += 6;
      }
    }
    return o;
  }
  std::vector<Joint> joints_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> serving_{true};
  std::thread thread_;
};

// ---------------------------------------------------------------- statistics
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? NAN : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
// Slowest run minus fastest run, relative to the median.
double Spread(const std::vector<double>& v) {
  if (v.empty()) return NAN;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return (*hi - *lo) / Median(v);
}

// One contender's unit of work, which times its own timed part (so that
// untimed preparation, such as queueing the stream frames it reads, is left
// out): {timed ns, operations}.
using Block = std::function<std::pair<double, long>()>;

// Each run is `units` rounds; every round runs one unit of every contender,
// in an order that rotates from round to round, so that the contenders take
// turns at fine grain and a slow patch of the shared machine falls on all of
// them alike. A run's figure for a contender is the median of its units (ns
// per operation), which a unit interrupted by the machine's other work does
// not move. Returns the run figures per contender.
std::vector<std::vector<double>> Interleaved(const std::vector<Block>& blocks, int runs, int units) {
  std::vector<std::vector<double>> per(blocks.size());
  for (auto& b : blocks) b();  // warm-up
  std::vector<std::vector<double>> unit(blocks.size());
  for (int r = 0; r < runs; ++r) {
    for (auto& u : unit) u.clear();
    for (int n = 0; n < units; ++n) {
      for (size_t k = 0; k < blocks.size(); ++k) {
        const size_t i = (k + size_t(n)) % blocks.size();
        const auto [ns, ops] = blocks[i]();
        unit[i].push_back(ns / double(ops));
      }
    }
    for (size_t i = 0; i < blocks.size(); ++i) per[i].push_back(Median(unit[i]));
  }
  return per;
}

// What the counters see during `units` units of a contender (an untimed
// pass of its own), per operation.
struct Counts {
  double syscalls = NAN, fcntls = NAN, allocations = NAN;
};
Counts CountBlock(const Block& b, int units = 20) {
  Counts c;
  SyscallCounter sc;
  t_allocations = 0;
  if (sc.ok()) {
    g_counter = &sc;
    sc.Start();
  }
  t_counting = true;
  long ops = 0;
  for (int n = 0; n < units; ++n) ops += b().second;
  t_counting = false;
  if (sc.ok()) {
    const auto [all, fc] = sc.Stop();
    g_counter = nullptr;
    c.syscalls = double(all) / double(ops);
    c.fcntls = double(fc) / double(ops);
  }
  c.allocations = double(t_allocations) / double(ops);
  return c;
}

// A unit of `ops` calls of `f`, timed on `clock`.
Block Timed(uint64_t (*clock)(), long ops, std::function<void()> f) {
  return [clock, ops, f] {
    const uint64_t t0 = clock();
    for (long i = 0; i < ops; ++i) f();
    return std::make_pair(double(clock() - t0), ops);
  };
}

// ---------------------------------------------------------------- the table
struct Row {
  std::string op, ref, goal;
  double lib_ns = NAN, ref_ns = NAN, lib_spread = NAN, ref_spread = NAN;
  Counts lib, refc;
  double limit = NAN;  // ratio goal (NaN: none)
  std::string note;
  void Figures(const std::vector<double>& lib_runs, const std::vector<double>& ref_runs) {
    lib_ns = Median(lib_runs);
    ref_ns = Median(ref_runs);
    lib_spread = Spread(lib_runs);
    ref_spread = Spread(ref_runs);
  }
};
std::vector<Row> g_rows;

std::string Num(double v, const char* fmt = "%.0f") {
  if (std::isnan(v)) return "n/a";
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}

void Add(Row r) {
  const double ratio = r.lib_ns / r.ref_ns;
  const std::string held = std::isnan(r.limit) ? "" : ratio <= r.limit ? "yes" : "**no**";
  std::printf("| %s | %s | %s | %s | **%s** | %s / %s | %s / %s | %s / %s | %s | %s |\n", r.op.c_str(),
              Num(r.lib_ns).c_str(), r.ref.c_str(), Num(r.ref_ns).c_str(), Num(ratio, "%.2f").c_str(),
              Num(100 * r.lib_spread, "%.0f%%").c_str(), Num(100 * r.ref_spread, "%.0f%%").c_str(),
              Num(r.lib.syscalls, "%.2f").c_str(), Num(r.refc.syscalls, "%.2f").c_str(),
              Num(r.lib.allocations, "%.2f").c_str(), Num(r.lib.fcntls, "%.2f").c_str(), r.goal.c_str(),
              held.c_str());
  std::fflush(stdout);
  g_rows.push_back(std::move(r));
}

struct Options {
  int runs = 15;
  int scale = 1;  // --quick: fewer units per run
  bool python = true;
  std::string python_path;
  std::string only;
  // --demo: the demo against the floor (DemoRows), instead of the table.
  bool demo = false;
  int demo_runs = 3;
  double demo_seconds = 10;
  int demo_fifo = 0;
  int demo_cpu = -1;
};

bool Wanted(const Options& o, const std::string& name) { return o.only.empty() || name.find(o.only) != std::string::npos; }

// ---------------------------------------------------------------- exchanges
constexpr const char* kExIp = "127.0.31.1";

void ExchangeRows(const Options& o) {
  const int units = 20 / o.scale;
  const std::vector<uint8_t> read_req = Frame(0, 0, [](rmaio_tx_frame_t* f) {
    rmaio_pc2qor_add_read(f, reg::reg_pvctte.addr, reg::reg_pvctte.count);
  });
  for (auto mode : {QOR::net_recv_mode_e::SPIN_WAIT, QOR::net_recv_mode_e::YIELD_WAIT}) {
    const bool spin = mode == QOR::net_recv_mode_e::SPIN_WAIT;
    const std::string name = spin ? "GetPVCTTe, SPIN_WAIT" : "GetPVCTTe, YIELD_WAIT";
    if (!Wanted(o, name)) continue;
    QOR q;
    if (q.Init(kExIp, mode) != ret::SUCCESS) {
      std::fprintf(stderr, "perf_table: Init failed\n");
      return;
    }
    const int fd = ConnectedUdp(kExIp, 2340);
    std::vector<uint8_t> req = read_req;
    uint16_t cnt = 0;
    QOR::pvctte_t p;
    float out[5];
    long failures = 0;
    // Exchanges wait: timed on the wall clock.
    const Block lib = Timed(now_ns, 50, [&] { failures += q.GetPVCTTe(p, 5, 1) != ret::SUCCESS; });
    // Hand-written: send, wait (spinning on a non-blocking receive, or in
    // poll), take the five words.
    const Block raw = Timed(now_ns, 50, [&] {
      uint8_t buf[1400];
      PutU16(&req[2], cnt++);
      send(fd, req.data(), req.size(), MSG_DONTWAIT);
      ssize_t got;
      if (spin) {
        while ((got = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) < 0) {
        }
      } else {
        pollfd pf = {fd, POLLIN, 0};
        poll(&pf, 1, 5);
        got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      }
      if (got >= 26) std::memcpy(out, buf + 6, sizeof out);
    });
    Row r;
    r.op = name;
    r.ref = spin ? "send + spin on recv" : "send + poll + recv";
    auto per = Interleaved({lib, raw}, o.runs, units);
    r.Figures(per[0], per[1]);
    r.lib = CountBlock(lib);
    r.refc = CountBlock(raw);
    if (spin) {
      r.limit = 1.05;
      r.goal = "≤ 1.05";
    }
    if (failures) r.note = std::to_string(failures) + " calls failed";
    Add(r);
    close(fd);
  }

  if (Wanted(o, "SetTorqueNoAck")) {
    QOR q;
    if (q.Init(kExIp, QOR::net_recv_mode_e::YIELD_WAIT) != ret::SUCCESS) return;
    const int fd = ConnectedUdp(kExIp, 2340);
    const float t = 1.5f;
    uint32_t w;
    std::memcpy(&w, &t, 4);
    std::vector<uint8_t> req =
        Frame(1, 1, [&](rmaio_tx_frame_t* f) { rmaio_pc2qor_add_write_only(f, reg::reg_target_tor, &w, 1); });
    uint16_t cnt = 0;
    // Sends never wait: timed with the thread's processor time.
    const Block lib = Timed(cpu_ns, 100, [&] { q.SetTorqueNoAck(1.5); });
    const Block raw = Timed(cpu_ns, 100, [&] {
      PutU16(&req[2], cnt++);
      std::memcpy(&req[6], &t, 4);
      send(fd, req.data(), req.size(), MSG_DONTWAIT);
    });
    auto per = Interleaved({lib, raw}, o.runs, units);
    Row r;
    r.op = "SetTorqueNoAck";
    r.ref = "send of the same bytes";
    r.Figures(per[0], per[1]);
    r.lib = CountBlock(lib);
    r.refc = CountBlock(raw);
    r.limit = 1.10;
    r.goal = "≤ 1.10";
    Add(r);
    close(fd);
  }
}

// ---------------------------------------------------------------- the stream
// Joints on 127.0.32.1 ... : library objects with a subscription (the
// default selection, keep-alive 10 s), and hand-written sockets to the same
// actuator ports. The stream frames are queued by the main thread, untimed,
// from each joint's stream port.
struct Joints {
  explicit Joints(int n) {
    for (int i = 0; i < n; ++i) ips.push_back("127.0.32." + std::to_string(i + 1));
    peer = std::make_unique<Peer>(ips);
    q.resize(size_t(n));
    data.resize(size_t(n));
    QOR::subs_config_t cfg;
    cfg.keepalive_time_ms = 10000;
    for (int i = 0; i < n; ++i) {
      q[i] = std::make_unique<QOR>();
      if (q[i]->Init(ips[i].c_str(), QOR::net_recv_mode_e::YIELD_WAIT) != ret::SUCCESS ||
          q[i]->EnableSubscribe(cfg, 100, 3) != ret::SUCCESS) {
        std::fprintf(stderr, "perf_table: joint %d did not start\n", i);
        std::exit(1);
      }
      raw_reg.push_back(ConnectedUdp(ips[i], 2340));
      raw_subs.push_back(ConnectedUdp(ips[i], 2342));
      raw_subs_ts.push_back(ConnectedUdp(ips[i], 2342, true));
    }
    // The library's stream sockets are where its subscription request told
    // the actuator to stream: learnt from one more request, caught unanswered.
    peer->Serve(false);
    peer->Drain(size_t(n));
    for (int i = 0; i < n; ++i) lib_subs_to.push_back(LearnStreamTarget(i, cfg));
    peer->Drain(size_t(n));
    for (int i = 0; i < n; ++i) {
      raw_subs_to.push_back(LocalOf(raw_subs[i]));
      raw_subs_ts_to.push_back(LocalOf(raw_subs_ts[i]));
    }
    // The hand-written batched way, (c): one unconnected socket sends every
    // joint's set-point (one sendmmsg), one socket bound to the host address
    // the joints reach takes every joint's stream.
    batch_send = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    batch_subs = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in host = LocalOf(raw_subs_ts[0]);
    host.sin_port = 0;
    int on = 1, big = 4 << 20;
    if (bind(batch_subs, reinterpret_cast<sockaddr*>(&host), sizeof host) != 0) std::exit(1);
    setsockopt(batch_subs, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(batch_subs, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    for (int i = 0; i < n; ++i) {
      reg_to.push_back(Addr(ips[i], 2340));
      batch_subs_to.push_back(LocalOf(batch_subs));
    }
    // The library's groups of the first 32 and of all 64 joints, and where
    // their subscription requests point each joint's stream.
    peer->Serve(true);
    for (int size : {32, 64}) {
      if (size > n) break;
      auto g = std::make_unique<AC3::QORGroup>(std::vector<std::string>(ips.begin(), ips.begin() + size));
      if (g->Init() != ret::SUCCESS || g->EnableSubscribe(cfg, 100, 3) != ret::SUCCESS) {
        std::fprintf(stderr, "perf_table: the group of %d did not start\n", size);
        std::exit(1);
      }
      peer->Serve(false);
      peer->Drain(size_t(n));
      g->EnableSubscribe(cfg, 0, 0);
      std::vector<sockaddr_in> to;
      for (int i = 0; i < size; ++i) to.push_back(CaughtStreamTarget(i));
      peer->Drain(size_t(n));
      peer->Serve(true);
      group_subs_to.push_back(std::move(to));
      groups.push_back(std::move(g));
    }
    peer->Serve(false);
  }
  ~Joints() {
    for (auto v : {&raw_reg, &raw_subs, &raw_subs_ts})
      for (int fd : *v) close(fd);
    close(batch_send);
    close(batch_subs);
  }
  // The group of `size` joints and its stream targets.
  AC3::QORGroup& Group(int size) { return *groups[size == 32 ? 0 : 1]; }
  const std::vector<sockaddr_in>& GroupTargets(int size) { return group_subs_to[size == 32 ? 0 : 1]; }
  static sockaddr_in LocalOf(int fd) {
    sockaddr_in sa{};
    socklen_t l = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &l);
    return sa;
  }
  // The address the library asked the actuator to stream to: read from its
  // subscription request (host address and port at 1282-1283). Sent while the
  // peer does not serve: the request waits on the peer's register port,
  // unanswered (the call times out; the configuration the library keeps is
  // the same).
  sockaddr_in LearnStreamTarget(int i, QOR::subs_config_t cfg) {
    q[i]->EnableSubscribe(cfg, 0, 0);
    return CaughtStreamTarget(i);
  }
  // The stream target of the subscription request waiting on joint i's
  // register port.
  sockaddr_in CaughtStreamTarget(int i) {
    uint8_t buf[1500];
    pollfd pf = {peer->joint(size_t(i)).reg, POLLIN, 0};
    poll(&pf, 1, 1000);
    const ssize_t n = recv(peer->joint(size_t(i)).reg, buf, sizeof buf, MSG_DONTWAIT);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    for (ssize_t pos = 4; pos + 2 <= n;) {
      const uint16_t h = uint16_t(buf[pos] | buf[pos + 1] << 8);
      const int count = ((h >> 2) & 7) + 1, addr = h >> 5;
      if (addr == reg::reg_subs_keepalive_ms && count == 3 && pos + 2 + 12 <= n) {
        uint32_t ip, port;
        std::memcpy(&ip, buf + pos + 6, 4);
        std::memcpy(&port, buf + pos + 10, 4);
        sa.sin_addr.s_addr = htonl(ip);
        sa.sin_port = htons(uint16_t(port));
      }
      pos += 2 + ((h & 3) ? 4 * count : 0);
    }
    return sa;
  }
  // Queues `per_joint` stream frames on each of the first n targets.
  void Push(const std::vector<sockaddr_in>& to, int n, int per_joint) {
    Uncounted u;
    for (int k = 0; k < per_joint; ++k) {
      for (int i = 0; i < n; ++i) {
        ++cnt;
        const auto f = StreamFrame(cnt, float(cnt));
        sendto(peer->joint(size_t(i)).subs, f.data(), f.size(), 0, reinterpret_cast<const sockaddr*>(&to[i]),
               sizeof to[i]);
      }
    }
  }
  std::vector<std::string> ips;
  std::unique_ptr<Peer> peer;
  std::vector<std::unique_ptr<QOR>> q;
  std::vector<QOR::subs_data_t> data;
  std::vector<int> raw_reg, raw_subs, raw_subs_ts;
  std::vector<sockaddr_in> lib_subs_to, raw_subs_to, raw_subs_ts_to;
  int batch_send = -1, batch_subs = -1;
  std::vector<sockaddr_in> reg_to, batch_subs_to;
  std::vector<std::unique_ptr<AC3::QORGroup>> groups;
  std::vector<std::vector<sockaddr_in>> group_subs_to;
  uint16_t cnt = 0;
};

// Hand-written stream reads: every queued datagram, keeping the newest.
struct Newest {
  uint8_t buf[1400];
  ssize_t len = 0;
  int64_t rx_ns = 0;
};
void DrainRecv(int fd, Newest& n) {
  for (;;) {
    const ssize_t got = recv(fd, n.buf, sizeof n.buf, MSG_DONTWAIT);
    if (got < 0) return;
    n.len = got;
  }
}
void DrainRecvmsgTs(int fd, Newest& n) {
  for (;;) {
    iovec iov = {n.buf, sizeof n.buf};
    alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctrl;
    m.msg_controllen = sizeof ctrl;
    const ssize_t got = recvmsg(fd, &m, MSG_DONTWAIT);
    if (got < 0) return;
    n.len = got;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        n.rx_ns = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
      }
    }
  }
}

// The library's way by hand: one recvmmsg of up to eight datagrams with their
// timestamps (a second one only after a full batch), keeping the newest.
void DrainRecvmmsgTs(int fd, Newest& n) {
  static uint8_t slots[8][1400];
  for (;;) {
    mmsghdr m[8];
    iovec iov[8];
    alignas(cmsghdr) char ctrl[8][CMSG_SPACE(sizeof(timespec))];
    for (int k = 0; k < 8; ++k) {
      iov[k] = {k == 0 ? n.buf : slots[k], 1400};
      m[k].msg_hdr = {nullptr, 0, &iov[k], 1, ctrl[k], sizeof ctrl[k], 0};
      m[k].msg_len = 0;
    }
    const int got = recvmmsg(fd, m, 8, MSG_DONTWAIT, nullptr);
    if (got <= 0) return;
    const int last = got - 1;
    if (last > 0) std::memcpy(n.buf, slots[last], m[last].msg_len);
    n.len = m[last].msg_len;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m[last].msg_hdr); c != nullptr; c = CMSG_NXTHDR(&m[last].msg_hdr, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        n.rx_ns = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
      }
    }
    if (got < 8) return;
  }
}

// Stream reads on K = 32 sockets: a unit queues `frames` frames on each
// (untimed, uncounted), then reads all K (timed with the thread's processor
// time: nothing waits).
void StreamRows(const Options& o, Joints& j) {
  const int K = 32;
  const int units = 40 / o.scale;
  std::vector<Newest> newest(static_cast<size_t>(K));
  long misses = 0;
  auto unit = [&](const std::vector<sockaddr_in>& to, int frames, std::function<void(int)> read) {
    return Block([&j, &to, frames, read] {
      j.Push(to, K, frames);
      const uint64_t t0 = cpu_ns();
      for (int i = 0; i < K; ++i) read(i);
      return std::make_pair(double(cpu_ns() - t0), long(K));
    });
  };
  auto lib_read = [&](int i) { misses += j.q[i]->GetSubsData(j.data[i]) != ret::SUCCESS; };
  auto lib_empty = [&](int i) { j.q[i]->GetSubsData(j.data[i]); };
  auto raw_recv = [&](int i) { DrainRecv(j.raw_subs[i], newest[i]); };
  auto raw_ts = [&](int i) { DrainRecvmsgTs(j.raw_subs_ts[i], newest[i]); };
  auto raw_mmsg = [&](int i) { DrainRecvmmsgTs(j.raw_subs_ts[i], newest[i]); };

  if (Wanted(o, "GetSubsData, one frame")) {
    const Block lib = unit(j.lib_subs_to, 1, lib_read);
    const Block ts = unit(j.raw_subs_ts_to, 1, raw_ts);
    const Block plain = unit(j.raw_subs_to, 1, raw_recv);
    const Block mmsg = unit(j.raw_subs_ts_to, 1, raw_mmsg);
    auto per = Interleaved({lib, ts, plain, mmsg}, o.runs, units);
    Row r;
    r.op = "GetSubsData, one frame queued";
    r.ref = "drain: recvmsg + timestamps";
    r.Figures(per[0], per[1]);
    r.lib = CountBlock(lib);
    r.refc = CountBlock(ts);
    r.limit = 1.0;
    r.goal = "≤ 1.00";
    if (misses) r.note = std::to_string(misses) + " reads found no frame";
    Add(r);
    Row p = r;
    p.ref = "drain: plain recv";
    p.Figures(per[0], per[2]);
    p.refc = CountBlock(plain);
    p.limit = 1.15;
    p.goal = "≤ 1.15";
    p.note.clear();
    Add(p);
    // What the kernel's part weighs: the library's system call by hand.
    Row k = p;
    k.op = "(kernel share) drain: recvmmsg + timestamps";
    k.ref = "drain: plain recv";
    k.Figures(per[3], per[2]);
    k.lib = CountBlock(mmsg);
    k.limit = NAN;
    k.goal = "";
    Add(k);
  }
  if (Wanted(o, "GetSubsData, nothing")) {
    const Block lib = unit(j.lib_subs_to, 0, lib_empty);
    const Block plain = unit(j.raw_subs_to, 0, raw_recv);
    auto per = Interleaved({lib, plain}, o.runs, units);
    Row r;
    r.op = "GetSubsData, nothing queued";
    r.ref = "one recv";
    r.Figures(per[0], per[1]);
    r.lib = CountBlock(lib);
    r.refc = CountBlock(plain);
    r.goal = "≤ 1 system call";
    r.note = r.lib.syscalls <= 1.0 ? "" : "more than one system call when nothing is queued";
    Add(r);
  }
}

// ---------------------------------------------------------------- the loops
// The hand-written batched cycle, (c): every joint's set-point in one
// sendmmsg with N destinations from one unconnected socket; every joint's
// stream frames from ONE socket that all of them stream to, with one recvmmsg
// (timestamps and source addresses; another only after a full batch), told
// apart by source address; the newest frame of each joint (by arrival) has
// its 16 values copied out. Everything is prepared once, as such a program
// would.
class Batched {
 public:
  static constexpr int kSlots = 256;
  static constexpr int kSlotBytes = 512;  // room for the largest stream frame (12 items of 8 registers)
  Batched(Joints& j, int joints) : j_(j), n_(joints), tx_(size_t(joints)), newest_(size_t(joints)),
                                   values_(size_t(joints) * 16) {
    for (int i = 0; i < n_; ++i) {
      tx_[i] = Frame(1, 1, [](rmaio_tx_frame_t* f) {
        const uint32_t zero = 0;
        for (uint16_t r : {reg::reg_target_pos, reg::reg_vel_ff, reg::reg_tor_ff}) {
          rmaio_pc2qor_add_write_only(f, r, &zero, 1);
        }
      });
      send_iov_[i] = {tx_[i].data(), tx_[i].size()};
      send_[i].msg_hdr = {&j_.reg_to[i], sizeof(sockaddr_in), &send_iov_[i], 1, nullptr, 0, 0};
      // Source address to joint: the joints' addresses end in 1 ... 64.
      const uint32_t ip = ntohl(j_.reg_to[i].sin_addr.s_addr);
      by_last_octet_[ip & 0xFF] = i;
    }
  }
  void Cycle(float target, uint16_t cnt) {
    for (int i = 0; i < n_; ++i) {
      PutU16(&tx_[i][2], cnt);
      std::memcpy(&tx_[i][6], &target, 4);
    }
    sendmmsg(j_.batch_send, send_, unsigned(n_), MSG_DONTWAIT);
    for (int i = 0; i < n_; ++i) newest_[i] = -1;
    for (;;) {
      for (int k = 0; k < kSlots; ++k) {
        iov_[k] = {slots_[k], kSlotBytes};
        recv_[k].msg_hdr = {&from_[k], sizeof(sockaddr_in), &iov_[k], 1, ctrl_[k], sizeof ctrl_[k], 0};
      }
      const int got = recvmmsg(j_.batch_subs, recv_, kSlots, MSG_DONTWAIT, nullptr);
      if (got <= 0) break;
      for (int k = 0; k < got; ++k) {
        const uint32_t ip = ntohl(from_[k].sin_addr.s_addr);
        const int i = by_last_octet_[ip & 0xFF];
        if (i < 0 || i >= n_) continue;
        newest_[i] = k;
        for (cmsghdr* c = CMSG_FIRSTHDR(&recv_[k].msg_hdr); c != nullptr; c = CMSG_NXTHDR(&recv_[k].msg_hdr, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) std::memcpy(&rx_[i], CMSG_DATA(c), sizeof rx_[i]);
        }
      }
      for (int i = 0; i < n_; ++i) {
        const int k = newest_[i];
        if (k < 0 || recv_[k].msg_len != 74) continue;
        float* v = &values_[size_t(i) * 16];
        std::memcpy(v, slots_[k] + 6, 20);
        std::memcpy(v + 5, slots_[k] + 28, 32);
        std::memcpy(v + 13, slots_[k] + 62, 12);
        newest_[i] = -1;
      }
      if (got < kSlots) break;
    }
  }

 private:
  Joints& j_;
  int n_;
  std::vector<std::vector<uint8_t>> tx_;
  mmsghdr send_[64];
  iovec send_iov_[64];
  int by_last_octet_[256] = {};
  std::vector<int> newest_;
  std::vector<float> values_;
  timespec rx_[64];
  mmsghdr recv_[kSlots];
  iovec iov_[kSlots];
  sockaddr_in from_[kSlots];
  alignas(cmsghdr) char ctrl_[kSlots][CMSG_SPACE(sizeof(timespec))];
  uint8_t slots_[kSlots][kSlotBytes];
};

// One control cycle per millisecond for `joints` joints: a NoAck position
// set-point and a stream read per joint. A unit is one cycle: it sleeps until
// the next millisecond, as a real loop does (so that every cycle starts with
// caches that other work has had a millisecond to disturb), then, untimed,
// takes the previous cycle's set-points off the peer's sockets and queues the
// stream frames of one millisecond (one per joint at 1 kHz, two at 2 kHz),
// and runs the cycle's work, timed with the thread's processor time.
//
// The contenders, side by side: the library's group cycle (d), the library's
// single objects one joint after the other, and the hand-written references
// (a) connected send + plain recv drain per joint, (b) the same with one
// recvmmsg with timestamps per joint, (c) batched (class Batched).
void LoopRows(const Options& o, Joints& j) {
  const int units = 40 / o.scale;
  const std::vector<uint8_t> setpoint = Frame(1, 1, [](rmaio_tx_frame_t* f) {
    const uint32_t zero = 0;
    for (uint16_t r : {reg::reg_target_pos, reg::reg_vel_ff, reg::reg_tor_ff}) {
      rmaio_pc2qor_add_write_only(f, r, &zero, 1);
    }
  });
  for (int joints : {32, 64}) {
    for (int frames : {1, 2}) {
      const std::string name = std::to_string(joints) + " joints, " + std::to_string(frames) + " kHz stream";
      if (!Wanted(o, name)) continue;
      std::vector<std::vector<uint8_t>> tx(static_cast<size_t>(joints), setpoint);
      std::vector<Newest> newest(static_cast<size_t>(joints));
      std::vector<float> values(static_cast<size_t>(joints) * 16);
      uint16_t cnt = 0;
      double target = 0.0;
      auto lib_cycle = [&] {
        target += 1e-4;
        for (int i = 0; i < joints; ++i) {
          j.q[i]->SetPositionNoAck(target, 0, 0);
          j.q[i]->GetSubsData(j.data[i]);
        }
      };
      AC3::QORGroup& group = j.Group(joints);
      std::vector<double> targets(static_cast<size_t>(joints));
      auto group_cycle = [&] {
        target += 1e-4;
        std::fill(targets.begin(), targets.end(), target);
        group.SetPositionNoAck(targets.data(), nullptr, nullptr);
        group.GetSubsData(j.data.data());
      };
      // Hand-written: the same set-point bytes (counter and target filled
      // in), then every queued stream datagram with plain receives, and the
      // newest one's values copied out by their known offsets.
      auto raw_with = [&](const std::vector<int>& subs, void (*drain)(int, Newest&)) {
        target += 1e-4;
        const float t = float(target);
        ++cnt;
        for (int i = 0; i < joints; ++i) {
          std::vector<uint8_t>& b = tx[i];
          PutU16(&b[2], cnt);
          std::memcpy(&b[6], &t, 4);
          send(j.raw_reg[i], b.data(), b.size(), MSG_DONTWAIT);
          Newest& n = newest[i];
          n.len = 0;
          drain(subs[i], n);
          if (n.len == 74) {
            float* v = &values[size_t(i) * 16];
            std::memcpy(v, n.buf + 6, 20);
            std::memcpy(v + 5, n.buf + 28, 32);
            std::memcpy(v + 13, n.buf + 62, 12);
          }
        }
      };
      auto raw_cycle = [&] { raw_with(j.raw_subs, DrainRecv); };
      auto raw_mmsg_cycle = [&] { raw_with(j.raw_subs_ts, DrainRecvmmsgTs); };
      auto batched = std::make_unique<Batched>(j, joints);
      auto batched_cycle = [&] {
        target += 1e-4;
        batched->Cycle(float(target), ++cnt);
      };
      uint64_t next = now_ns();
      auto cycle = [&, joints, frames](const std::vector<sockaddr_in>& to, std::function<void()> work) {
        return Block([&, joints, frames, work] {
          const uint64_t now = now_ns();
          next = next + 1000000 > now ? next + 1000000 : now + 1000000;
          timespec ts{time_t(next / 1000000000ull), long(next % 1000000000ull)};
          clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
          j.peer->Drain(size_t(joints));
          j.Push(to, joints, frames);
          const uint64_t t0 = cpu_ns();
          work();
          return std::make_pair(double(cpu_ns() - t0), 1L);
        });
      };
      const Block grp = cycle(j.GroupTargets(joints), group_cycle);
      const Block lib = cycle(j.lib_subs_to, lib_cycle);
      const Block raw = cycle(j.raw_subs_to, raw_cycle);
      const Block raw_mmsg = cycle(j.raw_subs_ts_to, raw_mmsg_cycle);
      const Block batch = cycle(j.batch_subs_to, batched_cycle);
      auto per = Interleaved({grp, lib, raw, raw_mmsg, batch}, o.runs, units);
      Row d;
      d.op = name + ": group cycle (d)";
      d.ref = "(c) batched: sendmmsg, one recvmmsg on one stream socket";
      d.Figures(per[0], per[4]);
      d.lib = CountBlock(grp);
      d.refc = CountBlock(batch);
      d.limit = 1.05;
      d.goal = "≤ 1.05";
      Add(d);
      Row r;
      r.op = name + ": single objects";
      r.ref = "(a) per joint: send, recv drain";
      r.Figures(per[1], per[2]);
      r.lib = CountBlock(lib);
      r.refc = CountBlock(raw);
      r.limit = 1.10;
      r.goal = "≤ 1.10";
      Add(r);
      for (auto [label, runs, block] : {std::make_tuple("(b) per joint: send, recvmmsg + timestamps", &per[3], &raw_mmsg),
                                        std::make_tuple("(c) batched", &per[4], &batch)}) {
        Row k = r;
        k.op = std::string("(reference) ") + name + ": " + label;
        k.Figures(*runs, per[2]);
        k.lib = CountBlock(*block);
        k.limit = NAN;
        k.goal = "";
        Add(k);
      }
    }
  }
}

// ---------------------------------------------------------------- group reads
// Every joint's state in one collect-all read: the group's GetPVCTTe against a
// hand-written send-all/collect-all (one connected socket per joint, every
// request sent, then poll() over the sockets still waiting, a reply taken when
// it carries the request's counter, five values copied out), against the
// peer thread that answers at once. Timed on the wall clock (the round trip)
// and, in the same units, on the thread's processor time (the work).
class CollectAll {
 public:
  CollectAll(const Joints& j, int joints) : n_(joints), pfd_(size_t(joints)), waiting_(size_t(joints)),
                                            values_(size_t(joints) * 5) {
    for (int i = 0; i < n_; ++i) fds_.push_back(ConnectedUdp(j.ips[i], 2340));
  }
  ~CollectAll() {
    for (int fd : fds_) close(fd);
  }
  int Cycle() {
    ++cnt_;
    uint8_t req[6] = {0x00, 0x18, uint8_t(cnt_), uint8_t(cnt_ >> 8), 0x30, 0x83};
    for (int i = 0; i < n_; ++i) send(fds_[i], req, sizeof req, MSG_DONTWAIT);
    int left = n_;
    for (int i = 0; i < n_; ++i) waiting_[i] = i;
    while (left > 0) {
      for (int k = 0; k < left; ++k) pfd_[k] = {fds_[waiting_[k]], POLLIN, 0};
      if (poll(pfd_.data(), nfds_t(left), 20) <= 0) return left;
      int still = 0;
      for (int k = 0; k < left; ++k) {
        const int i = waiting_[k];
        if (pfd_[k].revents != 0 && recv(fds_[i], buf_, sizeof buf_, MSG_DONTWAIT) >= 26 && buf_[2] == req[2] &&
            buf_[3] == req[3]) {
          std::memcpy(&values_[5 * size_t(i)], buf_ + 6, 5 * sizeof(float));
        } else {
          waiting_[still++] = i;
        }
      }
      left = still;
    }
    return 0;
  }

 private:
  int n_;
  std::vector<int> fds_;
  std::vector<pollfd> pfd_;
  std::vector<int> waiting_;
  std::vector<float> values_;
  uint8_t buf_[1400];
  uint16_t cnt_ = 0;
};

void GroupReadRows(const Options& o, Joints& j) {
  const int units = 40 / o.scale;
  j.peer->Serve(true);
  for (int joints : {32, 64}) {
    const std::string name = "group read of " + std::to_string(joints) + " joints";
    if (!Wanted(o, name)) continue;
    AC3::QORGroup& group = j.Group(joints);
    CollectAll raw(j, joints);
    std::vector<QOR::pvctte_t> out(static_cast<size_t>(joints));
    long failures = 0;
    // One unit: a read, timed on both clocks; each clock's figures kept
    // apart (the Block's own figure is the wall clock's).
    std::vector<double> cpu[2];
    for (auto& c : cpu) c.reserve(size_t(units) + 32);  // no allocation of the benchmark's own while counting
    auto unit = [&](int side, std::function<void()> work) {
      return Block([&, side, work] {
        const uint64_t w0 = now_ns(), c0 = cpu_ns();
        work();
        const uint64_t c1 = cpu_ns(), w1 = now_ns();
        cpu[side].push_back(double(c1 - c0));
        return std::make_pair(double(w1 - w0), 1L);
      });
    };
    const Block lib = unit(0, [&] { failures += group.GetPVCTTe(out.data(), 20, 1) != ret::SUCCESS; });
    const Block ref = unit(1, [&] { failures += raw.Cycle(); });
    // Runs of the processor-time figures: the same rounds, cut alike.
    std::vector<double> lib_cpu_runs, ref_cpu_runs;
    std::vector<std::vector<double>> wall(2);
    for (auto& b : {lib, ref}) b();
    for (int r = 0; r < o.runs; ++r) {
      cpu[0].clear();
      cpu[1].clear();
      auto per = Interleaved({lib, ref}, 1, units);
      for (auto& c : cpu) c.erase(c.begin());  // the warm-up unit
      wall[0].push_back(per[0][0]);
      wall[1].push_back(per[1][0]);
      lib_cpu_runs.push_back(Median(cpu[0]));
      ref_cpu_runs.push_back(Median(cpu[1]));
    }
    Row w;
    w.op = name + ", time";
    w.ref = "hand-written send-all/collect-all";
    w.Figures(wall[0], wall[1]);
    w.lib = CountBlock(lib);
    w.refc = CountBlock(ref);
    w.limit = 1.03;
    w.goal = "≤ 1.03";
    if (failures) w.note = std::to_string(failures) + " reads failed";
    Add(w);
    Row c = w;
    c.op = name + ", CPU";
    c.Figures(lib_cpu_runs, ref_cpu_runs);
    c.note.clear();
    Add(c);
  }
  j.peer->Serve(false);
}

// ---------------------------------------------------------------- Python
// bench/perf_python.py runs the Python side: it reads one command per line
// ("<op> <iterations>") and answers with ns per operation, so that its blocks
// interleave with the C++ blocks run here against the same peer.
// A process that answers that protocol: bench/perf_python.py, or this very
// program with --serve-cpp for the C++ side of a comparison, so that both
// sides of it are processes of their own (a reply wakes another process, as
// for the Python side, not a thread of the peer's process).
class ChildSide {
 public:
  explicit ChildSide(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    ready_ = pid_ > 0 && Ask("ready") == "ready";
  }
  ~ChildSide() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  std::string Ask(const std::string& line) {
    if (!to_ || !from_) return "";
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    char b[256];
    if (!std::fgets(b, sizeof b, from_)) return "";
    std::string s(b);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  double Run(const std::string& op, int iters) { return std::atof(Ask(op + " " + std::to_string(iters)).c_str()); }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  bool ready_ = false;
};

// --serve-cpp: the C++ side of the Python comparison (see ChildSide).
int ServeCpp() {
  QOR q;
  if (q.Init(kExIp, QOR::net_recv_mode_e::YIELD_WAIT) != ret::SUCCESS) return 1;
  QOR::pvctte_t p;
  char line[256];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    char op[64] = {0};
    int n = 0;
    if (std::sscanf(line, "%63s %d", op, &n) < 1 || std::strcmp(op, "quit") == 0) break;
    if (std::strcmp(op, "ready") == 0) {
      std::printf("ready\n");
    } else {
      const uint64_t t0 = now_ns();
      for (int i = 0; i < n; ++i) q.GetPVCTTe(p, 5, 1);
      std::printf("%.1f\n", double(now_ns() - t0) / std::max(n, 1));
    }
    std::fflush(stdout);
  }
  return 0;
}

void PythonRows(const Options& o, const std::string& self_path) {
  ChildSide py({o.python_path, std::string(QORV3_SOURCE_DIR) + "/bench/perf_python.py", "--ip", kExIp});
  if (!py.ready()) {
    std::printf("\n(Python rows skipped: %s could not run bench/perf_python.py with nq_qor_v3)\n",
                o.python_path.c_str());
    return;
  }
  const int units = 20 / o.scale;
  // A unit of `ops` calls in the Python process: it times them itself (the
  // pipe's round trip is outside) and answers with ns per call.
  auto python_unit = [&](const std::string& op, long ops) {
    return Block([&py, op, ops] { return std::make_pair(py.Run(op, int(ops)) * double(ops), ops); });
  };
  // The Python process's system calls during `units` units of `op` (its pipe
  // traffic, a read and a write per unit, left out).
  auto python_counts_of = [](ChildSide& side, const std::string& op, long ops) {
    Counts c;
    SyscallCounter sc(side.pid());
    if (!sc.ok()) return c;
    sc.Start();
    for (int n = 0; n < 20; ++n) side.Run(op, int(ops));
    const auto [all, fc] = sc.Stop();
    c.syscalls = double(all - 2 * 20) / double(20 * ops);
    c.fcntls = double(fc) / double(20 * ops);
    return c;
  };
  auto python_counts = [&](const std::string& op, long ops) { return python_counts_of(py, op, ops); };

  if (Wanted(o, "Python GetPVCTTe")) {
    ChildSide cpp_side({self_path, "--serve-cpp"});
    if (!cpp_side.ready()) return;
    const Block cpp = Block([&cpp_side] { return std::make_pair(cpp_side.Run("pvctte", 50) * 50.0, 50L); });
    auto per = Interleaved({python_unit("pvctte", 50), cpp}, o.runs, units);
    Row r;
    r.op = "Python GetPVCTTe, YIELD_WAIT";
    r.ref = "C++ GetPVCTTe (a process of its own)";
    r.Figures(per[0], per[1]);
    r.lib = python_counts("pvctte", 50);
    r.refc = python_counts_of(cpp_side, "pvctte", 50);
    cpp_side.Ask("quit");
    r.limit = 1.10;
    r.goal = "≤ 1.10";
    Add(r);
  }
  if (Wanted(o, "Python SetTorqueNoAck")) {
    auto per = Interleaved({python_unit("noack", 200), python_unit("noack_raw", 200)}, o.runs, units);
    Row r;
    r.op = "Python SetTorqueNoAck";
    r.ref = "Python socket.send(struct.pack(...))";
    r.Figures(per[0], per[1]);
    r.lib = python_counts("noack", 200);
    r.refc = python_counts("noack_raw", 200);
    r.limit = 1.0;
    r.goal = "≤ 1.00";
    Add(r);
  }
  py.Ask("quit");
}

// ---------------------------------------------------------------- the demo
// The demo's loop (examples/demo.py, 32 joints, 1 kHz) against the floor of
// this machine: a bare loop that sleeps to absolute 1 ms deadlines
// (clock_nanosleep, TIMER_ABSTIME) and does nothing else, run right before
// each demo run with the same thread settings (timer slack 1 ns, as the
// library's periodic loop asks for; the real-time options when given). Both
// are measured the same way: the intervals between the starts of
// consecutive periods.
struct LoopFigures {
  double late = NAN, p99_ms = NAN, cpu = NAN, hz = NAN;
};

LoopFigures FloorLoop(double seconds, int fifo, int cpu) {
  const long old_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  prctl(PR_SET_TIMERSLACK, 1ul, 0, 0, 0);
  int old_policy = SCHED_OTHER;
  sched_param old_param{};
  pthread_getschedparam(pthread_self(), &old_policy, &old_param);
  cpu_set_t old_cpus;
  pthread_getaffinity_np(pthread_self(), sizeof old_cpus, &old_cpus);
  if (fifo > 0) {
    sched_param p{};
    p.sched_priority = fifo;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
  }
  if (cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(size_t(cpu), &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
  }
  const uint64_t period = 1000000, periods = uint64_t(seconds * 1000);
  std::vector<double> intervals;
  intervals.reserve(size_t(periods));
  const uint64_t c0 = cpu_ns(), t0 = now_ns();
  uint64_t prev = t0, k = 0;
  for (;;) {
    ++k;
    uint64_t deadline = t0 + k * period;
    const uint64_t before = now_ns();
    if (before >= deadline + period) {  // passed over, as the periodic loop does
      k += (before - deadline) / period;
      deadline = t0 + k * period;
    }
    if (deadline > before) {
      timespec at{time_t(deadline / 1000000000ull), long(deadline % 1000000000ull)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    }
    const uint64_t now = now_ns();
    intervals.push_back(double(now - prev));
    prev = now;
    if (now - t0 >= uint64_t(seconds * 1e9)) break;
  }
  LoopFigures f;
  const double elapsed = double(prev - t0);
  f.cpu = double(cpu_ns() - c0) / elapsed;
  f.hz = double(intervals.size()) / elapsed * 1e9;
  f.late = double(std::count_if(intervals.begin(), intervals.end(), [](double d) { return d > 1.5e6; }));
  std::sort(intervals.begin(), intervals.end());
  f.p99_ms = intervals[size_t(0.99 * double(intervals.size() - 1))] / 1e6;
  pthread_setschedparam(pthread_self(), old_policy, &old_param);
  pthread_setaffinity_np(pthread_self(), sizeof old_cpus, &old_cpus);
  prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(old_slack), 0, 0, 0);
  return f;
}

double JsonNumber(const std::string& text, const std::string& key) {
  const size_t at = text.find("\"" + key + "\":");
  return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size() + 3);
}

LoopFigures DemoRun(const Options& o, double seconds) {
  char dir[] = "/tmp/perf_table_demo_XXXXXX";
  if (mkdtemp(dir) == nullptr) return {};
  const std::string out = dir, summary = out + "/summary.json";
  std::vector<std::string> argv = {o.python_path, std::string(QORV3_SOURCE_DIR) + "/examples/demo.py", "--count", "32",
                                   "--duration", std::to_string(seconds), "--out", out, "--summary-json", summary};
#ifdef QORSIM_PATH
  argv.insert(argv.end(), {"--qorsim", QORSIM_PATH});
#endif
  if (o.demo_fifo > 0) argv.insert(argv.end(), {"--fifo", std::to_string(o.demo_fifo)});
  if (o.demo_cpu >= 0) argv.insert(argv.end(), {"--cpu", std::to_string(o.demo_cpu)});
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  LoopFigures f;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    FILE* in = std::fopen(summary.c_str(), "r");
    if (in != nullptr) {
      std::string text;
      char b[512];
      size_t n;
      while ((n = std::fread(b, 1, sizeof b, in)) > 0) text.append(b, n);
      std::fclose(in);
      f.late = JsonNumber(text, "late");
      f.p99_ms = JsonNumber(text, "period_p99_ms");
      f.cpu = JsonNumber(text, "cpu_share");
      f.hz = JsonNumber(text, "achieved_hz");
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  for (const char* name : {"/summary.json", "/demo_run.csv", "/demo_run.png"}) unlink((out + name).c_str());
  rmdir(dir);
  return f;
}

// The floor's machine: qorsim with the demo's 32 actuators, each streaming
// at 1 kHz (keep-alive 0: no refresh needed) to a socket of the library's
// that nobody reads, so that the bare loop shares the machine with the same
// simulator work as the demo's loop does. Null if qorsim cannot be started.
class FloorSim {
 public:
  FloorSim() {
#ifdef QORSIM_PATH
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    const char* argv[] = {QORSIM_PATH, "--count", "32", "--base", "127.0.12.1", "--no-power-board", nullptr};
    const int rc = posix_spawn(&pid_, QORSIM_PATH, &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    char line[512] = {};
    const ssize_t n = rc == 0 ? read(out[0], line, sizeof line - 1) : -1;
    close(out[0]);
    if (n <= 0 || std::strncmp(line, "qorsim ready:", 13) != 0) return;
    std::vector<std::string> ips;
    for (int i = 0; i < 32; ++i) ips.push_back("127.0.12." + std::to_string(i + 1));
    group_ = std::make_unique<AC3::QORGroup>(ips);
    QOR::subs_config_t cfg;
    cfg.freq = 1000;
    cfg.keepalive_time_ms = 0;
    ok_ = group_->Init() == ret::SUCCESS && group_->EnableSubscribe(cfg, 100, 3) == ret::SUCCESS;
#endif
  }
  ~FloorSim() {
    group_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  std::unique_ptr<AC3::QORGroup> group_;
  bool ok_ = false;
};

void DemoRows(const Options& o) {
  std::printf("\nThe demo (32 joints, 1 kHz, %.0f s runs) against a bare absolute-deadline sleep loop run right "
              "before each, beside a qorsim of 32 actuators streaming at 1 kHz%s:\n\n",
              o.demo_seconds, o.demo_fifo > 0 ? ", both under SCHED_FIFO" : "");
  std::printf("| run | floor: late periods | demo: late periods | floor: p99 period | demo: p99 period | "
              "demo: loop thread CPU | demo: achieved |\n|---:|---:|---:|---:|---:|---:|---:|\n");
  std::vector<double> late_ratio, p99_excess, demo_cpu;
  for (int r = 0; r < o.demo_runs; ++r) {
    LoopFigures floor;
    {
      FloorSim sim;
      if (!sim.ok()) std::fprintf(stderr, "perf_table: the floor's qorsim did not start; the floor runs alone\n");
      floor = FloorLoop(o.demo_seconds, o.demo_fifo, o.demo_cpu);
    }
    const LoopFigures demo = DemoRun(o, o.demo_seconds);
    std::printf("| %d | %s | %s | %s ms | %s ms | %s %% | %s Hz |\n", r + 1, Num(floor.late).c_str(),
                Num(demo.late).c_str(), Num(floor.p99_ms, "%.3f").c_str(), Num(demo.p99_ms, "%.3f").c_str(),
                Num(100 * demo.cpu, "%.1f").c_str(), Num(demo.hz).c_str());
    std::fflush(stdout);
    late_ratio.push_back(demo.late / std::max(floor.late, 1.0));
    p99_excess.push_back(demo.p99_ms - floor.p99_ms);
    demo_cpu.push_back(demo.cpu);
  }
  auto range = [](const std::vector<double>& v, double scale, const char* fmt) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return Num(Median(v) * scale, fmt) + " (" + Num(*lo * scale, fmt) + " to " + Num(*hi * scale, fmt) + ")";
  };
  std::printf("\nMedian over the runs (lowest to highest): late periods demo / floor %s (goal <= 1.2; a floor "
              "of 0 counts as 1); p99 demo - floor %s ms (goal <= 0.05); loop thread CPU %s %% (goal <= 20).\n",
              range(late_ratio, 1, "%.2f").c_str(), range(p99_excess, 1, "%.3f").c_str(),
              range(demo_cpu, 100, "%.1f").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--serve-cpp") return ServeCpp();
  Options o;
  const std::string venv = std::string(QORV3_SOURCE_DIR) + "/.venv/bin/python";
  o.python_path = access(venv.c_str(), X_OK) == 0 ? venv : "python3";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      o.runs = std::max(3, std::atoi(argv[++i]));
    } else if (a == "--quick") {
      o.scale = 4;
      o.runs = 5;
    } else if (a == "--python" && i + 1 < argc) {
      o.python_path = argv[++i];
    } else if (a == "--no-python") {
      o.python = false;
    } else if (a == "--only" && i + 1 < argc) {
      o.only = argv[++i];
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--demo-runs" && i + 1 < argc) {
      o.demo_runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--demo-seconds" && i + 1 < argc) {
      o.demo_seconds = std::max(1.0, std::atof(argv[++i]));
    } else if (a == "--demo-fifo" && i + 1 < argc) {
      o.demo_fifo = std::atoi(argv[++i]);
    } else if (a == "--demo-cpu" && i + 1 < argc) {
      o.demo_cpu = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: perf_table [--runs N] [--quick] [--python PATH] [--no-python] [--only TEXT]\n"
                   "       perf_table --demo [--demo-runs N] [--demo-seconds S] [--demo-fifo PRIORITY] [--demo-cpu N]"
                   " [--python PATH]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  if (o.demo) {
    DemoRows(o);
    return 0;
  }
  std::printf("%d runs per row, blocks interleaved; ns are medians over the runs.\n\n", o.runs);
  std::printf(
      "| operation | library ns | reference | reference ns | ratio | spread lib / ref | syscalls lib / ref | "
      "allocs / fcntl (lib) | goal | held |\n");
  std::printf("|---|---:|---|---:|---:|---:|---:|---:|---|---|\n");
  std::fflush(stdout);

  Peer exchange_peer({kExIp});
  ExchangeRows(o);
  {
    Joints joints(64);
    StreamRows(o, joints);
    LoopRows(o, joints);
    GroupReadRows(o, joints);
  }
  if (o.python) PythonRows(o, "/proc/self/exe");

  for (const Row& r : g_rows)
    if (!r.note.empty()) std::printf("\nNote (%s): %s\n", r.op.c_str(), r.note.c_str());
  return 0;
}
