// Subscription reception: never waits. Take everything queued (a batch per
// system call), parse the newest whole frame into the subscription mirror,
// refresh the keep-alive when due.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/qor_interface.h"
#include "rmaio/reg_map.h"
#include "rmaio/trace.h"
#include "rmaio/rmaio_wire.h"
#include "subs/subs_stream.h"

namespace {

constexpr int R(ret_e r) { return static_cast<int>(r); }
constexpr uint32_t kSubsFrameType = 3;

using rmaio::wire::as_float;
using rmaio::wire::load16;
using rmaio::wire::load32;

// The frame-head checks of the stream parser: version 0, type 3, encrypt 0.
bool subs_head_ok(const uint8_t* d, int len) {
  if (len < 4) return false;
  const uint32_t head = load32(d);
  return (head & 0xF) == 0 && ((head >> 4) & 0xF) == kSubsFrameType && ((head >> 8) & 0x7) == 0;
}

// With a keep-alive time of 0 there is no tenth to pace the refresh by (a
// tenth of 0 would mean every call: 32,000 datagrams a second for 32 joints
// read at 1 kHz). An actuator takes 0 either as "never expires", where any
// refresh is only harmless, or as some short limit of its own that nothing
// tells us. 100 ms is the pace of a 1 s keep-alive: ten datagrams a second per
// actuator, and still ten refreshes within any limit of a second or more.
constexpr uint64_t kZeroKeepAlivePaceNs = 100 * 1000000ull;

}  // namespace

// Whether a keep-alive refresh is due at wall-clock time `now`: more than a
// tenth of the keep-alive time since the last configuration or refresh. The
// stream's receive times and the age of its values are on the wall clock, and
// one clock read per call serves both; a wall clock set back (by hand, or by a
// time service stepping it) would otherwise hold the refreshes back for as
// long as it went back, so a clock behind the last refresh makes one due now.
bool qor_subs_keepalive_due(const qor_interface_t* r, int64_t now) {
  const uint64_t pace = r->subs_keepalive_ns != 0 ? r->subs_keepalive_ns / 10 : kZeroKeepAlivePaceNs;
  const int64_t last = r->subs_last_keepalive_ns;
  return now < last || static_cast<uint64_t>(now - last) > pace;
}

int qor_subs_send_keepalive(qor_interface_t* r) {
  rmaio::start(&r->tx_frame, rmaio::kKeepAlive, 0);
  const uint32_t keepalive_ms = static_cast<uint32_t>(static_cast<double>(r->subs_keepalive_ns) / 1000000.0);
  rmaio_pc2qor_add_write_only(&r->tx_frame, reg::reg_subs_keepalive_ms, &keepalive_ms, 1);
  return qor_net_send(r->rmaio_sock, r->tx_frame.send_data, r->tx_frame.send_len);
}

// A frame cut on its way would be parsed in part, so that its counter and
// first values would sit beside another frame's values in one record: it is
// no frame to take.
bool qor_subs_frame_whole(const uint8_t* d, int len) {
  if (!subs_head_ok(d, len) || len > RMAIO_FRAME_SIZE) return false;
  int pos = 4;
  while (pos < len) {
    if (len - pos < 2) return false;
    const uint16_t dh = load16(d + pos);
    const int n = static_cast<int>(rmaio::wire::head_len(dh)) + 1;
    if (static_cast<int>(rmaio::wire::head_addr(dh)) + n > RMAIO_REG_COUNT) return false;
    pos += 2 + 4 * n;
  }
  return pos == len;
}

void qor_subs_batch_slots(qor_interface_t* r, qor_net_datagram (&batch)[kSubsBatch], bool into_frame) {
  for (int i = 0; i < kSubsBatch; ++i) batch[i] = {r->subs_batch[i], RMAIO_FRAME_SIZE, 0, 0, 0};
  if (into_frame) batch[0].data = r->subs_rx_frame.recv_data;
}

int qor_subs_read_batch(qor_interface_t* r, qor_net_datagram (&batch)[kSubsBatch], bool into_frame) {
  qor_subs_batch_slots(r, batch, into_frame);
  return qor_net_recv_batch(r->subs_sock, batch, kSubsBatch);
}

extern "C" {

int32_t qor_rtcko_dev = -1;

int qor_interface_get_rtcko_subs_data(...) { return -401; }

int rma_subs_qor2pc_parse(rma_subs_rx_frame_t* f, int len) {
  f->recv_len = len;
  if (len < 4) {
    qor_trace("frame_head error, %d\n", len);
    return -1;
  }
  // Never read past what the buffer can hold, whatever length is claimed.
  const int end = len > RMAIO_FRAME_SIZE ? RMAIO_FRAME_SIZE : len;
  const uint32_t head = load32(f->recv_data);
  if ((head & 0xF) != 0) {
    qor_trace("version error, %d\n", static_cast<int>(head & 0xF));
    return -1;
  }
  if (((head >> 4) & 0xF) != kSubsFrameType) {
    qor_trace("type error, %d\n", static_cast<int>((head >> 4) & 0xF));
    return -1;
  }
  if (((head >> 8) & 0x7) != 0) {
    qor_trace("encrypt error, %d\n", static_cast<int>((head >> 8) & 0x7));
    return -1;
  }
  f->head_cnt = static_cast<uint16_t>(head >> 16);
  f->parse_pos = 4;
  while (f->parse_pos < end) {
    if (end - f->parse_pos < 2) {
      qor_trace("data_head error, %d\n", len);
      return f->parse_pos;
    }
    const uint16_t dh = load16(f->recv_data + f->parse_pos);
    f->parse_pos += 2;
    const int n = static_cast<int>(rmaio::wire::head_len(dh)) + 1;  // cmd bits are ignored: every block carries data
    const int addr = static_cast<int>(rmaio::wire::head_addr(dh));
    // A block whose words run past the datagram or past the mirror stores the
    // words that fit in both, then ends the parse: nothing outside either is
    // ever touched.
    for (int k = 0; k < n; ++k) {
      if (end - f->parse_pos < 4 || addr + k >= RMAIO_REG_COUNT) {
        qor_trace("data_head error, %d\n", len);
        return f->parse_pos;
      }
      f->reg_mem[addr + k] = load32(f->recv_data + f->parse_pos);
      f->parse_pos += 4;
    }
  }
  return f->parse_pos;
}

uint32_t rma_subs_qor2pc_read_mem(const rma_subs_rx_frame_t* f, uint16_t addr) { return f->reg_mem[addr]; }

}  // extern "C"

namespace {

// The stream read's work on a record, with the queue and the clock it reads
// supplied. Inlined into the library's entry point with the socket and the
// wall clock as constants, so that the calls through `io` are direct calls
// there, as if the socket were read here.
__attribute__((always_inline)) inline int get_subs_data(qor_interface_t* r, subs_data_raw_t* out, const qor_subs_io& io) {
  // Empty the queue, a batch per system call (at most kMaxQueuedPerLook
  // datagrams, past empty ones and queued errors), and keep the newest whole
  // frame in recv_data: an invalid or cut datagram that came last never hides
  // the valid frame before it. The newest datagram that is no whole frame is
  // kept there only while no whole frame has come, for the trace. The first
  // batch reads its first datagram straight into recv_data.
  rma_subs_rx_frame_t* f = &r->subs_rx_frame;
  int valid_len = 0;
  int invalid_len = 0;
  int64_t rx_ns = 0;
  // The lines this call writes after the system call (the frame's first
  // bytes, which the kernel writes, its counters, the mirror words of the
  // values copied out) are fetched while the kernel works: in a loop over
  // dozens of joints they have gone cold since the joint's previous cycle,
  // and they lie 1.4 and 4.2 KB apart in the frame's record. Measured in the
  // 32- and 64-joint loops: a cycle about 4 % shorter.
  for (const void* line : {static_cast<const void*>(f->recv_data), static_cast<const void*>(f->recv_data + 64),
                           static_cast<const void*>(&f->head_cnt), static_cast<const void*>(&f->reg_mem[reg::reg_pos]),
                           static_cast<const void*>(&f->reg_mem[reg::reg_err_code.addr]),
                           static_cast<const void*>(&f->reg_mem[reg::reg_vbus])}) {
    __builtin_prefetch(line, 1);
  }
  qor_net_datagram batch[kSubsBatch];
  uint64_t whole = 0;  // frames taken off the queue (the lossless read counts them as taken, not lost)
  bool first = true;
  for (int taken = 0; taken < kMaxQueuedPerLook; first = false) {
    const int n = io.read_batch(io.ctx, r, batch, first);
    if (n == R(ret_e::TIMEOUT)) break;  // nothing more queued
    if (n < 0) {                        // a queued error, consumed: look further
      ++taken;
      continue;
    }
    taken += n;
    int newest_whole = -1;
    int newest_other = -1;
    for (int i = 0; i < n; ++i) {
      if (batch[i].len <= 0) continue;  // an empty datagram is no frame
      if (qor_subs_frame_whole(batch[i].data, batch[i].len)) {
        newest_whole = i;
        ++whole;
      } else {
        newest_other = i;
      }
    }
    const int keep = newest_whole >= 0 ? newest_whole : valid_len == 0 ? newest_other : -1;
    if (keep >= 0) {
      if (batch[keep].data != f->recv_data) {
        std::memcpy(f->recv_data, batch[keep].data, static_cast<size_t>(batch[keep].len));
      }
      if (keep == newest_whole) {
        valid_len = batch[keep].len;
        rx_ns = batch[keep].rx_realtime_ns;
      } else {
        invalid_len = batch[keep].len;
      }
    }
    if (n < kSubsBatch) break;  // the queue was found empty
  }

  r->subs_taken_by_newest += whole;
  if (valid_len > 0) {
    rma_subs_qor2pc_parse(f, valid_len);
    r->subs_rx_realtime_ns = rx_ns;
    r->subs_unread = 1;
  }
  const bool news = valid_len > 0 || invalid_len > 0 || r->subs_unread;
  if (!news && !r->subs_active) return R(ret_e::TIMEOUT);  // no clock, no send: one system call

  // One clock read serves the keep-alive pacing and the age of the values.
  int64_t now = io.realtime_ns(io.ctx);
  // Without a kernel timestamp, the moment the library read the datagram
  // stands in.
  if (valid_len > 0 && rx_ns == 0) r->subs_rx_realtime_ns = now;
  if (r->subs_active && qor_subs_keepalive_due(r, now)) {
    // A refresh that cannot be sent fails the call; a frame parsed above is
    // handed out by the next call, which also retries the refresh.
    if (int s = qor_subs_send_keepalive(r); s < 0) return s;
    r->subs_last_keepalive_ns = now;
    now = io.realtime_ns(io.ctx);  // the age is the one at return, after the send
  }
  if (!news) return R(ret_e::TIMEOUT);

  if (valid_len == 0 && invalid_len > 0) {
    if (!subs_head_ok(f->recv_data, invalid_len)) {
      // Only invalid datagrams: report the newest one as the parser does (it
      // stops at the head and stores nothing), and keep the values (and
      // their age) of the last valid frame.
      rma_subs_qor2pc_parse(f, invalid_len);
    } else {
      // A cut frame: reported like the parser reports a cut block, but
      // nothing of it is stored.
      qor_trace("data_head error, %d\n", invalid_len);
    }
  }
  r->subs_unread = 0;
  out->cnt += static_cast<uint16_t>(f->head_cnt - f->taken_cnt);
  f->taken_cnt = f->head_cnt;

  // Straight from the mirror (rma_subs_qor2pc_read_mem is the same look-up,
  // but an exported function, called through the procedure linkage table).
  const uint32_t* mem = f->reg_mem;
  float* const floats[] = {&out->pos, &out->vel, &out->cur, &out->tor, &out->tor_e};
  for (uint16_t i = 0; i < reg::reg_pvctte.count; ++i) *floats[i] = as_float(mem[reg::reg_pvctte.addr + i]);
  out->mos = as_float(mem[reg::reg_temp_mos]);
  out->coil = as_float(mem[reg::reg_temp_coil]);
  out->vbus = as_float(mem[reg::reg_vbus]);
  for (uint16_t i = 0; i < reg::reg_err_code.count; ++i) out->error[i] = mem[reg::reg_err_code.addr + i];
  if (r->subs_rx_realtime_ns == 0) {
    out->latency_from_recv_ns = INT64_MAX;  // no frame accepted yet: the values are no data
  } else {
    const int64_t age = now - r->subs_rx_realtime_ns;
    out->latency_from_recv_ns = age > 0 ? age : 0;
  }
  return R(ret_e::SUCCESS);
}

int read_from_socket(void*, qor_interface_t* r, qor_net_datagram (&batch)[kSubsBatch], bool into_frame) {
  return qor_subs_read_batch(r, batch, into_frame);
}

int64_t wall_clock(void*) { return qor_net_realtime_ns(); }

}  // namespace

int qor_subs_get_data(qor_interface_t* r, subs_data_raw_t* out, const qor_subs_io& io) {
  return get_subs_data(r, out, io);
}

extern "C" {

int qor_interface_get_subs_data(qor_interface_t* r, subs_data_raw_t* out) {
  return get_subs_data(r, out, qor_subs_io{read_from_socket, wall_clock, nullptr});
}

}  // extern "C"
