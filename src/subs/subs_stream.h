// The subscription stream's read path, shared by the calls that read it:
// batches of queued datagrams, one system call each, into the record's slots.
#ifndef QORV3_SUBS_STREAM_H
#define QORV3_SUBS_STREAM_H

#include <cstdint>

#include "client/qor_interface.h"

// A whole stream frame: a valid head (version 0, type 3, encrypt 0) and
// blocks that end exactly with the datagram, each inside the register mirror.
bool qor_subs_frame_whole(const uint8_t* data, int len);

// Reads the next batch of queued stream datagrams into the record's slots
// (subs_batch; the first one into subs_rx_frame.recv_data when `into_frame`):
// batch[0 ... n-1] describe them, oldest first, with their lengths and kernel
// receive times. n (> 0), TIMEOUT when nothing is queued, NET_ERR for a
// queued socket error (cleared by the read). Fewer than kSubsBatch means the
// queue was found empty: read again only after a full batch. The slots are
// overwritten by the next batch.
int qor_subs_read_batch(qor_interface_t* record, qor_net_datagram (&batch)[kSubsBatch], bool into_frame);

#endif
