// qorv3 power board: the robot's power board on its own.
//
// The relay of the power board powers the robot's actuators. AC3::QOR can
// switch it only once connected to a powered actuator; AC3::QORPowerBoard
// switches it with no actuator at all, so a cold robot can be powered up, and
// it takes the board's address at run time (by default the address compiled
// into the library).
//
// A board object opens one UDP socket, connected to the board's relay service
// (port 2333), and nothing else. The relay requests carry the same texts, take
// the same time-out and retry arguments and give the same result codes as
// AC3::QOR::OpenRelay and CloseRelay: timeout_ms is the wait per attempt, in
// milliseconds (0 to 60000), max_retry the attempts after the first (0 to
// 1000); a NaN or infinite timeout_ms or an argument out of range gives
// ARG_ERR with nothing sent; a silent board gives TIMEOUT after about
// (max_retry + 1) * timeout_ms; NET_ERR when the datagram cannot be sent. The
// wait sleeps in the socket layer (as YIELD_WAIT does).
//
// Any datagram that arrives from the board within the time-out completes a
// request: the board's answer is not interpreted, only kept so that a program
// can show it (LastAnswer).
//
// Threading contract: one object must not be used by two threads at once (its
// requests share one socket and one answer buffer, and each request discards
// datagrams queued before its send). Separate objects share nothing. A request
// allocates nothing.
//
// The flat functions at the end are also declared for C compilers, for
// bindings that read C declarations.
#ifndef QORV3_POWER_H
#define QORV3_POWER_H

#include "qorv3_c.h"

// The board's record (socket, address, answer buffer). Opaque to users: only
// the library creates, reads and frees it.
#ifdef __cplusplus
extern "C" {
#endif
typedef struct qor_power_board_t qor_power_board_t;
#ifdef __cplusplus
}
#endif

#ifdef QORV3_WITH_CLASSES
namespace AC3 {

class QORV3_API QORPowerBoard {
 public:
  using ret_e = QOR::ret_e;

  // Longest address text kept, "255.255.255.255" and its terminating zero.
  static constexpr size_t kAddressSize = 16;
  // Longest answer kept, in bytes; a longer datagram is cut to this size.
  static constexpr size_t kAnswerCapacity = 1400;

  // Opens the board's endpoint at `ip`, or at DefaultAddress() when `ip` is
  // null. Sends nothing.
  //
  // A constructor cannot return a result, so the outcome is kept and reported
  // by Status(), and every request of an object that could not be opened
  // returns that same code with nothing sent: a program that skips the check
  // still learns at its first request what went wrong, and cannot switch a
  // relay at an address it did not mean. The address must be written as four
  // decimal numbers from 0 to 255 separated by dots, without leading zeros,
  // spaces or anything else, and must not be 0.0.0.0 or 255.255.255.255: the
  // shortened and hexadecimal forms that the socket layer would also read
  // (127.1, 0x7f.0.0.1, 010.0.0.1) are refused, because a typo in them
  // silently names another host. A malformed address gives ARG_ERR for good.
  // When the socket cannot be opened (NET_ERR; out of memory gives
  // INTERFACE_HANDLE_ERR) the object tries again at each request, so a
  // program started before its network came up needs no new object.
  explicit QORPowerBoard(const char* ip = nullptr);
  // Closes the socket; sends nothing.
  ~QORPowerBoard();
  QORPowerBoard(const QORPowerBoard&) = delete;
  QORPowerBoard& operator=(const QORPowerBoard&) = delete;

  // SUCCESS when the board's endpoint is open; ARG_ERR for a malformed
  // address; NET_ERR (or INTERFACE_HANDLE_ERR) when it could not be opened yet.
  ret_e Status() const;
  // The board's address in dotted form ("" when the address was malformed).
  const char* Address() const;

  // Switches the relay on (the robot's actuators get power) or off.
  ret_e OpenRelay(double timeout_ms, int max_retry);
  ret_e CloseRelay(double timeout_ms, int max_retry);

  // The board's answer to the last request of this object, as received (at
  // most kAnswerCapacity bytes, followed by a terminating zero that is not
  // counted; the answer itself may hold zero bytes). Empty before the first
  // request and after a request that failed. Valid until the next request or
  // the object's end.
  const char* LastAnswer() const;
  size_t LastAnswerSize() const;

  // The board's address compiled into the library (QORV3_POWER_BOARD_IP).
  static const char* DefaultAddress();

 private:
  QORV3_LOCAL ret_e request(bool on, double timeout_ms, int max_retry);

  qor_power_board_t* board_;
  ret_e status_;
  char address_[kAddressSize];
};

}  // namespace AC3
#endif  // QORV3_WITH_CLASSES

// Flat functions for programs that reach the library through a foreign
// function interface. They check their arguments as the class does: a null
// board gives INTERFACE_HANDLE_ERR. Results are the values of
// AC3::QOR::ret_e: SUCCESS 0, INTERFACE_HANDLE_ERR -201, ARG_ERR -202,
// NET_ERR -301, TIMEOUT -302.
#ifdef __cplusplus
extern "C" {
#endif

// The board's address compiled into the library.
QORV3_API const char* qor_power_board_default_address(void);
// Opens the board's endpoint at `ip` (null: the compiled-in address) and
// stores a new record in *out. SUCCESS; ARG_ERR for a malformed address (as
// the class describes) or a null `out`; NET_ERR when the socket cannot be
// opened; INTERFACE_HANDLE_ERR out of memory. On failure *out is left as it
// was and nothing is kept.
QORV3_API int qor_power_board_open(const char* ip, qor_power_board_t** out);
// Closes the socket and frees the record; null is ignored.
QORV3_API void qor_power_board_destroy(qor_power_board_t* board);
QORV3_API int qor_power_board_open_relay(qor_power_board_t* board, double timeout_ms, int max_retry);
QORV3_API int qor_power_board_close_relay(qor_power_board_t* board, double timeout_ms, int max_retry);
// Copies the last answer into `out` (at most size - 1 bytes, then a zero;
// nothing when size is 0) and returns the answer's whole length, or
// INTERFACE_HANDLE_ERR for a null board.
QORV3_API int qor_power_board_last_answer(const qor_power_board_t* board, char* out, size_t size);
// The board's address in dotted form; "" for a null board.
QORV3_API const char* qor_power_board_address(const qor_power_board_t* board);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QORV3_POWER_H
