/*
 * Wraps one epoll set that watches three descriptors of its own (a periodic timer, a one-shot
 * absolute timer for held answers, and a signal descriptor for SIGINT and SIGTERM) plus any socket
 * handed to watch(), each registered with a 64-bit tag that the caller decodes to route the event.
 * open() has to run first, since every descriptor starts at -1. The descriptors are nonblocking,
 * so after wait() reports one, the matching ack or take call drains it and returns instead of
 * blocking.
 */
#include "event_loop.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace qorsim {

// Also runs after a failed open(): only descriptors that were actually created (not -1) are
// closed.
EventLoop::~EventLoop() {
  if (signal_fd_ >= 0) close(signal_fd_);
  if (timer_fd_ >= 0) close(timer_fd_);
  if (answer_fd_ >= 0) close(answer_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

bool EventLoop::open(std::string* err) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocking comes before signalfd(); otherwise the default action would end the process instead
  // of the signal queueing for the descriptor.
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    *err = std::string("sigprocmask: ") + strerror(errno);
    return false;
  }
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  answer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  signal_fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  // On failure, the descriptors already created stay set and are closed by the destructor.
  if (epoll_fd_ < 0 || timer_fd_ < 0 || answer_fd_ < 0 || signal_fd_ < 0) {
    *err = std::string("event loop: ") + strerror(errno);
    return false;
  }
  return watch(timer_fd_, tag(kTimer), err) && watch(answer_fd_, tag(kAnswer), err) &&
         watch(signal_fd_, tag(kSignal), err);
}

bool EventLoop::watch(int fd, uint64_t t, std::string* err) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = t;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    *err = std::string("epoll_ctl: ") + strerror(errno);
    return false;
  }
  return true;
}

void EventLoop::set_tick(uint64_t period_ns) {
  if (period_ns == tick_ns_) return;
  tick_ns_ = period_ns;
  itimerspec its{};
  its.it_interval.tv_sec = static_cast<time_t>(period_ns / 1000000000ull);
  its.it_interval.tv_nsec = static_cast<long>(period_ns % 1000000000ull);
  its.it_value = its.it_interval;
  timerfd_settime(timer_fd_, 0, &its, nullptr);
}

void EventLoop::set_answer_timer(uint64_t due_ns) {
  if (due_ns == answer_due_ns_) return;
  answer_due_ns_ = due_ns;
  // Absolute time on the clock of now_ns(): a due time already past fires at
  // once. A timer file has no slack, unlike a time-out of epoll_wait.
  itimerspec its{};
  its.it_value.tv_sec = static_cast<time_t>(due_ns / 1000000000ull);
  its.it_value.tv_nsec = static_cast<long>(due_ns % 1000000000ull);
  timerfd_settime(answer_fd_, TFD_TIMER_ABSTIME, &its, nullptr);
}

void EventLoop::ack_answer_timer() {
  uint64_t expirations;
  while (read(answer_fd_, &expirations, sizeof expirations) == sizeof expirations) {
  }
  answer_due_ns_ = 0;  // one-shot: it is disarmed now
}

int EventLoop::wait(epoll_event* events, int max) {
  // Any failure of epoll_wait, not only EINTR, is reported as zero events.
  int n = epoll_wait(epoll_fd_, events, max, -1);
  return n < 0 ? 0 : n;
}

void EventLoop::ack_timer() {
  uint64_t expirations;
  while (read(timer_fd_, &expirations, sizeof expirations) == sizeof expirations) {
  }
}

int EventLoop::take_signal() {
  signalfd_siginfo si;
  if (read(signal_fd_, &si, sizeof si) == sizeof si) return static_cast<int>(si.ssi_signo);
  return 0;
}

}  // namespace qorsim
