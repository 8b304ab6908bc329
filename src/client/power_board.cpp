// The power board on its own: one socket to its relay service, the relay
// requests and the board's last answer, with no actuator involved.
#include "qorv3_power.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/json_request.h"
#include "client/qor_interface.h"

#ifndef QORV3_POWER_BOARD_IP
#define QORV3_POWER_BOARD_IP "127.0.0.1"
#endif

using AC3::QORPowerBoard;

struct qor_power_board_t {
  int32_t sock;
  int32_t answer_len;
  char address[QORPowerBoard::kAddressSize];
  // The exchange receives straight into this buffer; one byte more keeps the
  // answer zero-terminated for callers that treat it as text.
  uint8_t answer[QORPowerBoard::kAnswerCapacity + 1];
};

namespace {

constexpr int R(ret_e r) { return static_cast<int>(r); }

// The time-out arguments AC3::QOR accepts; a NaN fails every comparison and
// is caught by the finiteness test.
bool args_ok(double timeout_ms, int max_retry) {
  return std::isfinite(timeout_ms) && timeout_ms >= 0 && timeout_ms <= 60000 &&
         static_cast<uint32_t>(max_retry) <= 1000;
}

// Strict dotted-decimal IPv4: four numbers 0..255, no leading zero, nothing
// around them. The socket layer's own reader also takes "127.1", hexadecimal
// and octal parts, where a typo silently names another host; a board address
// is a configuration value, so only the one unambiguous form is taken. The
// canonical text goes to `out`.
bool canonical_address(const char* text, char (&out)[QORPowerBoard::kAddressSize]) {
  if (text == nullptr) return false;
  unsigned part[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (*p < '0' || *p > '9') return false;
    if (p[0] == '0' && p[1] >= '0' && p[1] <= '9') return false;
    unsigned v = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
      if (++digits > 3) return false;
      v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    if (v > 255) return false;
    part[i] = v;
    if (i < 3 && *p++ != '.') return false;
  }
  if (*p != '\0') return false;
  // Neither "any host" nor broadcast can be a board.
  const unsigned all = part[0] | part[1] | part[2] | part[3];
  const unsigned every = part[0] & part[1] & part[2] & part[3];
  if (all == 0 || every == 255) return false;
  std::snprintf(out, sizeof out, "%u.%u.%u.%u", part[0], part[1], part[2], part[3]);
  return true;
}

template <size_t N>
int relay(qor_power_board_t* board, const char (&text)[N], bool on, double timeout_ms, int max_retry) {
  if (board == nullptr) return R(ret_e::INTERFACE_HANDLE_ERR);
  if (!args_ok(timeout_ms, max_retry)) return R(ret_e::ARG_ERR);
  board->answer_len = 0;
  // Only this request's answer is taken (a late answer to the other request
  // is dropped and the wait goes on), so the answer kept is always its own.
  qor_relay_expect expect{on ? "open_relay" : "close_relay", on ? "on" : "off", false};
  int n = qor_net_exchange(board->sock, net_recv_mode_e::YIELD_WAIT, reinterpret_cast<const uint8_t*>(text),
                           static_cast<int>(N - 1), board->answer, static_cast<int>(QORPowerBoard::kAnswerCapacity),
                           timeout_ms, max_retry, qor_accept_relay_answer, &expect);
  // A failed exchange may leave drained or dropped datagrams in the buffer:
  // no answer.
  if (n <= 0) {
    board->answer[0] = 0;
    return n < 0 ? n : R(ret_e::TIMEOUT);
  }
  board->answer_len = n;
  board->answer[n] = 0;
  return R(ret_e::SUCCESS);
}

}  // namespace

extern "C" {

const char* qor_power_board_default_address(void) { return QORV3_POWER_BOARD_IP; }

int qor_power_board_open(const char* ip, qor_power_board_t** out) {
  char address[QORPowerBoard::kAddressSize];
  if (out == nullptr || !canonical_address(ip != nullptr ? ip : QORV3_POWER_BOARD_IP, address)) {
    return R(ret_e::ARG_ERR);
  }
  auto* board = static_cast<qor_power_board_t*>(std::calloc(1, sizeof(qor_power_board_t)));
  if (board == nullptr) return R(ret_e::INTERFACE_HANDLE_ERR);
  std::memcpy(board->address, address, sizeof address);
  board->sock = qor_net_init(board->address, QOR_PORT_POWER);
  if (board->sock < 0) {
    std::free(board);
    return R(ret_e::NET_ERR);
  }
  *out = board;
  return R(ret_e::SUCCESS);
}

void qor_power_board_destroy(qor_power_board_t* board) {
  if (board == nullptr) return;
  qor_net_close(board->sock);
  std::free(board);
}

int qor_power_board_open_relay(qor_power_board_t* board, double timeout_ms, int max_retry) {
  return relay(board, kReqOpenRelay, true, timeout_ms, max_retry);
}

int qor_power_board_close_relay(qor_power_board_t* board, double timeout_ms, int max_retry) {
  return relay(board, kReqCloseRelay, false, timeout_ms, max_retry);
}

int qor_power_board_last_answer(const qor_power_board_t* board, char* out, size_t size) {
  if (board == nullptr) return R(ret_e::INTERFACE_HANDLE_ERR);
  const size_t len = static_cast<size_t>(board->answer_len);
  if (out != nullptr && size > 0) {
    const size_t n = len < size - 1 ? len : size - 1;
    std::memcpy(out, board->answer, n);
    out[n] = '\0';
  }
  return board->answer_len;
}

const char* qor_power_board_address(const qor_power_board_t* board) {
  return board != nullptr ? board->address : "";
}

}  // extern "C"

namespace AC3 {

QORPowerBoard::QORPowerBoard(const char* ip) : board_(nullptr), status_(ret_e::SUCCESS), address_{} {
  if (!canonical_address(ip != nullptr ? ip : QORV3_POWER_BOARD_IP, address_)) {
    address_[0] = '\0';
    status_ = ret_e::ARG_ERR;
    return;
  }
  status_ = static_cast<ret_e>(qor_power_board_open(address_, &board_));
}

QORPowerBoard::~QORPowerBoard() { qor_power_board_destroy(board_); }

QORPowerBoard::ret_e QORPowerBoard::Status() const { return status_; }

const char* QORPowerBoard::Address() const { return address_; }

const char* QORPowerBoard::DefaultAddress() { return QORV3_POWER_BOARD_IP; }

QORPowerBoard::ret_e QORPowerBoard::request(bool on, double timeout_ms, int max_retry) {
  if (status_ == ret_e::ARG_ERR || !args_ok(timeout_ms, max_retry)) return ret_e::ARG_ERR;
  if (board_ == nullptr) {
    status_ = static_cast<ret_e>(qor_power_board_open(address_, &board_));
    if (status_ != ret_e::SUCCESS) return status_;
  }
  return static_cast<ret_e>(on ? qor_power_board_open_relay(board_, timeout_ms, max_retry)
                               : qor_power_board_close_relay(board_, timeout_ms, max_retry));
}

QORPowerBoard::ret_e QORPowerBoard::OpenRelay(double timeout_ms, int max_retry) {
  return request(true, timeout_ms, max_retry);
}

QORPowerBoard::ret_e QORPowerBoard::CloseRelay(double timeout_ms, int max_retry) {
  return request(false, timeout_ms, max_retry);
}

const char* QORPowerBoard::LastAnswer() const {
  return board_ != nullptr ? reinterpret_cast<const char*>(board_->answer) : "";
}

size_t QORPowerBoard::LastAnswerSize() const {
  return board_ != nullptr ? static_cast<size_t>(board_->answer_len) : 0;
}

}  // namespace AC3
