/*
 * Implements the outgoing fault path. FaultyLink::send decides silence, corruption, loss and
 * duplication, and then emit() sends each copy to one of three places: the bounded DelayQueue, a
 * one-per-channel held slot for reordering, or the Outbox at once. Register replies enter through
 * send_reply, which may put an empty datagram first or hold the reply until the next one. Held and
 * delayed datagrams leave only when later traffic, release_held or release_due pushes them out.
 * Every decision draws from the link's own Rng, so the same seed and traffic give the same faults.
 */
#include "faults.h"

#include <algorithm>
#include <cstring>

namespace qorsim {

bool parse_malform_kind(const std::string& text, MalformKind* kind) {
  if (text == "version") *kind = MalformKind::kVersion;
  else if (text == "type") *kind = MalformKind::kType;
  else if (text == "encrypt") *kind = MalformKind::kEncrypt;
  else if (text == "truncate") *kind = MalformKind::kTruncate;
  else return false;
  return true;
}

const char* malform_kind_name(MalformKind kind) {
  switch (kind) {
    case MalformKind::kVersion: return "version";
    case MalformKind::kType: return "type";
    case MalformKind::kEncrypt: return "encrypt";
    case MalformKind::kTruncate: return "truncate";
  }
  return "version";
}

size_t corrupt(Channel ch, MalformKind kind, uint8_t* data, size_t len) {
  if (len == 0) return 0;
  // JSON replies are halved whatever the kind; e.g. 30 bytes become 15.
  if (ch == Channel::kJson) return len / 2;
  if (len < 4) return len;
  switch (kind) {
    case MalformKind::kVersion:
      // Keeps the high nibble of the first byte and sets its low nibble to 1.
      data[0] = static_cast<uint8_t>((data[0] & 0xF0) | 0x1);
      break;
    case MalformKind::kType:
      // A register reply that looks like a stream frame, and the reverse.
      data[0] = static_cast<uint8_t>((data[0] & 0x0F) | (ch == Channel::kSubs ? 0x00 : 0x30));
      break;
    case MalformKind::kEncrypt:
      data[1] = static_cast<uint8_t>((data[1] & ~0x07) | 0x1);
      break;
    case MalformKind::kTruncate:
      // Keep the frame head and cut the payload in the middle; a frame too
      // short for that gets one stray byte instead (data has room for it).
      if (len > 7) return 4 + (len - 4) / 2;
      if (len >= kMaxDatagram) return len - 1;
      // For a short frame, e.g. len 6, a zero is written at data[6] and 7 is returned.
      data[len] = 0;
      return len + 1;
  }
  return len;
}

DelayQueue::DelayQueue(size_t capacity) : pool_(capacity * kMaxDatagram) {
  heap_.reserve(capacity);
  free_.reserve(capacity);
  // Pushed in descending order so that slot 0 is handed out first; e.g. capacity 3 gives free_
  // {2,1,0}.
  for (size_t i = capacity; i-- > 0;) free_.push_back(static_cast<uint32_t>(i));
}

bool DelayQueue::push(uint64_t due_ns, int fd, const sockaddr_in& to, const uint8_t* data, size_t len,
                      uint64_t* sent_counter) {
  if (free_.empty()) return false;
  uint32_t slot = free_.back();
  free_.pop_back();
  len = std::min(len, kMaxDatagram);
  memcpy(&pool_[slot * kMaxDatagram], data, len);
  heap_.push_back(Entry{due_ns, seq_++, fd, to, static_cast<uint16_t>(len), slot, sent_counter});
  // With later() as the comparator, the std heap keeps the earliest (due_ns, seq) at front().
  std::push_heap(heap_.begin(), heap_.end(), later);
  return true;
}

void DelayQueue::release_due(uint64_t now_ns, Outbox& out) {
  while (!heap_.empty() && heap_.front().due_ns <= now_ns) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Entry e = heap_.back();
    heap_.pop_back();
    out.add(e.fd, e.to, &pool_[e.slot * kMaxDatagram], e.len);
    if (e.sent_counter) ++*e.sent_counter;
    // The slot returns to the free list only after its bytes were passed to the Outbox.
    free_.push_back(e.slot);
  }
}

bool FaultyLink::lose_incoming() {
  if (rng.chance(settings.drop_in)) {
    ++stats.dropped_in;
    return true;
  }
  return false;
}

bool FaultyLink::draw(uint32_t& next, double p) {
  if (next > 0) {
    --next;
    return true;
  }
  return rng.chance(p);
}

void FaultyLink::send_reply(int fd, const sockaddr_in& to, const uint8_t* data, size_t len, uint64_t now,
                            Outbox& out, DelayQueue& delayed, uint64_t* sent_counter) {
  if (draw(settings.empty_before_next, settings.empty_before)) {
    ++stats.empty_sent;
    // Length 0 and a null counter: the empty datagram goes through send() like any other but never
    // counts as sent.
    send(Channel::kReg, fd, to, data, 0, now, false, out, delayed, nullptr);
  }
  if (draw(settings.late_next, settings.late)) {
    ++stats.late;
    // This request has been answered (its answer waits): the one held
    // before goes now, and this one takes its place.
    send_late(now, out, delayed);
    late_.full = true;
    late_.fd = fd;
    late_.to = to;
    late_.since_ns = now;
    late_.len = static_cast<uint16_t>(std::min(len, kMaxDatagram));
    memcpy(late_.data, data, late_.len);
    late_counter_ = sent_counter;
    return;
  }
  send(Channel::kReg, fd, to, data, len, now, false, out, delayed, sent_counter);
  // Any reply held late goes out right after this one, so it arrives one reply behind.
  send_late(now, out, delayed);
}

void FaultyLink::send_late(uint64_t now, Outbox& out, DelayQueue& delayed) {
  if (!late_.full) return;
  late_.full = false;
  // Through the link like any datagram: it may still be lost, doubled or
  // damaged on its way.
  send(Channel::kReg, late_.fd, late_.to, late_.data, late_.len, now, false, out, delayed, late_counter_);
}

void FaultyLink::send(Channel ch, int fd, const sockaddr_in& to, const uint8_t* data, size_t len, uint64_t now,
                      bool muted, Outbox& out, DelayQueue& delayed, uint64_t* sent_counter) {
  // Silence is checked before any draw, so a silent actuator consumes no random numbers.
  if (muted || settings.silent) {
    ++stats.silenced;
    return;
  }
  len = std::min(len, kMaxDatagram);
  bool damage = false;
  if (settings.malformed_next > 0) {
    --settings.malformed_next;
    damage = true;
  } else {
    damage = rng.chance(settings.malformed);
  }
  if (damage) {
    memcpy(scratch_, data, len);
    len = corrupt(ch, settings.malformed_kind, scratch_, len);
    data = scratch_;
    ++stats.malformed;
  }
  // Loss is drawn after damage, so a corrupted datagram counts as malformed even when it is then
  // dropped.
  if (rng.chance(settings.drop)) {
    ++stats.dropped_out;
    return;
  }
  int copies = 1;
  if (rng.chance(settings.duplicate)) {
    copies = 2;
    ++stats.duplicated;
  }
  // Each copy draws its own delay and reorder fate in emit().
  for (int c = 0; c < copies; ++c) emit(ch, fd, to, data, len, now, out, delayed, sent_counter);
}

void FaultyLink::emit(Channel ch, int fd, const sockaddr_in& to, const uint8_t* data, size_t len, uint64_t now,
                      Outbox& out, DelayQueue& delayed, uint64_t* sent_counter) {
  if (rng.chance(settings.delay)) {
    if (delayed.push(now + uint64_t{settings.delay_ms} * 1000000ull, fd, to, data, len, sent_counter)) {
      ++stats.delayed;
      return;
    }
    // When the delay queue is full, the datagram falls through to the reorder check and is sent
    // without delay.
    ++stats.queue_full;
  }
  HeldDatagram& h = held_[static_cast<int>(ch)];
  // A channel holds at most one datagram; while one is held, the next is never held but overtakes
  // it.
  if (!h.full && rng.chance(settings.reorder)) {
    h.full = true;
    h.fd = fd;
    h.to = to;
    h.since_ns = now;
    h.len = static_cast<uint16_t>(len);
    memcpy(h.data, data, len);
    held_counter_[static_cast<int>(ch)] = sent_counter;
    ++stats.reordered;
    return;
  }
  out.add(fd, to, data, len);
  if (sent_counter) ++*sent_counter;
  if (h.full) {
    // The held datagram goes out after the one that overtook it.
    out.add(h.fd, h.to, h.data, h.len);
    if (held_counter_[static_cast<int>(ch)]) ++*held_counter_[static_cast<int>(ch)];
    h.full = false;
  }
}

void FaultyLink::release_held(uint64_t now, Outbox& out) {
  for (int c = 0; c < kChannelCount; ++c) {
    HeldDatagram& h = held_[c];
    // Held for at least kReorderHoldNs (50 ms) with nothing to overtake it.
    if (h.full && now - h.since_ns >= kReorderHoldNs) {
      out.add(h.fd, h.to, h.data, h.len);
      if (held_counter_[c]) ++*held_counter_[c];
      h.full = false;
    }
  }
}

void FaultyLink::clear_held() {
  // Held datagrams are dropped unsent and their counters are not incremented; the delay queue is
  // not touched.
  for (auto& h : held_) h.full = false;
  late_.full = false;
}

}  // namespace qorsim
