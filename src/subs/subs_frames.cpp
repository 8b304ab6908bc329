// The lossless stream read: every queued frame, oldest first, into the
// caller's array, with the accounting of frames that did not reach it.
#include <cstdint>

#include "client/qor_interface.h"
#include "qorv3_stream.h"
#include "rmaio/reg_map.h"
#include "rmaio/rmaio_wire.h"
#include "subs/subs_stream.h"

namespace {

constexpr int R(ret_e r) { return static_cast<int>(r); }

using rmaio::wire::as_float;
using rmaio::wire::load16;
using rmaio::wire::load32;

// Stores the words of a whole frame (qor_subs_frame_whole: every block is
// inside the datagram and the mirror) into the mirror; the frame's counter.
inline uint16_t store_whole(uint32_t* mem, const uint8_t* d, int len) {
  for (int pos = 4; pos < len;) {
    const uint16_t dh = load16(d + pos);
    const int n = static_cast<int>(rmaio::wire::head_len(dh)) + 1;
    uint32_t* to = mem + rmaio::wire::head_addr(dh);
    pos += 2;
    for (int k = 0; k < n; ++k, pos += 4) to[k] = load32(d + pos);
  }
  return static_cast<uint16_t>(load32(d) >> 16);
}

// The values of a frame, from the mirror, as float32 or widened to double.
inline void fill(subs_frame_raw_t& o, const uint32_t* mem) {
  float* const floats[] = {&o.pos, &o.vel, &o.cur, &o.tor, &o.tor_e};
  for (uint16_t i = 0; i < reg::reg_pvctte.count; ++i) *floats[i] = as_float(mem[reg::reg_pvctte.addr + i]);
  o.mos = as_float(mem[reg::reg_temp_mos]);
  o.coil = as_float(mem[reg::reg_temp_coil]);
  o.vbus = as_float(mem[reg::reg_vbus]);
  for (uint16_t i = 0; i < reg::reg_err_code.count; ++i) o.error[i] = mem[reg::reg_err_code.addr + i];
}
inline void fill(AC3::subs_frame_t& o, const uint32_t* mem) {
  const uint32_t* p = mem + reg::reg_pvctte.addr;
  o.pvct = {as_float(p[0]), as_float(p[1]), as_float(p[2]), as_float(p[3]), as_float(p[4])};
  o.temp_vbus = {as_float(mem[reg::reg_temp_mos]), as_float(mem[reg::reg_temp_coil]), as_float(mem[reg::reg_vbus])};
  for (uint16_t i = 0; i < reg::reg_err_code.count; ++i) o.error[i] = mem[reg::reg_err_code.addr + i];
}

// A gap of more than half the counter's range is no gap: the counter went
// back (a repeated or reordered datagram, or an actuator that restarted its
// count), and nothing is counted as missing.
constexpr uint16_t kMaxGap = 0x8000;

template <typename Frame>
int get_subs_frames(qor_interface_t* r, Frame* frames, int capacity, int* count, AC3::subs_stream_stats_t* stats) {
  *count = 0;
  if (!r->subs_seq_started) r->subs_taken_by_newest = 0;  // takes before recording began explain no gap
  stats->taken_by_newest += r->subs_taken_by_newest;
  r->subs_gap_taken += r->subs_taken_by_newest;
  r->subs_taken_by_newest = 0;

  // The refresh first, as GetSubsData's would: a refresh that cannot be sent
  // fails the call before anything is read, so no frame is taken off the
  // queue that the call could not hand out.
  int64_t now = 0;
  if (r->subs_active) {
    now = qor_net_realtime_ns();
    if (qor_subs_keepalive_due(r, now)) {
      if (int s = qor_subs_send_keepalive(r); s < 0) return s;
      r->subs_last_keepalive_ns = now;
    }
  }

  rma_subs_rx_frame_t* f = &r->subs_rx_frame;
  uint32_t* const mem = f->reg_mem;
  qor_net_datagram batch[kSubsBatch];
  int got = 0;
  int64_t last_rx = 0;
  // Batches never larger than the room left, so that every datagram read is
  // handed out or skipped and the rest stay queued; bounded like every drain
  // (datagrams that are no frames count against the bound too).
  for (int looked = 0; got < capacity && looked < kMaxQueuedPerLook;) {
    const int want = capacity - got < kSubsBatch ? capacity - got : kSubsBatch;
    qor_subs_batch_slots(r, batch, false);
    const int n = qor_net_recv_batch(r->subs_sock, batch, want);
    if (n == R(ret_e::TIMEOUT)) break;
    if (n < 0) {  // a queued error, consumed: look further
      ++looked;
      continue;
    }
    looked += n;
    for (int i = 0; i < n; ++i) {
      const qor_net_datagram& b = batch[i];
      // The kernel's count is a running total on the socket; a datagram
      // carries it as it stood when the datagram was queued.
      const uint32_t kd = b.drops - r->subs_seq_drops;
      if (b.drops != r->subs_seq_drops && kd < 0x80000000u) {
        r->subs_seq_drops = b.drops;
        if (r->subs_seq_started) {
          stats->kernel_drops += kd;
          r->subs_gap_kernel += kd;
        }
      }
      if (b.len <= 0 || !qor_subs_frame_whole(b.data, b.len)) {
        ++stats->invalid;
        continue;
      }
      const uint16_t cnt = store_whole(mem, b.data, b.len);
      if (!r->subs_seq_started) {
        r->subs_seq_started = 1;
        r->subs_seq = cnt;
        r->subs_gap_taken = 0;
        r->subs_gap_kernel = 0;
      } else {
        const uint16_t advance = static_cast<uint16_t>(cnt - r->subs_seq_cnt);
        if (advance >= 1 && advance <= kMaxGap) {
          uint64_t missing = advance - 1u;
          const uint64_t by_taken = missing < r->subs_gap_taken ? missing : r->subs_gap_taken;
          missing -= by_taken;
          const uint64_t by_kernel = missing < r->subs_gap_kernel ? missing : r->subs_gap_kernel;
          missing -= by_kernel;
          stats->lost += missing;
          r->subs_seq += advance;
        } else {
          r->subs_seq += 1;
        }
        // What explained this gap is spent; what did not (drops of other
        // datagrams, takes of frames the counter did not skip) is forgotten,
        // so that it cannot hide a later loss.
        r->subs_gap_taken = 0;
        r->subs_gap_kernel = 0;
      }
      r->subs_seq_cnt = cnt;
      Frame& o = frames[got++];
      o.cnt = cnt;
      o.seq = r->subs_seq;
      if (b.rx_realtime_ns != 0) {
        o.rx_realtime_ns = b.rx_realtime_ns;
      } else {  // no kernel time stamp: the moment the library read it
        if (now == 0) now = qor_net_realtime_ns();
        o.rx_realtime_ns = now;
      }
      last_rx = o.rx_realtime_ns;
      fill(o, mem);
    }
    if (n < want) break;  // the queue was found empty
  }
  *count = got;
  stats->frames += static_cast<uint64_t>(got);
  if (got == 0) return R(ret_e::TIMEOUT);
  // GetSubsData hands out the newest frame taken here if it finds nothing
  // newer: its values are in the mirror already.
  f->head_cnt = r->subs_seq_cnt;
  r->subs_rx_realtime_ns = last_rx;
  r->subs_unread = 1;
  return R(ret_e::SUCCESS);
}

}  // namespace

extern "C" {

int qor_interface_get_subs_frames(qor_interface_t* r, subs_frame_raw_t* frames, int capacity, int* count,
                                  AC3::subs_stream_stats_t* stats) {
  return get_subs_frames(r, frames, capacity, count, stats);
}

}  // extern "C"

int qor_subs_get_frames(qor_interface_t* r, AC3::subs_frame_t* frames, int capacity, int* count,
                        AC3::subs_stream_stats_t* stats) {
  return get_subs_frames(r, frames, capacity, count, stats);
}
