// The subscription stream's read path, shared by the calls that read it:
// batches of queued datagrams, one system call each, into the record's slots.
#ifndef QORV3_SUBS_STREAM_H
#define QORV3_SUBS_STREAM_H

#include <cstdint>

#include "client/qor_interface.h"

// A whole stream frame: a valid head (version 0, type 3, encrypt 0) and
// blocks that end exactly with the datagram, each inside the register mirror.
bool qor_subs_frame_whole(const uint8_t* data, int len);

// The keep-alive refresh every stream read makes: whether one is due at
// wall-clock time `now`, and sending it (the result of qor_net_send).
bool qor_subs_keepalive_due(const qor_interface_t* record, int64_t now);
int qor_subs_send_keepalive(qor_interface_t* record);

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

// What the stream read takes from the system: the next batch of queued
// datagrams (as qor_subs_read_batch reads them from the socket) and the wall
// clock (as qor_net_realtime_ns reads it).
struct qor_subs_io {
  int (*read_batch)(void* ctx, qor_interface_t* record, qor_net_datagram (&batch)[kSubsBatch], bool into_frame);
  int64_t (*realtime_ns)(void* ctx);
  void* ctx;
};
// qor_interface_get_subs_data with the queue and the clock supplied (the
// library passes the subscription socket and the wall clock): the drain, the
// choice of the newest whole frame, its parse, the keep-alive refresh (sent on
// the record's register socket) and the read-out, exactly as GetSubsData runs
// them.
int qor_subs_get_data(qor_interface_t* record, subs_data_raw_t* out, const qor_subs_io& io);

// The lossless read (qorv3_stream.h) into the class's records: the values
// widened to double, as qor_interface_get_subs_frames hands them out in
// float32.
int qor_subs_get_frames(qor_interface_t* record, AC3::subs_frame_t* frames, int capacity, int* count,
                        AC3::subs_stream_stats_t* stats);

#endif
