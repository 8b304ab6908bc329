/*
 * Runs a loopback UDP peer whose single background thread polls every bound port plus a wake
 * socket, logs each datagram, and picks a reply from a per-port FIFO script, else a per-port
 * handler, else silence. Delayed replies are parked in a pending list, which the thread sends once
 * they are due, polling for at most 50 ms at a time. The script, handlers, log, pending list and
 * stop flag all share one mutex, and the condition variable lets tests block until arrivals are
 * logged. RegisterFile answers register frames from its own locked map, so it can serve as a
 * handler.
 */
#include "support/scripted_peer.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace qortest {

namespace {
// A steady clock keeps due times from jumping when the wall clock is adjusted.
uint64_t now_ns() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
}  // namespace

ScriptedPeer::ScriptedPeer(std::string ip, std::vector<uint16_t> ports) : ip_(std::move(ip)) {
  auto bind_or_throw = [this](uint16_t port) {
    std::string error;
    const int fd = UdpBind(ip_, port, &error);
    if (fd < 0) {
      // A throwing constructor runs no destructor, so the sockets bound so far must be closed
      // here.
      for (auto& [p, f] : fds_) CloseSocket(f);
      CloseSocket(wake_);
      throw std::runtime_error("scripted peer cannot bind " + ip_ + ":" + std::to_string(port) + ": " + error);
    }
    return fd;
  };
  for (uint16_t port : ports) fds_[port] = bind_or_throw(port);
  wake_ = bind_or_throw(0);
  // The thread starts last because Run reads fds_ and wake_ without the lock, so both must be
  // complete before it begins.
  thread_ = std::thread([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  const uint8_t c = 0;
  // One byte to the wake socket's own address makes the poll return at once instead of after up to
  // 50 ms. stop_ was set first, so the next loop pass returns.
  SendTo(wake_, &c, 1, LocalAddr(wake_));
  thread_.join();
  // Sockets are closed only after join, so the thread never polls a closed handle.
  for (auto& [port, fd] : fds_) CloseSocket(fd);
  CloseSocket(wake_);
}

void ScriptedPeer::Script(uint16_t port, Action a) {
  std::lock_guard<std::mutex> l(mu_);
  script_[port].push_back(std::move(a));
}

void ScriptedPeer::Handle(uint16_t port, std::function<Action(const Bytes&)> handler) {
  std::lock_guard<std::mutex> l(mu_);
  handlers_[port] = std::move(handler);
}

void ScriptedPeer::AnswerHandshake(const std::string& version) {
  Handle(kPortJson, [version](const Bytes&) {
    return Action::ReplyText("{\"firmware_version\":\"" + version + "\"}");
  });
}

void ScriptedPeer::ServeRegisters(std::shared_ptr<RegisterFile> regs) {
  Handle(kPortRmaio, [regs](const Bytes& req) { return regs->Answer(req); });
}

void ScriptedPeer::SendFrom(uint16_t port, const Endpoint& to, const Bytes& b) {
  SendTo(fds_.at(port), b.data(), b.size(), to);
}

std::vector<Received> ScriptedPeer::ReceivedOn(uint16_t port) const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Received> out;
  for (const auto& r : received_)
    if (r.port == port) out.push_back(r);
  return out;
}

size_t ScriptedPeer::CountOn(uint16_t port) const { return ReceivedOn(port).size(); }

// Process notifies after logging each datagram. The call returns false if fewer than n datagrams
// have arrived on the port when the timeout ends.
bool ScriptedPeer::WaitFor(uint16_t port, size_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] {
    size_t c = 0;
    for (const auto& r : received_) c += r.port == port;
    return c >= n;
  });
}

void ScriptedPeer::Clear() {
  std::lock_guard<std::mutex> l(mu_);
  received_.clear();
}

void ScriptedPeer::Process(uint16_t port, int fd, const Bytes& req, const Endpoint& from) {
  Action a;
  {
    std::lock_guard<std::mutex> l(mu_);
    received_.push_back({port, req, from});
    auto& q = script_[port];
    if (!q.empty()) {
      a = std::move(q.front());
      q.pop_front();
    } else if (handlers_.count(port)) {
      // The handler runs while mu_ is held, so it must not call peer methods that take mu_,
      // because std::mutex is not recursive.
      auto h = handlers_[port];
      a = h(req);
    }
  }
  cv_.notify_all();
  if (a.kind != Action::kReply) return;
  // An immediate reply goes out from the socket that received the request, so its source port
  // matches the port that was addressed.
  if (a.delay_ms == 0) {
    for (const auto& d : a.datagrams) SendTo(fd, d.data(), d.size(), from);
    return;
  }
  std::lock_guard<std::mutex> l(mu_);
  // All datagrams of one action share a due time. For example, a delay_ms of 20 gives now +
  // 20,000,000 ns.
  for (const auto& d : a.datagrams) pending_.push_back({now_ns() + uint64_t(a.delay_ms) * 1000000ull, fd, from, d});
}

void ScriptedPeer::Run() {
  std::vector<int> fds;
  std::vector<uint16_t> ports;
  for (auto& [port, fd] : fds_) {
    fds.push_back(fd);
    ports.push_back(port);
  }
  // The wake socket goes last, so the receive loop below, which stops at i + 1 < size, skips it.
  fds.push_back(wake_);
  std::unique_ptr<bool[]> ready(new bool[fds.size()]);
  std::vector<uint8_t> buf(65536);
  for (;;) {
    int wait_ms = 50;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (stop_) return;
      uint64_t now = now_ns();
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->due_ns <= now) {
          SendTo(it->fd, it->bytes.data(), it->bytes.size(), it->to);
          it = pending_.erase(it);
        } else {
          // The remaining time is rounded down: 7.9 ms left gives 7, so the thread may wake early
          // and simply loop again.
          int ms = int((it->due_ns - now) / 1000000ull);
          if (ms < wait_ms) wait_ms = ms;
          ++it;
        }
      }
    }
    if (!WaitReadable(fds.data(), int(fds.size()), ready.get(), wait_ms)) continue;
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!ready[i]) continue;
      Endpoint from;
      // Only one datagram is taken per ready socket per pass; anything else queued on it is read
      // after the next poll.
      const int n = RecvNoWait(fds[i], buf.data(), buf.size(), &from);
      if (n >= 0) Process(ports[i], fds[i], Bytes(buf.begin(), buf.begin() + n), from);
    }
    if (ready[fds.size() - 1]) {
      // The wake socket is drained so it does not keep the poll returning immediately.
      while (RecvNoWait(wake_, buf.data(), buf.size()) >= 0) {
      }
    }
  }
}

Bytes ReadReply(uint16_t cnt, uint16_t addr, const std::vector<uint32_t>& words) {
  Bytes b = {0, 0, uint8_t(cnt & 0xFF), uint8_t(cnt >> 8)};
  // The head packs the address above bit 5 and the word count minus one in bits 2 to 4, with
  // command bits 0 for a read. For example, address 3 with two words gives 3<<5 | 1<<2 = 0x64.
  uint16_t head = uint16_t(addr << 5 | ((words.size() - 1) & 7) << 2);
  b.push_back(uint8_t(head & 0xFF));
  b.push_back(uint8_t(head >> 8));
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(w >> (8 * i)));
  return b;
}

void RegisterFile::Set(uint16_t addr, uint32_t word) {
  std::lock_guard<std::mutex> l(mu_);
  regs_[addr] = word;
}

uint32_t RegisterFile::Get(uint16_t addr) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = regs_.find(addr);
  return it == regs_.end() ? 0 : it->second;
}

void RegisterFile::Refuse(uint16_t addr, uint8_t nibble) {
  std::lock_guard<std::mutex> l(mu_);
  refused_[addr] = nibble;
}

void RegisterFile::FixedCounter(uint16_t cnt) {
  std::lock_guard<std::mutex> l(mu_);
  fixed_cnt_ = true;
  cnt_ = cnt;
}

Bytes RegisterFile::Reply(const Bytes& req) {
  std::lock_guard<std::mutex> l(mu_);
  // A frame shorter than 4 bytes, or one with bit 7 of byte 1 set, gets an empty reply, which
  // Answer turns into silence.
  if (req.size() < 4 || (req[1] & 0x80)) return {};  // frames that ask for no reply get none
  const uint16_t cnt = fixed_cnt_ ? cnt_ : uint16_t(req[2] | req[3] << 8);
  Bytes out = {0, 0, uint8_t(cnt & 0xFF), uint8_t(cnt >> 8)};
  auto u16 = [&](uint16_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(uint16_t(v & 0xFFFF));
    u16(uint16_t(v >> 16));
  };
  size_t pos = 4;
  while (pos + 2 <= req.size()) {
    const uint16_t head = uint16_t(req[pos] | req[pos + 1] << 8);
    pos += 2;
    // A count field of 0 to 7 means 1 to 8 registers.
    const unsigned cmd = head & 3, count = ((head >> 2) & 7) + 1, addr = head >> 5;
    if (cmd == 0) {
      u16(head);
      for (unsigned i = 0; i < count; ++i) {
        auto it = regs_.find(uint16_t(addr + i));
        u32(it == regs_.end() ? 0 : it->second);
      }
      continue;
    }
    uint32_t status = 0xFFFFFFFFu;  // registers beyond the run: not written
    // The loop stops early if the request runs out of data, leaving the nibbles of the unwritten
    // registers at F.
    for (unsigned i = 0; i < count && pos + 4 <= req.size(); ++i, pos += 4) {
      const uint16_t a = uint16_t(addr + i);
      uint32_t nibble = 0;
      auto refused = refused_.find(a);
      if (refused != refused_.end()) {
        nibble = refused->second & 0xFu;
      } else {
        regs_[a] = uint32_t(req[pos]) | uint32_t(req[pos + 1]) << 8 | uint32_t(req[pos + 2]) << 16 |
                   uint32_t(req[pos + 3]) << 24;
      }
      // Each register clears its own 4-bit slot. For example, with count 2 and the second register
      // refused with 5, the status becomes 0xFFFFFF50.
      status = (status & ~(0xFu << (4 * i))) | nibble << (4 * i);
    }
    // Only command 2 gets a feedback entry; other non-zero commands write without any reply entry.
    if (cmd == 2) {
      u16(head);
      u32(status);
    }
  }
  return out;
}

Action RegisterFile::Answer(const Bytes& req) {
  Bytes r = Reply(req);
  // An empty reply maps to Silent rather than Empty, so no datagram is sent at all.
  return r.empty() ? Action::Silent() : Action::Reply(std::move(r));
}

// Returns the float's raw IEEE bit pattern, for storing as a register word.
uint32_t F32(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

}  // namespace qortest
