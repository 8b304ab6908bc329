// Pairing a reply with its request. A datagram on the register socket can be
// a late answer to an earlier request, a duplicate, a reply cut or garbled on
// its way, or an answer that lacks what was asked. Only a reply that carries
// everything the request asked for is taken as its answer.
#include "rmaio/rmaio.h"
#include "rmaio/rmaio_wire.h"

using rmaio::wire::head_addr;
using rmaio::wire::head_cmd;
using rmaio::wire::head_len;
using rmaio::wire::load16;
using rmaio::wire::load32;

namespace rmaio {

namespace {

constexpr unsigned kCmdRead = 0;
constexpr unsigned kCmdWriteOnly = 1;
constexpr unsigned kCmdWriteFeedback = 2;

// Walks the data heads of a reply the way the reply parser reads them, and
// stops where the parser stops: at the first head that the datagram cuts
// short, and at a read run that passes the last register. A run the parser
// does not store, or stores only after such a run, is not in the mirror
// after the parse, so a reply is never taken on the strength of it.
class reply_walker {
 public:
  reply_walker(const uint8_t* data, int len) : d_(data), len_(len) {}

  // The next complete head: its word and the offset of its payload.
  bool next(uint16_t* head, int* payload) {
    if (len_ - pos_ < 2) return false;
    const uint16_t h = load16(d_ + pos_);
    int need = 0;
    switch (head_cmd(h)) {
      case kCmdRead:
        if (head_addr(h) + head_len(h) + 1 > RMAIO_REG_COUNT) return false;
        need = 4 * static_cast<int>(head_len(h) + 1);
        break;
      case kCmdWriteOnly:
        need = 0;
        break;
      default:  // write feedback and illegal access carry one word
        need = 4;
        break;
    }
    if (len_ - pos_ - 2 < need) return false;
    *head = h;
    *payload = pos_ + 2;
    pos_ += 2 + need;
    return true;
  }

 private:
  const uint8_t* d_;
  int len_;
  int pos_ = 4;
};

bool carries_read_run(const uint8_t* reply, int len, uint16_t request_head) {
  reply_walker w(reply, len);
  uint16_t h;
  int payload;
  // Same address, same count, read data: the run exactly as it was asked.
  while (w.next(&h, &payload)) {
    if (h == request_head) return true;
  }
  return false;
}

// What the reply's write-feedback heads say about register `reg`. One status
// word speaks for eight registers from its head's address on (nibble i for
// register addr + i, whatever the head's length field says), so every head
// whose window covers `reg` speaks for it: 0 written, 0xF "not written by this
// request" (no statement about this register), anything else an error.
struct write_word {
  bool covered = false;  // some head's window covers the register
  bool written = false;  // some head reports it written
  bool refused = false;  // some head reports an error for it
};
write_word feedback_for(const uint8_t* reply, int len, unsigned reg) {
  write_word w;
  reply_walker walk(reply, len);
  uint16_t h;
  int payload;
  while (walk.next(&h, &payload)) {
    const unsigned base = head_addr(h);
    if (head_cmd(h) != kCmdWriteFeedback || reg < base || reg >= base + 8) continue;
    w.covered = true;
    const unsigned nibble = (load32(reply + payload) >> (4 * (reg - base))) & 0xFu;
    if (nibble == 0) w.written = true;
    else if (nibble != 0xFu) w.refused = true;
  }
  return w;
}

}  // namespace

bool reply_head_ok(const uint8_t* reply, int len) {
  if (len < 4) return false;
  // The reply parser's frame-head checks: version, type and encrypt all 0.
  return (reply[0] & 0xFu) == 0 && (reply[0] >> 4) == 0 && (reply[1] & 7u) == 0;
}

reply_check check_reply(const uint8_t* request, int request_len, const uint8_t* reply, int reply_len) {
  reply_check result{false, true};
  if (!reply_head_ok(reply, reply_len) || request_len < 4) return result;
  int pos = 4;
  while (request_len - pos >= 2) {
    const uint16_t h = load16(request + pos);
    pos += 2;
    const unsigned n = head_len(h) + 1;
    switch (head_cmd(h)) {
      case kCmdRead:
        if (!carries_read_run(reply, reply_len, h)) return result;
        break;
      case kCmdWriteFeedback: {
        // Every written register must be spoken for; it succeeded only if a
        // head reports it written and none reports an error for it.
        for (unsigned i = 0; i < n; ++i) {
          const write_word w = feedback_for(reply, reply_len, head_addr(h) + i);
          if (!w.covered) return result;
          if (w.refused || !w.written) result.writes_ok = false;
        }
        pos += 4 * static_cast<int>(n);
        break;
      }
      case kCmdWriteOnly:
        pos += 4 * static_cast<int>(n);
        break;
      default:
        break;
    }
  }
  result.answers = true;
  return result;
}

}  // namespace rmaio
