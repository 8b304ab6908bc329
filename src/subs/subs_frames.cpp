// The lossless stream read: every queued frame, in the order of arrival, into
// the caller's array, marked where it is late or repeated, with the account
// of the frames that did not reach it.
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The registers a frame record holds: 1049 (position) to 1084 (bus voltage),
// as offsets from the first.
constexpr uint16_t kFirst = reg::reg_pvctte.addr;
constexpr int kSpan = reg::reg_vbus - kFirst + 1;
constexpr int kErr = reg::reg_err_code.addr - kFirst;
constexpr int kMos = reg::reg_temp_mos - kFirst;
constexpr int kCoil = reg::reg_temp_coil - kFirst;
constexpr int kVbus = reg::reg_vbus - kFirst;

// Calls `put(addr, word)` for every word of a whole frame
// (qor_subs_frame_whole: every block is inside the datagram and the mirror).
template <typename Put>
inline void for_each_word(const uint8_t* d, int len, Put put) {
  for (int pos = 4; pos < len;) {
    const uint16_t dh = load16(d + pos);
    const int n = static_cast<int>(rmaio::wire::head_len(dh)) + 1;
    const int addr = static_cast<int>(rmaio::wire::head_addr(dh));
    pos += 2;
    for (int k = 0; k < n; ++k, pos += 4) put(addr + k, load32(d + pos));
  }
}

// The values of a frame from v[0 ... kSpan - 1] (registers kFirst on), as
// float32 or widened to double.
inline void fill(subs_frame_raw_t& o, const uint32_t* v) {
  float* const floats[] = {&o.pos, &o.vel, &o.cur, &o.tor, &o.tor_e};
  for (uint16_t i = 0; i < reg::reg_pvctte.count; ++i) *floats[i] = as_float(v[i]);
  o.mos = as_float(v[kMos]);
  o.coil = as_float(v[kCoil]);
  o.vbus = as_float(v[kVbus]);
  for (uint16_t i = 0; i < reg::reg_err_code.count; ++i) o.error[i] = v[kErr + i];
}
inline void fill(AC3::subs_frame_t& o, const uint32_t* v) {
  o.pvct = {as_float(v[0]), as_float(v[1]), as_float(v[2]), as_float(v[3]), as_float(v[4])};
  o.temp_vbus = {as_float(v[kMos]), as_float(v[kCoil]), as_float(v[kVbus])};
  for (uint16_t i = 0; i < reg::reg_err_code.count; ++i) o.error[i] = v[kErr + i];
}

template <typename Frame>
bool frame_take(qor_interface_t* r, const qor_net_datagram& d, Frame* o, int64_t now) {
  qor_subs_state* s = &r->subs;
  qor_subs_note_drops(s, d.drops);
  if (d.len <= 0 || !qor_subs_frame_whole(d.data, d.len)) {
    ++s->invalid;
    return false;
  }
  const uint16_t cnt = static_cast<uint16_t>(load32(d.data) >> 16);
  const qor_subs_mark m = qor_subs_classify(s, cnt, d.rx_realtime_ns);
  const int64_t rx = d.rx_realtime_ns != 0 ? d.rx_realtime_ns : now;
  uint32_t* const mem = r->subs_rx_frame.reg_mem;
  const uint32_t* values = mem + kFirst;
  uint32_t own[kSpan];
  if (m.kind == qor_subs_kind::kNewer || m.kind == qor_subs_kind::kRestart) {
    // The newest: into the mirror, where GetSubsData finds it.
    for_each_word(d.data, d.len, [mem](int a, uint32_t w) { mem[a] = w; });
    r->subs_rx_frame.head_cnt = cnt;
    s->rx_ns = rx;
    s->unread = 1;
  } else {
    // Behind the newest: its own words over the mirror, which keeps the
    // newest frame's.
    std::memcpy(own, values, sizeof own);
    for_each_word(d.data, d.len, [&own](int a, uint32_t w) {
      if (a >= kFirst && a < kFirst + kSpan) own[a - kFirst] = w;
    });
    values = own;
  }
  o->cnt = cnt;
  o->duplicate = m.kind == qor_subs_kind::kDuplicate ? 1 : 0;
  o->late = m.kind == qor_subs_kind::kLate ? 1 : 0;
  o->restart = m.kind == qor_subs_kind::kRestart ? 1 : 0;
  o->reserved = 0;
  o->seq = m.seq;
  o->rx_realtime_ns = rx;
  fill(*o, values);
  return true;
}

template <typename Frame>
Frame* at(Frame* frames, size_t stride, int i) {
  return reinterpret_cast<Frame*>(reinterpret_cast<char*>(frames) + stride * static_cast<size_t>(i));
}

template <typename Frame>
int get_subs_frames(qor_interface_t* r, Frame* frames, size_t stride, int capacity, int* count,
                    AC3::subs_stream_stats_t* stats) {
  *count = 0;
  qor_subs_state* s = &r->subs;
  // The refresh first, as GetSubsData's would: a refresh that cannot be sent
  // fails the call before anything is read, so no frame is taken off the
  // queue that the call could not hand out.
  int64_t now = 0;
  if (s->active) {
    now = qor_net_realtime_ns();
    if (qor_subs_keepalive_due(r, now)) {
      if (int e = qor_subs_send_keepalive(r); e < 0) {
        qor_subs_report(s, stats);
        return e;
      }
      r->subs_last_keepalive_ns = now;
    }
  }

  qor_net_datagram batch[kSubsBatch];
  int got = 0;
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
      // No kernel time stamp: the moment the library read it.
      if (batch[i].rx_realtime_ns == 0 && now == 0) now = qor_net_realtime_ns();
      Frame* o = at(frames, stride, got);
      if (frame_take(r, batch[i], o, now)) {
        o->size = static_cast<uint16_t>(stride);
        ++got;
      }
    }
    if (n < want) break;  // the queue was found empty
  }
  *count = got;
  stats->frames += static_cast<uint64_t>(got);
  qor_subs_report(s, stats);
  return got > 0 ? R(ret_e::SUCCESS) : R(ret_e::TIMEOUT);
}

}  // namespace

bool qor_subs_frame_take(qor_interface_t* r, const qor_net_datagram& d, AC3::subs_frame_t* out, int64_t now) {
  return frame_take(r, d, out, now);
}

bool qor_subs_frame_take(qor_interface_t* r, const qor_net_datagram& d, subs_frame_raw_t* out, int64_t now) {
  return frame_take(r, d, out, now);
}

void qor_subs_report(qor_subs_state* s, AC3::subs_stream_stats_t* st) {
  // Every count here belongs to the records' first layout: a record of any
  // valid size holds them all.
  st->lost += s->lost;
  st->kernel_drops += s->kernel_drops;
  st->taken_by_newest += s->taken_by_newest;
  st->invalid += s->invalid;
  st->duplicates += s->duplicates;
  st->late += s->late;
  st->restarts += s->restarts;
  s->lost = 0;
  s->kernel_drops = s->taken_by_newest = s->invalid = s->duplicates = s->late = s->restarts = 0;
}

extern "C" {

int qor_interface_get_subs_frames(qor_interface_t* r, subs_frame_raw_t* frames, int capacity, int* count,
                                  AC3::subs_stream_stats_t* stats) {
  // Trusted, as every flat function trusts its caller; a size below the
  // first layout's (0 from a zeroed record) stands for it.
  const size_t stride = frames[0].size < sizeof(subs_frame_raw_t) ? sizeof(subs_frame_raw_t) : frames[0].size;
  return get_subs_frames(r, frames, stride, capacity, count, stats);
}

}  // extern "C"

int qor_subs_get_frames(qor_interface_t* r, AC3::subs_frame_t* frames, int capacity, int* count,
                        AC3::subs_stream_stats_t* stats) {
  size_t stride = 0;
  if (!qor_subs_record_size(frames[0].size, sizeof(AC3::subs_frame_t), &stride)) return R(ret_e::ARG_ERR);
  return get_subs_frames(r, frames, stride, capacity, count, stats);
}

bool qor_subs_record_size(uint32_t size, size_t first_layout, size_t* stride) {
  if (size == 0) size = static_cast<uint32_t>(first_layout);
  // A record grows by whole 8-byte fields, and never to kilobytes: a size
  // outside that is a record left uninitialised.
  if (size < first_layout || size > 4096 || size % 8 != 0) return false;
  *stride = size;
  return true;
}
