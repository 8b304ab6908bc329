// libFuzzer target: the GetSubsData path over a sequence of calls, each with
// what the stream socket's queue holds by then (whole frames, damaged or cut
// datagrams, empty ones, queued errors, floods) and how far the wall clock
// moved. The datagrams go through the library's own read path
// (qor_subs_get_data: the drain a batch at a time and its bounds, the order of
// the frames by their counter, the choice of the newest, the parse, the
// keep-alive bookkeeping and the read-out); only the system calls beneath it
// are stood in for: a queue model hands out batches as recvmmsg does, a fake
// wall clock is read, and the keep-alive refresh goes out over a local socket
// pair (or fails, when the input says so) and is read back.
//
// Input: 4 bytes of set-up (stream asked for or not, keep-alive time, the
// refresh socket usable or not), then calls until the input ends. A call: the
// clock step (2 bytes; the top bit steps the clock back), the number of queue
// items (1 byte), the items. An
// item's first byte: a queued error, an empty datagram, a datagram of raw
// bytes (length, bytes), a frame built whole from blocks, with a counter of
// its own or near the last one (then cut or damaged when the byte says so),
// or the same frame many times (a flood past the per-call bound); its receive
// timestamp (none, how long before the call, or after the call began).
//
// Checks, against the model of the stream's order in subs_model.h and one of
// the drain written here: the result; the drain takes batches until one is
// not full, or until a full batch ends with a datagram received after the
// drain began, or until 16384 datagrams (and then hands out nothing); the
// frame handed out is the newest by the model's order (never a cut or
// damaged one), its values are the mirror after parsing it, the count grows
// by the seq's advance, the age is the clock minus the frame's receive time
// (or INT64_MAX before the first frame); the counts of late, repeated and
// missing frames and restarts are the model's; a refresh goes out exactly
// when the stream is asked for and more than a tenth of the keep-alive time
// passed since the last one (on every call for 0), or the clock went back, and
// it carries the keep-alive time; a frame read in a call that hands nothing
// out is handed out by the next; nothing outside the stream's part of the
// record changes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "client/qor_interface.h"
#include "fuzz_support.h"
#include "subs_model.h"
#include "rmaio/reg_map.h"
#include "rmaio/rmaio_wire.h"
#include "subs/subs_stream.h"

using fuzz::check;
using rmaio::wire::load16;
using rmaio::wire::load32;

namespace {

using fuzz::whole_frame;
using fuzz::whole_from;
using input = fuzz::Input;

// One thing in the socket's queue.
struct item {
  bool error;
  std::vector<uint8_t> bytes;  // as sent; the receive cuts it to the slot
  int64_t rx_ns;               // kernel receive time, 0 for none
  unsigned count = 1;          // the same datagram this many times in a row (a flood)
  // What the receive delivers of it.
  size_t received() const { return bytes.size() < RMAIO_FRAME_SIZE ? bytes.size() : RMAIO_FRAME_SIZE; }
};

// The queue and the clock the library sees.
struct world {
  std::deque<item> queue;
  int64_t now = 0;
  int clock_reads = 0;
  int reads = 0;
};
world* g_world = nullptr;

// recvmmsg on a non-blocking socket: up to `count` datagrams from the head of
// the queue, stopping before a queued error; a queued error at the head is
// reported (and cleared) alone; nothing queued is TIMEOUT.
int fake_read(void* ctx, qor_interface_t* r, qor_net_datagram (&batch)[kSubsBatch], bool into_frame) {
  world* w = static_cast<world*>(ctx);
  ++w->reads;
  qor_subs_batch_slots(r, batch, into_frame);
  if (w->queue.empty()) return static_cast<int>(ret_e::TIMEOUT);
  if (w->queue.front().error) {
    w->queue.pop_front();
    return static_cast<int>(ret_e::NET_ERR);
  }
  int n = 0;
  while (n < kSubsBatch && !w->queue.empty() && !w->queue.front().error) {
    item& it = w->queue.front();
    check(batch[n].size == RMAIO_FRAME_SIZE);
    const size_t cut = it.received();
    if (cut) std::memcpy(batch[n].data, it.bytes.data(), cut);
    batch[n].len = static_cast<int>(cut);
    batch[n].rx_realtime_ns = it.rx_ns;
    if (--it.count == 0) w->queue.pop_front();
    ++n;
  }
  return n;
}

int64_t fake_clock(void* ctx) {
  world* w = static_cast<world*>(ctx);
  ++w->clock_reads;
  return w->now;
}

// ---- the model

struct model {
  uint32_t mem[RMAIO_REG_COUNT] = {};
  fuzz::order_model order;
  uint64_t handed_seq = 0;
  int64_t rx_ns = 0;
  bool unread = false;
  int64_t last_keepalive = 0;
  uint64_t out_cnt = 0;
  uint64_t taken_by_newest = 0;
  uint64_t invalid = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  // The refresh goes out over a local datagram socket pair: sock[0] is the
  // record's register socket, sock[1] reads back what was sent.
  static int sock[2] = {-1, -1};
  if (sock[0] < 0 && socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sock) != 0) return 0;
  uint8_t sent[2048];
  while (recv(sock[1], sent, sizeof sent, 0) >= 0) {
  }

  input in{data, size};
  const uint8_t setup = in.byte();
  const uint16_t keepalive_ms = in.word();
  const uint8_t last_back = in.byte();

  auto record = std::make_unique<qor_interface_t>();
  qor_interface_t* r = record.get();
  r->json_sock = r->power_sock = r->subs_sock = -1;
  r->rmaio_sock = (setup & 2u) ? -1 : sock[0];
  r->subs.active = (setup & 1u) ? 1 : 0;
  r->subs_keepalive_ns = static_cast<uint64_t>(keepalive_ms) * 1000000ull;
  world w;
  w.now = int64_t{1} << 60;  // a wall clock far from both ends of its range
  r->subs_last_keepalive_ns = w.now - static_cast<int64_t>(last_back) * 10000000;

  model m;
  m.last_keepalive = r->subs_last_keepalive_ns;
  auto before = std::make_unique<qor_interface_t>();
  std::memcpy(before.get(), r, sizeof *r);
  bool any_send = false;
  int floods = 0;
  uint16_t last_cnt = 0;
  subs_data_raw_t out{};

  for (int call = 0; call < 32 && in.n > 0; ++call) {
    const uint16_t step = in.word();
    const int64_t delta = static_cast<int64_t>(step & 0x7FFFu) * 1000000 / 8;  // 1/8 ms units, up to 4 s
    w.now += (step & 0x8000u) ? -delta : delta;
    const unsigned items = in.byte() % 24;
    for (unsigned i = 0; i < items; ++i) {
      const uint8_t kind = in.byte();
      item it{false, {}, 0};
      const uint8_t ts = in.byte();
      // No time stamp; arrived after the call (and its drain) began; or before.
      it.rx_ns = ts == 0 ? 0 : ts == 0xFF ? w.now + 1 : w.now - static_cast<int64_t>(ts) * 100000;
      unsigned repeat = 1;
      // Floods are costly to run: two per input at most.
      const bool flood = kind == 0xFF && floods < 2;
      floods += flood ? 1 : 0;
      switch (flood ? 5 : kind % 5) {
        case 0:
          it.error = true;
          break;
        case 1:
          break;  // empty
        case 2: {
          size_t len = in.word() % 1600;
          if (len > in.n) len = in.n;
          it.bytes.assign(in.p, in.p + len);
          in.p += len;
          in.n -= len;
          break;
        }
        case 5:
          repeat = 1000 + in.byte() * 80u;  // a flood: up to past the per-call bound
          it.bytes = whole_from(in);
          break;
        default: {  // 3 and 4
          const uint8_t near = in.byte();
          it.bytes = whole_from(in);
          // Most frames close to the last one: late, repeated, in order.
          if (near & 0x80u) fuzz::set_counter(it.bytes, static_cast<uint16_t>(last_cnt + static_cast<int8_t>(near << 1) / 2));
          last_cnt = static_cast<uint16_t>(it.bytes[2] | it.bytes[3] << 8);
          if ((kind & 0x40u) && it.bytes.size() > 4) it.bytes.pop_back();  // cut on its way
          if ((kind & 0x20u) && it.bytes.size() > 1) it.bytes[1] |= 1u;    // damaged head (encrypt)
          break;
        }
      }
      it.count = repeat;
      w.queue.push_back(std::move(it));
    }

    // The drain as documented: batches until one is not full, a full batch
    // ending with a datagram received after the drain began (the clock read
    // after the first full batch), or kSubsMaxDrain datagrams and errors.
    int taken = 0;
    size_t next = 0;    // the queue item the drain reaches
    unsigned used = 0;  // datagrams of it already taken
    long newest = -1;   // the item of the newest frame taken (by the model's order)
    bool has_other = false;
    bool reached = false;
    bool full_batch = false;
    uint64_t wholes = 0, invalid = 0;
    while (taken < kSubsMaxDrain) {
      if (next == w.queue.size()) {
        reached = true;
        break;
      }
      if (w.queue[next].error) {
        ++next;
        ++taken;
        continue;
      }
      int n = 0;
      int64_t last_rx = 0;
      while (n < kSubsBatch && next < w.queue.size() && !w.queue[next].error) {
        const item& it = w.queue[next];
        if (it.received() > 0 && whole_frame(it.bytes, it.received())) {
          ++wholes;
          const auto mk = m.order.take(static_cast<uint16_t>(it.bytes[2] | it.bytes[3] << 8), it.rx_ns);
          if (mk.k == fuzz::order_model::kNewer || mk.k == fuzz::order_model::kRestart) newest = static_cast<long>(next);
        } else {
          ++invalid;
          if (it.received() > 0 && newest < 0) has_other = true;
        }
        last_rx = it.rx_ns;
        ++n;
        if (++used == it.count) {
          ++next;
          used = 0;
        }
      }
      taken += n;
      if (n < kSubsBatch) {
        reached = true;
        break;
      }
      if (full_batch && last_rx > w.now) {
        reached = true;
        break;
      }
      full_batch = true;
    }
    // What stays queued for the next call.
    size_t left = 0;
    for (size_t i = next; i < w.queue.size(); ++i) left += w.queue[i].count;
    left -= used;
    const bool has_new = newest >= 0;
    const item newest_item = has_new ? w.queue[static_cast<size_t>(newest)] : item{false, {}, 0};

    const bool news = has_new || has_other || m.unread;
    const bool expect_send =
        r->subs.active && (w.now < m.last_keepalive || static_cast<uint64_t>(w.now - m.last_keepalive) > r->subs_keepalive_ns / 10);
    const int64_t now = w.now;

    subs_data_raw_t got = out;
    w.clock_reads = 0;
    const int res = qor_subs_get_data(r, &got, qor_subs_io{fake_read, fake_clock, &w});

    size_t queued = 0;
    for (const item& it : w.queue) queued += it.count;
    check(queued == left);
    m.taken_by_newest += wholes;
    m.invalid += invalid;
    check(r->subs.taken_by_newest == m.taken_by_newest && r->subs.invalid == m.invalid);
    check(r->subs.lost == m.order.lost && r->subs.duplicates == m.order.duplicates &&
          r->subs.late == m.order.late && r->subs.restarts == m.order.restarts && r->subs.seq == uint64_t(m.order.seq));
    if (has_new) {
      fuzz::store_frame(m.mem, newest_item.bytes, newest_item.received());
      m.rx_ns = newest_item.rx_ns != 0 ? newest_item.rx_ns : now;
      m.unread = true;
    }
    // Nothing new and no stream asked for: the clock is not even read (but by
    // a drain that met a full batch).
    if (!news && !r->subs.active && !full_batch) check(w.clock_reads == 0);
    // What went out on the register socket.
    const ssize_t sn = recv(sock[1], sent, sizeof sent, 0);
    const bool sent_one = sn >= 0;
    if (expect_send && r->rmaio_sock >= 0) {
      check(sent_one && sn == 10);
      check(sent[0] == 0 && sent[1] == (3u << 3 | 1u << 7) && sent[2] == 0 && sent[3] == 0);
      check(load16(sent + 4) == (reg::reg_subs_keepalive_ms << 5 | 1u));
      check(load32(sent + 6) == static_cast<uint32_t>(keepalive_ms));
      check(recv(sock[1], sent, sizeof sent, 0) < 0);  // one refresh
      m.last_keepalive = now;
    } else {
      check(!sent_one);
    }
    check(r->subs_last_keepalive_ns == m.last_keepalive);
    if (expect_send && r->rmaio_sock < 0) {
      check(res == static_cast<int>(ret_e::NET_ERR));
      check(std::memcmp(&got, &out, sizeof got) == 0);  // nothing handed out
      check(r->subs.unread == (m.unread ? 1 : 0));
    } else if (!news || !reached) {
      check(res == static_cast<int>(ret_e::TIMEOUT));
      check(std::memcmp(&got, &out, sizeof got) == 0);
      check(r->subs.unread == (m.unread ? 1 : 0));
    } else {
      check(res == static_cast<int>(ret_e::SUCCESS));
      m.unread = false;
      check(r->subs.unread == 0);
      m.out_cnt += static_cast<uint64_t>(m.order.seq) - m.handed_seq;
      m.handed_seq = static_cast<uint64_t>(m.order.seq);
      check(got.cnt == m.out_cnt);
      const float* values[] = {&got.pos, &got.vel, &got.cur, &got.tor, &got.tor_e};
      for (int i = 0; i < 5; ++i) {
        uint32_t bits;
        std::memcpy(&bits, values[i], 4);
        check(bits == m.mem[reg::reg_pos + i]);
      }
      const float* temps[] = {&got.mos, &got.coil, &got.vbus};
      const uint16_t temp_regs[] = {reg::reg_temp_mos, reg::reg_temp_coil, reg::reg_vbus};
      for (int i = 0; i < 3; ++i) {
        uint32_t bits;
        std::memcpy(&bits, temps[i], 4);
        check(bits == m.mem[temp_regs[i]]);
      }
      for (int i = 0; i < 8; ++i) check(got.error[i] == m.mem[reg::reg_err_code.addr + i]);
      if (m.rx_ns == 0) {
        check(got.latency_from_recv_ns == INT64_MAX);
      } else {
        const int64_t age = w.now - m.rx_ns;
        check(got.latency_from_recv_ns == (age > 0 ? age : 0));
      }
      out = got;
    }
    check(std::memcmp(r->subs_rx_frame.reg_mem, m.mem, sizeof m.mem) == 0);
    any_send |= expect_send;
  }
  // Nothing but the stream's part of the record (and the request buffer,
  // where a refresh is built) changed.
  std::memcpy(&before->subs_rx_frame, &r->subs_rx_frame, sizeof r->subs_rx_frame);
  std::memcpy(before->subs_batch, r->subs_batch, sizeof r->subs_batch);
  std::memcpy(&before->subs, &r->subs, sizeof r->subs);
  before->subs_last_keepalive_ns = r->subs_last_keepalive_ns;
  if (any_send) std::memcpy(&before->tx_frame, &r->tx_frame, sizeof r->tx_frame);
  check(std::memcmp(before.get(), r, sizeof *r) == 0);
  return 0;
}
