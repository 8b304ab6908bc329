// Trace printers: a request or a reply, field by field, on standard output.
#include <cstdio>

#include "rmaio/rmaio.h"
#include "rmaio/rmaio_wire.h"
#include "rmaio/trace.h"

using rmaio::wire::as_float;
using rmaio::wire::head_addr;
using rmaio::wire::head_cmd;
using rmaio::wire::head_len;
using rmaio::wire::load16;
using rmaio::wire::load32;

namespace {

// The number of buffer bytes a recorded length allows reading.
int32_t readable(int32_t len) {
  if (len < 0) return 0;
  return len < RMAIO_FRAME_SIZE ? len : RMAIO_FRAME_SIZE;
}

void dump(const char* label, const uint8_t* data, int32_t n) {
  qor_trace("%s", label);
  for (int32_t i = 0; i < n; ++i) qor_trace("%02X ", data[i]);
}

// Head lines shared by both directions up to direct_write. The head is read
// from the buffer's first four bytes even when the frame is shorter: they are
// always inside the buffer.
uint32_t print_frame_head_common(const uint8_t* data) {
  const uint32_t h = load32(data);
  qor_trace("  frame_head: 0x%08X\n", h);
  qor_trace("    frame_head->version: %d\n", static_cast<int>(h & 0xFu));
  qor_trace("    frame_head->type: %d\n", static_cast<int>((h >> 4) & 0xFu));
  qor_trace("    frame_head->encrypt: %d\n", static_cast<int>((h >> 8) & 7u));
  qor_trace("    frame_head->atomic_wait_time: %d\n", static_cast<int>((h >> 11) & 7u));
  qor_trace("    frame_head->direct_write: %d\n", static_cast<int>((h >> 14) & 1u));
  return h;
}

}  // namespace

extern "C" {

void rmaio_pc2qor_print(const rmaio_tx_frame_t* frame) {
  const uint8_t* d = frame->send_data;
  const int32_t len = frame->send_len;
  const int32_t end = readable(len);
  dump("send_data: ", d, end);
  qor_trace("\nsend_len: %d\n", len);
  const uint32_t h = print_frame_head_common(d);
  qor_trace("    frame_head->no_response: %d\n", static_cast<int>((h >> 15) & 1u));
  qor_trace("    frame_head->cnt: %d\n", static_cast<int>(h >> 16));

  int32_t off = 4;
  while (off < len) {
    if (end - off < 2) {
      qor_trace("Body error, %d\n", len);
      return;
    }
    const uint16_t head = load16(d + off);
    off += 2;
    const unsigned cmd = head_cmd(head);
    const unsigned n = head_len(head) + 1;
    const unsigned addr = head_addr(head);
    // A write whose words, as its length field counts them, run past the
    // frame shows the words that are there and ends the print as a cut body.
    const bool cut = cmd != 0 && cmd != 3 && end - off < static_cast<int32_t>(4 * n);
    qor_trace("  data_head: 0x%04X", head);
    if (cmd != 0) {
      for (unsigned i = 0; i < n && end - off >= static_cast<int32_t>(4 * (i + 1)); ++i)
        qor_trace(" 0x%08X", load32(d + off + 4 * i));
    }
    if (cut) {
      qor_trace("\nBody error, %d\n", len);
      return;
    }
    qor_trace("\n  data_head: cmd: %d, len: %d, addr: 0x%04X\n", static_cast<int>(cmd), static_cast<int>(n), addr);
    for (unsigned i = 0; i < n && cmd != 3; ++i) {
      if (cmd == 0) {
        qor_trace("    read addr: 0x%04X\n", addr + i);
      } else {
        const uint32_t w = load32(d + off);
        if (cmd == 1)
          qor_trace("    write only addr: 0x%04X, data: 0x%8x\n", addr + i, w);
        else
          qor_trace("    write feedback addr: 0x%04X, data: 0x%8x\n", addr + i, w);
        off += 4;
      }
    }
  }
  qor_trace("pc2qor send print end\n\n");
}

void rmaio_qor2pc_print(rmaio_rx_frame_t* frame) {
  const uint8_t* d = frame->recv_data;
  const int32_t len = frame->recv_len;
  const int32_t end = readable(len);
  dump("recv_data: ", d, readable(frame->parse_pos));
  qor_trace("\nrecv_len: %d\n", len);
  const uint32_t h = print_frame_head_common(d);
  qor_trace("    frame_head->atomic_warning: %d\n", static_cast<int>((h >> 15) & 1u));
  qor_trace("    frame_head->cnt: %d\n", static_cast<int>(h >> 16));

  frame->parse_pos = 4;
  while (frame->parse_pos < len) {
    if (end - frame->parse_pos < 2) {
      qor_trace("data_head error, %d\n", len);
      return;
    }
    const uint16_t head = load16(d + frame->parse_pos);
    frame->parse_pos += 2;
    const int32_t off = frame->parse_pos;
    const unsigned cmd = head_cmd(head);
    const unsigned n = head_len(head) + 1;
    const unsigned addr = head_addr(head);
    qor_trace("  data_head: 0x%04X", head);
    // A status head's length field does not count its payload (one word), so
    // the words shown here may run past the frame; only those present are
    // shown, and that is no error.
    if (cmd != 0) {
      for (unsigned i = 0; i < n && end - off >= static_cast<int32_t>(4 * (i + 1)); ++i)
        qor_trace(" 0x%08X", load32(d + off + 4 * i));
    }
    qor_trace("\n  data_head: cmd: %d, len: %d, addr: 0x%04X\n", static_cast<int>(cmd), static_cast<int>(n), addr);
    if (cmd == 0) {
      for (unsigned i = 0; i < n; ++i) {
        if (end - frame->parse_pos < 4) {
          qor_trace("data_head error, %d\n", len);
          return;
        }
        const uint32_t w = load32(d + frame->parse_pos);
        qor_trace("    read addr: 0x%04X, data: 0x%8x, data_fp32:%f\n", addr + i, w, static_cast<double>(as_float(w)));
        frame->parse_pos += 4;
      }
    } else {
      if (end - frame->parse_pos < 4) {
        qor_trace("data_head error, %d\n", len);
        return;
      }
      const uint32_t status = load32(d + frame->parse_pos);
      frame->parse_pos += 4;
      for (unsigned i = 0; i < 8; ++i) {
        const unsigned nib = (status >> (4 * i)) & 0xFu;
        const unsigned a = static_cast<uint16_t>(addr + i);
        if (nib == 0)
          qor_trace("    write feedback addr: 0x%04X, status: 0x%1x SUCCESS\n", a, nib);
        else if (nib == 0xF)
          qor_trace("    write feedback addr: 0x%04X, status: 0x%1x PC NOT WRITE\n", a, nib);
        else
          qor_trace("    write feedback addr: 0x%04X, status: 0x%1x ERROR\n", a, nib);
      }
    }
  }
  qor_trace("qor2pc recv print end\n\n");
}

}  // extern "C"
