// Whole-robot cycles through AC3::QORGroup against qorsim actuators that take
// 50 µs to answer (a drive's processing time), next to the same work done
// one joint after the other and to a hand-written raw-socket sketch of the
// group's send-all/collect-all pattern. Prints the ratios at the end.
//
//   build with -DQORV3_BUILD_BENCH=ON, then: build/bench/bench_group
//   (options: --qorsim PATH, --turnaround-us US, and Google Benchmark's own)
//
// Cycles:
// - Read: one acknowledged GetPVCTTe of every joint.
// - Stream: a NoAck torque set-point to every joint and GetSubsData of every
//   joint, with every actuator streaming at 2 kHz, paced at 1 kHz as a
//   control loop runs (the pause is not measured); "cpu_share" is the
//   thread's processor time per cycle as a share of the 1 ms period.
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

#include <cstdio>
#include <cstring>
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
constexpr double kTimeoutMs = 20;  // per attempt: ample, so that a loaded machine shows as slow, not as failed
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

// ---- Read cycle ------------------------------------------------------------

void BM_Read_Group(benchmark::State& state) {
  Group& g = Joints(static_cast<int>(state.range(0)));
  if (!Ready(state, g)) return;
  std::vector<QOR::pvctte_t> out(g.Size());
  int64_t failed = 0;
  for (auto _ : state) failed += g.GetPVCTTe(out.data(), kTimeoutMs, kRetry) != QOR::ret_e::SUCCESS;
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_Read_OneAfterTheOther(benchmark::State& state) {
  Group& g = Joints(static_cast<int>(state.range(0)));
  if (!Ready(state, g)) return;
  QOR::pvctte_t out;
  int64_t failed = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < g.Size(); ++i) failed += g.Joint(i).GetPVCTTe(out, kTimeoutMs, kRetry) != QOR::ret_e::SUCCESS;
  }
  state.counters["failed"] = static_cast<double>(failed);
}

// What a hand-written program would do for the same cycle: one connected
// socket per joint, every 6-byte read request sent, then poll() over the
// sockets still waiting and the five words picked out of each reply that
// carries the request's counter (a stale reply is read and ignored). No drain,
// no further reply checks, no retries.
void BM_Read_RawSketch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(2340);
    inet_pton(AF_INET, Address(i).c_str(), &sa.sin_addr);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fds.push_back(fd);
  }
  uint8_t req[6] = {0x00, 0x18, 0, 0, 0x30, 0x83};  // read 5 registers from 1049
  uint8_t buf[1400];
  std::vector<float> values(5 * static_cast<size_t>(n));
  std::vector<pollfd> pfd(static_cast<size_t>(n));
  std::vector<int> waiting(static_cast<size_t>(n));
  uint16_t cnt = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    ++cnt;
    req[2] = static_cast<uint8_t>(cnt);
    req[3] = static_cast<uint8_t>(cnt >> 8);
    for (int i = 0; i < n; ++i) send(fds[i], req, sizeof req, MSG_DONTWAIT);
    int left = n;
    for (int i = 0; i < n; ++i) waiting[i] = i;
    while (left > 0) {
      for (int k = 0; k < left; ++k) pfd[k] = {fds[waiting[k]], POLLIN, 0};
      if (poll(pfd.data(), static_cast<nfds_t>(left), static_cast<int>(kTimeoutMs)) <= 0) {
        failed += left;
        break;
      }
      int still = 0;
      for (int k = 0; k < left; ++k) {
        const int i = waiting[k];
        if (pfd[k].revents != 0 && recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) >= 26 && buf[2] == req[2] &&
            buf[3] == req[3]) {
          std::memcpy(&values[5 * static_cast<size_t>(i)], buf + 6, 5 * sizeof(float));
        } else {
          waiting[still++] = i;
        }
      }
      left = still;
    }
    benchmark::DoNotOptimize(values.data());
  }
  for (int fd : fds) close(fd);
  state.counters["failed"] = static_cast<double>(failed);
}

// ---- Stream cycle ----------------------------------------------------------

// Runs `cycle` paced at 1 kHz with every joint streaming at 2 kHz; the
// measured time is the cycle's own (manual time), the pause to the next
// millisecond is not.
template <typename Cycle>
void PacedStreamCycle(benchmark::State& state, Group& g, Cycle cycle) {
  QOR::subs_config_t on;
  on.freq = 2000;
  on.keepalive_time_ms = 10000;
  if (g.EnableSubscribe(on, 50, 2) != QOR::ret_e::SUCCESS) {
    state.SkipWithError("EnableSubscribe failed");
    return;
  }
  uint64_t cpu_ns = 0;
  uint64_t next = Now(CLOCK_MONOTONIC);
  for (auto _ : state) {
    next += 1000000;
    const uint64_t wall0 = Now(CLOCK_MONOTONIC), cpu0 = Now(CLOCK_THREAD_CPUTIME_ID);
    cycle();
    const uint64_t wall1 = Now(CLOCK_MONOTONIC), cpu1 = Now(CLOCK_THREAD_CPUTIME_ID);
    state.SetIterationTime(static_cast<double>(wall1 - wall0) * 1e-9);
    cpu_ns += cpu1 - cpu0;
    if (wall1 < next) {
      const timespec until{static_cast<time_t>(next / 1000000000ull), static_cast<long>(next % 1000000000ull)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    } else {
      next = wall1;  // fell behind: no burst to catch up
    }
  }
  QOR::subs_config_t off;
  off.enable = 0;
  g.EnableSubscribe(off, 50, 2);
  state.counters["cpu_share"] = static_cast<double>(cpu_ns) / (static_cast<double>(state.iterations()) * 1e6);
}

void BM_Stream_Group(benchmark::State& state) {
  Group& g = Joints(static_cast<int>(state.range(0)));
  if (!Ready(state, g)) return;
  std::vector<double> torque(g.Size(), 0.0);
  std::vector<QOR::subs_data_t> data(g.Size());
  int64_t fresh = 0;
  PacedStreamCycle(state, g, [&] {
    g.SetTorqueNoAck(torque.data());
    g.GetSubsData(data.data());
    for (size_t i = 0; i < g.Size(); ++i) fresh += g.Result(i) == QOR::ret_e::SUCCESS;
  });
  state.counters["fresh"] = static_cast<double>(fresh) / static_cast<double>(state.iterations() * g.Size());
}

void BM_Stream_OneAfterTheOther(benchmark::State& state) {
  Group& g = Joints(static_cast<int>(state.range(0)));
  if (!Ready(state, g)) return;
  std::vector<QOR::subs_data_t> data(g.Size());
  int64_t fresh = 0;
  PacedStreamCycle(state, g, [&] {
    for (size_t i = 0; i < g.Size(); ++i) {
      g.Joint(i).SetTorqueNoAck(0.0);
      fresh += g.Joint(i).GetSubsData(data[i]) == QOR::ret_e::SUCCESS;
    }
  });
  state.counters["fresh"] = static_cast<double>(fresh) / static_cast<double>(state.iterations() * g.Size());
}

BENCHMARK(BM_Read_Group)->Arg(32)->Arg(64)->ArgName("joints")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read_OneAfterTheOther)->Arg(32)->Arg(64)->ArgName("joints")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Read_RawSketch)->Arg(32)->Arg(64)->ArgName("joints")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stream_Group)->Arg(32)->Arg(64)->ArgName("joints")->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Stream_OneAfterTheOther)
    ->Arg(32)
    ->Arg(64)
    ->ArgName("joints")
    ->UseManualTime()
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);

// Keeps each run's time per cycle (µs) and its counters, for the ratios.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const double us = r.GetAdjustedRealTime();  // in the benchmark's unit: µs
      time[r.benchmark_name()] = us;
      for (const auto& c : r.counters) counter[r.benchmark_name() + ":" + c.first] = c.second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> time;
  std::map<std::string, double> counter;
};

double Get(const std::map<std::string, double>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0.0 : it->second;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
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

  std::printf("\nRatios (%d us turnaround; goals in brackets)\n", g_turnaround_us);
  for (int n : {32, 64}) {
    const std::string j = "/joints:" + std::to_string(n);
    const double group = Get(collector.time, "BM_Read_Group" + j + "/real_time");
    const double seq = Get(collector.time, "BM_Read_OneAfterTheOther" + j + "/real_time");
    const double raw = Get(collector.time, "BM_Read_RawSketch" + j + "/real_time");
    const double sg = Get(collector.time, "BM_Stream_Group" + j + "/iterations:3000/manual_time");
    const double ss = Get(collector.time, "BM_Stream_OneAfterTheOther" + j + "/iterations:3000/manual_time");
    const double share = Get(collector.counter, "BM_Stream_Group" + j + "/iterations:3000/manual_time:cpu_share");
    std::printf("%2d joints: read cycle %.0f us; one after the other / group = %.1fx [>= 8x]; "
                "group / raw sketch = %.2f [<= 1.15]\n",
                n, group, group > 0 ? seq / group : 0.0, raw > 0 ? group / raw : 0.0);
    std::printf("%2d joints: stream cycle %.1f us; group / one after the other = %.2f [<= 1]; "
                "cpu per cycle %.1f %% of 1 ms [< 15 %%]\n",
                n, sg, ss > 0 ? sg / ss : 0.0, 100.0 * share);
  }
  return 0;
}
