/*
 * Fills and reads the fixed ring declared in journal.h. push() claims the slot of the next
 * sequence number, overwriting the oldest entry once the ring is full, and add() appends registers
 * to that entry. record_request walks the reply's heads and, for write feedback, the request
 * alongside them; record_stream walks a stream frame. append_journal_json turns a range of entries
 * into JSON text under a byte limit and returns where a later call should resume.
 */
#include "journal.h"

#include <cstdio>

#include "rmaio/rmaio_wire.h"

namespace qorsim {

namespace w = rmaio::wire;

void Journal::start(size_t capacity) {
  ring_.assign(capacity, JournalEntry{});
  // Releases the memory of a larger earlier ring; capacity 0 leaves it empty, which on() reads as
  // off.
  ring_.shrink_to_fit();
  total_ = 0;
}

JournalEntry& Journal::push(uint16_t cnt, uint16_t reply_cnt) {
  // Valid only while on(), which the record calls check first. E.g. with size 4 and total_ 6, slot
  // 2 is overwritten and first() becomes 3.
  JournalEntry& e = ring_[total_ % ring_.size()];
  e.seq = total_++;
  e.cnt = cnt;
  e.reply_cnt = reply_cnt;
  e.count = 0;
  e.more = false;
  return e;
}

namespace {

void add(JournalEntry& e, uint16_t addr, JournalKind kind, uint8_t status, uint32_t word) {
  if (e.count == kJournalRegs) {
    e.more = true;
    return;
  }
  e.regs[e.count++] = JournalReg{addr, kind, status, word};
}

}  // namespace

void Journal::record_request(const uint8_t* req, size_t req_len, const uint8_t* reply, size_t reply_len) {
  if (!on() || req_len < 4 || reply_len < 4) return;
  // Both counters are the high 16 bits of each frame's first 32-bit word.
  JournalEntry& e = push(static_cast<uint16_t>(w::load32(req) >> 16), static_cast<uint16_t>(w::load32(reply) >> 16));
  // Feedback blocks answer the request's write-with-feedback heads in order
  // (a head left out for lack of room has none): `rq` walks the request to
  // find the words each block's head carried.
  size_t rq = 4;
  for (size_t pos = 4; pos + 2 <= reply_len;) {
    uint16_t dh = w::load16(reply + pos);
    pos += 2;
    unsigned cmd = w::head_cmd(dh);
    unsigned n = w::head_len(dh) + 1u;
    unsigned addr = w::head_addr(dh);
    size_t words = cmd == 0 ? n : 1;
    // A block cut short ends the walk; the entry keeps what was added so far.
    if (reply_len - pos < 4 * words) return;
    if (cmd == 0) {
      for (unsigned i = 0; i < n; ++i)
        add(e, static_cast<uint16_t>(addr + i), JournalKind::kRead, 0, w::load32(reply + pos + 4 * i));
    } else if (cmd == 3) {
      uint32_t mask = w::load32(reply + pos);
      for (unsigned i = 0; i < n; ++i)
        if (mask & (1u << i)) add(e, static_cast<uint16_t>(addr + i), JournalKind::kIllegal, 0, 0);
    } else if (cmd == 2) {
      uint32_t status = w::load32(reply + pos);
      // rq is kept across blocks, so a later feedback block only searches the request heads after
      // the one matched before.
      while (rq + 2 <= req_len) {
        uint16_t qh = w::load16(req + rq);
        unsigned qcmd = w::head_cmd(qh);
        size_t qdata = rq + 2;
        rq = qdata + (qcmd == 0 ? 0 : 4 * (w::head_len(qh) + 1u));
        if (qh != dh || rq > req_len) continue;
        // Status nibble i belongs to register addr + i; e.g. status 0x30 with n = 2 gives statuses
        // 0 and 3.
        for (unsigned i = 0; i < n; ++i)
          add(e, static_cast<uint16_t>(addr + i), JournalKind::kWrite, static_cast<uint8_t>((status >> (4 * i)) & 0xF),
              w::load32(req + qdata + 4 * i));
        break;
      }
    }
    pos += 4 * words;
  }
}

void Journal::record_stream(const uint8_t* frame, size_t len) {
  if (!on() || len < 4) return;
  uint16_t cnt = static_cast<uint16_t>(w::load32(frame) >> 16);
  JournalEntry& e = push(cnt, cnt);
  for (size_t pos = 4; pos + 2 <= len;) {
    uint16_t dh = w::load16(frame + pos);
    pos += 2;
    // Every head in a stream frame is treated as a read run, whatever its command bits.
    unsigned n = w::head_len(dh) + 1u;
    if (len - pos < 4 * n) return;
    for (unsigned i = 0; i < n; ++i)
      add(e, static_cast<uint16_t>(w::head_addr(dh) + i), JournalKind::kRead, 0, w::load32(frame + pos + 4 * i));
    pos += 4 * n;
  }
}

namespace {

void entry_json(const JournalEntry& e, bool stream, std::string* out) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "{\"seq\":%llu,\"cnt\":%u", static_cast<unsigned long long>(e.seq), e.cnt);
  *out += buf;
  if (!stream) {
    std::snprintf(buf, sizeof buf, ",\"reply_cnt\":%u", e.reply_cnt);
    *out += buf;
  }
  // One array per kind; pairs [addr, word] for reads, triples [addr, word,
  // status] for writes, addresses for illegal reads.
  const JournalKind kinds[] = {JournalKind::kRead, JournalKind::kWrite, JournalKind::kIllegal};
  const char* names[] = {stream ? "words" : "reads", "writes", "illegal"};
  for (int k = 0; k < (stream ? 1 : 3); ++k) {
    bool first = true;
    for (uint8_t i = 0; i < e.count; ++i) {
      const JournalReg& r = e.regs[i];
      if (r.kind != kinds[k]) continue;
      *out += first ? std::string(",\"") + names[k] + "\":[" : std::string(",");
      first = false;
      if (r.kind == JournalKind::kRead) std::snprintf(buf, sizeof buf, "[%u,%u]", r.addr, r.word);
      else if (r.kind == JournalKind::kWrite) std::snprintf(buf, sizeof buf, "[%u,%u,%u]", r.addr, r.word, r.status);
      else std::snprintf(buf, sizeof buf, "%u", r.addr);
      *out += buf;
    }
    // Empty reads and writes lists still appear as []; an empty illegal list is left out.
    if (!first) *out += "]";
    else if (k < 2) *out += std::string(",\"") + names[k] + "\":[]";
  }
  if (e.more) *out += ",\"more\":true";
  *out += "}";
}

}  // namespace

uint64_t append_journal_json(const Journal& j, uint64_t from, bool stream, size_t max_bytes, std::string* out) {
  if (!j.on()) return j.total();
  // Entries already overwritten are skipped, because from is raised to the oldest one held.
  uint64_t seq = from < j.first() ? j.first() : from;
  std::string one;
  for (; seq < j.total(); ++seq) {
    one.clear();
    entry_json(j.at(seq), stream, &one);
    // The +1 leaves room for the separating comma. The first entry that does not fit stops the
    // loop, and the returned seq lets a later call resume there.
    if (out->size() + one.size() + 1 > max_bytes) break;
    if (!out->empty()) *out += ",";
    *out += one;
  }
  return seq;
}

}  // namespace qorsim
