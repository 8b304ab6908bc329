// Subscription reception: never waits. Refresh the keep-alive when due, take
// the newest queued frame, parse it into the subscription mirror.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/qor_interface.h"
#include "rmaio/reg_map.h"
#include "rmaio/trace.h"
#include "rmaio/rmaio_wire.h"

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

int qor_interface_get_subs_data(qor_interface_t* r, subs_data_raw_t* out) {
  const uint64_t now = qor_net_now_ns();
  if (now > r->subs_keepalive_ns / 10 + r->subs_last_keepalive_ns) {
    rmaio::start(&r->tx_frame, rmaio::kKeepAlive, 0);
    const uint32_t keepalive_ms = static_cast<uint32_t>(static_cast<double>(r->subs_keepalive_ns) / 1000000.0);
    rmaio_pc2qor_add_write_only(&r->tx_frame, reg::reg_subs_keepalive_ms, &keepalive_ms, 1);
    int s = qor_net_send(r->rmaio_sock, r->tx_frame.send_data, r->tx_frame.send_len);
    if (s < 0) return s;
    r->subs_last_keepalive_ns = now;
  }

  // Empty the queue (bounded, past empty datagrams and queued errors) and
  // keep the newest datagram whose frame head is valid: an invalid datagram
  // that came last never hides the valid frame before it.
  rma_subs_rx_frame_t* f = &r->subs_rx_frame;
  int valid_len = 0;
  int invalid_len = 0;
  int64_t rx_ns = 0;
  for (int i = 0; i < kMaxQueuedPerLook; ++i) {
    int64_t ts = 0;
    const int n = qor_net_recv_nowait_ts(r->subs_sock, r->subs_scratch, RMAIO_FRAME_SIZE, &ts);
    if (n == R(ret_e::TIMEOUT)) break;  // nothing more queued
    if (n <= 0) continue;              // an empty datagram or a queued error
    if (subs_head_ok(r->subs_scratch, n)) {
      std::memcpy(f->recv_data, r->subs_scratch, static_cast<size_t>(n));
      valid_len = n;
      rx_ns = ts;
      invalid_len = 0;
    } else {
      invalid_len = n;
    }
  }
  if (valid_len == 0 && invalid_len == 0) return R(ret_e::TIMEOUT);

  if (valid_len > 0) {
    rma_subs_qor2pc_parse(f, valid_len);
    // Without a kernel timestamp, the moment the library read the datagram
    // stands in.
    r->subs_rx_realtime_ns = rx_ns != 0 ? rx_ns : qor_net_realtime_ns();
  } else {
    // Only invalid datagrams: report the newest one as the parser does, and
    // keep the values (and their age) of the last valid frame.
    std::memcpy(f->recv_data, r->subs_scratch, static_cast<size_t>(invalid_len));
    rma_subs_qor2pc_parse(f, invalid_len);
  }
  out->cnt += static_cast<uint16_t>(f->head_cnt - f->taken_cnt);
  f->taken_cnt = f->head_cnt;

  float* const floats[] = {&out->pos, &out->vel, &out->cur, &out->tor, &out->tor_e};
  for (uint16_t i = 0; i < reg::reg_pvctte.count; ++i) {
    *floats[i] = as_float(rma_subs_qor2pc_read_mem(f, static_cast<uint16_t>(reg::reg_pvctte.addr + i)));
  }
  out->mos = as_float(rma_subs_qor2pc_read_mem(f, reg::reg_temp_mos));
  out->coil = as_float(rma_subs_qor2pc_read_mem(f, reg::reg_temp_coil));
  out->vbus = as_float(rma_subs_qor2pc_read_mem(f, reg::reg_vbus));
  for (uint16_t i = 0; i < reg::reg_err_code.count; ++i) {
    out->error[i] = rma_subs_qor2pc_read_mem(f, static_cast<uint16_t>(reg::reg_err_code.addr + i));
  }
  if (r->subs_rx_realtime_ns == 0) {
    out->latency_from_recv_ns = INT64_MAX;  // no frame accepted yet: the values are no data
  } else {
    const int64_t age = qor_net_realtime_ns() - r->subs_rx_realtime_ns;
    out->latency_from_recv_ns = age > 0 ? age : 0;
  }
  return R(ret_e::SUCCESS);
}

}  // extern "C"
