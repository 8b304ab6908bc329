// One joint's stream bookkeeping: what both stream reads (the newest values
// and every frame) know of the frames taken so far. Kept together and small,
// since a control loop touches it for every joint in every period.
#ifndef QORV3_SUBS_STATE_H
#define QORV3_SUBS_STATE_H

#include <cstddef>
#include <cstdint>

// How far behind the newest frame (in frame-counter steps) a frame still
// counts as late or repeated; a frame further behind means that the actuator
// restarted its count. 1024 frame periods are 0.1 s at the fastest rate
// qorsim sends (10 kHz), 0.5 s at 2 kHz, 1 s at 1 kHz: longer than any delay a
// frame meets on a robot's network, yet short against the counter's 65,536
// steps. A count that restarts from within 1024 steps ahead of its new value
// is taken for repeats until it passes the old newest (at most 1024 frames);
// one that restarts from more than 32,768 steps ahead lands ahead of the old
// one in serial-number order, where the silence rule below tells.
inline constexpr int kSubsLateWindow = 1024;

// A frame that arrives after the stream was silent this long (by the
// kernel's receive times), further ahead of the newest than the actuator
// could have sent meanwhile at kSubsMaxRateHz (plus the late window), starts
// a new count: an actuator that restarts is silent for at least its boot, and
// a count that goes on after a pause never leaps that far. Only frames ahead:
// a repeat or a late frame never is, so no stall of a sender that holds
// frames back can make one of them pass for a new count.
inline constexpr int64_t kSubsRestartSilenceNs = 200'000'000;
inline constexpr int64_t kSubsMaxRateHz = 10000;

// Laid out by use: the first 64 bytes are what every read touches, the next
// 64 the counts it adds to; the window is touched a word at a time.
struct qor_subs_state {
  // The newest frame taken by either read (by frame counter, in 16-bit
  // serial-number order): its unwrapped counter `seq`, the kernel's receive
  // time (0 when the system gave none), and its counter (`cnt` below).
  uint64_t seq;
  int64_t newest_kernel_rx_ns;
  // `seq` of the frame GetSubsData last handed out: its `cnt` grows by the
  // difference.
  uint64_t handed_seq;
  // Wall-clock receive time (ns) of the frame whose values the mirror holds
  // (the kernel's, else when the library read it); 0 before any.
  int64_t rx_ns;
  // seq of the first frame taken since the start or the last restart: frames
  // behind it were never counted missing.
  uint64_t first_seq;
  // The kernel's running drop count as the last datagram carried it, and the
  // drops not yet set against a gap in the counter.
  uint32_t drops_seen;
  uint32_t drops_unset;
  uint16_t cnt;
  uint8_t started;
  // The latest subscription configuration asked the actuator to stream (it
  // enabled the stream and selected at least one register): only then does
  // reading the stream refresh the keep-alive.
  uint8_t active;
  // The newest frame was parsed into the mirror but not handed out by
  // GetSubsData (the keep-alive refresh of that call failed, the call met
  // more queued datagrams than it takes, or the lossless read took it): the
  // next GetSubsData hands it out.
  uint8_t unread;
  // Set while the newest frame before the last restart is remembered
  // (`prev_cnt`, `prev_seq`, and its count's first seq): frames of the old
  // count that arrive late after a restart are recognised as late, not taken
  // for another restart.
  uint8_t prev_valid;
  uint16_t prev_cnt;
  uint64_t prev_seq;
  // Counts not yet reported (by GetSubsFrames or GetSubsStats).
  int64_t lost;
  uint64_t kernel_drops;
  uint64_t duplicates;
  uint64_t late;
  uint64_t restarts;
  uint64_t invalid;
  uint64_t taken_by_newest;
  uint64_t prev_first_seq;
  // Which of the last kSubsLateWindow seq values were received, bit seq % W.
  uint64_t window[kSubsLateWindow / 64];
};

static_assert(offsetof(qor_subs_state, lost) == 64, "the fields every read touches fill one cache line");

#endif
