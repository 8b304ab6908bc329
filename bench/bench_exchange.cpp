// Cost of one command against hand-written socket code doing the same work,
// over loopback to an echo peer that answers every register request with a
// five-register read reply. Run: build with -DQORV3_BUILD_BENCH=ON, then
// ./bench/bench_exchange
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "client/qor_interface.h"
#include "rmaio/reg_map.h"

namespace {

constexpr const char* kIp = "127.0.31.1";

// Answers the handshake on 2334 and every non-silent register frame on 2340.
class EchoActuator {
 public:
  EchoActuator() {
    for (int i = 0; i < 2; ++i) {
      fd_[i] = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(i == 0 ? 2334 : 2340);
      sa.sin_addr.s_addr = inet_addr(kIp);
      if (bind(fd_[i], reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoActuator() {
    stop_ = true;
    thread_.join();
    close(fd_[0]);
    close(fd_[1]);
  }

 private:
  void Run() {
    pollfd p[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
    uint8_t buf[1500];
    // A read reply for five registers at 1049: head, data head, five words.
    uint8_t reply[26] = {0, 0, 0, 0, 0x30, 0x83};
    const char* fw = "{\"firmware_version\":\"1.2.212.209\"}";
    while (!stop_) {
      if (poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(fd_[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 4) continue;
        if (i == 0) {
          sendto(fd_[i], fw, strlen(fw), 0, reinterpret_cast<sockaddr*>(&from), fl);
        } else if (!(buf[1] & 0x80)) {
          reply[2] = buf[2];
          reply[3] = buf[3];
          sendto(fd_[i], reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
      }
    }
  }
  int fd_[2];
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What hand-written code opens: a UDP socket connected to the register port.
int RawRegisterSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(2340);
  sa.sin_addr.s_addr = inet_addr(kIp);
  connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return fd;
}

EchoActuator& Peer() {
  static EchoActuator peer;
  return peer;
}

// Hand-written equivalent of GetPVCTTe: build the 6-byte read, send, block
// in recv, pick the five words out of the reply.
void BM_RawSocket_ReadPVCTTe(benchmark::State& state) {
  Peer();
  int fd = RawRegisterSocket();
  timeval tv{0, 5000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint8_t req[6] = {0x00, 0x18, 0, 0, 0x30, 0x83};
  uint8_t buf[1400];
  float out[5];
  uint16_t cnt = 0;
  for (auto _ : state) {
    req[2] = uint8_t(cnt);
    req[3] = uint8_t(cnt >> 8);
    ++cnt;
    send(fd, req, sizeof req, 0);
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n >= 26) std::memcpy(out, buf + 6, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  close(fd);
}
BENCHMARK(BM_RawSocket_ReadPVCTTe)->UseRealTime();

// The same with the wait done by poll() and a non-blocking receive.
void BM_RawSocket_ReadPVCTTe_Poll(benchmark::State& state) {
  Peer();
  int fd = RawRegisterSocket();
  uint8_t req[6] = {0x00, 0x18, 0, 0, 0x30, 0x83};
  uint8_t buf[1400];
  float out[5];
  uint16_t cnt = 0;
  for (auto _ : state) {
    req[2] = uint8_t(cnt);
    req[3] = uint8_t(cnt >> 8);
    ++cnt;
    send(fd, req, sizeof req, 0);
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, 5);
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n >= 26) std::memcpy(out, buf + 6, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  close(fd);
}
BENCHMARK(BM_RawSocket_ReadPVCTTe_Poll)->UseRealTime();

void BM_QOR_GetPVCTTe(benchmark::State& state) {
  Peer();
  AC3::QOR q;
  if (q.Init(kIp, static_cast<AC3::QOR::net_recv_mode_e>(state.range(0))) != AC3::QOR::ret_e::SUCCESS) {
    state.SkipWithError("Init failed");
    return;
  }
  AC3::QOR::pvctte_t s;
  for (auto _ : state) benchmark::DoNotOptimize(q.GetPVCTTe(s, 5, 1));
}
BENCHMARK(BM_QOR_GetPVCTTe)->Arg(1)->Arg(2)->ArgName("mode")->UseRealTime();

void BM_RawSocket_SetTorqueNoAck(benchmark::State& state) {
  Peer();
  int fd = RawRegisterSocket();
  uint8_t req[10] = {0x00, 0xD8, 0, 0, 0xA1, 0x81};
  float t = 1.5f;
  for (auto _ : state) {
    std::memcpy(req + 6, &t, 4);
    send(fd, req, sizeof req, MSG_DONTWAIT);
  }
  close(fd);
}
BENCHMARK(BM_RawSocket_SetTorqueNoAck)->UseRealTime();

void BM_QOR_SetTorqueNoAck(benchmark::State& state) {
  Peer();
  AC3::QOR q;
  if (q.Init(kIp, AC3::QOR::net_recv_mode_e::YIELD_WAIT) != AC3::QOR::ret_e::SUCCESS) {
    state.SkipWithError("Init failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(q.SetTorqueNoAck(1.5));
}
BENCHMARK(BM_QOR_SetTorqueNoAck)->UseRealTime();

// The pure frame work of one read command: build, parse, copy out.
void BM_Frame_BuildParseRead(benchmark::State& state) {
  static rmaio_tx_frame_t tx;
  static rmaio_rx_frame_t rx;
  const uint8_t reply[26] = {0, 0, 0, 0, 0x30, 0x83, 0, 0, 0x80, 0x3F};
  std::memcpy(rx.recv_data, reply, sizeof reply);
  uint16_t cnt = 0;
  for (auto _ : state) {
    rmaio::start(&tx, rmaio::kRead, cnt++);
    rmaio_pc2qor_add_read(&tx, reg::reg_pvctte.addr, reg::reg_pvctte.count);
    rmaio_qor2pc_parse(&rx, sizeof reply);
    benchmark::DoNotOptimize(rmaio_qor2pc_read_mem(&rx, reg::reg_pos));
  }
}
BENCHMARK(BM_Frame_BuildParseRead);

}  // namespace
