// What an actuator answered, kept so that a test can hold every result a
// client reports against what the actuator really said: for each register
// request it answered, the request's frame counter, the word of every
// register the reply reported and the status of every register written; for
// each stream frame it built, the frame's counter and words. A ring of fixed
// size, allocated when switched on: a long run never grows memory.
#ifndef QORSIM_JOURNAL_H
#define QORSIM_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorsim {

// Registers one entry holds; a request or frame with more is cut there and
// marked (no command of the client library comes near).
inline constexpr int kJournalRegs = 24;
// Entries a journal may hold at most (about 200 bytes each).
inline constexpr size_t kJournalMaxCapacity = size_t{1} << 18;

enum class JournalKind : uint8_t {
  kRead,     // a read register and the word the reply reported
  kWrite,    // a written register, the word the request carried and its status nibble (0: applied)
  kIllegal,  // a read register answered with an illegal-access head
};

struct JournalReg {
  uint16_t addr;
  JournalKind kind;
  uint8_t status;
  uint32_t word;
};

struct JournalEntry {
  uint64_t seq;
  uint16_t cnt;        // the request's frame counter (stream: the frame's own)
  uint16_t reply_cnt;  // the counter the reply carried
  uint8_t count;
  bool more;  // registers beyond kJournalRegs were left out
  JournalReg regs[kJournalRegs];
};

class Journal {
 public:
  // A fresh, empty journal of `capacity` entries; 0 switches it off.
  void start(size_t capacity);
  bool on() const { return !ring_.empty(); }
  size_t capacity() const { return ring_.size(); }
  // Sequence number the next entry will get (entries counted since start).
  uint64_t total() const { return total_; }
  // Oldest sequence number still held.
  uint64_t first() const { return total_ > ring_.size() ? total_ - ring_.size() : 0; }
  const JournalEntry& at(uint64_t seq) const { return ring_[seq % ring_.size()]; }

  // A register request and the reply the actuator built for it (before any
  // fault of the link).
  void record_request(const uint8_t* req, size_t req_len, const uint8_t* reply, size_t reply_len);
  // A stream frame as built.
  void record_stream(const uint8_t* frame, size_t len);

 private:
  JournalEntry& push(uint16_t cnt, uint16_t reply_cnt);
  std::vector<JournalEntry> ring_;
  uint64_t total_ = 0;
};

// Appends entries from `from` on as JSON objects separated by commas, while
// the text stays within `max_bytes`; returns the sequence number after the
// last one appended.
uint64_t append_journal_json(const Journal& j, uint64_t from, bool stream, size_t max_bytes, std::string* out);

}  // namespace qorsim

#endif
