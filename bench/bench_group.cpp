// Whole-robot cycles through AC3::QORGroup against qorsim actuators that take
// 50 µs to answer (a drive's processing time), next to the same work done
// one joint after the other and to a hand-written raw-socket sketch of the
// group's send-all/collect-all pattern. Prints the ratios at the end.
//
//   build with -DQORV3_BUILD_BENCH=ON, then: build/bench/bench_group
//   (options: --qorsim PATH, --turnaround-us US, and Google Benchmark's own)
//
// The variants being compared run in turn within one benchmark, cycle after
// cycle (the first one of each cycle rotates), and each one's cycles are
// timed on their own: a change in the load of a shared machine then falls on
// all of them alike. Each variant's figure is the median of its cycles.
//
// - Read/joints:N: one acknowledged GetPVCTTe of every joint, as one group
//   call ("group"), as N single-joint calls ("one_by_one") and as the raw
//   sketch ("raw"). Counters in µs per cycle and their ratios.
// - Stream/joints:N: a NoAck torque set-point to every joint and GetSubsData
//   of every joint, with every actuator streaming at 2 kHz, paced at 1 kHz
//   as a control loop runs; group calls and single-joint calls take turns,
//   one cycle each. "cpu_share" is the thread's processor time per group
//   cycle as a share of the 1 ms period.
// Both for 32 and 64 joints, in YIELD_WAIT (the library's default).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qorv3.h"
#include "qorv3_group.h"

extern char** environ;

#ifndef QORSIM_PATH
#define QORSIM_PATH ""
#endif

namespace {

using QOR = AC3::QOR;
using Group = AC3::QORGroup;

constexpr int kMaxJoints = 64;
constexpr const char* kBase = "127.0.71.";  // actuators at .1 to .64
constexpr double kTimeoutMs = 20;           // per attempt: ample, so that a loaded machine shows as slow, not failed
constexpr int kRetry = 1;

std::string g_qorsim = QORSIM_PATH;
int g_turnaround_us = 50;
pid_t g_sim = -1;

std::string Address(int i) { return kBase + std::to_string(1 + i); }

uint64_t Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool StartQorsim() {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  const std::string count = std::to_string(kMaxJoints), turnaround = std::to_string(g_turnaround_us);
  const std::string base = Address(0);
  const char* argv[] = {g_qorsim.c_str(), "--count", count.c_str(), "--base", base.c_str(), "--no-power-board",
                        "--turnaround-us", turnaround.c_str(), nullptr};
  const int rc = posix_spawn(&g_sim, g_qorsim.c_str(), &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  char line[512] = {};
  const ssize_t n = rc == 0 ? read(out[0], line, sizeof line - 1) : -1;
  close(out[0]);
  return n > 0 && std::strncmp(line, "qorsim ready:", 13) == 0;
}

// The joints of one size, connected once and kept for every benchmark.
Group& Joints(int n) {
  static std::map<int, std::unique_ptr<Group>> groups;
  auto& g = groups[n];
  if (!g) {
    std::vector<std::string> ips;
    for (int i = 0; i < n; ++i) ips.push_back(Address(i));
    g = std::make_unique<Group>(ips);
    g->Init();
  }
  return *g;
}

bool Ready(benchmark::State& state, Group& g) {
  for (size_t i = 0; i < g.Size(); ++i) {
    if (!g.Connected(i)) {
      state.SkipWithError("a joint did not connect");
      return false;
    }
  }
  return true;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// What a hand-written program would do for the read cycle: one connected
// socket per joint, every 6-byte read request sent, then poll() over the
// sockets still waiting and the five words picked out of each reply that
// carries the request's counter (a stale reply is read and ignored). No drain,
// no further reply checks, no retries.
class RawSketch {
 public:
  explicit RawSketch(int n) : values_(5 * static_cast<size_t>(n)), pfd_(n), waiting_(n) {
    for (int i = 0; i < n; ++i) {
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(2340);
      inet_pton(AF_INET, Address(i).c_str(), &sa.sin_addr);
      connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fds_.push_back(fd);
    }
  }
  ~RawSketch() {
    for (int fd : fds_) close(fd);
  }
  // The joints that got no reply within the time-out.
  int Cycle() {
    const int n = static_cast<int>(fds_.size());
    ++cnt_;
    uint8_t req[6] = {0x00, 0x18, static_cast<uint8_t>(cnt_), static_cast<uint8_t>(cnt_ >> 8), 0x30, 0x83};
    for (int i = 0; i < n; ++i) send(fds_[i], req, sizeof req, MSG_DONTWAIT);
    int left = n;
    for (int i = 0; i < n; ++i) waiting_[i] = i;
    while (left > 0) {
      for (int k = 0; k < left; ++k) pfd_[k] = {fds_[waiting_[k]], POLLIN, 0};
      if (poll(pfd_.data(), static_cast<nfds_t>(left), static_cast<int>(kTimeoutMs)) <= 0) return left;
      int still = 0;
      for (int k = 0; k < left; ++k) {
        const int i = waiting_[k];
        if (pfd_[k].revents != 0 && recv(fds_[i], buf_, sizeof buf_, MSG_DONTWAIT) >= 26 && buf_[2] == req[2] &&
            buf_[3] == req[3]) {
          std::memcpy(&values_[5 * static_cast<size_t>(i)], buf_ + 6, 5 * sizeof(float));
        } else {
          waiting_[still++] = i;
        }
      }
      left = still;
    }
    benchmark::DoNotOptimize(values_.data());
    return 0;
  }

 private:
  std::vector<int> fds_;
  std::vector<float> values_;
  std::vector<pollfd> pfd_;
  std::vector<int> waiting_;
  uint8_t buf_[1400];
  uint16_t cnt_ = 0;
};

// ---- Read cycle ------------------------------------------------------------

void BM_Read(benchmark::State& state) {
  Group& g = Joints(static_cast<int>(state.range(0)));
  if (!Ready(state, g)) return;
  RawSketch raw(static_cast<int>(g.Size()));
  std::vector<QOR::pvctte_t> out(g.Size());
  QOR::pvctte_t one;
  int64_t failed = 0;
  const std::function<void()> variants[] = {
      [&] { failed += g.GetPVCTTe(out.data(), kTimeoutMs, kRetry) != QOR::ret_e::SUCCESS; },
      [&] {
        for (size_t i = 0; i < g.Size(); ++i) failed += g.Joint(i).GetPVCTTe(one, kTimeoutMs, kRetry) != QOR::ret_e::SUCCESS;
      },
      [&] { failed += raw.Cycle(); },
  };
  std::vector<double> us[3], cpu_us[3];
  size_t turn = 0;
  for (auto _ : state) {
    double group_s = 0;
    for (size_t k = 0; k < 3; ++k) {
      const size_t v = (turn + k) % 3;
      const uint64_t t0 = Now(CLOCK_MONOTONIC), c0 = Now(CLOCK_THREAD_CPUTIME_ID);
      variants[v]();
      const uint64_t c1 = Now(CLOCK_THREAD_CPUTIME_ID), dt = Now(CLOCK_MONOTONIC) - t0;
      us[v].push_back(static_cast<double>(dt) * 1e-3);
      cpu_us[v].push_back(static_cast<double>(c1 - c0) * 1e-3);
      if (v == 0) group_s = static_cast<double>(dt) * 1e-9;
    }
    ++turn;
    state.SetIterationTime(group_s);
  }
  const double group = Median(us[0]), one_by_one = Median(us[1]), sketch = Median(us[2]);
  state.counters["group_us"] = group;
  state.counters["one_by_one_us"] = one_by_one;
  state.counters["raw_us"] = sketch;
  state.counters["speedup"] = group > 0 ? one_by_one / group : 0;
  state.counters["vs_raw"] = sketch > 0 ? group / sketch : 0;
  const double group_cpu = Median(cpu_us[0]), sketch_cpu = Median(cpu_us[2]);
  state.counters["group_cpu_us"] = group_cpu;
  state.counters["raw_cpu_us"] = sketch_cpu;
  state.counters["cpu_vs_raw"] = sketch_cpu > 0 ? group_cpu / sketch_cpu : 0;
  state.counters["failed"] = static_cast<double>(failed);
}

// ---- Stream cycle ----------------------------------------------------------

void BM_Stream(benchmark::State& state) {
  Group& g = Joints(static_cast<int>(state.range(0)));
  if (!Ready(state, g)) return;
  QOR::subs_config_t on;
  on.freq = 2000;
  on.keepalive_time_ms = 10000;
  if (g.EnableSubscribe(on, 50, 2) != QOR::ret_e::SUCCESS) {
    state.SkipWithError("EnableSubscribe failed");
    return;
  }
  std::vector<double> torque(g.Size(), 0.0);
  std::vector<QOR::subs_data_t> data(g.Size());
  int64_t fresh[2] = {0, 0}, cycles[2] = {0, 0};
  const std::function<void()> variants[] = {
      [&] {
        g.SetTorqueNoAck(torque.data());
        g.GetSubsData(data.data());
        for (size_t i = 0; i < g.Size(); ++i) fresh[0] += g.Result(i) == QOR::ret_e::SUCCESS;
      },
      [&] {
        for (size_t i = 0; i < g.Size(); ++i) {
          g.Joint(i).SetTorqueNoAck(0.0);
          fresh[1] += g.Joint(i).GetSubsData(data[i]) == QOR::ret_e::SUCCESS;
        }
      },
  };
  std::vector<double> wall_us[2], cpu_us[2];
  uint64_t next = Now(CLOCK_MONOTONIC);
  size_t turn = 0;
  for (auto _ : state) {
    double group_s = 0;
    for (size_t k = 0; k < 2; ++k) {
      // One cycle per millisecond, as a 1 kHz control loop runs; the pause
      // to the next millisecond is not measured.
      next += 1000000;
      const size_t v = (turn + k) % 2;
      const uint64_t wall0 = Now(CLOCK_MONOTONIC), cpu0 = Now(CLOCK_THREAD_CPUTIME_ID);
      variants[v]();
      const uint64_t wall1 = Now(CLOCK_MONOTONIC), cpu1 = Now(CLOCK_THREAD_CPUTIME_ID);
      wall_us[v].push_back(static_cast<double>(wall1 - wall0) * 1e-3);
      cpu_us[v].push_back(static_cast<double>(cpu1 - cpu0) * 1e-3);
      ++cycles[v];
      if (v == 0) group_s = static_cast<double>(wall1 - wall0) * 1e-9;
      if (wall1 < next) {
        const timespec until{static_cast<time_t>(next / 1000000000ull), static_cast<long>(next % 1000000000ull)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
      } else {
        next = wall1;  // fell behind: no burst to catch up
      }
    }
    ++turn;
    state.SetIterationTime(group_s);
  }
  QOR::subs_config_t off;
  off.enable = 0;
  g.EnableSubscribe(off, 50, 2);
  const double group = Median(wall_us[0]), one_by_one = Median(wall_us[1]);
  state.counters["group_us"] = group;
  state.counters["one_by_one_us"] = one_by_one;
  state.counters["vs_one_by_one"] = one_by_one > 0 ? group / one_by_one : 0;
  state.counters["cpu_share"] = Median(cpu_us[0]) / 1000.0;
  state.counters["one_by_one_cpu_share"] = Median(cpu_us[1]) / 1000.0;
  // How many joints had a new frame per cycle (about every one at 2 kHz).
  state.counters["fresh"] = cycles[0] > 0 ? static_cast<double>(fresh[0]) / static_cast<double>(cycles[0] * g.Size()) : 0;
}

BENCHMARK(BM_Read)->Arg(32)->Arg(64)->ArgName("joints")->UseManualTime()->MinTime(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stream)->Arg(32)->Arg(64)->ArgName("joints")->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's counters, for the ratios.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      for (const auto& c : r.counters) counter[r.run_name.function_name + "/" + r.run_name.args + ":" + c.first] = c.second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Get(const std::string& key) const {
    auto it = counter.find(key);
    return it == counter.end() ? 0.0 : it->second;
  }
  std::map<std::string, double> counter;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--qorsim" && i + 1 < argc) {
      g_qorsim = argv[++i];
    } else if (a == "--turnaround-us" && i + 1 < argc) {
      g_turnaround_us = std::atoi(argv[++i]);
    } else {
      args.push_back(argv[i]);
    }
  }
  int bench_argc = static_cast<int>(args.size());
  benchmark::Initialize(&bench_argc, args.data());
  if (g_qorsim.empty() || !StartQorsim()) {
    std::fprintf(stderr, "bench_group: cannot start qorsim (--qorsim PATH)\n");
    return 1;
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  kill(g_sim, SIGTERM);
  waitpid(g_sim, nullptr, 0);

  std::printf("\nRatios (%d us turnaround; medians of the cycles; goals in brackets)\n", g_turnaround_us);
  for (int n : {32, 64}) {
    const std::string read = "BM_Read/joints:" + std::to_string(n) + ":";
    const std::string stream = "BM_Stream/joints:" + std::to_string(n) + ":";
    std::printf("%2d joints, read cycle: group %.0f us, one by one %.0f us, raw sketch %.0f us; "
                "one by one / group = %.1fx [>= 8x]; group / raw sketch = %.2f in time [<= 1.03], %.2f in CPU "
                "(%.0f / %.0f us) [<= 1.03]; group within 1 ms [64 joints]\n",
                n, collector.Get(read + "group_us"), collector.Get(read + "one_by_one_us"),
                collector.Get(read + "raw_us"), collector.Get(read + "speedup"), collector.Get(read + "vs_raw"),
                collector.Get(read + "cpu_vs_raw"), collector.Get(read + "group_cpu_us"),
                collector.Get(read + "raw_cpu_us"));
    std::printf("%2d joints, stream cycle: group %.0f us, one by one %.0f us; group / one by one = %.2f [<= 1]; "
                "cpu per group cycle %.1f %% of 1 ms [< 15 %%] (one by one %.1f %%)\n",
                n, collector.Get(stream + "group_us"), collector.Get(stream + "one_by_one_us"),
                collector.Get(stream + "vs_one_by_one"), 100.0 * collector.Get(stream + "cpu_share"),
                100.0 * collector.Get(stream + "one_by_one_cpu_share"));
  }
  return 0;
}
