// The joint group: every joint's request built by the same builders as a
// single joint's command (client/reg_commands.h), one wait over all the
// joints' sockets (qor_net_exchange_group), and every joint's result made by
// the same finishers. Nothing of the reply rules is written here.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "client/json_request.h"
#include "group/group.h"
#include "group/qor_access.h"
#include "qorv3_stream.h"
#include "rmaio/reg_map.h"
#include "subs/subs_stream.h"

namespace {

using Q = AC3::QOR;
constexpr int R(ret_e r) { return static_cast<int>(r); }
constexpr int kSuccess = R(ret_e::SUCCESS);
constexpr int kArgErr = R(ret_e::ARG_ERR);
constexpr int kNoHandle = R(ret_e::INTERFACE_HANDLE_ERR);
// A builder's answer for a joint that takes no part in this exchange and
// keeps its result.
constexpr int kSkip = 1;

inline double widen(float f) { return static_cast<double>(f); }

int summary(const qor_group_t* g) {
  for (size_t i = 0; i < g->n; ++i) {
    if (g->results[i] != ret_e::SUCCESS) return R(g->results[i]);
  }
  return kSuccess;
}

// A call refused before anything was sent: the same code for every joint.
int refuse(qor_group_t* g, int code) {
  for (size_t i = 0; i < g->n; ++i) g->results[i] = static_cast<ret_e>(code);
  return code;
}

// The class's guards for every joint's values (null arrays are the optional
// feed-forwards, 0.0 for every joint).
bool values_ok(const qor_group_t* g, std::initializer_list<const double*> arrays) {
  for (size_t i = 0; i < g->n; ++i) {
    for (const double* a : arrays) {
      if (a != nullptr && qor_check_args(false, 0, 0, {a[i]}) != ret_e::SUCCESS) return false;
    }
  }
  return true;
}

bool timed_ok(double timeout_ms, int max_retry) {
  return qor_check_args(true, timeout_ms, max_retry, {timeout_ms}) == ret_e::SUCCESS;
}

inline double at(const double* a, size_t i) { return a != nullptr ? a[i] : 0.0; }

// A record for joint i that is not connected: the one the group already
// opened for it, or a new one (endpoints open, no handshake). Null with *code
// set when none can be had.
qor_interface_t* spare_record(qor_group_t* g, size_t i, int* code) {
  if (g->spare[i] == nullptr) {
    qor_interface_t* const none = nullptr;
    *code = qor_interface_open(&g->spare[i], &none, g->ips[i].c_str(), g->mode, nullptr, g->sdk_header_version);
    if (*code != kSuccess) return nullptr;
  }
  return g->spare[i];
}

void drop_spare(qor_group_t* g, size_t i) {
  qor_interface_destroy(g->spare[i]);
  g->spare[i] = nullptr;
}

// Starts a call on every connected joint (with `unconnected`, on every joint
// that can be reached at all): its record for this call and, for a register
// command, its counter value, taken once per call as the class's guard takes
// it.
enum class reach { kConnected, kEveryJoint };
void begin(qor_group_t* g, reach who = reach::kConnected, bool counter = true) {
  const bool unconnected = who == reach::kEveryJoint;
  for (size_t i = 0; i < g->n; ++i) {
    qor_interface_t* r = qor_access::record(g->joints[i]);
    int code = kNoHandle;
    if (r == nullptr && unconnected) r = spare_record(g, i, &code);
    g->live[i] = r;
    if (r == nullptr) {
      g->results[i] = static_cast<ret_e>(code);
      continue;
    }
    if (counter) g->cnts[i] = qor_access::frame_cnt(g->joints[i])++;
    g->results[i] = ret_e::SUCCESS;
  }
}

// One register exchange over the joints still in the call. `build(i, r)`
// writes joint i's request into r->tx_frame and returns 0 (it takes part),
// kSkip (it sits this exchange out) or a result (it drops out of the call with
// it, nothing sent). `finish(i, r, got, writes_ok)` makes joint i's result from
// its outcome; a joint whose result is not SUCCESS drops out of the call.
template <typename Build, typename Finish>
void exchange(qor_group_t* g, double timeout_ms, int max_retry, Build build, Finish finish) {
  for (size_t i = 0; i < g->n; ++i) {
    qor_net_party& p = g->parties[i];
    p.active = false;
    qor_interface_t* r = g->live[i];
    if (r == nullptr) continue;
    const int b = build(i, r);
    if (b == kSkip) continue;
    if (b != kSuccess) {
      g->results[i] = static_cast<ret_e>(b);
      g->live[i] = nullptr;
      continue;
    }
    g->ctxs[i] = qor_reply_begin(r, max_retry);
    p.sock = r->rmaio_sock;
    p.send_data = r->tx_frame.send_data;
    p.send_len = r->tx_frame.send_len;
    p.recv_data = r->rx_frame.recv_data;
    p.recv_size = QOR_RECV_SIZE;
    p.filter = qor_accept_register_reply;
    p.ctx = &g->ctxs[i];
    p.active = true;
  }
  qor_net_exchange_group(g->waitset, g->parties.get(), static_cast<int>(g->n), g->mode, timeout_ms, max_retry);
  for (size_t i = 0; i < g->n; ++i) {
    const qor_net_party& p = g->parties[i];
    if (!p.active) continue;
    qor_reply_end(&g->ctxs[i], p.result);
    const int res = finish(i, g->live[i], p.result, g->ctxs[i].writes_ok);
    g->results[i] = static_cast<ret_e>(res);
    if (res != kSuccess) g->live[i] = nullptr;
  }
}

int finish_write(size_t, qor_interface_t*, int got, bool writes_ok) { return qor_finish_write(got, writes_ok); }

// A write with acknowledgement on every connected joint.
template <typename Build>
int write_all(qor_group_t* g, double timeout_ms, int max_retry, Build build) {
  begin(g);
  exchange(g, timeout_ms, max_retry, build, finish_write);
  return summary(g);
}

// A write without reply on every connected joint: one send each, no wait.
// `build(i, frame, cnt)` writes joint i's request into the group's frame,
// where it is sent from before the next joint's is built: a cycle touches no
// joint's record.
template <typename Build>
int noack_all(qor_group_t* g, Build build) {
  rmaio_tx_frame_t* f = &g->noack_frame;
  for (size_t i = 0; i < g->n; ++i) {
    const qor_group_t::hot_joint* h = g->hot_of(i);
    if (h == nullptr) {
      g->results[i] = ret_e::INTERFACE_HANDLE_ERR;
      continue;
    }
    build(i, f, qor_access::frame_cnt(g->joints[i])++);
    g->results[i] = static_cast<ret_e>(qor_net_send(h->reg_sock, f->send_data, f->send_len));
  }
  return summary(g);
}

// A read of `first` (and `second`, when its count is not 0) on every connected
// joint; `copy(i, r)` hands out joint i's values after its successful read.
template <typename Copy>
int read_all(qor_group_t* g, double timeout_ms, int max_retry, reg::run first, reg::run second, Copy copy) {
  begin(g);
  exchange(
      g, timeout_ms, max_retry,
      [&](size_t i, qor_interface_t* r) {
        if (second.count != 0) {
          qor_req_read(r, first, second, g->cnts[i]);
        } else {
          qor_req_read(r, first, g->cnts[i]);
        }
        return kSuccess;
      },
      [&](size_t i, qor_interface_t* r, int got, bool) {
        const int res = qor_finish_read(r, got);
        if (res == kSuccess) copy(i, r);
        return res;
      });
  return summary(g);
}

template <size_t N, typename Fill>
int read_f32_all(qor_group_t* g, double timeout_ms, int max_retry, reg::run run, Fill fill) {
  return read_all(g, timeout_ms, max_retry, run, reg::run{0, 0}, [&](size_t i, qor_interface_t* r) {
    float v[N];
    qor_copy_f32(r, run, v);
    fill(i, v);
  });
}

// One JSON request text to every joint in the call: each joint takes only an
// answer that belongs to `request` (qor_json_answer_belongs); `finish(i, got)`
// makes joint i's result, with its answer in g->json[i].reply.
template <typename Finish>
void json_exchange(qor_group_t* g, const char* text, const qor_json_answer& request, double timeout_ms,
                   int max_retry, Finish finish) {
  const int len = static_cast<int>(std::strlen(text));
  for (size_t i = 0; i < g->n; ++i) {
    qor_net_party& p = g->parties[i];
    p.active = false;
    qor_interface_t* r = g->live[i];
    if (r == nullptr) continue;
    g->json[i] = request;
    p.sock = r->json_sock;
    p.send_data = reinterpret_cast<const uint8_t*>(text);
    p.send_len = len;
    p.recv_data = r->rx_frame.recv_data;
    p.recv_size = QOR_RECV_SIZE;
    p.filter = qor_accept_json_reply;
    p.ctx = &g->json[i];
    p.active = true;
  }
  qor_net_exchange_group(g->waitset, g->parties.get(), static_cast<int>(g->n), g->mode, timeout_ms, max_retry);
  for (size_t i = 0; i < g->n; ++i) {
    if (!g->parties[i].active) continue;
    g->results[i] = static_cast<ret_e>(finish(i, g->parties[i].result));
    cJSON_Delete(g->json[i].reply);
    g->json[i].reply = nullptr;
  }
}

template <typename ModeOf>
int enable_control(qor_group_t* g, ModeOf mode_of, double timeout_ms, int max_retry) {
  if (!timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  begin(g);
  // The position-holding modes first read the position each joint holds (all
  // such joints at once), with the call's counter value, as the class does;
  // a joint whose read fails sends nothing else.
  bool reads = false;
  for (size_t i = 0; i < g->n; ++i) reads = reads || (g->live[i] != nullptr && qor_enable_holds_position(mode_of(i)));
  if (reads) {
    exchange(
        g, timeout_ms, max_retry,
        [&](size_t i, qor_interface_t* r) {
          if (!qor_enable_holds_position(mode_of(i))) return kSkip;
          qor_req_read(r, reg::reg_pvctte, g->cnts[i]);
          return kSuccess;
        },
        [](size_t, qor_interface_t* r, int got, bool) { return qor_finish_read(r, got); });
  }
  exchange(
      g, timeout_ms, max_retry,
      [&](size_t i, qor_interface_t* r) {
        const Q::ctrl_mode_e mode = mode_of(i);
        const uint32_t pos_word = qor_enable_holds_position(mode) ? rmaio_qor2pc_read_mem(&r->rx_frame, reg::reg_pos) : 0;
        return qor_req_enable_control(r, mode, pos_word, g->cnts[i]) ? kSuccess : -1;  // -1: no mode to enable
      },
      finish_write);
  return summary(g);
}


template <typename ConfigOf>
int enable_subscribe(qor_group_t* g, ConfigOf config_of, double timeout_ms, int max_retry) {
  if (!timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  // The group's socket is opened by the first subscription that wants it;
  // a group that cannot have one streams to the joints' own sockets.
  const bool shared = g->shared_stream && g->open_stream() == kSuccess;
  return write_all(g, timeout_ms, max_retry, [&](size_t i, qor_interface_t* r) {
    g->hot_of(i);
    uint32_t host[2];
    if (!shared || !g->stream_host(i, host)) {
      r->subs_source = nullptr;
      return qor_req_config_subscribe(r, config_of(i), g->cnts[i]);
    }
    // Pointed here before the exchange: an actuator whose acknowledgement
    // was lost may well stream here already.
    r->subs_source = &g->io[i].io;
    return qor_req_config_subscribe(r, config_of(i), g->cnts[i], host);
  });
}

template <typename T>
bool make(std::unique_ptr<T[]>& a, size_t n) {
  a.reset(new (std::nothrow) T[n]());
  return a != nullptr;
}

}  // namespace

#define QOR_GROUP_CHECK(g) \
  if ((g) == nullptr) return kNoHandle

qor_group_t::hot_joint* qor_group_t::hot_of(size_t i) {
  qor_interface_t* r = qor_access::record(joints[i]);
  hot_joint& h = hot[i];
  if (h.record != r) {  // connected since the last look (by the group or alone)
    h.record = r;
    h.reg_sock = r != nullptr ? r->rmaio_sock : -1;
    h.subs_sock = r != nullptr ? r->subs_sock : -1;
  }
  return r != nullptr ? &h : nullptr;
}

qor_group_t::~qor_group_t() {
  if (spare) {
    for (size_t i = 0; i < n; ++i) qor_interface_destroy(spare[i]);
  }
  qor_net_waitset_destroy(waitset);
}

extern "C" {

int qor_group_create(qor_group_t** out, const char* const* ips, size_t count, net_recv_mode_e mode,
                     uint32_t sdk_header_version) {
  if (out == nullptr || ips == nullptr || count == 0 || count > AC3::QORGroup::kMaxJoints) return kArgErr;
  if (mode != net_recv_mode_e::YIELD_WAIT && mode != net_recv_mode_e::SPIN_WAIT) return kArgErr;
  for (size_t i = 0; i < count; ++i) {
    if (ips[i] == nullptr) return kArgErr;
  }
  std::unique_ptr<qor_group_t> g(new (std::nothrow) qor_group_t);
  if (g == nullptr) return kNoHandle;
  g->mode = mode;
  g->sdk_header_version = sdk_header_version;
  // Everything a call needs is allocated here, once.
  if (!make(g->joints, count) || !make(g->ips, count) || !make(g->spare, count) || !make(g->results, count) ||
      !make(g->live, count) || !make(g->cnts, count) || !make(g->ctxs, count) || !make(g->parties, count) ||
      !make(g->json, count) || !make(g->protect, count) || !make(g->hot, count)) {
    return kNoHandle;
  }
  g->n = count;
  try {
    for (size_t i = 0; i < count; ++i) g->ips[i] = ips[i];
  } catch (const std::bad_alloc&) {
    return kNoHandle;
  }
  for (size_t i = 0; i < count; ++i) g->results[i] = ret_e::INTERFACE_HANDLE_ERR;  // nothing connected yet
  g->waitset = qor_net_waitset_create(static_cast<int>(count));
  if (g->waitset == nullptr) return kNoHandle;
  *out = g.release();
  return kSuccess;
}

void qor_group_destroy(qor_group_t* g) { delete g; }

size_t qor_group_size(const qor_group_t* g) { return g != nullptr ? g->n : 0; }

const char* qor_group_address(const qor_group_t* g, size_t i) {
  return g != nullptr && i < g->n ? g->ips[i].c_str() : "";
}

AC3::QOR* qor_group_joint(qor_group_t* g, size_t i) { return g != nullptr && i < g->n ? &g->joints[i] : nullptr; }

int qor_group_connected(const qor_group_t* g, size_t i) {
  return g != nullptr && i < g->n && qor_access::record(g->joints[i]) != nullptr;
}

const ret_e* qor_group_results(const qor_group_t* g) { return g != nullptr ? g->results.get() : nullptr; }

// ---- Connection ----------------------------------------------------------

int qor_group_init(qor_group_t* g, double handshake_timeout_ms, int handshake_max_retry) {
  QOR_GROUP_CHECK(g);
  if (!timed_ok(handshake_timeout_ms, handshake_max_retry)) return refuse(g, kArgErr);
  JsonRequest js("GET", "/", qor_json_request::kHandshake);
  const char* text = qor_fw_version_request(js)->text();
  if (text == nullptr) return refuse(g, kNoHandle);
  // Open what is not open yet; joints already connected stay as they are.
  for (size_t i = 0; i < g->n; ++i) {
    g->live[i] = nullptr;
    if (qor_access::record(g->joints[i]) != nullptr) {
      drop_spare(g, i);  // the joint was connected alone meanwhile
      g->results[i] = ret_e::SUCCESS;
      continue;
    }
    int code = kSuccess;
    g->live[i] = spare_record(g, i, &code);
    g->results[i] = static_cast<ret_e>(code);
  }
  // Every handshake at once, each under QOR::Init's rules: the answer must
  // be a JSON object with a usable firmware version, then the version gate.
  json_exchange(g, text, js.answer(), handshake_timeout_ms, handshake_max_retry, [&](size_t i, int got) {
    qor_interface_t* r = g->live[i];
    int res = qor_json_outcome(got, g->json[i]);
    if (res == kSuccess) res = qor_fw_version_from_reply(g->json[i].reply, &r->m4_fw_ver, &r->m7_fw_ver);
    // The caller's header minimums, as QOR::Init gates with its object's.
    if (res == kSuccess) res = qor_interface_version_gate(r, g->min_m4_ver, g->min_m7_ver);
    if (res == kSuccess) {
      qor_access::record(g->joints[i]) = r;  // the joint owns it from now on
      g->spare[i] = nullptr;
    }
    return res;
  });
  // The shared stream socket is opened here, where allocating is expected,
  // once the joints' records tell which host address they reach (a failure
  // leaves the joints on their own sockets).
  if (g->shared_stream) {
    for (size_t i = 0; i < g->n; ++i) g->hot_of(i);
    (void)g->open_stream();
  }
  return summary(g);
}

// ---- Control and motion --------------------------------------------------


int qor_group_enable_control(qor_group_t* g, const Q::ctrl_mode_e* modes, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (modes == nullptr) return refuse(g, kArgErr);
  return enable_control(g, [modes](size_t i) { return modes[i]; }, timeout_ms, max_retry);
}

int qor_group_enable_control_all(qor_group_t* g, Q::ctrl_mode_e mode, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  return enable_control(g, [mode](size_t) { return mode; }, timeout_ms, max_retry);
}

int qor_group_disable_control(qor_group_t* g, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (!timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  return write_all(g, timeout_ms, max_retry, [g](size_t i, qor_interface_t* r) {
    qor_req_disable_control(r, g->cnts[i]);
    return kSuccess;
  });
}

int qor_group_stop_all(qor_group_t* g, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (!timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  begin(g, reach::kEveryJoint);
  exchange(
      g, timeout_ms, max_retry,
      [g](size_t i, qor_interface_t* r) {
        qor_req_disable_control(r, g->cnts[i]);
        return kSuccess;
      },
      finish_write);
  return summary(g);
}

int qor_group_set_abs_encoder_zero(qor_group_t* g, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (!timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  return write_all(g, timeout_ms, max_retry, [g](size_t i, qor_interface_t* r) {
    qor_req_set_abs_encoder_zero(r, g->cnts[i]);
    return kSuccess;
  });
}

int qor_group_set_position(qor_group_t* g, const double* p, const double* v_ff, const double* t_ff, double timeout_ms,
                           int max_retry) {
  QOR_GROUP_CHECK(g);
  if (p == nullptr || !timed_ok(timeout_ms, max_retry) || !values_ok(g, {p, v_ff, t_ff})) return refuse(g, kArgErr);
  return write_all(g, timeout_ms, max_retry, [&](size_t i, qor_interface_t* r) {
    qor_req_set_p_vff_tff(r, p[i], at(v_ff, i), at(t_ff, i), true, g->cnts[i]);
    return kSuccess;
  });
}

int qor_group_set_position_noack(qor_group_t* g, const double* p, const double* v_ff, const double* t_ff) {
  QOR_GROUP_CHECK(g);
  if (p == nullptr || !values_ok(g, {p, v_ff, t_ff})) return refuse(g, kArgErr);
  return noack_all(g, [&](size_t i, rmaio_tx_frame_t* f, uint16_t cnt) {
    qor_req_set_p_vff_tff(f, p[i], at(v_ff, i), at(t_ff, i), false, cnt);
  });
}

int qor_group_set_pd_position_velocity(qor_group_t* g, const double* p, const double* v, const double* t_ff,
                                       double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (p == nullptr || v == nullptr || !timed_ok(timeout_ms, max_retry) || !values_ok(g, {p, v, t_ff})) {
    return refuse(g, kArgErr);
  }
  return write_all(g, timeout_ms, max_retry, [&](size_t i, qor_interface_t* r) {
    qor_req_set_p_v_tff(r, p[i], v[i], at(t_ff, i), true, g->cnts[i]);
    return kSuccess;
  });
}

int qor_group_set_pd_position_velocity_noack(qor_group_t* g, const double* p, const double* v, const double* t_ff) {
  QOR_GROUP_CHECK(g);
  if (p == nullptr || v == nullptr || !values_ok(g, {p, v, t_ff})) return refuse(g, kArgErr);
  return noack_all(g, [&](size_t i, rmaio_tx_frame_t* f, uint16_t cnt) {
    qor_req_set_p_v_tff(f, p[i], v[i], at(t_ff, i), false, cnt);
  });
}

int qor_group_set_velocity(qor_group_t* g, const double* v, const double* t_ff, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (v == nullptr || !timed_ok(timeout_ms, max_retry) || !values_ok(g, {v, t_ff})) return refuse(g, kArgErr);
  return write_all(g, timeout_ms, max_retry, [&](size_t i, qor_interface_t* r) {
    qor_req_set_v_tff(r, v[i], at(t_ff, i), true, g->cnts[i]);
    return kSuccess;
  });
}

int qor_group_set_velocity_noack(qor_group_t* g, const double* v, const double* t_ff) {
  QOR_GROUP_CHECK(g);
  if (v == nullptr || !values_ok(g, {v, t_ff})) return refuse(g, kArgErr);
  return noack_all(g, [&](size_t i, rmaio_tx_frame_t* f, uint16_t cnt) {
    qor_req_set_v_tff(f, v[i], at(t_ff, i), false, cnt);
  });
}

int qor_group_set_torque(qor_group_t* g, const double* t, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (t == nullptr || !timed_ok(timeout_ms, max_retry) || !values_ok(g, {t})) return refuse(g, kArgErr);
  return write_all(g, timeout_ms, max_retry, [&](size_t i, qor_interface_t* r) {
    qor_req_set_t(r, t[i], true, g->cnts[i]);
    return kSuccess;
  });
}

int qor_group_set_torque_noack(qor_group_t* g, const double* t) {
  QOR_GROUP_CHECK(g);
  if (t == nullptr || !values_ok(g, {t})) return refuse(g, kArgErr);
  return noack_all(g, [&](size_t i, rmaio_tx_frame_t* f, uint16_t cnt) { qor_req_set_t(f, t[i], false, cnt); });
}

int qor_group_set_current(qor_group_t* g, const double* c, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (c == nullptr || !timed_ok(timeout_ms, max_retry) || !values_ok(g, {c})) return refuse(g, kArgErr);
  return write_all(g, timeout_ms, max_retry, [&](size_t i, qor_interface_t* r) {
    qor_req_set_c(r, c[i], true, g->cnts[i]);
    return kSuccess;
  });
}

int qor_group_set_current_noack(qor_group_t* g, const double* c) {
  QOR_GROUP_CHECK(g);
  if (c == nullptr || !values_ok(g, {c})) return refuse(g, kArgErr);
  return noack_all(g, [&](size_t i, rmaio_tx_frame_t* f, uint16_t cnt) { qor_req_set_c(f, c[i], false, cnt); });
}

// ---- Status and parameters -----------------------------------------------

int qor_group_get_pvctte(qor_group_t* g, Q::pvctte_t* out, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (out == nullptr || !timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  return read_f32_all<5>(g, timeout_ms, max_retry, reg::reg_pvctte, [out](size_t i, const float* v) {
    out[i] = {widen(v[0]), widen(v[1]), widen(v[2]), widen(v[3]), widen(v[4])};
  });
}

int qor_group_get_temp_vbus(qor_group_t* g, Q::temp_vbus_t* out, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (out == nullptr || !timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  return read_f32_all<3>(g, timeout_ms, max_retry, reg::reg_temp_vbus, [out](size_t i, const float* v) {
    out[i] = {widen(v[0]), widen(v[1]), widen(v[2])};
  });
}

int qor_group_get_err_code(qor_group_t* g, Q::err_code_t* out, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (out == nullptr || !timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  return read_all(g, timeout_ms, max_retry, reg::reg_err_code, reg::run{0, 0},
                  [out](size_t i, qor_interface_t* r) { qor_copy_err_code(r, &out[i]); });
}

int qor_group_get_pid_params(qor_group_t* g, Q::pid_param_t* out, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (out == nullptr || !timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  return read_f32_all<3>(g, timeout_ms, max_retry, reg::reg_pid, [out](size_t i, const float* v) {
    out[i] = {widen(v[0]), widen(v[1]), widen(v[2])};
  });
}

int qor_group_set_pid_params(qor_group_t* g, const double* p_kp, const double* v_kp, const double* v_ki,
                             double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (p_kp == nullptr || v_kp == nullptr || v_ki == nullptr || !timed_ok(timeout_ms, max_retry) ||
      !values_ok(g, {p_kp, v_kp, v_ki})) {
    return refuse(g, kArgErr);
  }
  return write_all(g, timeout_ms, max_retry, [&](size_t i, qor_interface_t* r) {
    qor_req_set_pid(r, p_kp[i], v_kp[i], v_ki[i], g->cnts[i]);
    return kSuccess;
  });
}

int qor_group_get_pd_params(qor_group_t* g, Q::pd_param_t* out, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (out == nullptr || !timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  return read_f32_all<2>(g, timeout_ms, max_retry, reg::reg_pd,
                         [out](size_t i, const float* v) { out[i] = {widen(v[0]), widen(v[1])}; });
}

int qor_group_set_pd_params(qor_group_t* g, const double* pd_kp, const double* pd_kd, double timeout_ms,
                            int max_retry) {
  QOR_GROUP_CHECK(g);
  if (pd_kp == nullptr || pd_kd == nullptr || !timed_ok(timeout_ms, max_retry) || !values_ok(g, {pd_kp, pd_kd})) {
    return refuse(g, kArgErr);
  }
  return write_all(g, timeout_ms, max_retry, [&](size_t i, qor_interface_t* r) {
    qor_req_set_pd(r, pd_kp[i], pd_kd[i], g->cnts[i]);
    return kSuccess;
  });
}

int qor_group_comm_timeout_protect(qor_group_t* g, Q::comm_timeout_protect_config_t* configs, double timeout_ms,
                                   int max_retry) {
  QOR_GROUP_CHECK(g);
  if (configs == nullptr || !timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  begin(g);
  exchange(
      g, timeout_ms, max_retry,
      [&](size_t i, qor_interface_t* r) {
        g->protect[i] = qor_protect_to_raw(configs[i]);
        qor_req_comm_timeout_protect(r, &g->protect[i], g->cnts[i]);
        return kSuccess;
      },
      [&](size_t i, qor_interface_t* r, int got, bool writes_ok) {
        const int res = qor_finish_comm_timeout_protect(r, got, writes_ok, &g->protect[i]);
        if (res == kSuccess) qor_protect_from_raw(g->protect[i], configs[i]);
        return res;
      });
  return summary(g);
}

int qor_group_get_type_subversion(qor_group_t* g, Q::type_subversion_t* out, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (out == nullptr || !timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  return read_all(g, timeout_ms, max_retry, reg::reg_type_text, reg::reg_sub_version_text,
                  [out](size_t i, qor_interface_t* r) { qor_copy_type_subversion(r, &out[i]); });
}

// ---- Subscription ----------------------------------------------------------


int qor_group_enable_subscribe(qor_group_t* g, const Q::subs_config_t* configs, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (configs == nullptr) return refuse(g, kArgErr);
  return enable_subscribe(g, [configs](size_t i) { return &configs[i]; }, timeout_ms, max_retry);
}

int qor_group_enable_subscribe_all(qor_group_t* g, const Q::subs_config_t* config, double timeout_ms,
                                   int max_retry) {
  QOR_GROUP_CHECK(g);
  if (config == nullptr) return refuse(g, kArgErr);
  return enable_subscribe(g, [config](size_t) { return config; }, timeout_ms, max_retry);
}

int qor_group_get_subs_data(qor_group_t* g, Q::subs_data_t* out) {
  QOR_GROUP_CHECK(g);
  if (out == nullptr) return refuse(g, kArgErr);
  if (g->stream.is_open()) return qor_group_shared_subs_data(g, out);
  // Never waits: each joint's own read (keep-alive, bounded drain, newest
  // whole frame) in turn.
  for (size_t i = 0; i < g->n; ++i) g->results[i] = g->joints[i].GetSubsData(out[i]);
  return summary(g);
}

int qor_group_get_subs_frames(qor_group_t* g, AC3::subs_frame_t* frames, size_t capacity, size_t* counts,
                              AC3::subs_stream_stats_t* stats) {
  QOR_GROUP_CHECK(g);
  if (counts != nullptr) {
    for (size_t i = 0; i < g->n; ++i) counts[i] = 0;
  }
  // The joints' slices must be addressable: capacity * Size() records, of
  // the caller's size (frames[0].size, stats[0].size).
  size_t frame_size = 0, stats_size = 0;
  if (frames == nullptr || counts == nullptr || stats == nullptr || capacity == 0 ||
      !qor_subs_record_size(frames->size, sizeof *frames, &frame_size) ||
      !qor_subs_record_size(stats->size, sizeof *stats, &stats_size) || capacity > SIZE_MAX / frame_size / g->n) {
    return refuse(g, kArgErr);
  }
  if (g->stream.is_open()) {
    return qor_group_shared_subs_frames(g, frames, frame_size, capacity, counts, stats, stats_size);
  }
  // Never waits: each joint's own lossless read in turn, into its slice.
  for (size_t i = 0; i < g->n; ++i) {
    auto* slice = reinterpret_cast<AC3::subs_frame_t*>(reinterpret_cast<char*>(frames) + i * capacity * frame_size);
    auto* st = reinterpret_cast<AC3::subs_stream_stats_t*>(reinterpret_cast<char*>(stats) + i * stats_size);
    slice->size = frames->size;
    st->size = stats->size;
    g->results[i] = AC3::GetSubsFrames(g->joints[i], slice, capacity, counts[i], *st);
  }
  return summary(g);
}

// ---- Service requests ----------------------------------------------------

int qor_group_reboot(qor_group_t* g, double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (!timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  begin(g, reach::kConnected, false);  // the JSON services carry no frame counter
  json_exchange(g, kReqReboot, qor_json_answer{qor_json_request::kReboot}, timeout_ms, max_retry,
                [](size_t, int got) { return got < 0 ? got : kSuccess; });
  return summary(g);
}

}  // extern "C"

int qor_group_get_comm_config(qor_group_t* g, const Q::comm_req_get_t* req, Q::comm_resp_get_t* resp,
                              double timeout_ms, int max_retry) {
  QOR_GROUP_CHECK(g);
  if (req == nullptr || resp == nullptr || !timed_ok(timeout_ms, max_retry)) return refuse(g, kArgErr);
  JsonRequest js("GET", "/custom", qor_json_request::kCommConfig);
  const char* text = qor_comm_config_request(js, *req)->text();
  begin(g, reach::kConnected, false);
  if (text == nullptr) {
    for (size_t i = 0; i < g->n; ++i) {
      if (g->live[i] != nullptr) g->results[i] = ret_e::INTERFACE_HANDLE_ERR;
    }
    return summary(g);
  }
  json_exchange(g, text, js.answer(), timeout_ms, max_retry, [&](size_t i, int got) {
    const int res = qor_json_outcome(got, g->json[i]);
    if (res == kSuccess) qor_comm_config_from_reply(g->json[i].reply, resp[i]);
    return res;
  });
  return summary(g);
}
