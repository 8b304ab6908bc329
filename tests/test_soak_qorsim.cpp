// Soak through qorsim: every register command and GetSubsData, driven for a
// few seconds per configuration under loss, duplication, delay, reordering
// and wrong answers, in both wait modes, against an actuator that echoes the
// frame counter and one that does not.
//
// Every SUCCESS is held against the actuator's journal (what it reported in
// answer to each request): a read must return the words the actuator
// reported in answer to that very request, a write must have been applied by
// that very request, a subscription read must return the words of the stream
// frame whose counter it reports. The test knows each call's frame counter:
// an object's counter starts at 0 and every call that sends a register
// request takes the next value. Against the actuator that does not echo the
// counter, a client cannot tell an answer from an older answer of the same
// kind; such answers are counted apart ("older") and allowed there only. An
// object treats every actuator as one that does not echo until it has learnt
// the echo (the test reads the object's record for it), so against an
// echoing actuator older answers are allowed before that, and a violation
// after. No call may wait longer than its attempts' time-outs plus a slack.
//
// Addresses 127.0.65.0/24: actuator i serves configuration i.
#include <gtest/gtest.h>
#include <qorv3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "client/qor_interface.h"
#include "group/qor_access.h"
#include "support/qorsim_process.h"

using namespace qortest;
using Q = AC3::QOR;
using Ret = Q::ret_e;
using Mode = Q::net_recv_mode_e;

namespace {

constexpr double kTimeoutMs = 5;
// Without faults every answer comes at once: a long wait keeps a loaded
// machine's stalls (calls of 250 ms were seen under the sanitizers) from
// failing a call, so that any failure there is the rules refusing a healthy
// answer.
constexpr double kQuietTimeoutMs = 1000;
constexpr int kMaxRetry = 1;
// Scheduling on a loaded 2-core machine: generous on purpose.
constexpr int64_t kSlackNs = 2000'000'000;  // generous: a loaded 2-core machine can hold a spinning caller off its core for a second
constexpr int kJournalEntries = 65536;
// Calls that take a counter value, per configuration: far below the 16-bit
// counter's wrap, and with their retries within the journal.
constexpr int kMaxCountedCalls = 20000;
// How far back an answer may come from and still count as "older".
constexpr int kOlderWindow = 64;
constexpr uint16_t kSubsFreq = 2000;
// Consecutive refused calls (NET_RXBUF_DATA_ERR; time-outs in between
// neither count nor end the run) the faults alone may make at 30 %: about 0.3
// of the calls that do not time out are refused there (runs of 9 were seen),
// so a run of 24 comes about once in 10^12 calls; the echo rule of old refused
// thousands in a row. Time-outs are left out: a stalled machine (or
// simulator) times out every call for as long as it stalls (runs of 17
// failures at 10 % under ThreadSanitizer), which says nothing of the rules.
constexpr int kLongestRefusalRun = 24;

int DurationMs() {
  const char* env = std::getenv("QORV3_SOAK_MS");
  int ms = env ? std::atoi(env) : 3000;
  return ms < 200 ? 200 : ms > 30000 ? 30000 : ms;  // 30 s of stream at 2 kHz still fits the journal
}

struct Config {
  Mode mode;
  bool echo;
  double level;
  // How the actuator stamps its replies when it does not echo: 0, 3 or
  // "free" (a counter of its own); with `forge`, it echoes and a forger sends
  // a reply with a random counter and other values before every reply, from
  // the moment the echo has been learnt (the calls before run without faults).
  const char* counter = "0";
  bool forge = false;
  double Timeout() const { return level == 0 ? kQuietTimeoutMs : kTimeoutMs; }
  std::string Counter() const { return forge ? "echoed, forger" : echo ? "echoed" : std::string("not echoed, ") + counter; }
  std::string Name() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s, %s, %d %%", mode == Mode::YIELD_WAIT ? "YIELD" : "SPIN",
                  Counter().c_str(), static_cast<int>(level * 100 + 0.5));
    return buf;
  }
  // Network faults at the level (loss split between the two directions, so
  // that about `level` of the exchanges lose a datagram); the actuator's
  // wrong answers at a third of it.
  std::string Faults(int seed) const {
    char buf[512];
    double p = level, a = level / 3;
    std::snprintf(buf, sizeof buf,
                  R"("seed":%d,"drop":%g,"drop_in":%g,"duplicate":%g,"delay":%g,"delay_ms":20,"reorder":%g,)"
                  R"("malformed":%g,"malformed_kind":"truncate","omit_read":%g,"late":%g,"empty_before":%g,)"
                  R"("refuse_write":%g,"reply_cnt":%s,"forge":%d)",
                  seed, p / 2, p / 2, p, p, p, a, a, a, a, a,
                  echo ? "\"echo\"" : std::isdigit(static_cast<unsigned char>(counter[0])) ? counter : "\"free\"",
                  forge ? 1 : 0);
    return buf;
  }
};

uint32_t Bits(double v) {
  float f = static_cast<float>(v);
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// What one call did and what it must be checked against.
struct Call {
  const char* name = "";
  bool counted = true;  // it took a counter value
  uint16_t cnt = 0;
  Ret result = Ret::SUCCESS;
  int64_t ns = 0;
  int64_t bound_ns = 0;
  std::map<uint16_t, uint32_t> got;  // register -> word the call returned
  struct Write {
    uint16_t addr;
    std::optional<uint32_t> word;  // none: the library chooses it
  };
  std::vector<Write> writes;
  bool text = false;           // `got` holds texts: compared as the library cuts them
  bool pos_from_read = false;  // the written target position must be a position read for this request
  bool stream = false;         // GetSubsData: checked against the stream journal
  bool no_data = false;        // GetSubsData before any frame was accepted
  bool check = true;           // NoAck calls: nothing to check
  // The object knew the actuator echoes before the call and still did after
  // it. A call that unlearns the echo takes the reply that completed the
  // evidence, with another counter (the documented fall-back).
  bool echo_rules = false;
  bool unlearnt = false;
};

struct Counts {
  int calls = 0, success = 0, timeout = 0, data_err = 0, other = 0;
  int longest_failure_run = 0;  // consecutive calls that failed
  int longest_refusal_run = 0;  // consecutive refused calls, time-outs between them left out
  int no_frame = 0;  // GetSubsData: no new frame (its TIMEOUT)
  int older = 0, wrong = 0, slow = 0, older_max_age = 0;
  int learnt_after = -1;  // counted calls before the first under the echo rules; -1: never
  int unlearnt = 0;       // calls that fell back to "does not echo"
  int64_t slowest_ns = 0;
  std::vector<std::string> examples;  // the first few violations, for the failure message
  std::map<std::string, int> wrong_by;  // violations per command
};

// Registers 1008-1015 and 1016-1023 as the library hands texts out: cut at
// the first zero byte, zero-padded.
uint32_t TextWord(const std::map<uint16_t, uint32_t>& reads, uint16_t addr) {
  uint16_t first = addr < 1016 ? 1008 : 1016;
  uint8_t bytes[32];
  for (int i = 0; i < 8; ++i) {
    auto it = reads.find(static_cast<uint16_t>(first + i));
    uint32_t w = it == reads.end() ? 0 : it->second;
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
  }
  bool cut = false;
  for (uint8_t& b : bytes) {
    if (b == 0) cut = true;
    if (cut) b = 0;
  }
  return SimLoad32(bytes + 4 * (addr - first));
}

bool ReadsMatch(const SimJournalEntry& e, const Call& c) {
  for (auto [addr, word] : c.got) {
    if (!e.reads.count(addr)) return false;
    uint32_t reported = c.text ? TextWord(e.reads, addr) : e.reads.at(addr);
    if (reported != word) return false;
  }
  return true;
}

// Every register the call wrote was applied in `e` (with the call's words
// when `words`; otherwise any words: an answer of the same kind).
bool WritesApplied(const SimJournalEntry& e, const Call& c, bool words) {
  for (const Call::Write& w : c.writes) {
    bool found = false;
    for (const SimJournalEntry::Write& x : e.writes) {
      if (x.addr != w.addr || x.status != 0) continue;
      if (words && w.word && x.word != *w.word) continue;
      found = true;
    }
    if (!found) return false;
  }
  return true;
}

class Checker {
 public:
  Checker(const SimJournal& regs, const SimJournal& stream) {
    for (const auto& e : regs.entries) by_cnt_.emplace(e.cnt, &e);
    for (const auto& e : stream.entries) stream_.emplace(e.cnt, &e);
  }

  // The counter of the request whose answer the call returned: its own, an
  // older one's whose answer was of the same kind, or none.
  std::optional<uint16_t> AnswerOf(const Call& c) const {
    if (c.stream) {
      auto [b, e] = stream_.equal_range(c.cnt);
      for (auto it = b; it != e; ++it)
        if (ReadsMatch(*it->second, c)) return c.cnt;
      return std::nullopt;
    }
    if (c.pos_from_read) return HoldAnswer(c);
    for (int age = 0; age <= kOlderWindow && age <= c.cnt; ++age) {
      uint16_t cnt = static_cast<uint16_t>(c.cnt - age);
      if (AnsweredBy(c, cnt, age == 0)) return cnt;
    }
    return std::nullopt;
  }

 private:
  bool AnsweredBy(const Call& c, uint16_t cnt, bool own) const {
    auto [b, e] = by_cnt_.equal_range(cnt);
    for (auto it = b; it != e; ++it)
      if (ReadsMatch(*it->second, c) && WritesApplied(*it->second, c, own)) return true;
    return false;
  }
  // An enable that holds the present position reads it, then writes it as
  // the target, both under the call's counter: the write must have been
  // applied, and the target must be a position the actuator reported, each
  // for this request (or, for what counts as "older", an earlier one).
  std::optional<uint16_t> HoldAnswer(const Call& c) const {
    for (int age = 0; age <= kOlderWindow && age <= c.cnt; ++age) {
      const uint16_t cnt = static_cast<uint16_t>(c.cnt - age);
      auto [b, e] = by_cnt_.equal_range(cnt);
      for (auto it = b; it != e; ++it) {
        const SimJournalEntry& x = *it->second;
        if (!WritesApplied(x, c, age == 0)) continue;
        uint32_t target = 0;
        for (const auto& w : x.writes)
          if (w.addr == 1034) target = w.word;
        for (int read_age = 0; read_age <= kOlderWindow && read_age <= c.cnt; ++read_age) {
          const uint16_t read_cnt = static_cast<uint16_t>(c.cnt - read_age);
          auto [rb, re] = by_cnt_.equal_range(read_cnt);
          for (auto r = rb; r != re; ++r) {
            auto pos = r->second->reads.find(1049);
            if (pos != r->second->reads.end() && pos->second == target) return std::min(cnt, read_cnt);
          }
        }
      }
    }
    return std::nullopt;
  }
  std::multimap<uint16_t, const SimJournalEntry*> by_cnt_;
  std::multimap<uint16_t, const SimJournalEntry*> stream_;
};

// Drives one object with every register command and GetSubsData.
class Driver {
 public:
  Driver(Q& q, uint32_t seed, double timeout_ms) : q_(q), rng_(seed), timeout_ms_(timeout_ms) {}

  Call Next() {
    double pick = Uniform(0, 1);
    if (pick < 0.2) return SubsData();
    if (pick < 0.25) return NoAck();
    static Call (Driver::*const kCommands[])() = {
        &Driver::Pvctte,   &Driver::TempVbus, &Driver::ErrCode,   &Driver::Pid,      &Driver::Pd,
        &Driver::TypeSub,  &Driver::Protect,  &Driver::SetPos,    &Driver::SetPdPos, &Driver::SetVel,
        &Driver::SetTor,   &Driver::SetCur,   &Driver::SetPid,    &Driver::SetPd,    &Driver::Enable,
        &Driver::Disable,  &Driver::Zero,     &Driver::Subscribe,
    };
    size_t n = sizeof kCommands / sizeof kCommands[0];
    return (this->*kCommands[std::uniform_int_distribution<size_t>(0, n - 1)(rng_)])();
  }
  Call Subscribe() {
    return Counted("EnableSubscribe", SubscribeWrites(), [&] {
      Q::subs_config_t cfg;
      cfg.freq = kSubsFreq;
      cfg.keepalive_time_ms = 1000;
      return q_.EnableSubscribe(cfg, timeout_ms_, kMaxRetry);
    });
  }
  int counted() const { return next_cnt_; }

 private:
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  // A value the wire carries exactly (float32).
  double F32(double lo, double hi) { return static_cast<double>(static_cast<float>(Uniform(lo, hi))); }

  template <typename F>
  Call Timed(Call c, int exchanges, F f) {
    c.bound_ns = static_cast<int64_t>(exchanges * (kMaxRetry + 1) * timeout_ms_ * 1e6) + kSlackNs;
    const bool before = qor_access::record(q_)->cnt_echo != 0;
    auto t0 = std::chrono::steady_clock::now();
    c.result = f();
    const bool after = qor_access::record(q_)->cnt_echo != 0;
    c.echo_rules = before && after;
    c.unlearnt = before && !after;
    c.ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    return c;
  }
  template <typename F>
  Call Counted(const char* name, std::vector<Call::Write> writes, F f, int exchanges = 1) {
    Call c;
    c.name = name;
    c.cnt = static_cast<uint16_t>(next_cnt_++);
    c.writes = std::move(writes);
    return Timed(std::move(c), exchanges, f);
  }
  template <size_t N, typename F>
  Call Read(const char* name, uint16_t first, F f) {
    double v[N];
    Call c = Counted(name, {}, [&] { return f(v); });
    for (size_t i = 0; i < N; ++i) c.got[static_cast<uint16_t>(first + i)] = Bits(v[i]);
    return c;
  }

  Call Pvctte() {
    return Read<5>("GetPVCTTe", 1049, [&](double* v) {
      Q::pvctte_t r;
      Ret x = q_.GetPVCTTe(r, timeout_ms_, kMaxRetry);
      v[0] = r.pos, v[1] = r.vel, v[2] = r.cur, v[3] = r.tor, v[4] = r.tor_e;
      return x;
    });
  }
  Call TempVbus() {
    return Read<3>("GetTempVbus", 1082, [&](double* v) {
      Q::temp_vbus_t r;
      Ret x = q_.GetTempVbus(r, timeout_ms_, kMaxRetry);
      v[0] = r.mos, v[1] = r.coil, v[2] = r.vbus;
      return x;
    });
  }
  Call Pid() {
    return Read<3>("GetPIDParams", 1061, [&](double* v) {
      Q::pid_param_t r;
      Ret x = q_.GetPIDParams(r, timeout_ms_, kMaxRetry);
      v[0] = r.pos_kp, v[1] = r.vel_kp, v[2] = r.vel_ki;
      return x;
    });
  }
  Call Pd() {
    return Read<2>("GetPDParams", 1064, [&](double* v) {
      Q::pd_param_t r;
      Ret x = q_.GetPDParams(r, timeout_ms_, kMaxRetry);
      v[0] = r.pd_kp, v[1] = r.pd_kd;
      return x;
    });
  }
  Call ErrCode() {
    Q::err_code_t r;
    Call c = Counted("GetErrCode", {}, [&] { return q_.GetErrCode(r, timeout_ms_, kMaxRetry); });
    for (int i = 0; i < 8; ++i) c.got[static_cast<uint16_t>(1074 + i)] = r.arr[i];
    return c;
  }
  Call TypeSub() {
    Q::type_subversion_t r;
    Call c = Counted("GetTypeSubversion", {}, [&] { return q_.GetTypeSubversion(r, timeout_ms_, kMaxRetry); });
    c.text = true;
    for (int i = 0; i < 8; ++i) {
      c.got[static_cast<uint16_t>(1008 + i)] = SimLoad32(reinterpret_cast<const uint8_t*>(r.type) + 4 * i);
      c.got[static_cast<uint16_t>(1016 + i)] = SimLoad32(reinterpret_cast<const uint8_t*>(r.sub_version) + 4 * i);
    }
    return c;
  }
  Call Protect() {
    Q::comm_timeout_protect_config_t cfg;
    std::bernoulli_distribution coin(0.5);
    cfg.config_timeout_ms = coin(rng_);
    const uint32_t timeouts[] = {0, 1000, 5000};
    cfg.set_timeout_ms = timeouts[std::uniform_int_distribution<int>(0, 2)(rng_)];
    cfg.config_protect_pos_kp = coin(rng_);
    cfg.config_protect_vel_kp = coin(rng_);
    cfg.config_protect_vel_ki = coin(rng_);
    cfg.set_protect_pid = {F32(0, 5), F32(0.1, 2), F32(0, 1)};
    std::vector<Call::Write> w;
    if (cfg.config_timeout_ms) w.push_back({1093, cfg.set_timeout_ms});
    if (cfg.config_protect_pos_kp) w.push_back({1094, Bits(cfg.set_protect_pid.pos_kp)});
    if (cfg.config_protect_vel_kp) w.push_back({1095, Bits(cfg.set_protect_pid.vel_kp)});
    if (cfg.config_protect_vel_ki) w.push_back({1096, Bits(cfg.set_protect_pid.vel_ki)});
    Call c = Counted("CommTimeoutProtect", w, [&] { return q_.CommTimeoutProtect(cfg, timeout_ms_, kMaxRetry); });
    c.got[1093] = cfg.get_timeout_ms;
    c.got[1094] = Bits(cfg.get_protect_pid.pos_kp);
    c.got[1095] = Bits(cfg.get_protect_pid.vel_kp);
    c.got[1096] = Bits(cfg.get_protect_pid.vel_ki);
    return c;
  }
  Call SetPos() {
    double p = F32(-0.5, 0.5), v = F32(-0.2, 0.2), t = F32(-0.05, 0.05);
    return Counted("SetPosition", {{1034, Bits(p)}, {1038, Bits(v)}, {1040, Bits(t)}},
                   [&] { return q_.SetPosition(p, v, t, timeout_ms_, kMaxRetry); });
  }
  Call SetPdPos() {
    double p = F32(-0.5, 0.5), v = F32(-0.2, 0.2), t = F32(-0.05, 0.05);
    return Counted("SetPDPositionVelocity", {{1034, Bits(p)}, {1035, Bits(v)}, {1040, Bits(t)}},
                   [&] { return q_.SetPDPositionVelocity(p, v, t, timeout_ms_, kMaxRetry); });
  }
  Call SetVel() {
    double v = F32(-1, 1), t = F32(-0.05, 0.05);
    return Counted("SetVelocity", {{1035, Bits(v)}, {1040, Bits(t)}},
                   [&] { return q_.SetVelocity(v, t, timeout_ms_, kMaxRetry); });
  }
  Call SetTor() {
    double t = F32(-0.05, 0.05);
    return Counted("SetTorque", {{1037, Bits(t)}}, [&] { return q_.SetTorque(t, timeout_ms_, kMaxRetry); });
  }
  Call SetCur() {
    double c = F32(-0.5, 0.5);
    return Counted("SetCurrent", {{1036, Bits(c)}}, [&] { return q_.SetCurrent(c, timeout_ms_, kMaxRetry); });
  }
  Call SetPid() {
    double a = F32(5, 30), b = F32(0.5, 3), c = F32(0, 1);
    return Counted("SetPIDParams", {{1061, Bits(a)}, {1062, Bits(b)}, {1063, Bits(c)}},
                   [&] { return q_.SetPIDParams(a, b, c, timeout_ms_, kMaxRetry); });
  }
  Call SetPd() {
    double a = F32(5, 30), b = F32(0.2, 2);
    return Counted("SetPDParams", {{1064, Bits(a)}, {1065, Bits(b)}},
                   [&] { return q_.SetPDParams(a, b, timeout_ms_, kMaxRetry); });
  }
  Call Enable() {
    using M = Q::ctrl_mode_e;
    const M modes[] = {M::CURRENT_MODE, M::TORQUE_MODE, M::VELOCITY_MODE, M::POSITION_MODE, M::PD_MODE};
    M m = modes[std::uniform_int_distribution<int>(0, 4)(rng_)];
    const uint32_t zero = Bits(0.0);
    std::vector<Call::Write> w;
    switch (m) {
      case M::CURRENT_MODE: w = {{1036, zero}}; break;
      case M::TORQUE_MODE: w = {{1037, zero}}; break;
      case M::VELOCITY_MODE: w = {{1035, zero}, {1040, zero}}; break;
      case M::POSITION_MODE: w = {{1034, std::nullopt}, {1038, zero}, {1040, zero}}; break;
      default: w = {{1034, std::nullopt}, {1035, zero}, {1040, zero}}; break;
    }
    w.push_back({1024, static_cast<uint32_t>(m)});
    w.push_back({1025, 0xF002u});
    bool holds = m == M::POSITION_MODE || m == M::PD_MODE;
    Call c = Counted(holds ? "EnableControl(hold)" : "EnableControl", w,
                     [&] { return q_.EnableControl(m, timeout_ms_, kMaxRetry); }, holds ? 2 : 1);
    c.pos_from_read = holds;
    return c;
  }
  Call Disable() {
    return Counted("DisableControl", {{1025, 0xF001u}}, [&] { return q_.DisableControl(timeout_ms_, kMaxRetry); });
  }
  Call Zero() {
    return Counted("SetAbsEncoderZero", {{1025, 0x104Fu}},
                   [&] { return q_.SetAbsEncoderZero(timeout_ms_, kMaxRetry); });
  }
  std::vector<Call::Write> SubscribeWrites() {
    const uint32_t f = uint32_t{kSubsFreq} << 16;
    return {{1284, 1049u * 32 + 4 * 4 + f}, {1285, 1074u * 32 + 7 * 4 + f}, {1286, 1082u * 32 + 2 * 4 + f},
            {1281, 1000u}, {1282, std::nullopt}, {1283, std::nullopt}, {1280, 3u}};
  }
  Call NoAck() {
    Call c = Counted("NoAck", {}, [&] {
      switch (std::uniform_int_distribution<int>(0, 4)(rng_)) {
        case 0: return q_.SetPositionNoAck(F32(-0.5, 0.5), 0, 0);
        case 1: return q_.SetPDPositionVelocityNoAck(F32(-0.5, 0.5), 0, 0);
        case 2: return q_.SetVelocityNoAck(F32(-1, 1), 0);
        case 3: return q_.SetTorqueNoAck(F32(-0.05, 0.05));
        default: return q_.SetCurrentNoAck(F32(-0.5, 0.5));
      }
    }, 0);
    c.check = false;
    return c;
  }
  Call SubsData() {
    Call c;
    c.name = "GetSubsData";
    c.counted = false;
    c.stream = true;
    c = Timed(std::move(c), 0, [&] { return q_.GetSubsData(subs_); });
    c.cnt = static_cast<uint16_t>(subs_.cnt);
    c.no_data = subs_.latency_from_recv_ns == INT64_MAX;
    const double v[] = {subs_.pvct.pos, subs_.pvct.vel, subs_.pvct.cur, subs_.pvct.tor, subs_.pvct.tor_e};
    for (int i = 0; i < 5; ++i) c.got[static_cast<uint16_t>(1049 + i)] = Bits(v[i]);
    for (int i = 0; i < 8; ++i) c.got[static_cast<uint16_t>(1074 + i)] = subs_.error[i];
    c.got[1082] = Bits(subs_.temp_vbus.mos);
    c.got[1083] = Bits(subs_.temp_vbus.coil);
    c.got[1084] = Bits(subs_.temp_vbus.vbus);
    return c;
  }

  Q& q_;
  std::mt19937 rng_;
  double timeout_ms_;
  int next_cnt_ = 0;
  // One record for every read, never touched by the test: its running count
  // then follows the actuator's frame counter.
  Q::subs_data_t subs_{};
};

std::string Describe(const Call& c) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s cnt %u -> %d", c.name, c.cnt, static_cast<int>(c.result));
  std::string s = buf;
  for (auto [a, w] : c.got) s += " " + std::to_string(a) + "=" + std::to_string(w);
  return s;
}

Counts RunConfig(const QorsimProcess& sim, int index, const Config& cfg) {
  Counts n;
  const std::string ip = "127.0.65." + std::to_string(index + 1);
  Q q;
  // The handshake is not under test here: it runs before the faults start.
  Ret init = q.Init(ip.c_str(), cfg.mode);
  EXPECT_EQ(init, Ret::SUCCESS) << cfg.Name();
  if (init != Ret::SUCCESS) return n;
  EXPECT_TRUE(sim.Set(R"("journal":)" + std::to_string(kJournalEntries) + "," +
                          (cfg.forge ? std::string(R"("reply_cnt":"echo")") : cfg.Faults(100 + index)),
                      index));

  Driver d(q, 1000u + static_cast<uint32_t>(index), cfg.Timeout());
  std::vector<Call> calls;
  calls.reserve(3 * kMaxCountedCalls);
  if (cfg.forge) {
    // The echo is learnt first (eight replies in a row with their own
    // counters), then the forger and the faults start.
    EXPECT_TRUE(sim.Set(R"("reply_cnt":"echo")", index));
    for (int i = 0; i < 12; ++i) calls.push_back(d.Subscribe());
    EXPECT_TRUE(sim.Set(cfg.Faults(100 + index), index));
  }
  calls.push_back(d.Subscribe());
  const int64_t end = SimNowMs() + DurationMs();
  while (SimNowMs() < end && d.counted() < kMaxCountedCalls) calls.push_back(d.Next());

  // Stop the faults and the stream, then read what the actuator answered.
  EXPECT_NE(sim.Control(R"({"cmd":"clear","actuator":)" + std::to_string(index) + "}").find("\"ok\":true"),
            std::string::npos);
  EXPECT_NE(sim.Control(R"({"cmd":"reboot","actuator":)" + std::to_string(index) + "}").find("\"ok\":true"),
            std::string::npos);
  SimJournal regs = ReadSimJournal(sim, index);
  SimJournal stream = ReadSimJournal(sim, index, /*stream=*/true);
  EXPECT_EQ(regs.error, "");
  EXPECT_EQ(stream.error, "");
  // Nothing may have been pushed out of the ring, or a check could fail for
  // want of the entry.
  EXPECT_EQ(regs.first, 0u) << cfg.Name();
  EXPECT_EQ(stream.first, 0u) << cfg.Name();
  Checker checker(regs, stream);
  // The counters each command was sent with, in order.
  std::map<std::string, std::vector<uint16_t>> sent;
  for (const Call& c : calls)
    if (c.counted) sent[c.name].push_back(c.cnt);

  int run = 0, refusals = 0, counted = 0;
  for (const Call& c : calls) {
    ++n.calls;
    if (c.counted) {
      if (c.echo_rules && n.learnt_after < 0) n.learnt_after = counted;
      n.unlearnt += c.unlearnt;
      ++counted;
    }
    if (c.counted && c.check) {
      run = c.result == Ret::SUCCESS ? 0 : run + 1;
      n.longest_failure_run = std::max(n.longest_failure_run, run);
      if (c.result == Ret::SUCCESS) refusals = 0;
      else if (c.result != Ret::TIMEOUT) ++refusals;
      n.longest_refusal_run = std::max(n.longest_refusal_run, refusals);
      if (run > 0 && cfg.level == 0 && n.examples.size() < 10)
        n.examples.push_back("failed without faults: " + Describe(c));
    }
    if (c.ns > n.slowest_ns) n.slowest_ns = c.ns;
    if (c.ns > c.bound_ns) {
      ++n.slow;
      if (n.examples.size() < 10)
        n.examples.push_back("slow: " + Describe(c) + " took " + std::to_string(c.ns / 1000) + " us");
    }
    if (c.stream && c.result == Ret::TIMEOUT) {
      ++n.no_frame;
      continue;
    }
    switch (c.result) {
      case Ret::SUCCESS: ++n.success; break;
      case Ret::TIMEOUT: ++n.timeout; continue;
      case Ret::NET_RXBUF_DATA_ERR: ++n.data_err; continue;
      default:
        ++n.other;
        if (n.examples.size() < 10) n.examples.push_back("unexpected result: " + Describe(c));
        continue;
    }
    if (!c.check || (c.stream && c.no_data)) continue;
    std::optional<uint16_t> answer = checker.AnswerOf(c);
    int age = !answer ? -1 : *answer == c.cnt ? 0 : 1;
    if (age > 0) {
      // Its age in requests of the same command: 1 for the one before.
      const std::vector<uint16_t>& same = sent[c.name];
      age = static_cast<int>(std::lower_bound(same.begin(), same.end(), c.cnt) -
                             std::lower_bound(same.begin(), same.end(), *answer));
      if (age < 1) age = 1;
      ++n.older;
      if (age > n.older_max_age) n.older_max_age = age;
    }
    bool violation = age < 0 || (age > 0 && c.echo_rules);
    if (violation) {
      ++n.wrong;
      ++n.wrong_by[c.name];
      // Register commands first: a torn stream record is easier to spot.
      if (n.examples.size() < (c.stream ? 4u : 10u))
        n.examples.push_back(age > 0 ? "answer to cnt " + std::to_string(*answer) + ": " + Describe(c)
                                     : "wrong: " + Describe(c));
    }
  }
  EXPECT_TRUE(sim.Set(R"("journal":0)", index));  // frees the rings
  return n;
}

}  // namespace

TEST(SoakQorsim, EverySuccessIsWhatTheActuatorAnsweredToThatVeryRequest) {
  std::vector<Config> configs;
  for (bool echo : {true, false})
    for (Mode mode : {Mode::YIELD_WAIT, Mode::SPIN_WAIT})
      for (double level : {0.0, 0.1, 0.3}) configs.push_back({mode, echo, level});
  // Other healthy ways to stamp replies, and a forger.
  for (double level : {0.0, 0.1, 0.3}) {
    configs.push_back({Mode::YIELD_WAIT, false, level, "3"});
    configs.push_back({Mode::YIELD_WAIT, false, level, "free"});
    configs.push_back({Mode::YIELD_WAIT, true, level, "0", true});
  }

  QorsimProcess sim;
  ASSERT_TRUE(sim.Start({"--count", std::to_string(configs.size()), "--base", "127.0.65.1", "--no-power-board"}));

  std::vector<Counts> results;
  for (size_t i = 0; i < configs.size(); ++i) {
    Counts n = RunConfig(sim, static_cast<int>(i), configs[i]);
    std::string examples;
    for (const auto& e : n.examples) examples += "\n  " + e;
    EXPECT_EQ(n.wrong, 0) << configs[i].Name() << examples;
    EXPECT_EQ(n.slow, 0) << configs[i].Name() << examples;
    EXPECT_EQ(n.other, 0) << configs[i].Name() << examples;
    // A healthy actuator never sees a run of failures: none at all without
    // faults (where the long wait leaves a busy machine no way to fail a
    // call), and under faults no run of refusals longer than the faults make
    // (the echo rule of old refused thousands in a row).
    if (configs[i].level == 0) EXPECT_EQ(n.longest_failure_run, 0) << configs[i].Name() << examples;
    EXPECT_LE(n.longest_refusal_run, kLongestRefusalRun) << configs[i].Name();
    // The echo is learnt against an actuator that echoes, whatever its link
    // does, and never against one that does not.
    if (configs[i].echo)
      EXPECT_GE(n.learnt_after, 0) << configs[i].Name();
    else
      EXPECT_EQ(n.learnt_after, -1) << configs[i].Name();
    results.push_back(n);
  }

  std::printf(
      "\nSoak: %d ms per configuration; timeout %g ms (%g ms without faults), max_retry %d; level p: requests and replies each lost with p/2, "
      "replies duplicated, delayed 20 ms and reordered with p; truncated, missing a read run, late, preceded by an "
      "empty datagram, or refusing the write with p/3.\n"
      "'TIMEOUT' leaves out GetSubsData without a new frame; 'older': SUCCESS with an older answer of the same "
      "kind, with the largest age in requests of the same command (a violation once the object has learnt that "
      "the actuator echoes the counter); 'wrong values': violations; 'longest failure run': consecutive failed calls "
      "(in brackets: consecutive refused calls, time-outs between them left out); 'echo learnt after': the calls that took a "
      "counter before the first under the echo rules.\n\n",
      DurationMs(), kTimeoutMs, kQuietTimeoutMs, kMaxRetry);
  std::printf("| wait | counter | level | calls | SUCCESS | TIMEOUT | data errors | older (max age) | wrong values "
              "| longest failure run | echo learnt after | slowest call |\n");
  std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < configs.size(); ++i) {
    const Config& c = configs[i];
    const Counts& n = results[i];
    std::string learnt = n.learnt_after < 0 ? "never" : std::to_string(n.learnt_after);
    if (n.unlearnt) learnt += " (unlearnt " + std::to_string(n.unlearnt) + ")";
    std::printf("| %s | %s | %d %% | %d | %d | %d | %d | %d (%d) | %d | %d (%d) | %s | %.1f ms |\n",
                c.mode == Mode::YIELD_WAIT ? "YIELD" : "SPIN", c.Counter().c_str(),
                static_cast<int>(c.level * 100 + 0.5), n.calls, n.success, n.timeout, n.data_err, n.older,
                n.older_max_age, n.wrong, n.longest_failure_run, n.longest_refusal_run, learnt.c_str(),
                static_cast<double>(n.slowest_ns) / 1e6);
  }
  std::map<std::string, int> wrong_by;
  for (const Counts& n : results)
    for (auto [name, k] : n.wrong_by) wrong_by[name] += k;
  if (!wrong_by.empty()) {
    std::printf("\nWrong values by command:");
    for (auto [name, k] : wrong_by) std::printf(" %s %d;", name.c_str(), k);
    std::printf("\n");
  }
  std::fflush(stdout);
  int status = sim.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "qorsim exit status " << status;
}
