// A scripted UDP peer standing in for an actuator (or the power board) on a
// loopback address: it records every datagram it receives and answers by
// script. Each test uses its own 127.x.y.z address, so suites can run side by
// side on the protocol's fixed ports.
#ifndef QORV3_TESTS_SCRIPTED_PEER_H
#define QORV3_TESTS_SCRIPTED_PEER_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_sys.h"

namespace qortest {

using Bytes = std::vector<uint8_t>;
class RegisterFile;

inline constexpr uint16_t kPortPower = 2333;
inline constexpr uint16_t kPortJson = 2334;
inline constexpr uint16_t kPortRmaio = 2340;
inline constexpr uint16_t kPortSubs = 2342;

// What the peer does with one received datagram.
struct Action {
  enum Kind { kReply, kSilent } kind = kSilent;
  std::vector<Bytes> datagrams;  // sent in order (an empty Bytes is an empty datagram)
  int delay_ms = 0;              // wait before sending

  static Action Reply(Bytes b, int delay_ms = 0) { return {kReply, {std::move(b)}, delay_ms}; }
  static Action ReplyText(const std::string& s, int delay_ms = 0) {
    return Reply(Bytes(s.begin(), s.end()), delay_ms);
  }
  static Action Silent() { return {}; }
  static Action Empty(int delay_ms = 0) { return {kReply, {Bytes{}}, delay_ms}; }
};

struct Received {
  uint16_t port;
  Bytes bytes;
  Endpoint from;
};

class ScriptedPeer {
 public:
  // Binds `ip` on each port (the actuator's three by default).
  explicit ScriptedPeer(std::string ip, std::vector<uint16_t> ports = {kPortJson, kPortRmaio, kPortSubs});
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  const std::string& ip() const { return ip_; }

  // Queues the action for the next datagram on `port` (FIFO). When the queue
  // is empty the handler (if any) decides, else the default (silence).
  void Script(uint16_t port, Action a);
  // A handler computes the action from the request; used when no scripted
  // action is queued.
  void Handle(uint16_t port, std::function<Action(const Bytes&)> handler);
  // Answers the firmware handshake on the JSON port with this version text.
  void AnswerHandshake(const std::string& version = "1.2.212.209");
  // Answers every register request from `regs` (unless an action is queued).
  void ServeRegisters(std::shared_ptr<RegisterFile> regs);

  // Sends a datagram from our `port` to `to` (for queueing stale datagrams or
  // pushing a subscription stream).
  void SendFrom(uint16_t port, const Endpoint& to, const Bytes& b);

  std::vector<Received> ReceivedOn(uint16_t port) const;
  size_t CountOn(uint16_t port) const;
  // Waits (generously) until `n` datagrams were received on `port`.
  bool WaitFor(uint16_t port, size_t n, int timeout_ms = 5000) const;
  void Clear();

 private:
  void Run();
  void Process(uint16_t port, int fd, const Bytes& req, const Endpoint& from);

  std::string ip_;
  std::map<uint16_t, int> fds_;
  int wake_ = -1;  // a datagram to this socket wakes the peer's thread
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<uint16_t, std::deque<Action>> script_;
  std::map<uint16_t, std::function<Action(const Bytes&)>> handlers_;
  std::vector<Received> received_;
  struct Pending {
    uint64_t due_ns;
    int fd;
    Endpoint to;
    Bytes bytes;
  };
  std::vector<Pending> pending_;
  bool stop_ = false;
  std::thread thread_;
};

// A minimal actuator's register file for a scripted peer: writes land in it,
// reads are answered from it (0 for a register never written), each
// write-feedback head gets a status word (success unless a register was
// marked as refusing), and replies carry the request's counter unless told
// otherwise. Shared with the peer's thread, hence the lock.
class RegisterFile {
 public:
  void Set(uint16_t addr, uint32_t word);
  uint32_t Get(uint16_t addr) const;
  // Writes to `addr` are refused from now on: not applied, and reported with
  // `nibble` (non-zero) in the feedback status.
  void Refuse(uint16_t addr, uint8_t nibble);
  // Replies carry this counter instead of the request's (an actuator that
  // does not echo it).
  void FixedCounter(uint16_t cnt);
  // The reply to a register request; empty for frames that ask for none.
  Bytes Reply(const Bytes& req);
  Action Answer(const Bytes& req);

 private:
  mutable std::mutex mu_;
  std::map<uint16_t, uint32_t> regs_;
  std::map<uint16_t, uint8_t> refused_;
  bool fixed_cnt_ = false;
  uint16_t cnt_ = 0;
};

// Reply frames of the register protocol.
Bytes ReadReply(uint16_t cnt, uint16_t addr, const std::vector<uint32_t>& words);
uint32_t F32(float f);

}  // namespace qortest

#endif
