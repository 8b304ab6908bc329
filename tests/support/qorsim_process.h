// Runs qorsim as a child process for a test: starts it, waits for its ready
// line, talks to its control channel and stops it with a signal, checking
// that it exits cleanly. Also small raw-UDP and frame helpers for tests that
// speak the wire protocol to it directly.
//
// Address blocks (every ctest case runs in its own process, possibly side by
// side with another case of the same file, so each test owns its addresses):
//   127.0.60.0/24  test_qorsim_protocol (blocks of 4 per test)
//   127.0.61.0/24  test_qorsim_model
//   127.0.62.0/24  test_qorsim_subs
//   127.0.63.0/24  test_qorsim_faults
//   127.0.64.0/24  test_qorsim_power and test_e2e_qorsim (power-board lock, run alone)
//   127.0.65.0/24  test_soak_qorsim
//   127.0.66.0/24  tests/python/test_threads_one_object.py
//   127.0.67.0/24  test_qorsim_options
//   127.0.76.0/24  test_group (YIELD_WAIT), 127.0.77.0/24 test_group (SPIN_WAIT)
//   127.0.78.0/24  tests/python/test_module_group.py
//   127.12.1.0/24  test_subs, 127.12.2.0/24 test_subs_frames (scripted peers)
//   127.12.3.0/24  test_qorsim_subs (the stream's order against the journal)
//   127.12.4.0/24  tests/python/test_module_stream.py (marks and counts)
#ifndef QORV3_TESTS_QORSIM_PROCESS_H
#define QORV3_TESTS_QORSIM_PROCESS_H

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qortest {

#ifndef QORSIM_PATH
#define QORSIM_PATH ""
#endif

using SimBytes = std::vector<uint8_t>;

inline int64_t SimNowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Polls `cond` until it holds or `timeout_ms` passes (generous bounds only:
// the machine is shared and noisy).
inline bool Eventually(const std::function<bool()>& cond, int timeout_ms = 5000, int step_ms = 5) {
  int64_t end = SimNowMs() + timeout_ms;
  for (;;) {
    if (cond()) return true;
    if (SimNowMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
}

// A UDP socket bound to an ephemeral loopback port and connected to ip:port.
class UdpLink {
 public:
  UdpLink(const std::string& ip, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &sa.sin_addr);
    connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  ~UdpLink() {
    if (fd_ >= 0) close(fd_);
  }
  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;

  int fd() const { return fd_; }
  void Send(const SimBytes& b) const { send(fd_, b.data(), b.size(), 0); }
  void Send(const std::string& s) const { send(fd_, s.data(), s.size(), 0); }
  std::optional<SimBytes> Recv(int timeout_ms = 2000) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return std::nullopt;
    SimBytes b(65536);
    ssize_t n = recv(fd_, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<size_t>(n));
    return b;
  }
  std::optional<std::string> RecvText(int timeout_ms = 2000) const {
    auto b = Recv(timeout_ms);
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
  }
  // Everything that arrives within `window_ms`.
  std::vector<SimBytes> Collect(int window_ms) const {
    std::vector<SimBytes> all;
    int64_t end = SimNowMs() + window_ms;
    for (;;) {
      int64_t left = end - SimNowMs();
      if (left <= 0) break;
      auto b = Recv(static_cast<int>(left));
      if (b) all.push_back(*b);
    }
    return all;
  }
  void Drain() const {
    while (Recv(0)) {
    }
  }
  // Local address and port (host order).
  std::pair<uint32_t, uint16_t> Local() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
  }

 private:
  int fd_ = -1;
};

// A number or text out of a JSON document by a dotted path
// ("actuators.0.subs.frames"); NaN / "" when absent.
inline double JsonNumber(const std::string& json, const std::string& path) {
  cJSON* root = cJSON_Parse(json.c_str());
  const cJSON* cur = root;
  size_t start = 0;
  while (cur && start <= path.size()) {
    size_t dot = path.find('.', start);
    std::string key = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (cJSON_IsArray(cur)) cur = cJSON_GetArrayItem(cur, std::atoi(key.c_str()));
    else cur = cJSON_GetObjectItemCaseSensitive(cur, key.c_str());
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  double v = std::nan("");
  if (cJSON_IsNumber(cur)) v = cur->valuedouble;
  else if (cJSON_IsBool(cur)) v = cJSON_IsTrue(cur) ? 1 : 0;
  cJSON_Delete(root);
  return v;
}

class QorsimProcess {
 public:
  QorsimProcess() = default;
  ~QorsimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
  }
  QorsimProcess(const QorsimProcess&) = delete;
  QorsimProcess& operator=(const QorsimProcess&) = delete;

  static const char* Path() { return QORSIM_PATH; }

  // Starts qorsim with `args` and waits (generously) for its ready line.
  ::testing::AssertionResult Start(const std::vector<std::string>& args) {
    if (std::strlen(Path()) == 0) return ::testing::AssertionFailure() << "qorsim was not built";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe failed";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    std::vector<std::string> argv_s{Path()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, Path(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    out_fd_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return ::testing::AssertionFailure() << "posix_spawn failed: " << strerror(rc);
    }
    std::string line;
    int64_t end = SimNowMs() + 10000;
    while (line.find('\n') == std::string::npos) {
      int64_t left = end - SimNowMs();
      pollfd p{out_fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) break;
      char buf[256];
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    if (line.find('\n') == std::string::npos) {
      int status = Wait(2000);
      return ::testing::AssertionFailure() << "no ready line from qorsim (got \"" << line << "\", exit status "
                                           << status << ")";
    }
    ready_ = line.substr(0, line.find('\n'));
    size_t c = ready_.find(" control ");
    if (c != std::string::npos) {
      std::string ep = ready_.substr(c + 9);
      ep = ep.substr(0, ep.find(' '));
      size_t colon = ep.rfind(':');
      if (colon != std::string::npos) {
        control_ip_ = ep.substr(0, colon);
        control_port_ = static_cast<uint16_t>(std::atoi(ep.c_str() + colon + 1));
      }
    }
    return ::testing::AssertionSuccess();
  }

  const std::string& ready_line() const { return ready_; }
  pid_t pid() const { return pid_; }

  // Sends `sig` and waits for the exit; returns the wait status (-1 if it
  // did not exit within the bound, after which it is killed).
  int Stop(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    return Wait(10000);
  }

  // Waits for the process to end by itself; -1 on time-out.
  int Wait(int timeout_ms) {
    if (pid_ <= 0) return -1;
    int64_t end = SimNowMs() + timeout_ms;
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status;
      }
      if (SimNowMs() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // One control command; the reply text, or "" when none came.
  std::string Control(const std::string& json) const {
    if (control_ip_.empty()) return "";
    UdpLink link(control_ip_, control_port_);
    link.Send(json);
    auto r = link.RecvText(3000);
    return r ? *r : "";
  }
  double Status(const std::string& path, int actuator = 0) const {
    return JsonNumber(Control(R"({"cmd":"status","actuator":)" + std::to_string(actuator) + "}"),
                      "actuators.0." + path);
  }
  ::testing::AssertionResult Set(const std::string& json_members, int actuator = 0) const {
    std::string reply = Control(R"({"cmd":"set","actuator":)" + std::to_string(actuator) + "," + json_members + "}");
    if (reply.find("\"ok\":true") == std::string::npos)
      return ::testing::AssertionFailure() << "set " << json_members << " -> " << reply;
    return ::testing::AssertionSuccess();
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string ready_;
  std::string control_ip_;
  uint16_t control_port_ = 0;
};

// One entry of an actuator's journal: a register request it answered (or,
// from the stream journal, a stream frame it built).
struct SimJournalEntry {
  struct Write {
    uint16_t addr;
    uint32_t word;
    uint8_t status;  // 0: applied
  };
  uint64_t seq = 0;
  uint16_t cnt = 0;        // the request's frame counter (stream: the frame's)
  uint16_t reply_cnt = 0;  // the counter its reply carried
  std::map<uint16_t, uint32_t> reads;  // register -> word reported (stream: carried)
  std::vector<Write> writes;
  std::vector<uint16_t> illegal;
  bool more = false;
};

struct SimJournal {
  uint64_t first = 0;  // oldest entry the journal still held
  uint64_t total = 0;  // entries recorded since it was switched on
  size_t pages = 0;
  std::vector<SimJournalEntry> entries;
  std::string error;  // set when a page could not be had
};

// Reads an actuator's journal from `from` to its end, one control datagram
// per page.
inline SimJournal ReadSimJournal(const QorsimProcess& sim, int actuator, bool stream = false, uint64_t from = 0) {
  SimJournal j;
  for (;;) {
    std::string reply = sim.Control(R"({"cmd":"journal","actuator":)" + std::to_string(actuator) + R"(,"stream":)" +
                                    (stream ? "true" : "false") + R"(,"from":)" + std::to_string(from) + "}");
    cJSON* root = cJSON_Parse(reply.c_str());
    if (!root || !cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, "ok"))) {
      j.error = reply.empty() ? "no answer" : reply;
      cJSON_Delete(root);
      return j;
    }
    ++j.pages;
    auto num = [](const cJSON* o, const char* key) {
      const cJSON* v = cJSON_GetObjectItemCaseSensitive(o, key);
      return cJSON_IsNumber(v) ? v->valuedouble : 0.0;
    };
    if (j.pages == 1) j.first = static_cast<uint64_t>(num(root, "first"));
    uint64_t next = static_cast<uint64_t>(num(root, "next"));
    j.total = static_cast<uint64_t>(num(root, "total"));
    const cJSON* e;
    cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(root, "entries")) {
      SimJournalEntry x;
      x.seq = static_cast<uint64_t>(num(e, "seq"));
      x.cnt = static_cast<uint16_t>(num(e, "cnt"));
      x.reply_cnt = static_cast<uint16_t>(stream ? x.cnt : num(e, "reply_cnt"));
      const cJSON* r;
      cJSON_ArrayForEach(r, cJSON_GetObjectItemCaseSensitive(e, stream ? "words" : "reads")) {
        x.reads[static_cast<uint16_t>(cJSON_GetArrayItem(r, 0)->valuedouble)] =
            static_cast<uint32_t>(cJSON_GetArrayItem(r, 1)->valuedouble);
      }
      cJSON_ArrayForEach(r, cJSON_GetObjectItemCaseSensitive(e, "writes")) {
        x.writes.push_back({static_cast<uint16_t>(cJSON_GetArrayItem(r, 0)->valuedouble),
                            static_cast<uint32_t>(cJSON_GetArrayItem(r, 1)->valuedouble),
                            static_cast<uint8_t>(cJSON_GetArrayItem(r, 2)->valuedouble)});
      }
      cJSON_ArrayForEach(r, cJSON_GetObjectItemCaseSensitive(e, "illegal")) {
        x.illegal.push_back(static_cast<uint16_t>(r->valuedouble));
      }
      x.more = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(e, "more"));
      j.entries.push_back(std::move(x));
    }
    cJSON_Delete(root);
    // A page that moved nothing (cannot happen with entries of ~1 kB at
    // most) would loop forever: stop instead.
    if (next >= j.total || next == from) return j;
    from = next;
  }
}

// Register-protocol request frames, built byte by byte (independently of the
// library's builder).
class SimFrame {
 public:
  enum Kind { kRead, kWriteReply, kWriteNoReply, kKeepAlive };
  SimFrame(Kind kind, uint16_t cnt) {
    uint8_t b1 = 3 << 3;
    if (kind == kWriteReply || kind == kWriteNoReply) b1 |= 1 << 6;
    if (kind == kWriteNoReply || kind == kKeepAlive) b1 |= 1 << 7;
    b_ = {0, b1, static_cast<uint8_t>(cnt), static_cast<uint8_t>(cnt >> 8)};
  }
  SimFrame& Read(uint16_t addr, unsigned n) {
    Head(addr, n, 0);
    return *this;
  }
  SimFrame& Write(uint16_t addr, const std::vector<uint32_t>& words, bool feedback = true) {
    Head(addr, static_cast<unsigned>(words.size()), feedback ? 2 : 1);
    for (uint32_t w : words) Word(w);
    return *this;
  }
  SimFrame& WriteF(uint16_t addr, const std::vector<float>& values, bool feedback = true) {
    std::vector<uint32_t> words;
    for (float f : values) {
      uint32_t w;
      std::memcpy(&w, &f, 4);
      words.push_back(w);
    }
    return Write(addr, words, feedback);
  }
  SimFrame& Raw(const SimBytes& extra) {
    b_.insert(b_.end(), extra.begin(), extra.end());
    return *this;
  }
  const SimBytes& bytes() const { return b_; }
  operator const SimBytes&() const { return b_; }

 private:
  void Head(uint16_t addr, unsigned n, unsigned cmd) {
    uint16_t h = static_cast<uint16_t>((addr << 5) | (((n - 1) & 7) << 2) | cmd);
    b_.push_back(static_cast<uint8_t>(h));
    b_.push_back(static_cast<uint8_t>(h >> 8));
  }
  void Word(uint32_t w) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  SimBytes b_;
};

inline uint32_t SimLoad32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline float SimFloat(uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

// A reply frame taken apart: the head and each data head with its words.
struct SimReply {
  uint32_t head = 0;
  struct Block {
    unsigned cmd, addr, n;
    std::vector<uint32_t> words;
  };
  std::vector<Block> blocks;
  bool ok = false;  // every byte accounted for

  uint16_t cnt() const { return static_cast<uint16_t>(head >> 16); }
  unsigned type() const { return (head >> 4) & 0xF; }

  // `stream`: a subscription frame, where every block carries n words.
  static SimReply Parse(const SimBytes& b, bool stream = false) {
    SimReply r;
    if (b.size() < 4) return r;
    r.head = SimLoad32(b.data());
    size_t pos = 4;
    while (pos < b.size()) {
      if (b.size() - pos < 2) return r;
      uint16_t h = static_cast<uint16_t>(b[pos] | (b[pos + 1] << 8));
      pos += 2;
      Block blk{h & 3u, static_cast<unsigned>(h >> 5), ((h >> 2) & 7u) + 1, {}};
      size_t words = stream || blk.cmd == 0 ? blk.n : (blk.cmd == 1 ? 0 : 1);
      if (b.size() - pos < 4 * words) return r;
      for (size_t i = 0; i < words; ++i, pos += 4) blk.words.push_back(SimLoad32(b.data() + pos));
      r.blocks.push_back(blk);
    }
    r.ok = true;
    return r;
  }
};

}  // namespace qortest

#endif
