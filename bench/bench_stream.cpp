// Cost per stream frame of the lossless stream read (every frame decoded, with
// its counter accounting and kernel receive time) against hand-written code
// that only takes each datagram and its time stamp with recvmsg. The same
// datagrams (a stream frame of all 16 subscribable registers) are queued
// before each timed read, over loopback; the sends are not timed. Run: build
// with -DQORV3_BUILD_BENCH=ON, then ./bench/bench_stream
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "client/qor_interface.h"
#include "qorv3_stream.h"

namespace {

constexpr const char* kIp = "127.0.82.1";

// A stream frame of the 16 subscribable registers, as an actuator sends it.
std::vector<uint8_t> Frame(uint16_t cnt) {
  std::vector<uint8_t> f = {0x30, 0x00, uint8_t(cnt), uint8_t(cnt >> 8)};
  auto block = [&](uint16_t addr, int n) {
    const uint16_t head = uint16_t(addr << 5 | (n - 1) << 2);
    f.push_back(uint8_t(head));
    f.push_back(uint8_t(head >> 8));
    for (int i = 0; i < 4 * n; ++i) f.push_back(uint8_t(i));
  };
  block(1049, 5);
  block(1074, 8);
  block(1082, 3);
  return f;
}

// The actuator's stream port, and a socket connected to it as the library's
// stream socket is (time stamps and drop counts on).
struct Stream {
  Stream() {
    peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(2342);
    sa.sin_addr.s_addr = inet_addr(kIp);
    if (bind(peer, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
    rx = qor_net_init(kIp, 2342);
    const int on = 1;
    const int queue = 1 << 20;
    setsockopt(rx, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(rx, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    socklen_t len = sizeof to;
    getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
  }
  ~Stream() {
    close(peer);
    close(rx);
  }
  void Queue(int n) {
    for (int i = 0; i < n; ++i) {
      const std::vector<uint8_t> f = Frame(cnt++);
      sendto(peer, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
  }
  int peer;
  int rx;
  sockaddr_in to{};
  uint16_t cnt = 0;
};

// Hand-written: one recvmsg per datagram with its receive time stamp. With
// `until_empty` it reads until the queue is found empty, as a reader of
// "every frame since the last call" must (it cannot know how many came);
// without, it stops at the count it was told: a lower bound no reader gets.
int64_t RawRead(int fd, int n, bool until_empty) {
  uint8_t buf[1400];
  alignas(cmsghdr) char ctrl[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(uint32_t))];
  int64_t sum = 0;
  for (int got = 0; until_empty || got < n;) {
    iovec iov{buf, sizeof buf};
    msghdr h{};
    h.msg_iov = &iov;
    h.msg_iovlen = 1;
    h.msg_control = ctrl;
    h.msg_controllen = sizeof ctrl;
    if (recvmsg(fd, &h, MSG_DONTWAIT) <= 0) {
      if (until_empty && got >= n) break;
      continue;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        sum += ts.tv_nsec;
      }
    }
    ++got;
  }
  return sum;
}

void BM_RawRecvmsgTimestamp(benchmark::State& state) {
  Stream s;
  const int n = static_cast<int>(state.range(0));
  const bool until_empty = state.range(1) != 0;
  int64_t sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.Queue(n);
    state.ResumeTiming();
    sum += RawRead(s.rx, n, until_empty);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RawRecvmsgTimestamp)->ArgsProduct({{1, 2, 8}, {0, 1}})->ArgNames({"frames", "until_empty"});

// The library: every queued frame decoded into the caller's array.
void BM_GetSubsFrames(benchmark::State& state) {
  Stream s;
  const int n = static_cast<int>(state.range(0));
  auto record = std::make_unique<qor_interface_t>();
  std::memset(record.get(), 0, sizeof *record);
  record->power_sock = record->json_sock = record->rmaio_sock = -1;
  record->subs_sock = s.rx;
  std::vector<subs_frame_raw_t> frames(64);
  AC3::subs_stream_stats_t stats;
  for (auto _ : state) {
    state.PauseTiming();
    s.Queue(n);
    state.ResumeTiming();
    for (int got = 0; got < n;) {
      int count = 0;
      qor_interface_get_subs_frames(record.get(), frames.data(), 64, &count, &stats);
      got += count;
    }
  }
  if (stats.lost != 0 || stats.invalid != 0) state.SkipWithError("frames lost or invalid");
  state.SetItemsProcessed(state.iterations() * n);
  record->subs_sock = -1;  // closed by Stream
}
BENCHMARK(BM_GetSubsFrames)->Arg(1)->Arg(2)->Arg(8)->ArgName("frames");

}  // namespace
