// libFuzzer target: the lossless stream read (qor_interface_get_subs_frames)
// over a sequence of calls, each after a few datagrams were queued on the
// stream socket (whole frames, cut or damaged ones, empty ones, raw bytes)
// and with a room of its own in the caller's array. The datagrams travel
// through a local datagram socket pair, so the library's own batch receive
// reads them; no stream is asked for, so no refresh goes out.
//
// Input: calls until the input ends. A call: the array's room (1 byte, 1 to
// 16), the number of datagrams queued before it (1 byte, at most 8), the
// datagrams. A datagram's first byte: an empty one, raw bytes (length,
// bytes), or a frame built whole from blocks, with a counter of its own or
// near the last one, then cut or its head damaged on the way when the byte
// says so.
//
// Checks, against the model of the stream's order in subs_model.h: a call
// takes datagrams in order until its room is full or the queue is empty, and
// leaves the rest queued; it hands out every whole frame it took, in order,
// and skips (and counts as invalid) every other datagram; each frame carries
// its counter, the model's seq and marks (duplicate, late, restart), a
// receive time, and its own values over those of the newest frame before it
// (only a newer frame changes the mirror); lost, duplicates, late and
// restarts are the model's; SUCCESS exactly when a frame was handed out,
// TIMEOUT otherwise; the mirror is the newest frame's, and GetSubsData would
// hand it out.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "client/qor_interface.h"
#include "fuzz_support.h"
#include "qorv3_flat.h"
#include "qorv3_stream.h"
#include "rmaio/reg_map.h"
#include "subs_model.h"

using fuzz::check;

namespace {

constexpr int kMaxRoom = 16;

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // sock[0] is the record's stream socket, sock[1] queues the datagrams.
  static int sock[2] = {-1, -1};
  if (sock[0] < 0 && socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sock) != 0) return 0;
  uint8_t scratch[2048];
  while (recv(sock[0], scratch, sizeof scratch, 0) >= 0) {
  }

  fuzz::Input in{data, size};
  auto record = std::make_unique<qor_interface_t>();
  qor_interface_t* r = record.get();
  r->json_sock = r->power_sock = r->rmaio_sock = -1;
  r->subs_sock = sock[0];

  std::deque<std::vector<uint8_t>> queue;  // what the socket holds, as received
  uint32_t mem[RMAIO_REG_COUNT] = {};
  fuzz::order_model order;
  uint16_t last_cnt = 0;
  uint64_t frames_total = 0, invalid_total = 0;
  AC3::subs_stream_stats_t stats{};
  subs_frame_raw_t out[kMaxRoom];

  for (int call = 0; in.n > 0 && call < 64; ++call) {
    const int room = in.byte() % kMaxRoom + 1;
    const unsigned queued = in.byte() % 9;
    for (unsigned i = 0; i < queued; ++i) {
      const uint8_t kind = in.byte();
      std::vector<uint8_t> d;
      switch (kind % 3) {
        case 0:
          break;  // an empty datagram
        case 1: {
          const size_t len = static_cast<size_t>(in.word()) % (RMAIO_FRAME_SIZE + 200);
          for (size_t k = 0; k < len && in.n > 0; ++k) d.push_back(in.byte());
          break;
        }
        default: {
          const uint8_t near = in.byte();
          d = fuzz::whole_from(in);
          // Most frames close to the last one: late, repeated, in order.
          if (near & 0x80u) fuzz::set_counter(d, static_cast<uint16_t>(last_cnt + static_cast<int8_t>(near << 1) / 2));
          last_cnt = static_cast<uint16_t>(d[2] | d[3] << 8);
          if ((kind & 0x40u) && d.size() > 4) d.pop_back();  // cut on its way
          if ((kind & 0x20u) && d.size() > 1) d[1] |= 1u;    // damaged head
          break;
        }
      }
      // A socket whose queue is full refuses it: the model leaves it out.
      if (send(sock[1], d.data(), d.size(), 0) != static_cast<ssize_t>(d.size())) continue;
      if (d.size() > RMAIO_FRAME_SIZE) d.resize(RMAIO_FRAME_SIZE);  // the receive cuts it to its slot
      queue.push_back(std::move(d));
    }

    // The model: datagrams in order until the room is full or none is left.
    std::vector<std::vector<uint8_t>> expect;
    uint64_t invalid = 0;
    while (!queue.empty() && static_cast<int>(expect.size()) < room) {
      std::vector<uint8_t> d = std::move(queue.front());
      queue.pop_front();
      if (fuzz::whole_frame(d, d.size())) {
        expect.push_back(std::move(d));
      } else {
        ++invalid;
      }
    }

    int count = -1;
    std::memset(out, 0xA5, sizeof out);
    out[0].size = 0;  // the first layout, as a zeroed record says
    const int res = qor_interface_get_subs_frames(r, out, room, &count, &stats);
    check(count == static_cast<int>(expect.size()));
    check(res == (count > 0 ? static_cast<int>(ret_e::SUCCESS) : static_cast<int>(ret_e::TIMEOUT)));
    for (int k = 0; k < count; ++k) {
      const std::vector<uint8_t>& d = expect[static_cast<size_t>(k)];
      const uint16_t cnt = static_cast<uint16_t>(d[2] | d[3] << 8);
      const auto mk = order.take(cnt, 0);
      // Its values: its own words over the newest frame's; only a newer frame
      // stays in the mirror.
      uint32_t own[RMAIO_REG_COUNT];
      std::memcpy(own, mem, sizeof own);
      fuzz::store_frame(own, d, d.size());
      if (mk.k == fuzz::order_model::kNewer || mk.k == fuzz::order_model::kRestart) std::memcpy(mem, own, sizeof mem);
      const subs_frame_raw_t& o = out[k];
      check(o.cnt == cnt && o.seq == mk.seq && o.rx_realtime_ns > 0 && o.reserved == 0);
      check(o.duplicate == (mk.k == fuzz::order_model::kDuplicate) && o.late == (mk.k == fuzz::order_model::kLate) &&
            o.restart == (mk.k == fuzz::order_model::kRestart));
      const float* values[] = {&o.pos, &o.vel, &o.cur, &o.tor, &o.tor_e};
      for (int i = 0; i < 5; ++i) check(bits(*values[i]) == own[reg::reg_pos + i]);
      check(bits(o.mos) == own[reg::reg_temp_mos] && bits(o.coil) == own[reg::reg_temp_coil] &&
            bits(o.vbus) == own[reg::reg_vbus]);
      for (int i = 0; i < 8; ++i) check(o.error[i] == own[reg::reg_err_code.addr + i]);
    }
    // Slots past the frames handed out are untouched.
    for (int k = count; k < kMaxRoom; ++k) check(out[k].cnt == 0xA5A5);
    frames_total += static_cast<uint64_t>(count);
    invalid_total += invalid;
    check(stats.frames == frames_total && stats.invalid == invalid_total && stats.lost == order.lost);
    check(stats.duplicates == order.duplicates && stats.late == order.late && stats.restarts == order.restarts);
    check(stats.kernel_drops == 0 && stats.taken_by_newest == 0);
    check(std::memcmp(r->subs_rx_frame.reg_mem, mem, sizeof mem) == 0);
    if (count > 0) check(r->subs.seq == static_cast<uint64_t>(order.seq) && r->subs_rx_frame.head_cnt == order.cnt);
  }
  return 0;
}
