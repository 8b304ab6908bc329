// UDP transport: the exchange and its waits, written once for every
// platform on the primitives of qor_net_sys.h (posix/, win32/ hold the rest).
// Every receive and send is non-blocking and every wait sleeps in the
// platform's poll, instead of flipping the socket between blocking and
// non-blocking mode, so that one exchange costs: one recv per drained
// datagram (one when nothing is stale), one send, one poll and one recv
// (YIELD_WAIT).
//
// Rules every wait follows:
// - One deadline per attempt, on the monotonic clock. A signal that
//   interrupts the wait never restarts it with the full time-out.
// - A datagram already queued when the deadline passes is still looked at
//   once before the attempt fails: a caller preempted past its deadline does
//   not lose a reply that arrived meanwhile.
// - Empty datagrams are not replies; the wait goes on past them. A queued
//   socket error (a port-unreachable report: nobody serves the port) ends a
//   YIELD_WAIT attempt at once, so that a dead endpoint fails fast; SPIN_WAIT
//   polls on.
// - Every loop over queued datagrams is bounded, so that a peer that floods
//   the socket cannot hold a call beyond its deadline.
// - Every wait can be interrupted (qorv3_interrupt.h, qor_net_interrupt.cpp):
//   a sleeping wait also watches the wake-up descriptor, a spinning one reads
//   the interrupted flag on every pass, and an interrupted wait ends the
//   exchange at once, with no further attempt.
#include "net/qor_net.h"

#include <climits>
#include <cmath>

#include "net/qor_net_sys.h"

namespace {

constexpr int kNetErr = static_cast<int>(AC3::QOR::ret_e::NET_ERR);
constexpr int kTimeout = static_cast<int>(AC3::QOR::ret_e::TIMEOUT);
constexpr int kDataErr = static_cast<int>(AC3::QOR::ret_e::NET_RXBUF_DATA_ERR);

using qor_sys::fail;

// Outcome of one look at a socket's queue.
enum class look { kEmpty, kAccepted, kError };

// Takes queued datagrams without waiting until one is accepted or the queue
// is empty (at most kMaxQueuedPerLook of them). Empty datagrams are skipped;
// a queued error is consumed and reported unless a reply follows it. `*n` is
// the accepted datagram's length.
look take_queued(int sock, uint8_t* buf, int size, qor_net_reply_filter filter, void* ctx, int* n,
                 bool* discarded) {
  bool error = false;
  for (int i = 0; i < kMaxQueuedPerLook; ++i) {
    fail why = fail::kOther;
    const int got = qor_sys::recv_nowait(sock, buf, size, &why);
    if (got < 0) {
      if (why == fail::kWouldBlock || why == fail::kUnusable) break;
      if (why != fail::kInterrupted) error = true;  // a queued error: consumed, look further
      continue;
    }
    if (got == 0) continue;  // an empty datagram is no reply
    if (filter == nullptr || filter(ctx, buf, got)) {
      *n = got;
      return look::kAccepted;
    }
    *discarded = true;
  }
  return error ? look::kError : look::kEmpty;
}

uint64_t ns_from_ms(double ms) {
  const double ns = ms * 1000000.0;
  if (!(ns > 0.0)) return 0;
  if (ns >= 1.8e19) return UINT64_MAX / 2;
  return static_cast<uint64_t>(ns);
}

int spin_wait(int sock, uint8_t* buf, int size, double timeout_ms, qor_net_reply_filter filter, void* ctx,
              bool* discarded) {
  const uint64_t start = qor_net_now_ns();
  const uint64_t deadline = start + qor_net_attempt_ns(net_recv_mode_e::SPIN_WAIT, timeout_ms);
  // A thread's own wait check is asked once a slice; the process-wide flag
  // is read on every pass.
  const int cap = qor_net_sleep_cap_ms();
  const uint64_t slice = cap == INT32_MAX ? UINT64_MAX : static_cast<uint64_t>(cap) * 1000000u;
  uint64_t next_check = slice == UINT64_MAX ? UINT64_MAX : start + slice;
  for (;;) {
    // The clock is read before the look: the look that follows an expired
    // deadline is the last one, so a reply queued by then is still taken.
    const uint64_t now = qor_net_now_ns();
    const bool expired = now >= deadline;
    int n = 0;
    if (take_queued(sock, buf, size, filter, ctx, &n, discarded) == look::kAccepted) return n;
    if (expired) return kTimeout;
    if (qor_net_stop_requested()) return kInterrupted;
    if (now >= next_check) {
      if (qor_net_wait_must_end()) return kInterrupted;
      next_check = now + slice;
    }
  }
}

// Sleeps in the kernel until a datagram is queued, the deadline passes or the
// wait is interrupted. The time-out has a resolution of whole milliseconds
// (truncated); below 1 ms the wait is a single look, never a wait without
// limit.
int yield_wait(int sock, uint8_t* buf, int size, double timeout_ms, qor_net_reply_filter filter, void* ctx,
               bool* discarded) {
  const uint64_t deadline = qor_net_now_ns() + qor_net_attempt_ns(net_recv_mode_e::YIELD_WAIT, timeout_ms);
  qor_sys::pollent pfd[2];
  qor_sys::poll_watch(pfd[0], sock);
  const int nfds = qor_sys::watch_wake(pfd[1]) ? 2 : 1;
  const int cap = qor_net_sleep_cap_ms();
  for (;;) {
    const uint64_t now = qor_net_now_ns();
    int n = 0;
    if (now >= deadline) {
      return take_queued(sock, buf, size, filter, ctx, &n, discarded) == look::kAccepted ? n : kTimeout;
    }
    const uint64_t left_ms = (deadline - now + 999999) / 1000000;  // rounded up: never wake early
    fail why = fail::kOther;
    const int r = qor_sys::poll_wait(pfd, nfds, left_ms > static_cast<uint64_t>(cap) ? cap : static_cast<int>(left_ms),
                                     &why);
    if (r < 0) {
      if (why != fail::kInterrupted) return kNetErr;
      // A signal: the deadline, not the full time-out, bounds what is left.
      if (qor_net_wait_must_end()) return kInterrupted;
      continue;
    }
    if (r == 0) {  // the deadline (the next pass takes the last look) or a slice
      if (qor_net_wait_must_end()) return kInterrupted;
      continue;
    }
    if (qor_net_wake_ready(nfds == 2 ? &pfd[1] : nullptr) && qor_net_wait_must_end()) return kInterrupted;
    if (!qor_sys::poll_ready(pfd[0])) continue;
    const look l = take_queued(sock, buf, size, filter, ctx, &n, discarded);
    if (l == look::kAccepted) return n;
    // A queued error, whether a receive consumed it or only the wait saw it.
    if (l == look::kError || qor_sys::poll_error(pfd[0])) return kTimeout;
  }
}

int wait_reply(int sock, net_recv_mode_e mode, uint8_t* buf, int size, double timeout_ms,
               qor_net_reply_filter filter, void* ctx, bool* discarded) {
  switch (mode) {
    case net_recv_mode_e::YIELD_WAIT:
      return yield_wait(sock, buf, size, timeout_ms, filter, ctx, discarded);
    case net_recv_mode_e::SPIN_WAIT:
      return spin_wait(sock, buf, size, timeout_ms, filter, ctx, discarded);
    default:
      return kTimeout;
  }
}

}  // namespace

extern "C" {

int qor_net_send(int sock, const uint8_t* send_data, int send_len) {
  fail why = fail::kOther;
  int n = qor_sys::send_nowait(sock, send_data, send_len, &why);
  // A connected datagram socket may hand a port-unreachable report about an
  // earlier datagram to the next send, which then fails without sending. The
  // error is not this datagram's (nobody listening is no failure for a
  // no-reply command); the failed call cleared it, so send once more.
  if (n < 0 && why == fail::kRefused) n = qor_sys::send_nowait(sock, send_data, send_len, &why);
  if (n < 0 && why != fail::kWouldBlock) return kNetErr;
  return 0;
}

int qor_net_recv(int sock, net_recv_mode_e net_recv_mode, uint8_t* recv_data, int recv_size, double timeout_ms) {
  bool discarded = false;
  return wait_reply(sock, net_recv_mode, recv_data, recv_size, timeout_ms, nullptr, nullptr, &discarded);
}

int qor_net_send_recv(int sock, net_recv_mode_e net_recv_mode, const uint8_t* send_data, int send_len,
                      uint8_t* recv_data, int recv_size, double timeout_ms, int max_retry) {
  return qor_net_exchange(sock, net_recv_mode, send_data, send_len, recv_data, recv_size, timeout_ms, max_retry,
                          nullptr, nullptr);
}

}  // extern "C"

int qor_net_exchange(int sock, net_recv_mode_e net_recv_mode, const uint8_t* send_data, int send_len,
                     uint8_t* recv_data, int recv_size, double timeout_ms, int max_retry,
                     qor_net_reply_filter filter, void* ctx) {
  if (max_retry < 0) return kTimeout;
  bool discarded = false;
  for (int attempt = 0;; ++attempt) {
    // Interrupted: nothing more is sent and nothing waited for.
    if (qor_net_stop_requested()) return kInterrupted;
    // Drop whatever was queued before this send: late replies to earlier
    // requests must not be taken for this one.
    qor_net_drain(sock, recv_data, recv_size);
    if (qor_net_send(sock, send_data, send_len) != 0) return kNetErr;
    int n = wait_reply(sock, net_recv_mode, recv_data, recv_size, timeout_ms, filter, ctx, &discarded);
    if (n > 0 || n == kNetErr || n == kInterrupted) return n;
    if (attempt + 1 > max_retry) return discarded ? kDataErr : kTimeout;
  }
}

void qor_net_drain(int sock, uint8_t* scratch, int size) {
  for (int i = 0; i < kMaxQueuedPerLook; ++i) {
    fail why = fail::kOther;
    if (qor_sys::recv_nowait(sock, scratch, size, &why) < 0 && (why == fail::kWouldBlock || why == fail::kUnusable)) {
      return;
    }
    // Anything else (a datagram, an empty one, a queued error): go on.
  }
}

// ---- shared with the group wait (qor_net_group.cpp)

uint64_t qor_net_attempt_ns(net_recv_mode_e mode, double timeout_ms) {
  // YIELD_WAIT sleeps in the platform's poll, whose resolution is whole
  // milliseconds.
  if (mode == net_recv_mode_e::YIELD_WAIT) return ns_from_ms(timeout_ms >= 1.0 ? std::floor(timeout_ms) : 0.0);
  return ns_from_ms(timeout_ms);
}

int qor_net_take_queued(int sock, uint8_t* buf, int size, qor_net_reply_filter filter, void* ctx, bool* discarded) {
  int n = 0;
  switch (take_queued(sock, buf, size, filter, ctx, &n, discarded)) {
    case look::kAccepted:
      return n;
    case look::kError:
      return kNetErr;
    case look::kEmpty:
      break;
  }
  return 0;
}
