// The subscription stream's read path, shared by the calls that read it.
//
// Two layers. The per-joint step takes one joint's datagrams, with the
// kernel's receive time and drop count of each (qor_net_datagram), from
// wherever they were read (the joint's own socket, or a socket that several
// joints stream to, once told apart by source address) and does everything
// that belongs to that joint: the order of its frames (subs_seq.h), the counts,
// the choice and parse of the newest frame, the frames of the lossless read,
// the keep-alive decision and the read-out. It touches no socket but the
// joint's register socket (for the keep-alive refresh) and reads no clock: the
// caller passes the wall clock's time. The reads below drain the joint's own
// socket and feed the step.
//
// GetSubsData over one joint, in this order:
//   qor_subs_pick pick{};
//   for every datagram of the joint, oldest first: qor_subs_pick_take(r, &pick, d);
//   news = qor_subs_pick_settle(r, pick, now);   (now: wall clock, read once)
//   if (r->subs.active && qor_subs_keepalive_due(r, now)) {
//     s = qor_subs_send_keepalive(r);  (or send the frame qor_subs_keepalive_frame builds, with others)
//     if (s < 0) -> the joint's result is s (the frame stays for the next read);
//     r->subs_last_keepalive_ns = now;
//   }
//   if (!news || the drain did not reach the datagrams queued when it began) -> TIMEOUT;
//   qor_subs_hand_out(r, pick, out, now) -> SUCCESS.
// The lossless read: qor_subs_frame_take for each datagram (as many as the
// caller's array holds; the rest must stay queued), then qor_subs_report.
#ifndef QORV3_SUBS_STREAM_H
#define QORV3_SUBS_STREAM_H

#include <cstddef>
#include <cstdint>

#include "client/qor_interface.h"
#include "subs/subs_seq.h"

// A whole stream frame: a valid head (version 0, type 3, encrypt 0) and
// blocks that end exactly with the datagram, each inside the register mirror.
bool qor_subs_frame_whole(const uint8_t* data, int len);

// ---- The per-joint step ----------------------------------------------------

// What one GetSubsData has taken so far.
struct qor_subs_pick {
  int valid_len;    // length of the newest whole frame taken (kept in subs_rx_frame.recv_data); 0: none
  int invalid_len;  // length of the newest datagram that is no whole frame, kept there while valid_len is 0
  int64_t rx_ns;    // the newest frame's kernel receive time (0: none)
};
// Takes one datagram (which may lie in subs_rx_frame.recv_data already):
// counts it, orders it, and keeps it in recv_data when it is the newest frame
// so far. Nothing is parsed yet.
void qor_subs_pick_take(qor_interface_t* record, qor_subs_pick* pick, const qor_net_datagram& d);
// After the last datagram: parses the newest frame taken into the mirror
// (`now` stands in for a missing receive time). Whether the read has
// something to hand out: a newer frame, a datagram that is no frame (handed
// out as the values held, as the parser reports it), or a frame parsed before
// and not yet handed out.
bool qor_subs_pick_settle(qor_interface_t* record, const qor_subs_pick& pick, int64_t now);
// The read-out into the caller's record: the values of the newest frame, the
// counter's advance in `cnt`, the age at `now`. For a datagram that is no
// frame, its report in the trace output first.
void qor_subs_hand_out(qor_interface_t* record, const qor_subs_pick& pick, subs_data_raw_t* out, int64_t now);

// The keep-alive refresh every stream read makes: whether one is due at
// wall-clock time `now`, the ten-byte frame (in the record's request buffer)
// and sending it on the record's register socket (the result of qor_net_send).
bool qor_subs_keepalive_due(const qor_interface_t* record, int64_t now);
void qor_subs_keepalive_frame(qor_interface_t* record);
int qor_subs_send_keepalive(qor_interface_t* record);

// The lossless read's step: takes one datagram, counts and orders it, and
// when it is a whole frame writes it to *out (its values, counter, seq, marks
// and receive time: the kernel's, else `now`) and returns true. Only a newer
// frame changes the mirror; a late or repeated one is decoded over it without
// changing it. Writes every field of the first layout but `size`.
bool qor_subs_frame_take(qor_interface_t* record, const qor_net_datagram& d, AC3::subs_frame_t* out, int64_t now);
bool qor_subs_frame_take(qor_interface_t* record, const qor_net_datagram& d, subs_frame_raw_t* out, int64_t now);
// Adds the counts gathered since the last report to *stats (as far as its
// `size` reaches) and starts them again.
void qor_subs_report(qor_subs_state* state, AC3::subs_stream_stats_t* stats);

// ---- Reading the joint's own socket -----------------------------------------

// Reads the next batch of queued stream datagrams into the record's slots
// (subs_batch; the first one into subs_rx_frame.recv_data when `into_frame`):
// batch[0 ... n-1] describe them, oldest first, with their lengths and kernel
// receive times. n (> 0), TIMEOUT when nothing is queued, NET_ERR for a
// queued socket error (cleared by the read). Fewer than kSubsBatch means the
// queue was found empty: read again only after a full batch. The slots are
// overwritten by the next batch.
int qor_subs_read_batch(qor_interface_t* record, qor_net_datagram (&batch)[kSubsBatch], bool into_frame);
// Where every stream read puts its datagrams: batch[i] at the record's slot
// subs_batch[i], the first at subs_rx_frame.recv_data when `into_frame`.
void qor_subs_batch_slots(qor_interface_t* record, qor_net_datagram (&batch)[kSubsBatch], bool into_frame);

// The most datagrams one GetSubsData takes. It stops earlier, at the first
// datagram that arrived after its drain began (by the kernel's receive time),
// so this bound is reached only by a peer flooding a socket whose datagrams
// carry no receive time, or across a step back of the wall clock: more than
// the largest queue the system gives a socket holds (a 1 MiB queue, doubled
// by Linux, holds about 2,500 stream frames; one of 8 MiB about 10,000).
inline constexpr int kSubsMaxDrain = 16384;

// What the stream read takes from the system: the next batch of queued
// datagrams (as qor_subs_read_batch reads them from the socket) and the wall
// clock (as qor_net_realtime_ns reads it).
struct qor_subs_io {
  int (*read_batch)(void* ctx, qor_interface_t* record, qor_net_datagram (&batch)[kSubsBatch], bool into_frame);
  int64_t (*realtime_ns)(void* ctx);
  void* ctx;
};
// qor_interface_get_subs_data with the queue and the clock supplied (the
// library passes the subscription socket and the wall clock): the drain and
// the per-joint step, exactly as GetSubsData runs them.
int qor_subs_get_data(qor_interface_t* record, subs_data_raw_t* out, const qor_subs_io& io);

// The stride of a caller's records from their leading size field (0 stands
// for the first layout, `first_layout` bytes); false for a size that is no
// layout's (below the first, not a multiple of 8, or above 4 KiB).
bool qor_subs_record_size(uint32_t size, size_t first_layout, size_t* stride);

// The lossless read (qorv3_stream.h) into the class's records (strided by
// frames[0].size; ARG_ERR when it is no layout's): the values widened to
// double, as qor_interface_get_subs_frames hands them out in float32.
int qor_subs_get_frames(qor_interface_t* record, AC3::subs_frame_t* frames, int capacity, int* count,
                        AC3::subs_stream_stats_t* stats);

#endif
