// The stream reads over the group's socket: one batch system call per period
// for every joint, each datagram handed to the joint it comes from, and the
// joint's own step (subs/subs_stream.h) doing the rest, so that the rules of a
// joint's read (order, counts, restarts, keep-alive, bounded drain) are
// written once, there.
#include <cstdint>
#include <cstring>

#include "group/group.h"
#include "group/qor_access.h"
#include "rmaio/reg_map.h"

namespace {

using Q = AC3::QOR;
constexpr int R(ret_e r) { return static_cast<int>(r); }
constexpr int kTimeout = R(ret_e::TIMEOUT);

// What the group asks of the system for its socket's queue. A process that
// may (CAP_NET_ADMIN) gets all of it: about 80,000 frames, 0.6 s of 64 joints
// at 2 kHz. Any other gets the system's cap (net.core.rmem_max, doubled by
// Linux: about 10,000 frames with the usual 4 MiB).
constexpr int kGroupQueueBytes = 64 << 20;

// Datagrams the group holds between the socket and the joints' reads, per
// joint: a group read takes them all in the same call, so this room matters
// only while joints are read alone (their datagrams wait here for the
// others' reads) and for a lossless read whose arrays are full (the rest wait
// for the next). 32 periods of a 2 kHz stream read at 1 kHz.
constexpr int kRoomPerJoint = 64;
constexpr int kMinRoom = 256;
constexpr int kMaxRoom = 16384;
constexpr size_t kMinBatch = 32;

// Dotted-quad IPv4 text to host order; false for anything else (a joint
// whose address is no such text reads its own socket).
bool parse_ipv4(const char* s, uint32_t* out) {
  uint32_t ip = 0;
  for (int part = 0; part < 4; ++part) {
    if (*s < '0' || *s > '9') return false;
    uint32_t v = 0;
    for (int digits = 0; *s >= '0' && *s <= '9'; ++s) {
      if (++digits > 3) return false;
      v = v * 10 + static_cast<uint32_t>(*s - '0');
    }
    if (v > 255) return false;
    ip = ip << 8 | v;
    if (part < 3 && *s++ != '.') return false;
  }
  if (*s != '\0') return false;
  *out = ip;
  return true;
}

template <typename Frame>
Frame* at(Frame* frames, size_t stride, size_t i) {
  return reinterpret_cast<Frame*>(reinterpret_cast<char*>(frames) + stride * i);
}

inline double widen(float f) { return static_cast<double>(f); }

void to_subs_data(const subs_data_raw_t& raw, Q::subs_data_t* out) {
  out->cnt = raw.cnt;
  out->pvct = {widen(raw.pos), widen(raw.vel), widen(raw.cur), widen(raw.tor), widen(raw.tor_e)};
  out->temp_vbus = {widen(raw.mos), widen(raw.coil), widen(raw.vbus)};
  for (int k = 0; k < 8; ++k) out->error[k] = raw.error[k];
  out->latency_from_recv_ns = raw.latency_from_recv_ns;
}

// The keep-alive refresh that every stream read sends first when due; false
// (with *code) when it cannot be sent.
bool refresh(qor_interface_t* r, int64_t now, int* code) {
  if (!r->subs.active || !qor_subs_keepalive_due(r, now)) return true;
  if (const int e = qor_subs_send_keepalive(r); e < 0) {
    *code = e;
    return false;
  }
  r->subs_last_keepalive_ns = now;
  return true;
}

// Reads the socket until joint `j` has `enough` datagrams waiting, or the
// queue is found empty (then *empty), making room by dropping the oldest
// datagrams of other joints when the group's room is full. For a joint read
// alone.
void fill_for(qor_group_t* g, int32_t j, int enough, bool* empty) {
  *empty = false;
  for (int round = 0; round < 64; ++round) {
    int have = 0;
    for (size_t k = 0; k < g->stream.pending_count(); ++k) have += g->stream.pending(k).joint == j ? 1 : 0;
    if (have >= enough) return;
    if (g->stream.free_slots() == 0) {
      g->stream.evict_oldest(static_cast<int>(g->stream.pending_count() / 4) + 1, j);
      if (g->stream.free_slots() == 0) return;  // the room holds this joint's datagrams only
    }
    const int want = g->stream.next_batch();
    const int got = g->stream.fill(g->sources);
    if (got == kTimeout || (got >= 0 && got < want)) {
      *empty = true;
      return;
    }
  }
}

// Joint i's batch read while it streams to the group's socket and is read
// alone (its GetSubsData): its datagrams, oldest first, out of the group's
// slots (they stay valid until the next read of the socket, by which time
// the step has taken them).
int joint_read_batch(void* ctx, qor_interface_t*, qor_net_datagram (&batch)[kSubsBatch], bool) {
  auto* io = static_cast<qor_group_t::joint_io*>(ctx);
  qor_group_t* g = io->group;
  const auto j = static_cast<int32_t>(io->joint);
  bool empty = false;
  fill_for(g, j, kSubsBatch, &empty);
  int n = 0;
  g->stream.retain([&](size_t k) {
    const qor_pending& p = g->stream.pending(k);
    if (p.joint != j || n == kSubsBatch) return true;
    batch[n++] = p.d;
    return false;
  });
  if (n == 0) return kTimeout;
  return n;
}

int64_t wall_clock(void*) { return qor_net_realtime_ns(); }

// The lines of a joint's record that taking a datagram writes (its stream
// state, the head of the frame kept) and that the read-out reads (the mirror
// words of the values handed out). A record is 40 KB: these lie kilobytes
// apart.
inline void prefetch_step(const qor_interface_t* r) {
  if (r == nullptr) return;
  __builtin_prefetch(&r->subs, 1);
  __builtin_prefetch(r->subs_rx_frame.recv_data, 1);
  __builtin_prefetch(&r->subs_rx_frame.head_cnt, 1);
}
inline void prefetch_read_out(const qor_interface_t* r) {
  if (r == nullptr) return;
  const uint32_t* mem = r->subs_rx_frame.reg_mem;
  __builtin_prefetch(&mem[reg::reg_pos]);
  __builtin_prefetch(&mem[reg::reg_err_code.addr]);
  __builtin_prefetch(&mem[reg::reg_vbus]);
  __builtin_prefetch(&r->subs, 1);
  __builtin_prefetch(&r->subs_keepalive_ns);
}

}  // namespace

// ---- Opening and pointing the joints at it ---------------------------------

int qor_group_t::open_stream() {
  if (stream.is_open()) return R(ret_e::SUCCESS);  // addresses and socket are the group's for good
  {
    if (!io) {
      io.reset(new (std::nothrow) joint_io[n]);
      picks.reset(new (std::nothrow) qor_subs_pick[n]);
      frame_counts.reset(new (std::nothrow) size_t[n]());
      if (!io || !picks || !frame_counts) return R(ret_e::INTERFACE_HANDLE_ERR);
      for (size_t i = 0; i < n; ++i) io[i] = {qor_subs_io{joint_read_batch, wall_clock, &io[i]}, this,
                                              static_cast<uint32_t>(i)};
    }
    size_t room = n * kRoomPerJoint;
    room = room < kMinRoom ? kMinRoom : room > kMaxRoom ? kMaxRoom : room;
    if (!stream.prepare(static_cast<int>(room))) return R(ret_e::INTERFACE_HANDLE_ERR);
    // Four datagrams per joint per call: a 2 kHz stream read at 1 kHz brings
    // two; more costs a second call.
    const size_t batch = n * 4 < kMinBatch ? kMinBatch : n * 4;
    stream.set_batch(static_cast<int>(batch));
    // Bound to the address the joints reach (each joint's subscription
    // socket, connected to it, tells which), so that nothing from elsewhere
    // is even let in; joints reached through different addresses of the host
    // share a socket bound to all of them.
    uint32_t bind_ip = 0;
    bool first = true;
    for (size_t i = 0; i < n; ++i) {
      const qor_interface_t* r = hot[i].record;
      uint32_t ip = 0;
      uint16_t port = 0;
      if (r == nullptr || qor_net_local_addr(r->subs_sock, &ip, &port) != 0) continue;
      if (first) bind_ip = ip;
      if (ip != bind_ip) bind_ip = 0;
      first = false;
    }
    if (!stream.open(bind_ip, kGroupQueueBytes)) return R(ret_e::NET_ERR);
  }
  // Built with the socket: the joints' addresses are fixed. EnableSubscribe
  // points each joint whose address is in it at the socket.
  if (!source_ips) source_ips.reset(new (std::nothrow) uint32_t[n]());
  if (!source_ips) return R(ret_e::INTERFACE_HANDLE_ERR);
  for (size_t i = 0; i < n; ++i) {
    if (!parse_ipv4(ips[i].c_str(), &source_ips[i])) source_ips[i] = 0;
  }
  if (!sources.build(source_ips.get(), n)) return R(ret_e::INTERFACE_HANDLE_ERR);
  return R(ret_e::SUCCESS);
}

bool qor_group_t::stream_host(size_t i, uint32_t host[2]) const {
  const qor_interface_t* r = hot[i].record;
  if (r == nullptr || !sources.owns(i, source_ips[i])) return false;
  uint32_t bound = 0, ip = 0;
  uint16_t port = 0, own = 0;
  stream.local(&bound, &port);
  if (qor_net_local_addr(r->subs_sock, &ip, &own) != 0 || (bound != 0 && ip != bound)) return false;
  host[0] = ip;
  host[1] = port;
  return true;
}

// ---- GetSubsData over the group ---------------------------------------------

int qor_group_shared_subs_data(qor_group_t* g, Q::subs_data_t* out) {
  const size_t n = g->n;
  for (size_t i = 0; i < n; ++i) {
    g->hot_of(i);
    g->picks[i] = qor_subs_pick{};
  }
  // Every datagram waiting goes to its joint's step, in the order of arrival;
  // one from a joint that does not stream here any more is dropped.
  int64_t last_rx = 0;
  auto feed = [&] {
    const size_t count = g->stream.pending_count();
    if (count > 0) prefetch_step(g->hot[static_cast<size_t>(g->stream.pending(0).joint)].record);
    g->stream.retain([&](size_t k) {
      const qor_pending& p = g->stream.pending(k);
      const auto j = static_cast<size_t>(p.joint);
      // The next datagram's joint's lines load while this one is taken: each
      // joint's record has gone cold since the previous period.
      if (k + 1 < count) prefetch_step(g->hot[static_cast<size_t>(g->stream.pending(k + 1).joint)].record);
      last_rx = p.d.rx_realtime_ns;
      if (g->streams_here(j)) qor_subs_pick_take(g->hot[j].record, &g->picks[j], p.d);
      return false;
    });
  };
  feed();  // left by joints read alone: older than anything queued
  // The drain of a joint's own read, over the group's socket: the queue is
  // emptied a batch (as large as the room) per system call, and the drain
  // stops where the joint's would: the queue found empty, the first datagram
  // that arrived after the drain began, or the bound.
  bool reached = false;
  int64_t began = 0;
  for (int taken = 0; taken < kSubsMaxDrain;) {
    const int want = g->stream.next_batch();
    const int got = g->stream.fill(g->sources);
    if (got == kTimeout) {
      reached = true;
      break;
    }
    if (got < 0) {  // a queued error, consumed: look further
      ++taken;
      continue;
    }
    taken += got;
    feed();
    if (got < want) {
      reached = true;
      break;
    }
    if (began == 0) {
      began = qor_net_realtime_ns();
    } else if (last_rx > began) {
      reached = true;
      break;
    }
  }

  // Each joint's read-out, as its own read ends: one clock read serves every
  // joint's keep-alive pacing and the age of its values.
  const int64_t now = qor_net_realtime_ns();
  for (size_t i = 0; i < n; ++i) {
    qor_interface_t* r = g->hot[i].record;
    if (i + 1 < n) prefetch_read_out(g->hot[i + 1].record);
    if (r == nullptr) {
      g->results[i] = ret_e::INTERFACE_HANDLE_ERR;
      continue;
    }
    if (!g->streams_here(i)) {  // its own socket
      g->results[i] = g->joints[i].GetSubsData(out[i]);
      continue;
    }
    const qor_subs_pick& pick = g->picks[i];
    const bool news = pick.valid_len > 0 || pick.invalid_len > 0 || r->subs.unread;
    if (!news && !r->subs.active) {
      g->results[i] = ret_e::TIMEOUT;
      continue;
    }
    qor_subs_pick_settle(r, pick, now);
    int64_t age_at = now;
    if (r->subs.active && qor_subs_keepalive_due(r, now)) {
      int code = 0;
      if (!refresh(r, now, &code)) {
        g->results[i] = static_cast<ret_e>(code);
        continue;
      }
      age_at = qor_net_realtime_ns();  // the age is the one at return, after the send
    }
    if (!news || !reached) {
      g->results[i] = ret_e::TIMEOUT;
      continue;
    }
    subs_data_raw_t raw{};
    raw.cnt = out[i].cnt;
    qor_subs_hand_out(r, pick, &raw, age_at);
    to_subs_data(raw, &out[i]);
    g->results[i] = ret_e::SUCCESS;
  }
  for (size_t i = 0; i < n; ++i) {
    if (g->results[i] != ret_e::SUCCESS) return R(g->results[i]);
  }
  return R(ret_e::SUCCESS);
}

// ---- The lossless read --------------------------------------------------------

namespace {

// The lossless read over the group's socket for the joints `reading` marks
// (their slices, counts and stats by joint): every frame waiting and queued,
// in the order of arrival, into the joint's slice until it is full; the rest
// stay for the joint's next read. `alone`: joint `alone_joint`'s read, which
// makes room by dropping other joints' oldest datagrams.
template <typename Reading, typename Slice>
void take_frames(qor_group_t* g, Reading reading, Slice slice, size_t frame_size, size_t cap, size_t* counts,
                 int64_t now, bool alone, size_t alone_joint = 0) {
  auto sweep = [&] {
    g->stream.retain([&](size_t k) {
      const qor_pending& p = g->stream.pending(k);
      const auto j = static_cast<size_t>(p.joint);
      if (!reading(j)) return alone || g->streams_here(j);  // for its own next read
      if (counts[j] >= cap) return true;
      AC3::subs_frame_t* o = at(slice(j), frame_size, counts[j]);
      if (qor_subs_frame_take(g->hot[j].record, p.d, o, now)) {
        o->size = static_cast<uint16_t>(frame_size);
        ++counts[j];
      }
      return false;
    });
  };
  sweep();
  for (int looked = 0; looked < kMaxQueuedPerLook * (alone ? 1 : 4);) {
    if (alone && counts[alone_joint] >= cap) break;  // its array is full: the rest stays for the next read
    if (g->stream.free_slots() == 0) {
      if (!alone) break;  // every slot holds a frame some joint's array had no room for
      g->stream.evict_oldest(static_cast<int>(g->stream.pending_count() / 4) + 1, static_cast<int32_t>(alone_joint));
      if (g->stream.free_slots() == 0) break;
    }
    const int want = g->stream.next_batch();
    const int got = g->stream.fill(g->sources);
    if (got == kTimeout) break;
    if (got < 0) {
      ++looked;
      continue;
    }
    looked += got;
    sweep();
    if (got < want) break;
  }
}

}  // namespace

int qor_group_shared_subs_frames(qor_group_t* g, AC3::subs_frame_t* frames, size_t frame_size, size_t capacity,
                                 size_t* counts, AC3::subs_stream_stats_t* stats, size_t stats_size) {
  const size_t n = g->n;
  auto slice = [&](size_t i) { return at(frames, frame_size, i * capacity); };
  auto stats_of = [&](size_t i) { return at(stats, stats_size, i); };
  const size_t cap = capacity > static_cast<size_t>(kMaxQueuedPerLook) ? kMaxQueuedPerLook : capacity;
  const int64_t now = qor_net_realtime_ns();
  // Joints that read here: connected, streaming here, and their refresh sent
  // (one that cannot be sent fails the joint's read before anything is taken
  // off the queue for it, as its own read does).
  for (size_t i = 0; i < n; ++i) {
    qor_interface_t* r = g->hot_of(i) != nullptr ? g->hot[i].record : nullptr;
    slice(i)->size = frames->size;
    stats_of(i)->size = stats->size;
    if (r == nullptr) {
      g->results[i] = ret_e::INTERFACE_HANDLE_ERR;
    } else if (!g->streams_here(i)) {
      g->results[i] = AC3::GetSubsFrames(g->joints[i], slice(i), capacity, counts[i], *stats_of(i));
    } else {
      int code = 0;
      g->results[i] = refresh(r, now, &code) ? ret_e::SUCCESS : static_cast<ret_e>(code);
      if (code != 0) qor_subs_report(&r->subs, stats_of(i));
    }
  }
  auto reading = [&](size_t j) { return g->streams_here(j) && g->results[j] == ret_e::SUCCESS; };
  take_frames(g, reading, slice, frame_size, cap, counts, now, false);
  for (size_t i = 0; i < n; ++i) {
    if (!reading(i)) continue;
    stats_of(i)->frames += counts[i];
    qor_subs_report(&g->hot[i].record->subs, stats_of(i));
    g->results[i] = counts[i] > 0 ? ret_e::SUCCESS : ret_e::TIMEOUT;
  }
  for (size_t i = 0; i < n; ++i) {
    if (g->results[i] != ret_e::SUCCESS) return R(g->results[i]);
  }
  return R(ret_e::SUCCESS);
}

int qor_group_joint_subs_frames(qor_interface_t* r, AC3::subs_frame_t* frames, size_t frame_size, int capacity,
                                int* count, AC3::subs_stream_stats_t* stats) {
  auto* io = static_cast<qor_group_t::joint_io*>(r->subs_source->ctx);
  qor_group_t* g = io->group;
  const size_t j = io->joint;
  *count = 0;
  const int64_t now = qor_net_realtime_ns();
  int code = 0;
  if (!refresh(r, now, &code)) {
    qor_subs_report(&r->subs, stats);
    return code;
  }
  g->hot_of(j);
  // The group's per-joint counts: only this joint's is touched.
  size_t* counts = g->frame_counts.get();
  counts[j] = 0;
  auto reading = [j](size_t k) { return k == j; };
  auto slice = [frames](size_t) { return frames; };
  take_frames(g, reading, slice, frame_size, static_cast<size_t>(capacity), counts, now, true, j);
  *count = static_cast<int>(counts[j]);
  stats->frames += counts[j];
  qor_subs_report(&r->subs, stats);
  return counts[j] > 0 ? R(ret_e::SUCCESS) : kTimeout;
}

// ---- The choice of socket -------------------------------------------------------

extern "C" {

int qor_group_set_stream_socket(qor_group_t* g, int shared) {
  if (g == nullptr) return R(ret_e::INTERFACE_HANDLE_ERR);
  if (shared != 0 && shared != 1) return R(ret_e::ARG_ERR);
  g->shared_stream = shared == 1;
  return R(ret_e::SUCCESS);
}

int qor_group_stream_info(const qor_group_t* g, qor_group_stream_info_t* info) {
  if (g == nullptr) return R(ret_e::INTERFACE_HANDLE_ERR);
  if (info == nullptr) return R(ret_e::ARG_ERR);
  *info = qor_group_stream_info_t{};
  info->shared = g->shared_stream ? 1 : 0;
  info->foreign = g->stream.foreign();
  info->kernel_drops = g->stream.kernel_drops();
  info->overflow = g->stream.overflow();
  if (g->stream.is_open()) {
    g->stream.local(&info->ip, &info->port);
    info->queue_bytes = static_cast<uint32_t>(g->stream.queue_bytes());
  }
  return R(ret_e::SUCCESS);
}

}  // extern "C"
