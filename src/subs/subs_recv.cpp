// Subscription reception: never waits. Take everything queued (a batch per
// system call), parse the newest whole frame (by its counter) into the
// subscription mirror, refresh the keep-alive when due.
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

}  // namespace

// Whether a keep-alive refresh is due at wall-clock time `now`: more than a
// tenth of the keep-alive time since the last configuration or refresh (with
// a keep-alive time of 0, on every call). The stream's receive times and the
// age of its values are on the wall clock, and one clock read per call serves
// both; a wall clock set back (by hand, or by a time service stepping it)
// would otherwise hold the refreshes back for as long as it went back, so a
// clock behind the last refresh makes one due now.
bool qor_subs_keepalive_due(const qor_interface_t* r, int64_t now) {
  const int64_t last = r->subs_last_keepalive_ns;
  return now < last || static_cast<uint64_t>(now - last) > r->subs_keepalive_ns / 10;
}

void qor_subs_keepalive_frame(qor_interface_t* r) {
  rmaio::start(&r->tx_frame, rmaio::kKeepAlive, 0);
  const uint32_t keepalive_ms = static_cast<uint32_t>(static_cast<double>(r->subs_keepalive_ns) / 1000000.0);
  rmaio_pc2qor_add_write_only(&r->tx_frame, reg::reg_subs_keepalive_ms, &keepalive_ms, 1);
}

int qor_subs_send_keepalive(qor_interface_t* r) {
  qor_subs_keepalive_frame(r);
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

// ---- GetSubsData's step ---------------------------------------------------

namespace {

// Keeps a datagram in recv_data (where the first datagram of a read lies
// already).
inline void keep(rma_subs_rx_frame_t* f, const qor_net_datagram& d) {
  if (d.data != f->recv_data) std::memcpy(f->recv_data, d.data, static_cast<size_t>(d.len));
}

}  // namespace

void qor_subs_pick_take(qor_interface_t* r, qor_subs_pick* p, const qor_net_datagram& d) {
  qor_subs_state* s = &r->subs;
  qor_subs_note_drops(s, d.drops);
  if (d.len <= 0 || !qor_subs_frame_whole(d.data, d.len)) {
    ++s->invalid;
    // Kept for the trace while no newer frame came: an invalid or cut
    // datagram never hides the valid frame before it.
    if (d.len > 0 && p->valid_len == 0) {
      keep(&r->subs_rx_frame, d);
      p->invalid_len = d.len;
    }
    return;
  }
  ++s->taken_by_newest;
  const qor_subs_mark m = qor_subs_classify(s, static_cast<uint16_t>(load32(d.data) >> 16), d.rx_realtime_ns);
  if (m.kind == qor_subs_kind::kNewer || m.kind == qor_subs_kind::kRestart) {
    keep(&r->subs_rx_frame, d);
    p->valid_len = d.len;
    p->rx_ns = d.rx_realtime_ns;
  }
}

bool qor_subs_pick_settle(qor_interface_t* r, const qor_subs_pick& p, int64_t now) {
  if (p.valid_len > 0) {
    rma_subs_qor2pc_parse(&r->subs_rx_frame, p.valid_len);
    // Without a kernel timestamp, the moment the library read it stands in.
    r->subs.rx_ns = p.rx_ns != 0 ? p.rx_ns : now;
    r->subs.unread = 1;
  }
  return p.valid_len > 0 || p.invalid_len > 0 || r->subs.unread;
}

void qor_subs_hand_out(qor_interface_t* r, const qor_subs_pick& p, subs_data_raw_t* out, int64_t now) {
  rma_subs_rx_frame_t* f = &r->subs_rx_frame;
  qor_subs_state* s = &r->subs;
  if (p.valid_len == 0 && p.invalid_len > 0) {
    if (!subs_head_ok(f->recv_data, p.invalid_len)) {
      // Only invalid datagrams: report the newest one as the parser does (it
      // stops at the head and stores nothing), and keep the values (and
      // their age) of the last valid frame.
      rma_subs_qor2pc_parse(f, p.invalid_len);
    } else {
      // A cut frame: reported like the parser reports a cut block, but
      // nothing of it is stored.
      qor_trace("data_head error, %d\n", p.invalid_len);
    }
  }
  s->unread = 0;
  // How far the counter advanced: the unwrapped counter's, which late
  // frames, repeats and restarts leave without a leap.
  out->cnt += s->seq - s->handed_seq;
  s->handed_seq = s->seq;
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
  if (s->rx_ns == 0) {
    out->latency_from_recv_ns = INT64_MAX;  // no frame accepted yet: the values are no data
  } else {
    const int64_t age = now - s->rx_ns;
    out->latency_from_recv_ns = age > 0 ? age : 0;
  }
}

// ---- GetSubsData on the joint's own socket -----------------------------------

namespace {

// The stream read's work on a record, with the queue and the clock it reads
// supplied. Inlined into the library's entry point with the socket and the
// wall clock as constants, so that the calls through `io` are direct calls
// there, as if the socket were read here.
__attribute__((always_inline)) inline int get_subs_data(qor_interface_t* r, subs_data_raw_t* out, const qor_subs_io& io) {
  rma_subs_rx_frame_t* f = &r->subs_rx_frame;
  qor_subs_state* s = &r->subs;
  // The lines this call writes after the system call (the frame's first
  // bytes, which the kernel writes, its counters, the mirror words of the
  // values copied out) are fetched while the kernel works: in a loop over
  // dozens of joints they have gone cold since the joint's previous cycle,
  // and they lie 1.4 and 4.2 KB apart in the frame's record. Measured in the
  // 32- and 64-joint loops: a cycle about 4 % shorter.
  for (const void* line : {static_cast<const void*>(f->recv_data), static_cast<const void*>(f->recv_data + 64),
                           static_cast<const void*>(&f->head_cnt), static_cast<const void*>(&f->reg_mem[reg::reg_pos]),
                           static_cast<const void*>(&f->reg_mem[reg::reg_err_code.addr]),
                           static_cast<const void*>(&f->reg_mem[reg::reg_vbus]), static_cast<const void*>(s)}) {
    __builtin_prefetch(line, 1);
  }
  // Empty the queue, a batch per system call, the first datagram straight
  // into recv_data. The newest frame is the one furthest on by its counter,
  // wherever it lies in the queue, so the drain must reach every datagram
  // that was queued when it began before it may call a frame the newest. It
  // stops when a batch finds the queue empty, or at the first datagram that
  // arrived after the drain began (by the kernel's receive time: what was
  // queued before it has been taken; what follows is the next call's), or
  // after kSubsMaxDrain datagrams, where it hands out nothing: the next call
  // goes on from there.
  qor_subs_pick pick{};
  qor_net_datagram batch[kSubsBatch];
  bool reached = false;
  int64_t began = 0;  // the wall clock once a batch came back full
  bool first = true;
  for (int taken = 0; taken < kSubsMaxDrain; first = false) {
    const int n = io.read_batch(io.ctx, r, batch, first);
    if (n == R(ret_e::TIMEOUT)) {  // nothing more queued
      reached = true;
      break;
    }
    if (n < 0) {  // a queued error, consumed: look further
      ++taken;
      continue;
    }
    taken += n;
    for (int i = 0; i < n; ++i) qor_subs_pick_take(r, &pick, batch[i]);
    if (n < kSubsBatch) {  // the queue was found empty
      reached = true;
      break;
    }
    if (began == 0) {
      began = io.realtime_ns(io.ctx);
    } else if (batch[n - 1].rx_realtime_ns > began) {
      reached = true;
      break;
    }
  }

  const bool news = pick.valid_len > 0 || pick.invalid_len > 0 || s->unread;
  if (!news && !s->active) return R(ret_e::TIMEOUT);  // no clock, no send: one system call

  // One clock read serves the keep-alive pacing and the age of the values.
  int64_t now = io.realtime_ns(io.ctx);
  qor_subs_pick_settle(r, pick, now);
  if (s->active && qor_subs_keepalive_due(r, now)) {
    // A refresh that cannot be sent fails the call; a frame parsed above is
    // handed out by the next call, which also retries the refresh.
    if (int e = qor_subs_send_keepalive(r); e < 0) return e;
    r->subs_last_keepalive_ns = now;
    now = io.realtime_ns(io.ctx);  // the age is the one at return, after the send
  }
  if (!news || !reached) return R(ret_e::TIMEOUT);
  qor_subs_hand_out(r, pick, out, now);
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
  // A joint whose stream goes to its group's socket reads its share there.
  if (r->subs_source != nullptr) return get_subs_data(r, out, *r->subs_source);
  return get_subs_data(r, out, qor_subs_io{read_from_socket, wall_clock, nullptr});
}

}  // extern "C"
