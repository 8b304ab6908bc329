// The simulator: every actuator, the power board and the control channel on
// one event loop.
#ifndef QORSIM_SIM_H
#define QORSIM_SIM_H

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "actuator.h"
#include "event_loop.h"
#include "faults.h"
#include "options.h"
#include "pcap.h"
#include "power_board.h"
#include "sim_net.h"
#include "turnaround.h"

namespace qorsim {

class Sim {
 public:
  explicit Sim(const Options& opt);
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // Creates every actuator in its power-on state, and the power board, with
  // no socket yet; open() starts with it. Called again before open(), it
  // starts afresh: the fuzz targets serve datagrams to a simulator built so.
  void build(uint64_t now);
  // Binds every socket; false with *err set when one cannot be had.
  bool open(std::string* err);
  std::string ready_line() const;
  // Serves until SIGINT, SIGTERM or a quit command; returns the exit code.
  int run();

  // For the control channel.
  std::vector<std::unique_ptr<Actuator>>& actuators() { return actuators_; }
  PowerBoard* power_board() { return opt_.power_board ? &power_ : nullptr; }
  const Options& options() const { return opt_; }
  uint64_t started_ns() const { return started_ns_; }
  uint64_t tick_ns() const { return loop_.tick_ns(); }
  size_t delayed_count() const { return delayed_.size(); }
  size_t held_answer_count() const { return answers_.size(); }
  uint64_t send_errors() const { return out_.send_errors(); }
  void request_quit() { quit_ = true; }
  static uint64_t actuator_seed(uint64_t seed, int index);

  // What the event loop does with one datagram received on an actuator's
  // port (`oversize`: longer than the protocol allows, `len` is then 0),
  // and on each tick of its timer.
  void serve_datagram(EventLoop::Kind kind, uint32_t index, const uint8_t* data, size_t len, bool oversize,
                      const sockaddr_in& from, uint64_t now);
  void on_tick(uint64_t now);

 private:
  void drain(int fd, EventLoop::Kind kind, uint32_t index);
  void serve_control();
  void serve_power();
  void update_tick();
  // Sends the held answers that are due and arms the timer for the next one.
  void release_answers(uint64_t now);

  Options opt_;
  EventLoop loop_;
  std::vector<std::unique_ptr<Actuator>> actuators_;
  PowerBoard power_;
  int control_fd_ = -1;
  Outbox out_;
  DelayQueue delayed_;
  std::unique_ptr<PcapWriter> pcap_;  // --pcap: every datagram sent and received
  AnswerQueue answers_;
  uint64_t started_ns_ = 0;
  bool quit_ = false;
  int stop_signal_ = 0;

  static constexpr unsigned kBatch = 32;
  static constexpr size_t kRecvSize = 2048;
  uint8_t recv_buf_[kBatch][kRecvSize];
  sockaddr_in recv_from_[kBatch];
};

}  // namespace qorsim

#endif
