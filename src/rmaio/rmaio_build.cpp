// Request frame builder: frame head, then read / write-feedback / write-only
// data heads appended in call order into the caller's buffer.
#include "rmaio/rmaio.h"
#include "rmaio/rmaio_wire.h"

using rmaio::wire::make_head;
using rmaio::wire::store16;
using rmaio::wire::store32;

namespace {

constexpr unsigned kCmdRead = 0;
constexpr unsigned kCmdWriteOnly = 1;
constexpr unsigned kCmdWriteFeedback = 2;
constexpr uint16_t kMaxAddr = RMAIO_REG_COUNT - 1;

// An append that the frame cannot express is dropped whole: nothing is
// written and send_len stays where it was. A count of 0 or above 8 would put
// a length field in the head that disagrees with the words behind it, so the
// actuator would take payload words for data heads and write registers nobody
// named. An address above 2047 would wrap to a different register. A frame
// that would pass the buffer cannot be sent. Dropping keeps the frame well
// formed (the request simply lacks that run) and never writes outside
// send_data; no command of the library reaches these limits.
bool room_for(const rmaio_tx_frame_t* frame, uint16_t addr, uint8_t count, int32_t bytes) {
  if (count < 1 || count > 8 || addr > kMaxAddr) return false;
  return frame->send_len >= 0 && frame->send_len <= RMAIO_FRAME_SIZE - bytes;
}

void add_write(rmaio_tx_frame_t* frame, uint16_t addr, const uint32_t* values, uint8_t count, unsigned cmd) {
  const int32_t bytes = 2 + 4 * static_cast<int32_t>(count);
  if (values == nullptr || !room_for(frame, addr, count, bytes)) return;
  uint8_t* p = frame->send_data + frame->send_len;
  store16(p, make_head(addr, count, cmd));
  p += 2;
  // Words go out bit for bit: float32 patterns and integers alike.
  for (uint8_t i = 0; i < count; ++i, p += 4) store32(p, values[i]);
  frame->send_len += bytes;
}

}  // namespace

extern "C" {

void rmaio_pc2qor_generate_frame_head(rmaio_tx_frame_t* frame, uint8_t version, uint8_t type, uint8_t encrypt,
                                      uint32_t atomic_wait_time, uint8_t direct_write, uint8_t no_response,
                                      uint16_t cnt) {
  uint8_t* p = frame->send_data;
  p[0] = static_cast<uint8_t>((version & 0xFu) | ((type & 0xFu) << 4));
  p[1] = static_cast<uint8_t>((encrypt & 7u) | ((atomic_wait_time & 7u) << 3) | ((direct_write & 1u) << 6) |
                              ((no_response & 1u) << 7));
  store16(p + 2, cnt);
  frame->send_len = 4;
}

void rmaio_pc2qor_add_read(rmaio_tx_frame_t* frame, uint16_t addr, uint8_t count) {
  if (!room_for(frame, addr, count, 2)) return;
  store16(frame->send_data + frame->send_len, make_head(addr, count, kCmdRead));
  frame->send_len += 2;
}

void rmaio_pc2qor_add_write_feedback(rmaio_tx_frame_t* frame, uint16_t addr, const uint32_t* values, uint8_t count) {
  add_write(frame, addr, values, count, kCmdWriteFeedback);
}

void rmaio_pc2qor_add_write_only(rmaio_tx_frame_t* frame, uint16_t addr, const uint32_t* values, uint8_t count) {
  add_write(frame, addr, values, count, kCmdWriteOnly);
}

}  // extern "C"
