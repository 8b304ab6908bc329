// The group exchange: requests to many sockets, one wait over all of them.
//
// Each party follows the rules of a single exchange (qor_net.cpp): one
// deadline per attempt, the drain before each send, a last look when the
// deadline has passed, empty datagrams skipped, a queued error ending a
// YIELD_WAIT attempt, bounded looks. What is shared is the sleeping: every
// pass of the loop below waits in one poll over the sockets of the parties
// still without a reply, so N joints cost about one round trip, not N. The
// wait watches the wake-up descriptor too: an interrupt ends it at once, for
// every party still without a reply.
#include <climits>
#include <cstdlib>

#include "net/qor_net.h"
#include "net/qor_net_sys.h"

namespace {

constexpr int kNetErr = static_cast<int>(AC3::QOR::ret_e::NET_ERR);
constexpr int kTimeout = static_cast<int>(AC3::QOR::ret_e::TIMEOUT);
constexpr int kDataErr = static_cast<int>(AC3::QOR::ret_e::NET_RXBUF_DATA_ERR);

void take(qor_net_party& p, int got) {
  p.pending = false;
  p.result = got;
}

// Sends the party's request (again) and starts its attempt's clock.
void send_attempt(qor_net_party& p, uint64_t span_ns) {
  if (qor_net_send(p.sock, p.send_data, p.send_len) != 0) {
    take(p, kNetErr);
    return;
  }
  p.deadline_ns = qor_net_now_ns() + span_ns;
}

// The party's attempt ended without a reply: the next attempt, or its result.
void end_attempt(qor_net_party& p, int max_retry, uint64_t span_ns) {
  if (qor_net_stop_requested()) {
    take(p, kInterrupted);
    return;
  }
  if (p.attempt >= max_retry) {
    take(p, p.discarded ? kDataErr : kTimeout);
    return;
  }
  ++p.attempt;
  qor_net_drain(p.sock, p.recv_data, p.recv_size);
  send_attempt(p, span_ns);
}

}  // namespace

struct qor_net_waitset {
  int capacity;
  qor_sys::pollent* fds;  // capacity + 1: the parties' sockets, then the wake-up descriptor
  int* party;             // fds[k] belongs to parties[party[k]]
};

qor_net_waitset* qor_net_waitset_create(int capacity) {
  if (capacity < 1) capacity = 1;
  auto* ws = static_cast<qor_net_waitset*>(std::calloc(1, sizeof(qor_net_waitset)));
  if (ws == nullptr) return nullptr;
  ws->capacity = capacity;
  ws->fds = static_cast<qor_sys::pollent*>(std::calloc(static_cast<size_t>(capacity) + 1, sizeof(qor_sys::pollent)));
  ws->party = static_cast<int*>(std::calloc(static_cast<size_t>(capacity), sizeof(int)));
  if (ws->fds == nullptr || ws->party == nullptr) {
    qor_net_waitset_destroy(ws);
    return nullptr;
  }
  return ws;
}

void qor_net_waitset_destroy(qor_net_waitset* ws) {
  if (ws == nullptr) return;
  std::free(ws->fds);
  std::free(ws->party);
  std::free(ws);
}

void qor_net_exchange_group(qor_net_waitset* ws, qor_net_party* parties, int n, net_recv_mode_e mode,
                            double timeout_ms, int max_retry) {
  if (n > ws->capacity) n = ws->capacity;
  if (max_retry < 0) {
    for (int i = 0; i < n; ++i)
      if (parties[i].active) parties[i].result = kTimeout;
    return;
  }
  const uint64_t span_ns = qor_net_attempt_ns(mode, timeout_ms);
  qor_sys::pollent* fds = ws->fds;
  qor_sys::fail why = qor_sys::fail::kOther;
  const bool stopped = qor_net_stop_requested();  // interrupted: nothing is sent

  // First attempt. One poll without waiting tells which sockets hold
  // anything stale: only those need the drain's receive calls (an empty
  // queue would only answer "would block"), which keeps the burst of sends
  // close to one system call per joint.
  int k = 0;
  for (int i = 0; i < n; ++i) {
    qor_net_party& p = parties[i];
    if (!p.active) continue;
    p.attempt = 0;
    p.discarded = false;
    p.pending = true;
    if (stopped) {
      take(p, kInterrupted);
      continue;
    }
    qor_sys::poll_watch(fds[k], p.sock);
    ws->party[k++] = i;
  }
  if (k == 0) return;
  const bool polled = qor_sys::poll_wait(fds, k, 0, &why) >= 0;
  for (int j = 0; j < k; ++j) {
    qor_net_party& p = parties[ws->party[j]];
    if (!polled || qor_sys::poll_ready(fds[j])) qor_net_drain(p.sock, p.recv_data, p.recv_size);
    send_attempt(p, span_ns);
  }

  // Ends the wait of every party still in it.
  auto interrupt = [&](int in_wait) {
    for (int j = 0; j < in_wait; ++j) take(parties[ws->party[j]], kInterrupted);
  };
  const int cap = qor_net_sleep_cap_ms();
  uint64_t next_check = 0;  // SPIN_WAIT: when this thread's check is asked next
  for (;;) {
    // Parties whose deadline has passed get their last look (a reply queued
    // by now is still taken) and then their next attempt; the others join
    // the wait.
    const uint64_t now = qor_net_now_ns();
    uint64_t next_deadline = UINT64_MAX;
    k = 0;
    for (int i = 0; i < n; ++i) {
      qor_net_party& p = parties[i];
      if (!p.active || !p.pending) continue;
      if (now >= p.deadline_ns) {
        const int got = qor_net_take_queued(p.sock, p.recv_data, p.recv_size, p.filter, p.ctx, &p.discarded);
        if (got > 0) {
          take(p, got);
          continue;
        }
        end_attempt(p, max_retry, span_ns);
        if (!p.pending) continue;
      }
      qor_sys::poll_watch(fds[k], p.sock);
      ws->party[k++] = i;
      if (p.deadline_ns < next_deadline) next_deadline = p.deadline_ns;
    }
    if (k == 0) return;

    int wait_ms = 0;  // SPIN_WAIT: look without sleeping, pass after pass
    int nfds = k;
    if (mode == net_recv_mode_e::YIELD_WAIT) {
      const uint64_t t = qor_net_now_ns();
      // Rounded up: never wake before the earliest deadline.
      const uint64_t left_ms = next_deadline > t ? (next_deadline - t + 999999) / 1000000 : 0;
      wait_ms = left_ms > static_cast<uint64_t>(cap) ? cap : static_cast<int>(left_ms);
      if (qor_sys::watch_wake(fds[k])) ++nfds;
    } else if (qor_net_stop_requested()) {
      interrupt(k);
      return;
    } else if (cap != INT32_MAX && now >= next_check) {
      if (next_check != 0 && qor_net_wait_must_end()) {
        interrupt(k);
        return;
      }
      next_check = now + static_cast<uint64_t>(cap) * 1000000u;
    }
    const int r = qor_sys::poll_wait(fds, nfds, wait_ms, &why);
    if (r < 0) {
      if (why != qor_sys::fail::kInterrupted) {
        for (int j = 0; j < k; ++j) take(parties[ws->party[j]], kNetErr);
        return;
      }
      // A signal: each deadline, not a full time-out, bounds what is left.
      if (qor_net_wait_must_end()) {
        interrupt(k);
        return;
      }
      continue;
    }
    if (r == 0) {  // a deadline passed (the next pass takes the last looks), or a slice
      if (mode == net_recv_mode_e::YIELD_WAIT && qor_net_wait_must_end()) {
        interrupt(k);
        return;
      }
      continue;
    }
    if (qor_net_wake_ready(nfds > k ? &fds[k] : nullptr) && qor_net_wait_must_end()) {
      interrupt(k);
      return;
    }
    for (int j = 0; j < k; ++j) {
      if (!qor_sys::poll_ready(fds[j])) continue;
      qor_net_party& p = parties[ws->party[j]];
      const int got = qor_net_take_queued(p.sock, p.recv_data, p.recv_size, p.filter, p.ctx, &p.discarded);
      if (got > 0) {
        take(p, got);
      } else if ((got == kNetErr || qor_sys::poll_error(fds[j])) && mode == net_recv_mode_e::YIELD_WAIT) {
        // A port-unreachable report: nobody serves this joint's port, so its
        // attempt ends at once (SPIN_WAIT polls on, as a single exchange does).
        end_attempt(p, max_retry, span_ns);
      }
    }
  }
}
