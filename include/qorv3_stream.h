// qorv3 stream recording: every frame of the subscription stream, not only
// the newest.
//
// AC3::QOR::GetSubsData suits a control loop: it empties the stream's queue
// and hands out the newest values. Recording, tuning a joint or plotting needs
// every sample. GetSubsFrames hands out every stream frame that arrived since
// the previous call, in the order of arrival, each with the actuator's frame
// counter and the kernel's receive time, decoded into the fields of
// subs_data_t.
//
// Bounded, and nothing dropped by the library: a call takes at most
// `capacity` frames into the caller's array (it allocates nothing); frames
// that do not fit stay queued on the socket for the next call. The only
// buffer that can overflow is the socket's receive queue, in the kernel; the
// datagrams the kernel drops there are counted (kernel_drops, where the
// platform tells: Linux does, Windows does not). Frames that never arrived
// show as gaps in the frame counter (lost).
//
// Which frame is the newest. Frames carry the actuator's 16-bit frame
// counter, and the counter, not the order of arrival, orders them (in
// serial-number order: a counter up to 32,767 steps ahead is newer). A frame
// that arrives after a newer one is late; one already received (the network
// repeated it) is a duplicate. GetSubsData never hands out a frame behind the
// newest it handed out: late frames and duplicates are counted and dropped.
// GetSubsFrames hands out every frame as it arrives and marks late ones and
// duplicates; a frame is late for up to 1024 counter steps behind the
// newest. The actuator restarted its count when its counter goes back
// further, or when the first frame after a silence of 0.2 s (a reboot) is
// further ahead than the actuator could have sent meanwhile at 10 kHz (by the
// kernel's receive times). The unwrapped counter (seq, and GetSubsData's
// cnt) then goes on one step, with nothing counted missing, and the frame is
// marked as the first of a restarted count.
//
// Mixing with GetSubsData on one object. Both calls read the same queue, and a
// frame is handed out once:
// - GetSubsData takes everything queued and hands out the newest values; the
//   frames it takes are counted by the next report as taken_by_newest, not as
//   lost (they were received and handed out, as newest values).
// - GetSubsFrames parses every newer frame it takes into the same register
//   mirror, so a GetSubsData that finds the queue empty after it still hands
//   out the newest frame GetSubsFrames took (once, with the counter's advance
//   in its cnt, as if it had read that frame itself). A loop that records with
//   GetSubsFrames can thus still read "the newest values" with GetSubsData.
// Both share one account of the stream's frames (what is newest, what is
// missing, repeated, late), reported by GetSubsFrames and GetSubsStats.
// Both refresh the keep-alive in the same way (when more than a tenth of the
// keep-alive time has passed, only while a stream is asked for).
//
// Records that grow. Both records start with their own size in bytes, which
// the C++ initialiser sets: the library writes only the fields that lie
// within it, and strides an array of frames by frames[0].size, so that a
// program built with an older header keeps working with a newer library.
// Leave it as initialised (C programs set it to sizeof the record; 0 stands
// for the layout below).
// Threading contract: as for every call of AC3::QOR, one object must not be
// used by two threads at once.
#ifndef QORV3_STREAM_H
#define QORV3_STREAM_H

#include "qorv3_c.h"

#ifdef QORV3_WITH_CLASSES
#include <cstddef>
#include <cstdint>

namespace AC3 {

class QORGroup;  // qorv3_group.h

// One stream frame. Registers the frame does not carry hold the last value any
// earlier frame carried (0 before any did), as in GetSubsData.
struct subs_frame_t {
  uint16_t size = sizeof(subs_frame_t);  // see "Records that grow" above
  // The actuator's 16-bit frame counter, as the frame carries it.
  uint16_t cnt = 0;
  // 1 for a frame received before (the network repeated it): its values are
  // those of the first copy.
  uint8_t duplicate = 0;
  // 1 for a frame that arrived after a newer one: it fills the gap it left
  // (and takes back its count as lost).
  uint8_t late = 0;
  // 1 for the first frame of a restarted count.
  uint8_t restart = 0;
  uint8_t reserved = 0;
  // The counter unwrapped: it grows by the counter's advance from one frame
  // to the next (a gap of k frames adds k + 1), starting at the counter of
  // the first frame taken on this object, and one step at a restart. A late
  // frame or a duplicate has the seq of its place, behind the newest.
  uint64_t seq = 0;
  // Wall-clock time (ns since 1970) at which the kernel received the
  // datagram; where the platform gives no receive time stamp, the time the
  // library read it.
  int64_t rx_realtime_ns = 0;
  QOR::pvctte_t pvct{};
  QOR::temp_vbus_t temp_vbus{};
  uint32_t error[8] = {};
};

// What happened to the stream since the last report (by GetSubsFrames or
// GetSubsStats), added to by each of them: zero the counts once and keep the
// record for running totals, or zero them before each call for that call's
// figures.
struct subs_stream_stats_t {
  uint32_t size = sizeof(subs_stream_stats_t);  // see "Records that grow" above
  uint32_t reserved = 0;
  // Frames GetSubsFrames handed out (duplicates and late frames included).
  uint64_t frames = 0;
  // Frames that never reached this host's queue: counters skipped by a newer
  // frame that the kernel's drops do not explain (lost on the network, or
  // never sent). A late frame takes its count back when it arrives, so a
  // call's figure is negative when it hands out a late frame counted missing
  // by an earlier call.
  int64_t lost = 0;
  // Datagrams the kernel dropped on the stream's socket because its receive
  // queue was full (the reader fell behind by a whole queue); 0 on platforms
  // that do not tell.
  uint64_t kernel_drops = 0;
  // Frames GetSubsData took off the queue (see above).
  uint64_t taken_by_newest = 0;
  // Datagrams that were no whole stream frame (a bad head, a cut or
  // malformed block list, an empty datagram): skipped.
  uint64_t invalid = 0;
  // Frames received again (repeated by the network), by either read.
  uint64_t duplicates = 0;
  // Frames that arrived after a newer one, by either read.
  uint64_t late = 0;
  // Times the actuator's count restarted.
  uint64_t restarts = 0;
};

// Every stream frame queued since the last call, in the order of arrival,
// into frames[0 .. count - 1] (count <= capacity). Never waits. SUCCESS when
// at least one frame was handed out; TIMEOUT when none (count 0);
// INTERFACE_HANDLE_ERR before a successful Init; ARG_ERR for a null array, a
// capacity of 0, or a record size (frames[0].size, stats.size) that is no
// layout's; NET_ERR when a due keep-alive refresh could not be sent (nothing
// is read then: the frames stay queued for the next call). `stats` is added
// to whatever the result (but ARG_ERR).
QORV3_API QOR::ret_e GetSubsFrames(QOR& qor, subs_frame_t* frames, size_t capacity, size_t& count,
                                   subs_stream_stats_t& stats);

// The counts since the last report, without reading the stream: for a
// program that reads with GetSubsData alone (it drops late frames and
// duplicates and counts them, with gaps and restarts). SUCCESS,
// INTERFACE_HANDLE_ERR before a successful Init, ARG_ERR for a record size
// that is no layout's.
QORV3_API QOR::ret_e GetSubsStats(QOR& qor, subs_stream_stats_t& stats);

// The same read for every joint of a group in one call (a recording control
// loop makes one call per cycle, not one per joint): joint i's frames go to
// frames[i * capacity .. i * capacity + counts[i] - 1], `stats[i]` is added
// to as by the call above, and each joint's result is the group's Result(i).
// `frames` holds Size() * capacity records, `counts` and `stats` Size() each
// (strided by frames[0].size and stats[0].size).
// Returns SUCCESS when every joint handed out a frame, otherwise the first
// joint's result that is not SUCCESS (TIMEOUT for a joint with nothing new,
// INTERFACE_HANDLE_ERR for one that is not connected), as
// QORGroup::GetSubsData does. A null array or a capacity of 0 reads nothing
// and gives ARG_ERR for every joint (counts, if given, are set to 0).
// Allocates nothing; as for every group call, one thread at a time.
QORV3_API QOR::ret_e GetSubsFrames(QORGroup& group, subs_frame_t* frames, size_t capacity, size_t* counts,
                                   subs_stream_stats_t* stats);

}  // namespace AC3
#endif  // QORV3_WITH_CLASSES

// The same calls for C programs and for programs that reach the library
// through a foreign function interface (a null qor, count or stats gives
// INTERFACE_HANDLE_ERR, ARG_ERR, ARG_ERR).
#ifdef __cplusplus
extern "C" {
#endif

#ifdef QORV3_WITH_CLASSES
typedef AC3::subs_frame_t qor_subs_frame_t;
typedef AC3::subs_stream_stats_t qor_subs_stream_stats_t;
#else
// The records above, in C (the same layouts). Set `size` to sizeof the
// record before the first call (see "Records that grow" above).
typedef struct qor_subs_frame_t {
  uint16_t size;
  uint16_t cnt;
  uint8_t duplicate;
  uint8_t late;
  uint8_t restart;
  uint8_t reserved;
  uint64_t seq;
  int64_t rx_realtime_ns;
  qor_pvctte_t pvct;
  qor_temp_vbus_t temp_vbus;
  uint32_t error[8];
} qor_subs_frame_t;
typedef struct qor_subs_stream_stats_t {
  uint32_t size;
  uint32_t reserved;
  uint64_t frames;
  int64_t lost;
  uint64_t kernel_drops, taken_by_newest, invalid, duplicates, late, restarts;
} qor_subs_stream_stats_t;
#endif

QORV3_API int qor_get_subs_frames(qor_t* qor, qor_subs_frame_t* frames, size_t capacity, size_t* count,
                                  qor_subs_stream_stats_t* stats);
QORV3_API int qor_get_subs_stats(qor_t* qor, qor_subs_stream_stats_t* stats);
// The group form (a null group gives INTERFACE_HANDLE_ERR; a group's
// per-joint results: qor_group_results).
QORV3_API int qor_group_get_subs_frames(qor_group_t* group, qor_subs_frame_t* frames, size_t capacity,
                                        size_t* counts, qor_subs_stream_stats_t* stats);

#ifdef __cplusplus
}  // extern "C"
#endif

QORV3_SIZE(qor_subs_frame_t, 120)
QORV3_LAYOUT(qor_subs_frame_t, size, 0)
QORV3_LAYOUT(qor_subs_frame_t, cnt, 2)
QORV3_LAYOUT(qor_subs_frame_t, duplicate, 4)
QORV3_LAYOUT(qor_subs_frame_t, late, 5)
QORV3_LAYOUT(qor_subs_frame_t, restart, 6)
QORV3_LAYOUT(qor_subs_frame_t, seq, 8)
QORV3_LAYOUT(qor_subs_frame_t, rx_realtime_ns, 16)
QORV3_LAYOUT(qor_subs_frame_t, pvct, 24)
QORV3_LAYOUT(qor_subs_frame_t, temp_vbus, 64)
QORV3_LAYOUT(qor_subs_frame_t, error, 88)
QORV3_SIZE(qor_subs_stream_stats_t, 72)
QORV3_LAYOUT(qor_subs_stream_stats_t, size, 0)
QORV3_LAYOUT(qor_subs_stream_stats_t, frames, 8)
QORV3_LAYOUT(qor_subs_stream_stats_t, lost, 16)
QORV3_LAYOUT(qor_subs_stream_stats_t, kernel_drops, 24)
QORV3_LAYOUT(qor_subs_stream_stats_t, taken_by_newest, 32)
QORV3_LAYOUT(qor_subs_stream_stats_t, invalid, 40)
QORV3_LAYOUT(qor_subs_stream_stats_t, duplicates, 48)
QORV3_LAYOUT(qor_subs_stream_stats_t, late, 56)
QORV3_LAYOUT(qor_subs_stream_stats_t, restarts, 64)

#endif  // QORV3_STREAM_H
