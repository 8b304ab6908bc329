// Fault injection on what an actuator sends: loss, duplication, delay,
// reordering, corruption and silence, drawn from a seeded generator per
// actuator so a run can be repeated.
#ifndef QORSIM_FAULTS_H
#define QORSIM_FAULTS_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_net.h"

namespace qorsim {

class Outbox;

// Which service of an actuator a datagram belongs to.
enum class Channel : uint8_t { kJson = 0, kReg = 1, kSubs = 2 };
inline constexpr int kChannelCount = 3;

// How a corrupted reply or stream frame is damaged. JSON replies are always
// cut in half (which no JSON parser accepts).
enum class MalformKind : uint8_t {
  kVersion,   // frame-head version 1
  kType,      // wrong frame type (3 for a register reply, 0 for a stream frame)
  kEncrypt,   // encrypt field 1
  kTruncate,  // cut in the middle of the payload
};
bool parse_malform_kind(const std::string& text, MalformKind* kind);
const char* malform_kind_name(MalformKind kind);

struct FaultSettings {
  double drop = 0;        // probability that a datagram the actuator sends is lost
  double drop_in = 0;     // probability that a datagram sent to the actuator is lost
  double duplicate = 0;   // probability that a sent datagram goes out twice
  double delay = 0;       // probability that a sent datagram is held for delay_ms
  uint32_t delay_ms = 20;
  double reorder = 0;     // probability that a sent datagram is overtaken by the next one
  double malformed = 0;   // probability that a reply or stream frame is corrupted
  uint32_t malformed_next = 0;  // corrupt the next N replies/stream frames for sure
  MalformKind malformed_kind = MalformKind::kVersion;
  bool silent = false;    // the actuator answers nothing and streams nothing
  uint32_t errors[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // bits OR-ed into the error words

  // Faults of the actuator's own answers to register requests (a peer that
  // answers wrongly, not a lossy network); each with a "next N for sure"
  // count that is used up before the probability is drawn.
  double omit_read = 0;  // the reply leaves out the request's last read run
  uint32_t omit_read_next = 0;
  double late = 0;  // the reply is held until the next reply has gone out
  uint32_t late_next = 0;
  double empty_before = 0;  // an empty datagram goes out just before the reply
  uint32_t empty_before_next = 0;
  double refuse_write = 0;  // the request's last write-with-feedback head is refused: not applied, status 0x3
  uint32_t refuse_write_next = 0;
  static constexpr int32_t kEchoCnt = -1;
  static constexpr int32_t kFreeCnt = -2;
  // kEchoCnt: replies echo the request's counter; kFreeCnt: they carry the
  // actuator's own counter, one up for every register reply; else they all
  // carry this value.
  int32_t reply_cnt = kEchoCnt;
  // A forger on the network: just before the actuator's reply goes out, a
  // reply of the same shape from the actuator's address and port, with other
  // values (every read word changed, every write reported done) and a chosen
  // counter.
  static constexpr int32_t kForgeAhead = -1;   // the request's counter + 1
  static constexpr int32_t kForgeRandom = -2;  // any counter but the request's
  double forge = 0;
  int32_t forge_cnt = kForgeRandom;  // or this counter for every forgery
};

struct FaultStats {
  uint64_t dropped_in = 0;
  uint64_t dropped_out = 0;
  uint64_t silenced = 0;  // not sent because the actuator was silent or rebooting
  uint64_t duplicated = 0;
  uint64_t delayed = 0;
  uint64_t reordered = 0;
  uint64_t malformed = 0;
  uint64_t queue_full = 0;  // delay queue full: sent without the delay
  uint64_t omitted_reads = 0;   // replies that left out a read run
  uint64_t late = 0;            // replies held until the next reply
  uint64_t empty_sent = 0;      // empty datagrams sent before a reply
  uint64_t refused_writes = 0;  // requests whose last write head was refused
  uint64_t forged = 0;          // forged replies sent before a reply
};

// splitmix64: small, fast and good enough to draw fault decisions.
class Rng {
 public:
  explicit Rng(uint64_t seed = 1) : s_(seed) {}
  void seed(uint64_t seed) { s_ = seed; }
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // True with probability p; draws nothing when p is 0 so fault-free runs
  // do not disturb the sequence.
  bool chance(double p) {
    if (p <= 0) return false;
    if (p >= 1) return true;
    return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0) < p;
  }

 private:
  uint64_t s_;
};

// Datagrams held back for a while. Bounded: a fixed pool of slots, so a long
// delay under heavy traffic cannot grow memory; when it is full the datagram
// goes out at once and the overflow is counted.
class DelayQueue {
 public:
  explicit DelayQueue(size_t capacity);
  bool push(uint64_t due_ns, int fd, const sockaddr_in& to, const uint8_t* data, size_t len, uint64_t* sent_counter);
  void release_due(uint64_t now_ns, Outbox& out);
  bool empty() const { return heap_.empty(); }
  size_t size() const { return heap_.size(); }

 private:
  struct Entry {
    uint64_t due_ns;
    uint64_t seq;  // keeps equal due times in push order
    int fd;
    sockaddr_in to;
    uint16_t len;
    uint32_t slot;
    uint64_t* sent_counter;
  };
  static bool later(const Entry& a, const Entry& b) {
    return a.due_ns != b.due_ns ? a.due_ns > b.due_ns : a.seq > b.seq;
  }
  std::vector<Entry> heap_;
  std::vector<uint8_t> pool_;
  std::vector<uint32_t> free_;
  uint64_t seq_ = 0;
};

// One datagram held back so the next one on the same channel overtakes it.
struct HeldDatagram {
  bool full = false;
  int fd = -1;
  sockaddr_in to{};
  uint64_t since_ns = 0;
  uint16_t len = 0;
  uint8_t data[kMaxDatagram];
};

// A held datagram that nothing overtook within this time goes out anyway.
inline constexpr uint64_t kReorderHoldNs = 50'000'000;

// The path every datagram of one actuator takes out: the fault settings
// decide whether it is lost, doubled, corrupted, held or overtaken.
class FaultyLink {
 public:
  FaultSettings settings;
  FaultStats stats;
  Rng rng;

  // `muted`: the actuator is silent for a reason of its own (rebooting).
  // `sent_counter` is incremented for every copy that actually goes out.
  void send(Channel ch, int fd, const sockaddr_in& to, const uint8_t* data, size_t len, uint64_t now, bool muted,
            Outbox& out, DelayQueue& delayed, uint64_t* sent_counter);
  // Whether an incoming datagram is lost on its way in.
  bool lose_incoming();
  // Draws one of the answer faults: true while `next` counts down, else with
  // probability `p`.
  bool draw(uint32_t& next, double p);
  // A register reply: an empty datagram first if drawn, then the reply
  // itself, unless it is drawn late: then it is held and the reply held
  // before it (if any) goes out instead, after this request was answered.
  void send_reply(int fd, const sockaddr_in& to, const uint8_t* data, size_t len, uint64_t now, Outbox& out,
                  DelayQueue& delayed, uint64_t* sent_counter);
  // Sends held datagrams that nothing overtook in time.
  void release_held(uint64_t now, Outbox& out);
  // Drops everything held (reboot, silence).
  void clear_held();

 private:
  void emit(Channel ch, int fd, const sockaddr_in& to, const uint8_t* data, size_t len, uint64_t now, Outbox& out,
            DelayQueue& delayed, uint64_t* sent_counter);
  void send_late(uint64_t now, Outbox& out, DelayQueue& delayed);
  HeldDatagram held_[kChannelCount];
  uint64_t* held_counter_[kChannelCount] = {nullptr, nullptr, nullptr};
  HeldDatagram late_;  // a register reply waiting for the next one
  uint64_t* late_counter_ = nullptr;
  uint8_t scratch_[kMaxDatagram];
};

// Damages a copy of a datagram in place; returns the new length.
size_t corrupt(Channel ch, MalformKind kind, uint8_t* data, size_t len);

}  // namespace qorsim

#endif
