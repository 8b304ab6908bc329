// Reply parser: walks a received frame and copies every read run into the
// register mirror. Problems are printed; the caller gets no status.
#include <cstdio>

#include "rmaio/rmaio.h"
#include "rmaio/rmaio_wire.h"
#include "rmaio/trace.h"

using rmaio::wire::head_addr;
using rmaio::wire::head_cmd;
using rmaio::wire::head_len;
using rmaio::wire::load16;
using rmaio::wire::load32;
using rmaio::wire::make_head;

extern "C" {

void rmaio_qor2pc_parse(rmaio_rx_frame_t* frame, int32_t length) {
  frame->recv_len = length;
  // A negative length is as unusable as a short one.
  if (length < 4) {
    qor_trace("frame_head error, %d\n", length);
    return;
  }
  const uint8_t* d = frame->recv_data;
  const int version = d[0] & 0xF;
  const int type = d[0] >> 4;
  const int encrypt = d[1] & 7;
  if (version != 0) {
    qor_trace("version error, %d\n", version);
    return;
  }
  if (type != 0) {
    qor_trace("type error, %d\n", type);
    return;
  }
  if (encrypt != 0) {
    qor_trace("encrypt error, %d\n", encrypt);
    return;
  }
  if (d[1] & 0x80u) qor_trace("atomic_wait_time warning!\n");

  frame->parse_pos = 4;
  // Only bytes inside the buffer are ever read. A length beyond it (the
  // exchange never delivers one) walks to the buffer's end and then reports
  // the unreadable rest like any other cut head.
  const int32_t end = length < RMAIO_FRAME_SIZE ? length : RMAIO_FRAME_SIZE;
  while (frame->parse_pos < length) {
    int32_t pos = frame->parse_pos;
    if (end - pos < 2) {
      qor_trace("data_head error, %d\n", length);
      return;
    }
    const uint16_t head = load16(d + pos);
    pos += 2;
    frame->parse_pos = pos;
    const unsigned addr = head_addr(head);
    switch (head_cmd(head)) {
      case 0: {
        // A run cut by the end of the datagram or by the end of the mirror
        // keeps the words that arrived whole and fit, then ends the parse:
        // whatever follows can no longer be told apart from payload.
        const unsigned n = head_len(head) + 1;
        for (unsigned i = 0; i < n; ++i) {
          if (end - frame->parse_pos < 4 || addr + i >= RMAIO_REG_COUNT) {
            qor_trace("data_head error, %d\n", length);
            return;
          }
          frame->reg_mem[addr + i] = load32(d + frame->parse_pos);
          frame->parse_pos += 4;
        }
        break;
      }
      case 1:
        qor_trace("    write only addr: 0x%04X\n", addr);
        break;
      case 2:
        if (end - pos < 4) {
          qor_trace("data_head error, %d\n", length);
          return;
        }
        frame->parse_pos = pos + 4;
        break;
      default:
        // A cut status word makes the head incomplete: reported as such.
        if (end - pos < 4) {
          qor_trace("data_head error, %d\n", length);
          return;
        }
        qor_trace("    illegal access addr: 0x%04X\n", addr);
        frame->parse_pos = pos + 4;
        break;
    }
  }
}

// Commands pass fixed in-range addresses; anything beyond the mirror reads as
// a register that was never carried (0) instead of reading past the array.
uint32_t rmaio_qor2pc_read_mem(const rmaio_rx_frame_t* frame, uint16_t addr) {
  return addr < RMAIO_REG_COUNT ? frame->reg_mem[addr] : 0u;
}

uint16_t rmaio_qor2pc_get_read_data_head(uint16_t addr, uint8_t count) { return make_head(addr, count, 0); }

uint16_t rmaio_qor2pc_get_write_feedback_data_head(uint16_t addr) { return static_cast<uint16_t>((addr << 5) | 2u); }

}  // extern "C"
