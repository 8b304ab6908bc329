// The socket primitives under the transport, one set per platform. The wait
// rules, the exchange, the drains and the group wait (qor_net.cpp,
// qor_net_group.cpp) are written once on top of these; only the primitives
// and the few whole functions in posix/ and win32/ differ.
//
// Every primitive lives in a header of its platform's folder
// (posix/qor_net_platform.h, win32/qor_net_platform.h; the build puts the
// right one on the include path), as inline functions: the hot path costs
// what the system call costs, nothing more.
//
// What each platform header provides, in namespace qor_sys:
//
//   enum class fail { kWouldBlock, kInterrupted, kUnusable, kRefused, kOther };
//     Why a call failed. kWouldBlock: nothing to take or no room now.
//     kInterrupted: a signal cut the call short. kUnusable: the handle is no
//     open socket (closed, never opened): retrying cannot help. kRefused: a
//     port-unreachable report queued on the connected socket (one call
//     consumes it). kOther: any other error.
//
//   int recv_nowait(int sock, uint8_t* buf, int size, fail* why);
//     One datagram without waiting: its length (>= 0, 0 for an empty
//     datagram; a longer one is cut to `size`), or -1 with *why set.
//
//   int send_nowait(int sock, const uint8_t* data, int len, fail* why);
//     One datagram without waiting: 0 when handed to the system, or -1.
//
//   struct pollent;                          one socket in a wait
//   void poll_watch(pollent& e, int sock);   wait for `sock` to be readable
//   bool poll_ready(const pollent& e);       anything to look at after a wait
//   bool poll_error(const pollent& e);
//     The wait reported an error condition on the socket (a port-unreachable
//     report). Where a receive consumes such a report the look that follows
//     the wait sees it anyway; where the socket layer keeps it out of the
//     receives (Wine, for one), this is the only sign of it.
//   int poll_wait(pollent* set, int n, int timeout_ms, fail* why);
//     Sleeps until one of the n sockets has something to read (a datagram or
//     a queued error) or timeout_ms passes (0: no sleep): the number of
//     ready sockets, 0 at the time-out, or -1 with *why set.
//
// And, in the platform's .cpp, the wake-up descriptor that interrupts the
// waits (qorv3_interrupt.h): a handle that every wait watches beside its
// sockets and that turns readable when the process is interrupted.
//
//   int wake_handle();   its handle for poll_watch, -1 where there is none
//                        (Windows, or when it could not be made): the waits
//                        then sleep in slices and look at the state between
//   void wake_raise();   makes it readable (async-signal-safe)
//   void wake_lower();   makes it not readable (async-signal-safe)
#ifndef QORV3_QOR_NET_SYS_H
#define QORV3_QOR_NET_SYS_H

#include "qor_net_platform.h"

namespace qor_sys {
int wake_handle();
void wake_raise();
void wake_lower();

// Adds the wake-up descriptor to a wait's set: false where there is none.
inline bool watch_wake(pollent& e) {
  const int h = wake_handle();
  if (h < 0) return false;
  poll_watch(e, h);
  return true;
}
}  // namespace qor_sys

// ---- The interrupt's side of every wait (qor_net_interrupt.cpp) -----------

inline constexpr int kInterrupted = -304;  // QOR_RET_INTERRUPTED
// The longest a wait sleeps between two looks at the interrupted state when
// it cannot be woken for it.
inline constexpr int kWaitSliceMs = 10;

// Whether calls must not wait now: the process is interrupted, or this
// thread's check has said so. Cheap: a flag and a thread-local.
bool qor_net_stop_requested();
// For a wait that a signal, the wake-up descriptor or the end of a slice
// woke: whether it must end (asks this thread's check, if it has one).
bool qor_net_wait_must_end();
// Whether the wake-up descriptor's entry of a finished poll says "woken"
// (null: not watched); consumes a wake-up left over from a cleared interrupt.
bool qor_net_wake_ready(const qor_sys::pollent* wake);
// The longest one sleep of a wait may last, in ms: a slice where the state
// must be looked at from time to time, otherwise no limit (INT32_MAX).
int qor_net_sleep_cap_ms();

#endif
