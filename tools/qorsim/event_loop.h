// The one event loop: epoll over every socket, a periodic timer that drives
// the models and streams, and SIGINT/SIGTERM delivered as events.
#ifndef QORSIM_EVENT_LOOP_H
#define QORSIM_EVENT_LOOP_H

#include <sys/epoll.h>

#include <cstdint>
#include <string>

namespace qorsim {

class EventLoop {
 public:
  // Event tags: what a ready descriptor is. The low 32 bits carry an index.
  enum Kind : uint32_t { kTimer = 1, kSignal, kControl, kPower, kJson, kReg, kSubs, kAnswer };
  static uint64_t tag(Kind kind, uint32_t index = 0) { return (uint64_t{kind} << 32) | index; }
  static Kind kind_of(uint64_t tag) { return static_cast<Kind>(tag >> 32); }
  static uint32_t index_of(uint64_t tag) { return static_cast<uint32_t>(tag); }

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Blocks SIGINT and SIGTERM (they arrive through the loop instead) and
  // creates the epoll set, the timer and the signal descriptor.
  bool open(std::string* err);
  bool watch(int fd, uint64_t tag, std::string* err);
  // (Re)arms the periodic timer; a no-op if the period is unchanged.
  void set_tick(uint64_t period_ns);
  uint64_t tick_ns() const { return tick_ns_; }
  // Arms the one-shot timer of held answers for the monotonic time `due_ns`
  // (0 disarms it); a no-op if it is armed for that time already.
  void set_answer_timer(uint64_t due_ns);
  void ack_answer_timer();
  // Waits for events; returns how many (0 on EINTR).
  int wait(epoll_event* events, int max);
  // Consumes a timer expiry / a signal; returns the signal number.
  void ack_timer();
  int take_signal();

 private:
  int epoll_fd_ = -1;
  int timer_fd_ = -1;
  int answer_fd_ = -1;
  uint64_t answer_due_ns_ = 0;
  int signal_fd_ = -1;
  uint64_t tick_ns_ = 0;
};

}  // namespace qorsim

#endif
