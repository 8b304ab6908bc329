/*
 * Runs the whole simulator on one thread. build() creates the actuators and the power board,
 * open() binds their sockets and registers each with the event loop under a tag that names its
 * kind and actuator index, and run() dispatches events until told to stop. Received datagrams are
 * recorded to the pcap file before they are served. Replies go out through the shared Outbox, the
 * DelayQueue or the AnswerQueue. Every loop pass ends by releasing due answers, flushing the
 * outbox and then the pcap buffer, in that order.
 */
#include "sim.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "control.h"

namespace qorsim {

namespace {
// Delayed datagrams held at once, over all actuators.
constexpr size_t kDelayCapacity = 4096;
// Answers held for their turnaround at once, over all actuators.
constexpr size_t kAnswerCapacity = 4096;
// update_tick keeps the tick between these bounds: 1 ms without streams, down to 0.1 ms for fast
// subscriptions.
constexpr uint64_t kMaxTickNs = 1000000;  // models and time-outs run at least at 1 kHz
constexpr uint64_t kMinTickNs = 100000;
}  // namespace

Sim::Sim(const Options& opt) : opt_(opt), delayed_(kDelayCapacity), answers_(kAnswerCapacity) {}

Sim::~Sim() {
  for (auto& a : actuators_) {
    for (int fd : {a->fd_json, a->fd_reg, a->fd_subs})
      if (fd >= 0) close(fd);
  }
  if (power_.fd >= 0) close(power_.fd);
  if (control_fd_ >= 0) close(control_fd_);
}

uint64_t Sim::actuator_seed(uint64_t seed, int index) {
  // Unsigned arithmetic wraps, giving each actuator its own random stream from one seed; with seed
  // 0, actuator 0 gets 1.
  return seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(index) * 0xD1B54A32D192ED03ull + 1;
}

void Sim::build(uint64_t now) {
  // Whatever is still delayed for the old actuators goes out before they go.
  delayed_.release_due(UINT64_MAX, out_);
  out_.flush();
  started_ns_ = now;
  actuators_.clear();
  actuators_.reserve(static_cast<size_t>(opt_.count));
  for (int i = 0; i < opt_.count; ++i) {
    uint32_t ip = opt_.base + static_cast<uint32_t>(i);
    Identity id = make_identity(i, ip, opt_.firmware, opt_.type_text, opt_.sub_version);
    auto a = std::make_unique<Actuator>(i, ip, id, opt_.model, started_ns_);
    a->reboot_ms = opt_.reboot_ms;
    a->turnaround_us = opt_.turnaround_us;
    a->answers = &answers_;
    a->link.settings = opt_.faults;
    a->link.rng.seed(actuator_seed(opt_.seed, i));
    // The silent flag copied from the shared fault settings is replaced by whether this index is
    // listed in opt_.silent.
    a->link.settings.silent = std::find(opt_.silent.begin(), opt_.silent.end(), i) != opt_.silent.end();
    a->journal.start(opt_.journal);
    a->stream_journal.start(opt_.journal);
    a->publish();
    actuators_.push_back(std::move(a));
  }
  power_ = PowerBoard{};
  power_.ip = opt_.power_ip;
  power_.delay_ms = opt_.board_delay_ms;
  // "none" maps to an empty target, which PowerBoard treats as losing nothing.
  if (opt_.board_lose != "none") power_.lose = opt_.board_lose;
  quit_ = false;
}

bool Sim::open(std::string* err) {
  if (!opt_.pcap.empty()) {
    // The recorder is attached before any socket is opened, so the first datagram is already
    // recorded.
    pcap_ = std::make_unique<PcapWriter>();
    if (!pcap_->open(opt_.pcap, err)) return false;
    out_.set_recorder(pcap_.get());
  }
  if (!loop_.open(err)) return false;
  // Sockets come after build(), which creates the actuators without them; each actuator binds its
  // three ports on its own address.
  build(now_ns());
  for (auto& a : actuators_) {
    a->fd_json = open_udp(a->ip, kPortJson, err);
    if (a->fd_json < 0) return false;
    a->fd_reg = open_udp(a->ip, kPortReg, err);
    if (a->fd_reg < 0) return false;
    a->fd_subs = open_udp(a->ip, kPortSubs, err);
    if (a->fd_subs < 0) return false;
    uint32_t idx = static_cast<uint32_t>(a->index);
    if (!loop_.watch(a->fd_json, EventLoop::tag(EventLoop::kJson, idx), err) ||
        !loop_.watch(a->fd_reg, EventLoop::tag(EventLoop::kReg, idx), err) ||
        !loop_.watch(a->fd_subs, EventLoop::tag(EventLoop::kSubs, idx), err))
      return false;
  }
  if (opt_.power_board) {
    power_.fd = open_udp(opt_.power_ip, kPortPower, err);
    if (power_.fd < 0 || !loop_.watch(power_.fd, EventLoop::tag(EventLoop::kPower), err)) return false;
  }
  if (opt_.control) {
    control_fd_ = open_udp(opt_.control_ip, opt_.control_port, err);
    if (control_fd_ < 0 || !loop_.watch(control_fd_, EventLoop::tag(EventLoop::kControl), err)) return false;
  }
  // Starts at the slowest tick; update_tick shortens it once subscriptions run.
  loop_.set_tick(kMaxTickNs);
  return true;
}

std::string Sim::ready_line() const {
  std::string s = "qorsim ready: " + std::to_string(opt_.count) + (opt_.count == 1 ? " actuator" : " actuators");
  if (opt_.count > 0)
    s += " " + ipv4_text(opt_.base) + "-" + ipv4_text(opt_.base + static_cast<uint32_t>(opt_.count) - 1);
  s += " power-board " + (opt_.power_board ? endpoint_text(opt_.power_ip, kPortPower) : std::string("off"));
  s += " control " + (opt_.control ? endpoint_text(opt_.control_ip, opt_.control_port) : std::string("off"));
  return s;
}

int Sim::run() {
  epoll_event events[64];
  while (!quit_) {
    int n = loop_.wait(events, 64);
    // Once quit_ is set, the rest of this batch is not handled, but the pass still releases
    // answers and flushes below.
    for (int i = 0; i < n && !quit_; ++i) {
      uint64_t t = events[i].data.u64;
      EventLoop::Kind kind = EventLoop::kind_of(t);
      uint32_t idx = EventLoop::index_of(t);
      switch (kind) {
        case EventLoop::kTimer:
          loop_.ack_timer();
          on_tick(now_ns());
          break;
        case EventLoop::kSignal:
          stop_signal_ = loop_.take_signal();
          // Any signal taken is kept for the exit message, but only SIGINT and SIGTERM end the
          // loop.
          if (stop_signal_ == SIGINT || stop_signal_ == SIGTERM) quit_ = true;
          break;
        case EventLoop::kControl:
          serve_control();
          break;
        case EventLoop::kPower:
          serve_power();
          break;
        case EventLoop::kJson:
          drain(actuators_[idx]->fd_json, kind, idx);
          break;
        case EventLoop::kReg:
          drain(actuators_[idx]->fd_reg, kind, idx);
          break;
        case EventLoop::kSubs:
          drain(actuators_[idx]->fd_subs, kind, idx);
          break;
        case EventLoop::kAnswer:
          // The answer timer only wakes the loop; release_answers below does the work on every
          // pass.
          loop_.ack_answer_timer();
          break;
      }
    }
    // Answers released here enter the outbox before its flush, and the outbox records what it sent
    // before the pcap buffer is written.
    release_answers(now_ns());
    out_.flush();
    if (pcap_) pcap_->flush();
  }
  if (stop_signal_) std::fprintf(stderr, "qorsim: stopping on %s\n", strsignal(stop_signal_));
  return 0;
}

void Sim::drain(int fd, EventLoop::Kind kind, uint32_t index) {
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  for (;;) {
    for (unsigned i = 0; i < kBatch; ++i) {
      iov[i].iov_base = recv_buf_[i];
      iov[i].iov_len = kRecvSize;
      memset(&msgs[i], 0, sizeof msgs[i]);
      msgs[i].msg_hdr.msg_name = &recv_from_[i];
      msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // An error or no data (n <= 0) ends the drain; a full batch of 32 means more may be waiting,
    // so the loop goes round again.
    int n = recvmmsg(fd, msgs, kBatch, MSG_DONTWAIT, nullptr);
    if (n <= 0) return;
    uint64_t now = now_ns();
    if (pcap_)
      for (int i = 0; i < n; ++i) pcap_->received(fd, recv_from_[i], recv_buf_[i], msgs[i].msg_len);
    for (int i = 0; i < n; ++i) {
      size_t len = msgs[i].msg_len;
      // MSG_TRUNC means the datagram was longer than the 2048-byte buffer. Anything over
      // kMaxDatagram also counts as oversize and is served with length 0.
      bool oversize = len > kMaxDatagram || (msgs[i].msg_hdr.msg_flags & MSG_TRUNC);
      serve_datagram(kind, index, recv_buf_[i], oversize ? 0 : len, oversize, recv_from_[i], now);
    }
    if (static_cast<unsigned>(n) < kBatch) return;
  }
}

void Sim::serve_datagram(EventLoop::Kind kind, uint32_t index, const uint8_t* data, size_t len, bool oversize,
                         const sockaddr_in& from, uint64_t now) {
  Actuator& a = *actuators_[index];
  switch (kind) {
    case EventLoop::kReg:
      // An oversize register frame counts as received and as malformed; an oversize JSON request
      // counts only as received.
      if (oversize) {
        ++a.stats.reg_rx;
        ++a.stats.reg_malformed;
      } else {
        a.on_register_frame(data, len, from, now, out_, delayed_);
      }
      break;
    case EventLoop::kJson:
      if (oversize) ++a.stats.json_rx;
      else a.on_json(data, len, from, now, out_, delayed_);
      break;
    default:
      // Any datagram on the subscription port, whatever its contents or size, is passed on with
      // only the time.
      a.on_subs_port(now);
      break;
  }
}

void Sim::on_tick(uint64_t now) {
  // Half a tick of slack: at a 1 ms tick, 0.5 ms.
  uint64_t slack = loop_.tick_ns() / 2;
  for (auto& a : actuators_) a->tick(now, slack, out_, delayed_);
  // Delayed datagrams are released after the actuators tick, then everything due is sent at once.
  delayed_.release_due(now, out_);
  out_.flush();
  update_tick();
}

void Sim::release_answers(uint64_t now) {
  answers_.release_due(now, [&](uint32_t index, const sockaddr_in& to, const uint8_t* data, size_t len) {
    actuators_[index]->send_answer(to, data, len, now, out_, delayed_);
  });
  // Armed for the earliest held answer, or with 0 when none is held.
  loop_.set_answer_timer(answers_.empty() ? 0 : answers_.next_due());
}

void Sim::update_tick() {
  uint64_t tick = kMaxTickNs;
  for (auto& a : actuators_)
    if (a->subs.active()) tick = std::min(tick, a->subs.period_ns());
  loop_.set_tick(std::max(tick, kMinTickNs));
}

void Sim::serve_control() {
  static char buf[65536];
  for (;;) {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(control_fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) return;
    if (pcap_) pcap_->received(control_fd_, from, reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(n));
    std::string reply = control_command(*this, buf, static_cast<size_t>(n), now_ns());
    // The reply goes straight back to the sender with sendto, bypassing the outbox, and is
    // recorded only if it was sent.
    if (sendto(control_fd_, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), fl) >= 0 &&
        pcap_)
      pcap_->sent(control_fd_, from, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  }
}

void Sim::serve_power() {
  // Requests over 2048 bytes arrive cut to the buffer, as recvfrom does with UDP.
  uint8_t buf[kRecvSize];
  for (;;) {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(power_.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 0) return;
    if (pcap_) pcap_->received(power_.fd, from, buf, static_cast<size_t>(n));
    std::string reply = power_.answer(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
    // An empty reply means a lost request, so nothing is sent.
    if (reply.empty()) continue;
    // Example: a delay_ms of 5 makes the reply due 5000000 ns from now. If push returns false, the
    // reply is sent at once instead.
    if (power_.delay_ms > 0 &&
        delayed_.push(now_ns() + uint64_t{power_.delay_ms} * 1000000ull, power_.fd, from,
                      reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), nullptr)) {
      continue;  // sent by the tick that finds it due
    }
    if (sendto(power_.fd, reply.data(), reply.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), fl) >= 0 &&
        pcap_)
      pcap_->sent(power_.fd, from, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
  }
}

}  // namespace qorsim
