// The order of the stream's frames: which frame is the newest, and what a
// frame that is not (a repeat, a late arrival, the first of a restarted count)
// is. One classification for both stream reads, written once.
//
// Frames are ordered by the actuator's 16-bit frame counter in serial-number
// order (a counter up to 32,767 steps ahead of another is newer), unwrapped
// into a 64-bit `seq` that only grows: the newest frame has the highest seq,
// and a frame's seq tells how many frames the actuator sent before it. The
// counter, not the order of arrival, says which frame is the newest: a frame
// held on its way arrives after newer ones.
#ifndef QORV3_SUBS_SEQ_H
#define QORV3_SUBS_SEQ_H

#include <cstdint>

#include "subs/subs_state.h"

enum class qor_subs_kind : uint8_t {
  kNewer,      // ahead of the newest: the new newest (a gap before it is counted missing)
  kRestart,    // the first frame of a restarted count: the new newest, one step on
  kDuplicate,  // a frame already received
  kLate,       // behind the newest, not received before: it fills its gap
};

struct qor_subs_mark {
  qor_subs_kind kind;
  uint64_t seq;
};

namespace qor_subs_detail {

constexpr uint64_t kWindow = kSubsLateWindow;
constexpr int kWords = kSubsLateWindow / 64;

inline bool received(const qor_subs_state* s, uint64_t seq) {
  return (s->window[(seq / 64) % kWords] >> (seq % 64)) & 1u;
}
inline void set_received(qor_subs_state* s, uint64_t seq) {
  s->window[(seq / 64) % kWords] |= uint64_t{1} << (seq % 64);
}
// Marks seq `from` .. `to` - 1 as not received (the slots the newest passes
// over; they held values W behind).
inline void clear_range(qor_subs_state* s, uint64_t from, uint64_t to) {
  if (to - from >= kWindow) {
    for (uint64_t& w : s->window) w = 0;
    return;
  }
  for (uint64_t q = from; q < to;) {
    const uint64_t bit = q % 64;
    const uint64_t n = to - q < 64 - bit ? to - q : 64 - bit;
    const uint64_t mask = n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1) << bit;
    s->window[(q / 64) % kWords] &= ~mask;
    q += n;
  }
}

// A frame `back` steps behind `newest` (the newest frame of its count),
// within the window: received before (a duplicate) or not (late: it takes back
// the count of its gap). Frames behind `floor`, the first frame taken of
// their count, were never counted missing, and are late.
inline qor_subs_mark behind(qor_subs_state* s, uint64_t newest, uint64_t back, uint64_t floor) {
  if (newest < back || newest - back < floor) {
    ++s->late;
    return {qor_subs_kind::kLate, newest < back ? 0 : newest - back};
  }
  const uint64_t seq = newest - back;
  if (received(s, seq)) {
    ++s->duplicates;
    return {qor_subs_kind::kDuplicate, seq};
  }
  ++s->late;
  set_received(s, seq);
  --s->lost;
  return {qor_subs_kind::kLate, seq};
}

inline void become_newest(qor_subs_state* s, uint16_t cnt, uint64_t seq, int64_t kernel_rx_ns) {
  s->cnt = cnt;
  s->seq = seq;
  s->newest_kernel_rx_ns = kernel_rx_ns;
  set_received(s, seq);
  s->drops_unset = 0;  // what explained no gap is forgotten, so that it cannot hide a later loss
}

// Whether this frame comes after a silence that may hide a restart (see
// kSubsRestartSilenceNs), and if so, how long the silence was.
inline bool restart_signalled(const qor_subs_state* s, int64_t kernel_rx_ns, int64_t* since) {
  if (kernel_rx_ns == 0 || s->newest_kernel_rx_ns == 0) return false;  // the read time would tell nothing
  *since = kernel_rx_ns - s->newest_kernel_rx_ns;
  return *since >= kSubsRestartSilenceNs;
}

}  // namespace qor_subs_detail

// Where a whole frame with counter `cnt`, received at `kernel_rx_ns` (0 when
// the system gave no time), stands among the frames taken so far; updates
// the newest frame, the window of frames received and the counts.
inline qor_subs_mark qor_subs_classify(qor_subs_state* s, uint16_t cnt, int64_t kernel_rx_ns) {
  using namespace qor_subs_detail;
  if (!s->started) {
    s->started = 1;
    for (uint64_t& w : s->window) w = 0;
    s->first_seq = cnt;  // the unwrapped counter starts at the first frame's counter
    become_newest(s, cnt, cnt, kernel_rx_ns);
    return {qor_subs_kind::kNewer, cnt};
  }
  const int d = static_cast<int16_t>(static_cast<uint16_t>(cnt - s->cnt));
  constexpr int W = static_cast<int>(kWindow);
  int64_t since = 0;
  const bool signalled = restart_signalled(s, kernel_rx_ns, &since);
  if (d <= 0 && d > -W) {
    // Behind the newest, inside the window: late or repeated, always. The
    // first frames of a count that restarted near the old one look the same;
    // taking them for new would hand out a repeat as the newest, the worse
    // mistake: they are dropped until the new count passes the old newest.
    return behind(s, s->seq, static_cast<uint64_t>(-d), s->first_seq);
  } else {
    // A frame of the count before the last restart, held on its way: as long
    // as it would still be inside the window it is late, not another restart
    // (nor a leap ahead).
    if (s->prev_valid && (d < 0 || d > W)) {
      if (s->seq - s->prev_seq >= kWindow) {
        s->prev_valid = 0;
      } else {
        const int dp = static_cast<int16_t>(static_cast<uint16_t>(cnt - s->prev_cnt));
        if (dp <= 0 && s->seq - s->prev_seq + static_cast<uint64_t>(-dp) < kWindow) {
          return behind(s, s->prev_seq, static_cast<uint64_t>(-dp), s->prev_first_seq);
        }
        // Sent after the old count's newest and before the restart: late,
        // with the seq of its place in the old count (which frames of the
        // new count may share); it was never counted missing.
        if (dp > 0 && dp < W && s->seq - s->prev_seq < kWindow) {
          ++s->late;
          return {qor_subs_kind::kLate, s->prev_seq + static_cast<uint64_t>(dp)};
        }
      }
    }
    // Ahead: the new newest, unless a new count may have begun and it is
    // further ahead than the actuator could have sent meanwhile.
    if (d > 0 && !(signalled && since / (1000000000 / kSubsMaxRateHz) + W < d)) {
      const uint64_t seq = s->seq + static_cast<uint64_t>(d);
      // The gap: counters never received (so far), less what the kernel's
      // drops explain.
      const uint32_t gap = static_cast<uint32_t>(d - 1);
      const uint32_t by_kernel = gap < s->drops_unset ? gap : s->drops_unset;
      s->lost += static_cast<int64_t>(gap - by_kernel);
      clear_range(s, s->seq + 1, seq);
      become_newest(s, cnt, seq, kernel_rx_ns);
      return {qor_subs_kind::kNewer, seq};
    }
  }
  // The count went back (or leapt ahead) with no frame to explain it: the
  // actuator restarted its count. What it sent between is unknown (nothing
  // is counted missing); the new count goes on one step after the newest.
  ++s->restarts;
  s->prev_valid = 1;
  s->prev_cnt = s->cnt;
  s->prev_seq = s->seq;
  s->prev_first_seq = s->first_seq;
  const uint64_t seq = s->seq + 1;
  s->first_seq = seq;
  become_newest(s, cnt, seq, kernel_rx_ns);
  return {qor_subs_kind::kRestart, seq};
}

// The kernel's running drop count as a datagram carried it (0 where the
// system does not tell): the datagrams it dropped since the last one seen.
inline void qor_subs_note_drops(qor_subs_state* s, uint32_t drops) {
  const uint32_t fresh = drops - s->drops_seen;
  if (drops == s->drops_seen || fresh >= 0x80000000u) return;  // a count does not go back
  s->drops_seen = drops;
  s->kernel_drops += fresh;
  s->drops_unset += fresh;
}

#endif
