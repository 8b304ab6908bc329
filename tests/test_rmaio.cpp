// Register access protocol frames: request builder, reply parser with its
// register mirror, and the trace printers. Pure code: no sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rmaio/reg_map.h"
#include "rmaio/rmaio.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the float's bit pattern into a word without any numeric conversion, so 1.5f gives
// 0x3FC00000 and 0.25f gives 0x3E800000, the words the expected frames below carry.
uint32_t F32(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

// Little-endian byte assembly for expected frames.
struct Wire {
  // Bytes in append order; each helper returns *this so a whole expected frame can be built in one
  // chained expression.
  Bytes b;
  Wire& u8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  // Low byte first: 0x8330 becomes 30 83, the order the frame bytes take throughout these tests.
  Wire& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Wire& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Wire& f32(float f) { return u32(F32(f)); }
  // A reply frame head with every flag field zero and the counter in the upper half; for example,
  // reply_head(258) gives 00 00 02 01.
  Wire& reply_head(uint16_t cnt = 0) { return u16(0).u16(cnt); }
  Wire& read(uint16_t addr, std::initializer_list<uint32_t> words) {
    // Read data head: address in bits 5-15, word count minus one in bits 2-4, command 0 in bits
    // 0-1. For 1049 with five words, 1049 << 5 is 0x8320 and 4 << 2 adds 0x10, giving 0x8330.
    // Callers pass one to eight words.
    u16(static_cast<uint16_t>(addr << 5 | (words.size() - 1) << 2));
    for (uint32_t w : words) u32(w);
    return *this;
  }
};

// Only the first send_len bytes count as sent; bytes past the write position are left out, so a
// stale tail cannot match.
Bytes Sent(const rmaio_tx_frame_t& f) { return Bytes(f.send_data, f.send_data + f.send_len); }

template <typename Fn>
std::string Captured(Fn&& fn) {
  // Flushing before the capture keeps earlier buffered output out of the result. Flushing after
  // the call makes sure the printf output of fn reaches the capture before it is collected.
  fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// ---------------------------------------------------------------- builder

class RmaioBuilder : public testing::Test {
 protected:
  // Each test gets a new fixture, so every test starts from an all-zero frame.
  rmaio_tx_frame_t tx{};
};

// The bit layout follows from the masking test below. Bits 11-12 hold atomic_wait_time (3 in every
// kind), bit 14 holds direct_write, bit 15 holds no_response, and the counter fills bytes 2-3, low
// byte first. So kRead is 0x18 in byte 1, kWriteReply adds bit 14 to give 0x58, kWriteNoReply adds
// bit 15 as well to give 0xD8, and kKeepAlive sets only bit 15 to give 0x98.
TEST_F(RmaioBuilder, FrameHeadOfEachRequestKind) {
  struct Case {
    rmaio::head_flags flags;
    uint16_t cnt;
    Bytes want;
  };
  const Case cases[] = {
      {rmaio::kRead, 0x0102, {0x00, 0x18, 0x02, 0x01}},
      {rmaio::kWriteReply, 0x0102, {0x00, 0x58, 0x02, 0x01}},
      {rmaio::kWriteNoReply, 0x0102, {0x00, 0xD8, 0x02, 0x01}},
      {rmaio::kKeepAlive, 0, {0x00, 0x98, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    // The filler byte 0xEE marks any byte that start writes beyond the four head bytes.
    std::memset(tx.send_data, 0xEE, sizeof tx.send_data);
    rmaio::start(&tx, c.flags, c.cnt);
    EXPECT_EQ(Sent(tx), c.want);
    EXPECT_EQ(tx.send_data[4], 0xEE);  // nothing written past the head
  }
}

TEST_F(RmaioBuilder, FrameHeadFieldsAreMaskedToTheirWidths) {
  // version 0x12 -> 2, type 0x1F -> F, encrypt 0xF -> 7, wait 11 -> 3,
  // direct_write 2 -> 0, no_response 3 -> 1.
  rmaio_pc2qor_generate_frame_head(&tx, 0x12, 0x1F, 0x0F, 11, 2, 3, 0xBEEF);
  // Word 0xBEEF9FF2. Byte 0 is type F over version 2. In byte 1, bits 8-10 hold encrypt 7, bits
  // 11-12 hold wait 3, bit 14 (direct_write) is clear and bit 15 (no_response) is set. The counter
  // 0xBEEF follows, low byte first.
  EXPECT_EQ(Sent(tx), (Bytes{0xF2, 0x9F, 0xEF, 0xBE}));
}

TEST_F(RmaioBuilder, WorkedEncodings) {
  rmaio::start(&tx, rmaio::kRead, 0x0102);
  // Bytes 30 83 are data head 0x8330: a five-word read at 1049.
  rmaio_pc2qor_add_read(&tx, reg::reg_pvctte.addr, reg::reg_pvctte.count);
  EXPECT_EQ(Sent(tx), (Bytes{0x00, 0x18, 0x02, 0x01, 0x30, 0x83}));

  rmaio::start(&tx, rmaio::kRead, 0x0102);
  rmaio_pc2qor_add_read(&tx, reg::reg_type_text.addr, reg::reg_type_text.count);
  rmaio_pc2qor_add_read(&tx, reg::reg_sub_version_text.addr, reg::reg_sub_version_text.count);
  // 0x7E1C is address 1008 with length field 7, an eight-word read; 0x7F1C is the same for 1016.
  // Both texts together need two heads.
  EXPECT_EQ(Bytes(tx.send_data + 4, tx.send_data + tx.send_len), (Bytes{0x1C, 0x7E, 0x1C, 0x7F}));

  const uint32_t pd[2] = {F32(1.5f), F32(0.25f)};
  rmaio::start(&tx, rmaio::kWriteReply, 0x0102);
  // Head 0x8506 is address 1064 (0x8500 >> 5), length field 1 (two words) and command 2 (write
  // with feedback). The two words follow low byte first, which is why the length is 4 + 2 + 8.
  rmaio_pc2qor_add_write_feedback(&tx, reg::reg_pd_kp, pd, 2);
  EXPECT_EQ(tx.send_len, 4 + 2 + 8);
  EXPECT_EQ(Bytes(tx.send_data + 4, tx.send_data + tx.send_len),
            (Bytes{0x06, 0x85, 0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x80, 0x3E}));

  // Integer registers go out as their 32-bit value, never through a float.
  const uint32_t enable = reg::kCmdEnable;
  const uint32_t ff = F32(-2.0f);
  rmaio::start(&tx, rmaio::kWriteNoReply, 0x0102);
  // Head 0x8201 is a one-word write-only (command 1) at 1040. The command register's head 0x8021
  // is command 1 at 1025.
  rmaio_pc2qor_add_write_only(&tx, reg::reg_tor_ff, &ff, 1);
  rmaio_pc2qor_add_write_only(&tx, reg::reg_ctrl_cmd, &enable, 1);
  EXPECT_EQ(Sent(tx), (Bytes{0x00, 0xD8, 0x02, 0x01, 0x01, 0x82, 0x00, 0x00, 0x00, 0xC0,  //
                             0x21, 0x80, 0x02, 0xF0, 0x00, 0x00}));

  // A set-torque style request: counter 5, target torque 1.5 with reply.
  const uint32_t tor = F32(1.5f);
  rmaio::start(&tx, rmaio::kWriteReply, 5);
  rmaio_pc2qor_add_write_feedback(&tx, reg::reg_target_tor, &tor, 1);
  // 0x81A2 is address 1037 with command 2 and one word; the counter 5 appears as 05 00.
  EXPECT_EQ(Sent(tx), (Bytes{0x00, 0x58, 0x05, 0x00, 0xA2, 0x81, 0x00, 0x00, 0xC0, 0x3F}));
}

TEST_F(RmaioBuilder, NewHeadStartsOverAndAppendsKeepCallOrder) {
  const uint32_t v = 7;
  rmaio::start(&tx, rmaio::kRead, 1);
  EXPECT_EQ(tx.send_len, 4);
  // Appends do not check the head's request kind: a write with feedback goes into a kRead frame as
  // well.
  rmaio_pc2qor_add_write_feedback(&tx, reg::reg_comm_timeout_ms, &v, 1);
  rmaio_pc2qor_add_read(&tx, reg::reg_comm_timeout_protect.addr, reg::reg_comm_timeout_protect.count);
  EXPECT_EQ(tx.send_len, 4 + 6 + 2);
  EXPECT_EQ(tx.send_data[4], 0xA2);  // write first, then the read-back
  // Byte 0xAC has length field 3 and command 0, a four-word read.
  EXPECT_EQ(tx.send_data[10], 0xAC);

  rmaio::start(&tx, rmaio::kRead, 2);
  EXPECT_EQ(tx.send_len, 4);
  // Address 2047 with eight words is the largest request a head can hold, and it encodes as
  // 0xFFFC.
  rmaio_pc2qor_add_read(&tx, 2047, 8);
  EXPECT_EQ(Sent(tx), (Bytes{0x00, 0x18, 0x02, 0x00, 0xFC, 0xFF}));
}

// Appends the frame cannot express are dropped whole: send_len unchanged and
// no byte written. Counts 1..8 at addresses up to 2047 are taken as given.
TEST_F(RmaioBuilder, AppendsBeyondTheLimitsAreDropped) {
  // Nine real words, so the count-9 case hands over readable data even though nothing may be
  // appended.
  const uint32_t words[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    const char* what;
    uint16_t addr;
    uint8_t count;
  };
  const Case cases[] = {{"count 0", 1049, 0}, {"count 9", 1049, 9}, {"count 255", 1049, 255}, {"addr 2048", 2048, 1},
                        {"addr 0xFFFF", 0xFFFF, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rmaio::start(&tx, rmaio::kWriteReply, 0);
    // The whole body area is filled with a marker. Any append that wrote even one byte before
    // giving up would show at bytes 4 or 5.
    std::memset(tx.send_data + 4, 0xEE, sizeof tx.send_data - 4);
    rmaio_pc2qor_add_read(&tx, c.addr, c.count);
    rmaio_pc2qor_add_write_feedback(&tx, c.addr, words, c.count);
    // All three append kinds meet the same bad arguments; each of them must leave the frame at its
    // four-byte head.
    rmaio_pc2qor_add_write_only(&tx, c.addr, words, c.count);
    EXPECT_EQ(tx.send_len, 4);
    EXPECT_EQ(tx.send_data[4], 0xEE);
    EXPECT_EQ(tx.send_data[5], 0xEE);
  }
}

TEST_F(RmaioBuilder, FrameNeverPassesTheBuffer) {
  const uint32_t words[8] = {};
  rmaio::start(&tx, rmaio::kWriteReply, 0);
  // Each append is 2 head bytes plus 8 × 4 data bytes = 34, so 41 of them reach 4 + 1394 = 1398 of
  // the 1400-byte buffer.
  for (int i = 0; i < 41; ++i) rmaio_pc2qor_add_write_feedback(&tx, 0, words, 8);  // 34 bytes each
  ASSERT_EQ(tx.send_len, 4 + 41 * 34);                                            // 1398
  rmaio_pc2qor_add_write_only(&tx, 0, words, 1);  // 6 bytes: no room
  EXPECT_EQ(tx.send_len, 1398);
  rmaio_pc2qor_add_read(&tx, 5, 1);  // the last 2 bytes
  EXPECT_EQ(tx.send_len, 1400);
  // 5 << 5 = 0xA0 with count 1 and command 0, so the low byte is 0xA0 and the high byte is 0.
  EXPECT_EQ(tx.send_data[1398], 0xA0);
  rmaio_pc2qor_add_read(&tx, 5, 1);
  EXPECT_EQ(tx.send_len, 1400);

  // A write position that is not a frame's (never started, or garbage) is
  // not written through.
  tx.send_len = -2;
  rmaio_pc2qor_add_read(&tx, 5, 1);
  EXPECT_EQ(tx.send_len, -2);
  tx.send_len = 5000;
  rmaio_pc2qor_add_write_only(&tx, 5, words, 1);
  EXPECT_EQ(tx.send_len, 5000);
}

TEST(RmaioDataHeads, HeadHelpersKeepSixteenBits) {
  EXPECT_EQ(rmaio_qor2pc_get_read_data_head(1049, 5), 0x8330);
  EXPECT_EQ(rmaio_qor2pc_get_read_data_head(2047, 8), 0xFFFC);
  // 2048 << 5 is 0x10000, which truncates to 0 in sixteen bits, and count 1 adds nothing.
  EXPECT_EQ(rmaio_qor2pc_get_read_data_head(2048, 1), 0x0000);
  EXPECT_EQ(rmaio_qor2pc_get_read_data_head(1008, 9), 0x7E00);  // length field keeps (9 - 1) & 7
  // The write-feedback helper takes no count: its length field stays 0, so 1064 gives 0x8500 | 2.
  EXPECT_EQ(rmaio_qor2pc_get_write_feedback_data_head(1064), 0x8502);
}

TEST(RmaioRegisterMap, AddressesFitAndRunsFitOneHead) {
  const reg::run runs[] = {reg::reg_type_text, reg::reg_sub_version_text, reg::reg_pvctte,
                           reg::reg_pid,       reg::reg_pd,                reg::reg_err_code,
                           reg::reg_temp_vbus, reg::reg_comm_timeout_protect, reg::reg_subs_host};
  for (const reg::run& r : runs) {
    EXPECT_GE(r.count, 1);
    EXPECT_LE(r.count, 8);
    // A run's last register must also lie inside the 2048-word address space, not just its first.
    EXPECT_LE(r.addr + r.count - 1, 2047);
  }
  EXPECT_LE(reg::reg_subs_item.addr + reg::reg_subs_item.count - 1, 2047);
  // Runs cover the named single registers in order.
  EXPECT_EQ(reg::reg_pvctte.addr + 4, reg::reg_tor_e);
  EXPECT_EQ(reg::reg_pid.addr + 2, reg::reg_pid_vel_ki);
  EXPECT_EQ(reg::reg_pd.addr + 1, reg::reg_pd_kd);
  EXPECT_EQ(reg::reg_temp_vbus.addr + 2, reg::reg_vbus);
  EXPECT_EQ(reg::reg_comm_timeout_protect.addr + 3, reg::reg_protect_vel_ki);
  EXPECT_EQ(reg::reg_subs_host.addr + 2, reg::reg_subs_host_port);
}

// ---------------------------------------------------------------- parser

class RmaioParser : public testing::Test {
 protected:
  // parse_pos is set to this value before every parse. A frame rejected at its head leaves
  // parse_pos unchanged, so the tests still see 777.
  static constexpr int32_t kPosSentinel = 777;
  // make_unique value-initialises the frame, so buffers, lengths and mirror start at zero.
  std::unique_ptr<rmaio_rx_frame_t> rx = std::make_unique<rmaio_rx_frame_t>();

  // The mirror holds a recognisable old value everywhere so a test sees every
  // word a parse touched.
  static uint32_t Old(int a) { return 0xA5000000u | static_cast<uint32_t>(a); }
  void SetUp() override {
    // Each word gets a distinct mark tied to its address: a stray write or a wrong index shows up
    // as a changed word.
    for (int a = 0; a < RMAIO_REG_COUNT; ++a) rx->reg_mem[a] = Old(a);
    rx->parse_pos = kPosSentinel;
  }
  std::string Parse(const Bytes& b, int32_t length) {
    // Copies at most one buffer's worth and skips an empty vector. The length passed on may differ
    // from the bytes copied, so the parser can be pointed at stale bytes past them.
    if (!b.empty()) std::memcpy(rx->recv_data, b.data(), std::min<size_t>(b.size(), RMAIO_FRAME_SIZE));
    return Captured([&] { rmaio_qor2pc_parse(rx.get(), length); });
  }
  std::string Parse(const Bytes& b) { return Parse(b, static_cast<int32_t>(b.size())); }
};

TEST_F(RmaioParser, RepliesGoodAndMalformed) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t length;  // -999: the byte count
    std::string out;
    int32_t parse_pos;
    std::vector<std::pair<int, uint32_t>> stored;
  };
  constexpr int32_t kAll = -999;
  const Bytes st = Wire().u32(0xFFFFFF00).b;
  // In the accepted cases, parse_pos is the number of bytes consumed. With a head only it is 4. A
  // five-word read gives 4 + 2 + 20 = 26. Write feedback (6 bytes) plus a one-word read (6 bytes)
  // gives 16. A run at 2045 keeps three words, stops at 4 + 2 + 12 = 18 and reports the datagram
  // length 32. Every rejected head leaves both the mirror and parse_pos alone.
  const std::vector<Case> cases = {
      {"3 bytes", {0, 0, 1}, kAll, "frame_head error, 3\n", kPosSentinel, {}},
      {"empty", {}, kAll, "frame_head error, 0\n", kPosSentinel, {}},
      {"negative length", {0, 0, 0, 0}, -5, "frame_head error, -5\n", kPosSentinel, {}},
      {"version 1", Wire().u32(0x00000001).read(1049, {1}).b, kAll, "version error, 1\n", kPosSentinel, {}},
      {"version checked first", {0x31, 0x02, 0, 0}, kAll, "version error, 1\n", kPosSentinel, {}},
      {"type 3", Wire().u32(0x00000030).read(1049, {1}).b, kAll, "type error, 3\n", kPosSentinel, {}},
      {"encrypt 2", Wire().u32(0x00000200).read(1049, {1}).b, kAll, "encrypt error, 2\n", kPosSentinel, {}},
      {"head only", Wire().reply_head(9).b, kAll, "", 4, {}},
      {"cnt and bits 11-14 not examined", Wire().u32(0xABCD7800).read(1049, {1}).b, kAll, "", 10, {{1049, 1}}},
      {"atomic warning, then parsed",
       Wire().u32(0x00008000).read(1049, {F32(2.5f)}).b,
       kAll,
       "atomic_wait_time warning!\n",
       10,
       {{1049, F32(2.5f)}}},
      {"read 5 at 1049",
       Wire().reply_head().read(1049, {11, 12, 13, 14, 15}).b,
       kAll,
       "",
       26,
       {{1049, 11}, {1050, 12}, {1051, 13}, {1052, 14}, {1053, 15}}},
      {"type and sub-version texts",
       Wire().reply_head().read(1008, {1, 2, 3, 4, 5, 6, 7, 8}).read(1016, {9, 10, 11, 12, 13, 14, 15, 16}).b,
       kAll,
       "",
       72,
       {{1008, 1}, {1009, 2}, {1010, 3}, {1011, 4}, {1012, 5}, {1013, 6}, {1014, 7}, {1015, 8},
        {1016, 9}, {1017, 10}, {1018, 11}, {1019, 12}, {1020, 13}, {1021, 14}, {1022, 15}, {1023, 16}}},
      {"write feedback consumes 6 bytes",
       Wire().reply_head().u16(0x8506).u32(0xFFFFFF00).read(1049, {7}).b,
       kAll,
       "",
       16,
       {{1049, 7}}},
      {"illegal access consumes 6 bytes",
       Wire().reply_head().u16(0x8323).u32(0x12345678).read(1050, {8}).b,
       kAll,
       "    illegal access addr: 0x0419\n",
       16,
       {{1050, 8}}},
      {"write only consumes 2 bytes",
       Wire().reply_head().u16(0x8201).read(1050, {9}).b,
       kAll,
       "    write only addr: 0x0410\n",
       12,
       {{1050, 9}}},
      {"stray byte", Wire().reply_head().read(1049, {5}).u8(0x30).b, kAll, "data_head error, 11\n", 10, {{1049, 5}}},
      {"run past the datagram keeps whole words",
       Wire().reply_head().read(1049, {1, 2, 3}).b,
       12,  // head, one word, half the second
       "data_head error, 12\n",
       10,
       {{1049, 1}}},
      {"run past the mirror keeps what fits",
       Wire().reply_head().read(2045, {1, 2, 3, 4, 5}).read(1049, {6}).b,
       kAll,
       "data_head error, 32\n",
       18,
       {{2045, 1}, {2046, 2}, {2047, 3}}},
      {"write feedback status word cut", Wire().reply_head().u16(0x8502).u16(0).b, kAll, "data_head error, 8\n", 6, {}},
      {"illegal access word cut", Wire().reply_head().u16(0x8323).u8(1).b, kAll, "data_head error, 7\n", 6, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture, so the mirror and sentinel are reset before each case;
    // otherwise a word stored by an earlier case would leak into the next.
    SetUp();
    const int32_t length = c.length == kAll ? static_cast<int32_t>(c.bytes.size()) : c.length;
    EXPECT_EQ(Parse(c.bytes, length), c.out);
    // recv_len records the given length even when the frame is rejected, including a negative one.
    EXPECT_EQ(rx->recv_len, length);
    EXPECT_EQ(rx->parse_pos, c.parse_pos);
    // The expected mirror is complete, so a case fails if the parse touched any word other than
    // those it lists.
    std::vector<uint32_t> want(RMAIO_REG_COUNT);
    for (int a = 0; a < RMAIO_REG_COUNT; ++a) want[a] = Old(a);
    for (const auto& [a, v] : c.stored) want[a] = v;
    EXPECT_EQ(std::vector<uint32_t>(rx->reg_mem, rx->reg_mem + RMAIO_REG_COUNT), want);
  }
}

// Lengths reaching the buffer's end: the parse never reads past 1400 bytes.
TEST_F(RmaioParser, LengthAtAndBeyondTheBuffer) {
  Wire w;
  w.reply_head();
  // 231 one-word reads at 6 bytes each make 1386. With the 4-byte head and a final two-word read
  // of 10 bytes, the frame fills exactly 1400 bytes.
  for (int i = 0; i < 231; ++i) w.read(static_cast<uint16_t>(i), {static_cast<uint32_t>(i)});
  w.read(1049, {100, 200});
  ASSERT_EQ(w.b.size(), 1400u);

  EXPECT_EQ(Parse(w.b, 1400), "");
  EXPECT_EQ(rx->parse_pos, 1400);
  EXPECT_EQ(rx->reg_mem[230], 230u);
  EXPECT_EQ(rx->reg_mem[1050], 200u);

  SetUp();
  // A length one past the buffer: the walk still ends at byte 1400 with everything stored, then it
  // reports the claimed length.
  EXPECT_EQ(Parse(w.b, 1401), "data_head error, 1401\n");
  EXPECT_EQ(rx->recv_len, 1401);
  EXPECT_EQ(rx->parse_pos, 1400);
  EXPECT_EQ(rx->reg_mem[1050], 200u);
}

TEST_F(RmaioParser, ReadMemIndexesTheMirror) {
  auto fresh = std::make_unique<rmaio_rx_frame_t>();
  // The mirror is zero from value-initialisation, so a register no reply has carried reads as 0.
  EXPECT_EQ(rmaio_qor2pc_read_mem(fresh.get(), reg::reg_pos), 0u);  // never carried
  Parse(Wire().reply_head().read(reg::reg_err_code.addr, {0x80000001u, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu}).b);
  // The error-code run starts at 1074, so its eighth word sits at 1081.
  EXPECT_EQ(rmaio_qor2pc_read_mem(rx.get(), 1074), 0x80000001u);
  EXPECT_EQ(rmaio_qor2pc_read_mem(rx.get(), 1081), 0xFFFFFFFFu);
  // An address outside the 2048-word mirror gives 0 instead of indexing past it.
  EXPECT_EQ(rmaio_qor2pc_read_mem(rx.get(), 2048), 0u);  // outside the mirror
  EXPECT_EQ(rmaio_qor2pc_read_mem(rx.get(), 0xFFFF), 0u);
}

// ---------------------------------------------------------------- printers

const char* const kHeadLinesNoData =
    "  frame_head: 0x00001800\n"
    "    frame_head->version: 0\n"
    "    frame_head->type: 0\n"
    "    frame_head->encrypt: 0\n"
    "    frame_head->atomic_wait_time: 3\n"
    "    frame_head->direct_write: 0\n"
    "    frame_head->no_response: 0\n"
    "    frame_head->cnt: 0\n";

TEST(RmaioRequestPrint, ReadOfFivePositionRegisters) {
  rmaio_tx_frame_t tx{};
  rmaio::start(&tx, rmaio::kRead, 258);
  rmaio_pc2qor_add_read(&tx, 1049, 5);
  EXPECT_EQ(Captured([&] { rmaio_pc2qor_print(&tx); }),
            "send_data: 00 18 02 01 30 83 \n"
            "send_len: 6\n"
            "  frame_head: 0x01021800\n"
            "    frame_head->version: 0\n"
            "    frame_head->type: 0\n"
            "    frame_head->encrypt: 0\n"
            "    frame_head->atomic_wait_time: 3\n"
            "    frame_head->direct_write: 0\n"
            "    frame_head->no_response: 0\n"
            "    frame_head->cnt: 258\n"
            "  data_head: 0x8330\n"
            "  data_head: cmd: 0, len: 5, addr: 0x0419\n"
            "    read addr: 0x0419\n"
            "    read addr: 0x041A\n"
            "    read addr: 0x041B\n"
            "    read addr: 0x041C\n"
            "    read addr: 0x041D\n"
            "pc2qor send print end\n"
            "\n");
}

TEST(RmaioRequestPrint, HeadOnlyAndCutBodies) {
  rmaio_tx_frame_t tx{};
  rmaio::start(&tx, rmaio::kRead, 0);
  const std::string head_only = Captured([&] { rmaio_pc2qor_print(&tx); });
  EXPECT_EQ(head_only, std::string("send_data: 00 18 00 00 \nsend_len: 4\n") + kHeadLinesNoData +
                           "pc2qor send print end\n\n");

  // Last data head cut to one byte.
  rmaio_pc2qor_add_read(&tx, 1049, 5);
  // Cutting send_len to 5 leaves only the first byte (0x30) of the read head inside the frame.
  tx.send_len = 5;
  EXPECT_EQ(Captured([&] { rmaio_pc2qor_print(&tx); }),
            std::string("send_data: 00 18 00 00 30 \nsend_len: 5\n") + kHeadLinesNoData + "Body error, 5\n");

  // A write whose words run past send_len shows those present, then the error.
  const uint32_t w[2] = {0x11111111, 0x22222222};
  rmaio::start(&tx, rmaio::kRead, 0);
  rmaio_pc2qor_add_write_feedback(&tx, 1064, w, 2);
  // With send_len 12, the first word is complete and only two bytes of the second are present.
  tx.send_len = 12;
  EXPECT_EQ(Captured([&] { rmaio_pc2qor_print(&tx); }),
            std::string("send_data: 00 18 00 00 06 85 11 11 11 11 22 22 \nsend_len: 12\n") + kHeadLinesNoData +
                "  data_head: 0x8506 0x11111111\nBody error, 12\n");

  // A length beyond the buffer dumps the buffer and stops at its end.
  tx.send_len = 5000;
  const std::string big = Captured([&] { rmaio_pc2qor_print(&tx); });
  EXPECT_NE(big.find("\nsend_len: 5000\n"), std::string::npos);
  // "\nBody error, 5000\n" is 18 characters; the dump before it stops at the buffer's end.
  EXPECT_EQ(big.substr(big.size() - 18), "\nBody error, 5000\n");
}

TEST(RmaioRequestPrint, WritesShowTheirWords) {
  rmaio_tx_frame_t tx{};
  const uint32_t pd[2] = {F32(1.5f), F32(0.25f)};
  const uint32_t five = 5;
  rmaio::start(&tx, rmaio::kWriteReply, 1);
  rmaio_pc2qor_add_write_feedback(&tx, 1064, pd, 2);
  // Head 0xA021 is 1281 << 5 with command 1. In the printout below, write-only data is padded with
  // spaces while write-feedback words are padded with zeros.
  rmaio_pc2qor_add_write_only(&tx, 1281, &five, 1);
  const std::string out = Captured([&] { rmaio_pc2qor_print(&tx); });
  const std::string body =
      "    frame_head->cnt: 1\n"
      "  data_head: 0x8506 0x3FC00000 0x3E800000\n"
      "  data_head: cmd: 2, len: 2, addr: 0x0428\n"
      "    write feedback addr: 0x0428, data: 0x3fc00000\n"
      "    write feedback addr: 0x0429, data: 0x3e800000\n"
      "  data_head: 0xA021 0x00000005\n"
      "  data_head: cmd: 1, len: 1, addr: 0x0501\n"
      "    write only addr: 0x0501, data: 0x       5\n"
      "pc2qor send print end\n\n";
  ASSERT_GE(out.size(), body.size());
  EXPECT_EQ(out.substr(out.size() - body.size()), body);
}

class RmaioReplyPrint : public testing::Test {
 protected:
  std::unique_ptr<rmaio_rx_frame_t> rx = std::make_unique<rmaio_rx_frame_t>();
  // Copies bytes only; recv_len and parse_pos are left for the parse or the test to set.
  void Load(const Bytes& b) { std::memcpy(rx->recv_data, b.data(), b.size()); }
  std::string ParseAndPrint(const Bytes& b) {
    Load(b);
    // Output from the parse step is discarded, so only the printer's lines are compared.
    Captured([&] { rmaio_qor2pc_parse(rx.get(), static_cast<int32_t>(b.size())); });
    return Captured([&] { rmaio_qor2pc_print(rx.get()); });
  }
  // Everything after the head lines.
  static std::string Body(const std::string& out) {
    const std::string key = "frame_head->cnt: ";
    const size_t at = out.find(key);
    // Drops everything up to and including the counter line, leaving the data heads and the end
    // marker.
    return out.substr(out.find('\n', at) + 1);
  }
};

TEST_F(RmaioReplyPrint, ParsedReadOfTwoGains) {
  const std::string want =
      "recv_data: 00 00 02 01 04 85 00 00 C0 3F 00 00 80 3E \n"
      "recv_len: 14\n"
      "  frame_head: 0x01020000\n"
      "    frame_head->version: 0\n"
      "    frame_head->type: 0\n"
      "    frame_head->encrypt: 0\n"
      "    frame_head->atomic_wait_time: 0\n"
      "    frame_head->direct_write: 0\n"
      "    frame_head->atomic_warning: 0\n"
      "    frame_head->cnt: 258\n"
      "  data_head: 0x8504\n"
      "  data_head: cmd: 0, len: 2, addr: 0x0428\n"
      "    read addr: 0x0428, data: 0x3fc00000, data_fp32:1.500000\n"
      "    read addr: 0x0429, data: 0x3e800000, data_fp32:0.250000\n"
      "qor2pc recv print end\n"
      "\n";
  EXPECT_EQ(ParseAndPrint(Wire().reply_head(258).read(1064, {F32(1.5f), F32(0.25f)}).b), want);
  // The walk ends at recv_len, so a second call prints the same.
  EXPECT_EQ(rx->parse_pos, 14);
  EXPECT_EQ(Captured([&] { rmaio_qor2pc_print(rx.get()); }), want);
}

TEST_F(RmaioReplyPrint, StatusWordsPrintAllEightNibbles) {
  // Each status nibble belongs to one address counting up from the head's address, lowest nibble
  // first: 0xFFFFFF00 gives two 0 (SUCCESS) and six F (PC NOT WRITE), eight lines whatever the
  // length field says.
  EXPECT_EQ(Body(ParseAndPrint(Wire().reply_head().u16(0x8502).u32(0xFFFFFF00).b)),
            "  data_head: 0x8502 0xFFFFFF00\n"
            "  data_head: cmd: 2, len: 1, addr: 0x0428\n"
            "    write feedback addr: 0x0428, status: 0x0 SUCCESS\n"
            "    write feedback addr: 0x0429, status: 0x0 SUCCESS\n"
            "    write feedback addr: 0x042A, status: 0xf PC NOT WRITE\n"
            "    write feedback addr: 0x042B, status: 0xf PC NOT WRITE\n"
            "    write feedback addr: 0x042C, status: 0xf PC NOT WRITE\n"
            "    write feedback addr: 0x042D, status: 0xf PC NOT WRITE\n"
            "    write feedback addr: 0x042E, status: 0xf PC NOT WRITE\n"
            "    write feedback addr: 0x042F, status: 0xf PC NOT WRITE\n"
            "qor2pc recv print end\n\n");

  // Illegal-access and write-only heads are printed like write feedback. The
  // last head's length field names a second word the reply does not carry:
  // only the word present is shown, and that is no error.
  auto line = [](const char* addr, const char* nib, const char* verdict) {
    return std::string("    write feedback addr: 0x") + addr + ", status: 0x" + nib + " " + verdict + "\n";
  };
  std::string want = "  data_head: 0x8323 0x00000000\n  data_head: cmd: 3, len: 1, addr: 0x0419\n";
  for (const char* a : {"0419", "041A", "041B", "041C", "041D", "041E", "041F", "0420"})
    want += line(a, "0", "SUCCESS");
  want += "  data_head: 0x8205 0xFFFFFFA0\n  data_head: cmd: 1, len: 2, addr: 0x0410\n";
  // Status word 0xFFFFFFA0: nibble 0 is 0 (SUCCESS) and nibble 1 is A (ERROR), and the remaining
  // six are F.
  want += line("0410", "0", "SUCCESS") + line("0411", "a", "ERROR");
  for (const char* a : {"0412", "0413", "0414", "0415", "0416", "0417"}) want += line(a, "f", "PC NOT WRITE");
  want += "qor2pc recv print end\n\n";
  EXPECT_EQ(Body(ParseAndPrint(Wire().reply_head().u16(0x8323).u32(0).u16(0x8205).u32(0xFFFFFFA0).b)), want);
}

TEST_F(RmaioReplyPrint, CutRepliesEndWithDataHeadError) {
  // Read run missing its third word: the words present, then the error.
  Load(Wire().reply_head().read(1049, {F32(1.0f), F32(2.0f), 0}).b);
  // The fields are set by hand instead of by a parse: 14 bytes are 4 + 2 + two words, so the
  // printer meets a three-word run that is missing its last word.
  rx->recv_len = 14;
  rx->parse_pos = 14;
  EXPECT_EQ(Body(Captured([&] { rmaio_qor2pc_print(rx.get()); })),
            "  data_head: 0x8328\n"
            "  data_head: cmd: 0, len: 3, addr: 0x0419\n"
            "    read addr: 0x0419, data: 0x3f800000, data_fp32:1.000000\n"
            "    read addr: 0x041A, data: 0x40000000, data_fp32:2.000000\n"
            "data_head error, 14\n");

  // A stray byte after the last head: the complete head prints, then the error.
  const std::string stray = Body(ParseAndPrint(Wire().reply_head().u16(0x8502).u32(0).u8(7).b));
  EXPECT_EQ(stray.substr(0, 31), "  data_head: 0x8502 0x00000000\n");
  const std::string tail = "    write feedback addr: 0x042F, status: 0x0 SUCCESS\ndata_head error, 11\n";
  ASSERT_GE(stray.size(), tail.size());
  EXPECT_EQ(stray.substr(stray.size() - tail.size()), tail);

  // Status word cut short.
  Load(Wire().reply_head().u16(0x8502).u16(0).b);
  rx->recv_len = 8;
  EXPECT_EQ(Body(Captured([&] { rmaio_qor2pc_print(rx.get()); })),
            "  data_head: 0x8502\n  data_head: cmd: 2, len: 1, addr: 0x0428\ndata_head error, 8\n");
  // The printer's walk leaves parse_pos after the 6 bytes it could read, short of the status word.
  EXPECT_EQ(rx->parse_pos, 6);
}

TEST_F(RmaioReplyPrint, AfterARejectedParseDumpsToTheLastWalk) {
  ParseAndPrint(Wire().reply_head(258).read(1064, {F32(1.5f), F32(0.25f)}).b);
  Load({0x00, 0x00, 0x07});
  Captured([&] { rmaio_qor2pc_parse(rx.get(), 3); });
  // The dump still spans the 14 bytes of the previous walk, not recv_len 3. The head is decoded
  // from the first four buffer bytes, new 07 beside the old 01, which gives counter 0x0107 = 263.
  // No data head is read beyond it.
  EXPECT_EQ(Captured([&] { rmaio_qor2pc_print(rx.get()); }),
            "recv_data: 00 00 07 01 04 85 00 00 C0 3F 00 00 80 3E \n"
            "recv_len: 3\n"
            "  frame_head: 0x01070000\n"
            "    frame_head->version: 0\n"
            "    frame_head->type: 0\n"
            "    frame_head->encrypt: 0\n"
            "    frame_head->atomic_wait_time: 0\n"
            "    frame_head->direct_write: 0\n"
            "    frame_head->atomic_warning: 0\n"
            "    frame_head->cnt: 263\n"
            "qor2pc recv print end\n\n");
  EXPECT_EQ(rx->parse_pos, 4);
}

}  // namespace
