/*
 * Serves the simulator's control channel and also provides the client that talks to it.
 * control_command parses one JSON datagram text, resolves the addressed actuators with targets,
 * then dispatches on "cmd" to a status report, a settings change, a fault reset, a journal page,
 * power-board or stream faults, a reboot or quit; each path returns one JSON reply text carrying
 * "ok". A "set" first stages a Settings copy for every addressed actuator and writes them back
 * only after every key was accepted, so one bad key changes nothing anywhere. send_control sends
 * one command to a running simulator, waits up to two seconds for one reply, prints it and returns
 * 0 only when the reply contains "\"ok\":true".
 */
#include "control.h"

#include <cjson/cJSON.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "rmaio/rmaio_wire.h"
#include "sim.h"

namespace qorsim {

namespace {

// Lets unique_ptr free a cJSON tree with cJSON_Delete, so the early error returns in the handlers
// free the parsed command and any reply under construction.
struct JsonDeleter {
  void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Renders compact JSON; if cJSON cannot allocate the text, a fixed error reply is returned
// instead, so a caller always has something to send.
std::string print(const cJSON* j) {
  char* text = cJSON_PrintUnformatted(j);
  if (!text) return "{\"ok\":false,\"error\":\"out of memory\"}";
  std::string s(text);
  cJSON_free(text);
  return s;
}

// Builds {"ok":false,"error":message}, the shape of every refusal in this file.
std::string error(const std::string& message) {
  JsonPtr o(cJSON_CreateObject());
  cJSON_AddBoolToObject(o.get(), "ok", false);
  cJSON_AddStringToObject(o.get(), "error", message.c_str());
  return print(o.get());
}

// Takes ownership of `extra` and frees it with the reply; with no argument the result is just
// {"ok":true}.
std::string ok(cJSON* extra = nullptr) {
  JsonPtr o(extra ? extra : cJSON_CreateObject());
  cJSON_AddBoolToObject(o.get(), "ok", true);
  return print(o.get());
}

// What a "set" may change on one actuator; applied only when every key of
// the command was valid.
struct Settings {
  FaultSettings faults;
  Identity identity;
  ModelParams model;
  // reboot_ms and turnaround_us have no default: the "set" handler fills every field up to these
  // from the actuator's current values by aggregate initialization.
  uint32_t reboot_ms;
  uint32_t turnaround_us;
  // The reseed and restart_journal flags mark keys that trigger an action rather than overwrite a
  // copied field; only when they are true does the handler reseed the link or restart the
  // journals.
  bool reseed = false;
  uint64_t seed = 0;
  bool restart_journal = false;
  size_t journal = 0;
};

// Accepts only a finite JSON number inside [lo, hi], both ends included; on refusal *out is left
// untouched. For example 1.5 for "drop" fails the upper bound, so the staged probability keeps its
// previous value.
bool number_in(const cJSON* v, double lo, double hi, double* out) {
  if (!cJSON_IsNumber(v) || !std::isfinite(v->valuedouble) || v->valuedouble < lo || v->valuedouble > hi)
    return false;
  *out = v->valuedouble;
  return true;
}

// Applies one key to `s`; returns an error text or "".
std::string apply_key(const cJSON* item, Settings& s) {
  // Array elements have no member name, so a null name becomes "" and falls through to "unknown
  // setting: ".
  const std::string key = item->string ? item->string : "";
  double d;
  FaultSettings& f = s.faults;
  // Probability keys point straight into the staged fault settings; number_in writes the value
  // there only after it passes the 0..1 check.
  double* prob = key == "drop" ? &f.drop
                 : key == "drop_in" ? &f.drop_in
                 : key == "duplicate" ? &f.duplicate
                 : key == "delay" ? &f.delay
                 : key == "reorder" ? &f.reorder
                 : key == "malformed" ? &f.malformed
                 : key == "omit_read" ? &f.omit_read
                 : key == "late" ? &f.late
                 : key == "empty_before" ? &f.empty_before
                 : key == "refuse_write" ? &f.refuse_write
                 : key == "forge" ? &f.forge
                 : nullptr;
  if (prob) {
    if (!number_in(item, 0, 1, prob)) return key + ": expected a probability from 0 to 1";
    return "";
  }
  // The `_next` keys are whole-number counts allowed up to 1e9, far above the 600000 limit shared
  // by delay_ms and reboot_ms.
  uint32_t* next = key == "malformed_next" ? &f.malformed_next
                   : key == "omit_read_next" ? &f.omit_read_next
                   : key == "late_next" ? &f.late_next
                   : key == "empty_before_next" ? &f.empty_before_next
                   : key == "refuse_write_next" ? &f.refuse_write_next
                   : nullptr;
  if (key == "delay_ms" || key == "reboot_ms" || next) {
    // The floor check refuses fractions: 2.5 is in range but not whole, so it is refused.
    if (!number_in(item, 0, next ? 1e9 : 600000, &d) || d != std::floor(d)) return key + ": expected a whole number";
    uint32_t v = static_cast<uint32_t>(d);
    if (next) *next = v;
    else if (key == "delay_ms") f.delay_ms = v;
    else s.reboot_ms = v;
    return "";
  }
  if (key == "turnaround_us") {
    if (!number_in(item, 0, 1000000, &d) || d != std::floor(d))
      return "turnaround_us: expected a whole number of microseconds from 0 to 1000000";
    s.turnaround_us = static_cast<uint32_t>(d);
    return "";
  }
  // The words "echo" and "free" map to the sentinel values kEchoCnt and kFreeCnt, which fault_json
  // maps back to the same words; checking the first letter is enough because only those two words
  // pass the strcmp.
  if (key == "reply_cnt") {
    if (cJSON_IsString(item) && (strcmp(item->valuestring, "echo") == 0 || strcmp(item->valuestring, "free") == 0)) {
      f.reply_cnt = item->valuestring[0] == 'e' ? FaultSettings::kEchoCnt : FaultSettings::kFreeCnt;
      return "";
    }
    if (!number_in(item, 0, 65535, &d) || d != std::floor(d))
      return "reply_cnt: expected \"echo\", \"free\" or a counter from 0 to 65535";
    f.reply_cnt = static_cast<int32_t>(d);
    return "";
  }
  if (key == "forge_cnt") {
    if (cJSON_IsString(item) && (strcmp(item->valuestring, "ahead") == 0 || strcmp(item->valuestring, "random") == 0)) {
      f.forge_cnt = item->valuestring[0] == 'a' ? FaultSettings::kForgeAhead : FaultSettings::kForgeRandom;
      return "";
    }
    if (!number_in(item, 0, 65535, &d) || d != std::floor(d))
      return "forge_cnt: expected \"ahead\", \"random\" or a counter from 0 to 65535";
    f.forge_cnt = static_cast<int32_t>(d);
    return "";
  }
  // Any accepted value, 0 included, marks the journals for a restart; the size is applied to both
  // journals when the command is committed.
  if (key == "journal") {
    if (!number_in(item, 0, static_cast<double>(kJournalMaxCapacity), &d) || d != std::floor(d))
      return "journal: expected a number of entries from 0 to " + std::to_string(kJournalMaxCapacity);
    s.restart_journal = true;
    s.journal = static_cast<size_t>(d);
    return "";
  }
  if (key == "malformed_kind") {
    if (!cJSON_IsString(item) || !parse_malform_kind(item->valuestring, &f.malformed_kind))
      return "malformed_kind: expected version, type, encrypt or truncate";
    return "";
  }
  if (key == "silent" || key == "dhcp") {
    if (!cJSON_IsBool(item)) return key + ": expected true or false";
    (key == "silent" ? f.silent : s.identity.dhcp_enable) = cJSON_IsTrue(item);
    return "";
  }
  if (key == "errors") {
    if (!cJSON_IsArray(item) || cJSON_GetArraySize(item) > 8) return "errors: expected an array of up to 8 words";
    // Starts zeroed and is copied whole, so a shorter array zero-fills the rest: [5] sets
    // {5,0,0,0,0,0,0,0}. A bad element returns before the copy, leaving the staged words as they
    // were.
    uint32_t words[8] = {};
    int i = 0;
    for (const cJSON* e = item->child; e; e = e->next, ++i) {
      if (!number_in(e, 0, 4294967295.0, &d) || d != std::floor(d)) return "errors: words are 32-bit integers";
      words[i] = static_cast<uint32_t>(d);
    }
    memcpy(f.errors, words, sizeof words);
    return "";
  }
  if (key == "fw" || key == "type" || key == "sub_version" || key == "name") {
    if (!cJSON_IsString(item)) return key + ": expected a string";
    std::string v = item->valuestring;
    // Only type and sub_version are limited to 32 bytes; fw and name take any length here.
    if ((key == "type" || key == "sub_version") && v.size() > 32) return key + ": at most 32 bytes";
    if (key == "fw") s.identity.firmware_version = v;
    else if (key == "type") s.identity.type_text = v;
    else if (key == "sub_version") s.identity.sub_version = v;
    else s.identity.name = v;
    return "";
  }
  if (key == "seed") {
    // The upper bound is 2^53−1, the largest integer a double holds exactly, so the conversion to
    // uint64_t loses nothing.
    if (!number_in(item, 0, 9007199254740991.0, &d) || d != std::floor(d)) return "seed: expected a whole number";
    s.reseed = true;
    s.seed = static_cast<uint64_t>(d);
    return "";
  }
  ModelParams& m = s.model;
  double* param = key == "load_torque" ? &m.load_torque
                  : key == "inertia" ? &m.inertia
                  : key == "kt" ? &m.kt
                  : key == "current_limit" ? &m.current_limit
                  : key == "vbus" ? &m.vbus_nominal
                  : key == "ambient" ? &m.ambient
                  : nullptr;
  if (param) {
    // load_torque and ambient may be zero or negative down to −1e6; the other parameters must be
    // strictly positive (at least 1e-9), and all stop at 1e6.
    bool positive = key != "load_torque" && key != "ambient";
    if (!number_in(item, positive ? 1e-9 : -1e6, 1e6, param)) return key + ": out of range";
    return "";
  }
  return "unknown setting: " + key;
}

// The actuators a command addresses: "actuator": N, or all when absent or "all".
bool targets(Sim& sim, const cJSON* cmd, std::vector<Actuator*>* out, std::string* err) {
  auto& acts = sim.actuators();
  const cJSON* a = cJSON_GetObjectItemCaseSensitive(cmd, "actuator");
  // An absent key or "all" selects every actuator, which yields an empty list when the simulator
  // runs none; only an explicit index is refused in that case.
  if (!a || (cJSON_IsString(a) && strcmp(a->valuestring, "all") == 0)) {
    for (auto& p : acts) out->push_back(p.get());
    return true;
  }
  if (acts.empty()) {
    *err = "actuator: this simulator runs no actuators";
    return false;
  }
  // The index must be a whole number below the count: with four actuators 3 is accepted, while 4,
  // −1 and 1.5 are refused.
  if (!cJSON_IsNumber(a) || a->valuedouble < 0 || a->valuedouble >= static_cast<double>(acts.size()) ||
      a->valuedouble != std::floor(a->valuedouble)) {
    *err = "actuator: expected an index from 0 to " + std::to_string(acts.size() - 1) + " or \"all\"";
    return false;
  }
  out->push_back(acts[static_cast<size_t>(a->valuedouble)].get());
  return true;
}

// Reports the same keys and words that apply_key accepts, so a status can be fed back as a "set".
cJSON* fault_json(const FaultSettings& f) {
  cJSON* o = cJSON_CreateObject();
  cJSON_AddNumberToObject(o, "drop", f.drop);
  cJSON_AddNumberToObject(o, "drop_in", f.drop_in);
  cJSON_AddNumberToObject(o, "duplicate", f.duplicate);
  cJSON_AddNumberToObject(o, "delay", f.delay);
  cJSON_AddNumberToObject(o, "delay_ms", f.delay_ms);
  cJSON_AddNumberToObject(o, "reorder", f.reorder);
  cJSON_AddNumberToObject(o, "malformed", f.malformed);
  cJSON_AddNumberToObject(o, "malformed_next", f.malformed_next);
  cJSON_AddStringToObject(o, "malformed_kind", malform_kind_name(f.malformed_kind));
  cJSON_AddBoolToObject(o, "silent", f.silent);
  cJSON_AddNumberToObject(o, "omit_read", f.omit_read);
  cJSON_AddNumberToObject(o, "omit_read_next", f.omit_read_next);
  cJSON_AddNumberToObject(o, "late", f.late);
  cJSON_AddNumberToObject(o, "late_next", f.late_next);
  cJSON_AddNumberToObject(o, "empty_before", f.empty_before);
  cJSON_AddNumberToObject(o, "empty_before_next", f.empty_before_next);
  cJSON_AddNumberToObject(o, "refuse_write", f.refuse_write);
  cJSON_AddNumberToObject(o, "refuse_write_next", f.refuse_write_next);
  if (f.reply_cnt == FaultSettings::kEchoCnt) cJSON_AddStringToObject(o, "reply_cnt", "echo");
  else if (f.reply_cnt == FaultSettings::kFreeCnt) cJSON_AddStringToObject(o, "reply_cnt", "free");
  else cJSON_AddNumberToObject(o, "reply_cnt", f.reply_cnt);
  cJSON_AddNumberToObject(o, "forge", f.forge);
  if (f.forge_cnt == FaultSettings::kForgeAhead) cJSON_AddStringToObject(o, "forge_cnt", "ahead");
  else if (f.forge_cnt == FaultSettings::kForgeRandom) cJSON_AddStringToObject(o, "forge_cnt", "random");
  else cJSON_AddNumberToObject(o, "forge_cnt", f.forge_cnt);
  // cJSON_CreateDoubleArray takes doubles; every 32-bit word converts to a double exactly.
  double words[8];
  for (int i = 0; i < 8; ++i) words[i] = f.errors[i];
  cJSON_AddItemToObject(o, "errors", cJSON_CreateDoubleArray(words, 8));
  return o;
}

// Reads position, velocity, current, torque, temperatures and bus voltage from the live registers
// as floats, so the report shows what a client reading those registers would see.
cJSON* actuator_json(const Actuator& a, uint64_t now) {
  namespace w = rmaio::wire;
  cJSON* o = cJSON_CreateObject();
  cJSON_AddNumberToObject(o, "index", a.index);
  cJSON_AddStringToObject(o, "address", ipv4_text(a.ip).c_str());
  cJSON_AddStringToObject(o, "mode", mode_name(a.model.mode));
  cJSON_AddBoolToObject(o, "enabled", a.model.mode != Mode::kOff);
  cJSON_AddBoolToObject(o, "protect", a.model.protect);
  cJSON_AddBoolToObject(o, "rebooting", a.rebooting());
  cJSON_AddNumberToObject(o, "pos", w::as_float(a.reg(1049)));
  cJSON_AddNumberToObject(o, "vel", w::as_float(a.reg(1050)));
  cJSON_AddNumberToObject(o, "cur", w::as_float(a.reg(1051)));
  cJSON_AddNumberToObject(o, "tor", w::as_float(a.reg(1052)));
  cJSON_AddNumberToObject(o, "tor_e", w::as_float(a.reg(1053)));
  cJSON_AddNumberToObject(o, "temp_mos", w::as_float(a.reg(1082)));
  cJSON_AddNumberToObject(o, "temp_coil", w::as_float(a.reg(1083)));
  cJSON_AddNumberToObject(o, "vbus", w::as_float(a.reg(1084)));
  double words[8];
  for (int i = 0; i < 8; ++i) words[i] = a.error_word(i);
  cJSON_AddItemToObject(o, "error_words", cJSON_CreateDoubleArray(words, 8));
  cJSON_AddNumberToObject(o, "comm_timeout_ms", a.reg(1093));
  // Milliseconds since the last command, computed from nanosecond timestamps.
  cJSON_AddNumberToObject(o, "ms_since_command", static_cast<double>(now - a.last_command_ns()) / 1e6);
  cJSON_AddStringToObject(o, "fw", a.identity.firmware_version.c_str());
  cJSON_AddNumberToObject(o, "turnaround_us", a.turnaround_us);

  const Subscription& s = a.subs;
  cJSON* so = cJSON_AddObjectToObject(o, "subs");
  cJSON_AddBoolToObject(so, "active", s.active());
  // The rate is reported as 0 whenever the subscription is inactive.
  cJSON_AddNumberToObject(so, "rate_hz", s.active() ? s.rate_hz() : 0);
  cJSON_AddNumberToObject(so, "items", s.item_count());
  cJSON_AddStringToObject(so, "host", endpoint_text(s.host_ip(), s.host_port()).c_str());
  cJSON_AddNumberToObject(so, "keepalive_ms", s.keepalive_ms());
  cJSON_AddNumberToObject(so, "frame_cnt", s.frame_cnt());
  cJSON_AddNumberToObject(so, "frames", static_cast<double>(a.stats.subs_frames));
  cJSON_AddNumberToObject(so, "sent", static_cast<double>(a.stats.subs_tx));
  cJSON_AddNumberToObject(so, "expired", static_cast<double>(s.expired_count));
  cJSON_AddNumberToObject(so, "refused", static_cast<double>(s.refused_count));

  const ActuatorStats& st = a.stats;
  cJSON* c = cJSON_AddObjectToObject(o, "counters");
  cJSON_AddNumberToObject(c, "reg_rx", static_cast<double>(st.reg_rx));
  cJSON_AddNumberToObject(c, "reg_tx", static_cast<double>(st.reg_tx));
  cJSON_AddNumberToObject(c, "reg_malformed", static_cast<double>(st.reg_malformed));
  cJSON_AddNumberToObject(c, "reg_overflow", static_cast<double>(st.reg_overflow));
  cJSON_AddNumberToObject(c, "json_rx", static_cast<double>(st.json_rx));
  cJSON_AddNumberToObject(c, "json_tx", static_cast<double>(st.json_tx));
  cJSON_AddNumberToObject(c, "subs_port_rx", static_cast<double>(st.subs_port_rx));
  cJSON_AddNumberToObject(c, "ignored", static_cast<double>(st.ignored));
  cJSON_AddNumberToObject(c, "reboots", static_cast<double>(st.reboots));
  cJSON_AddNumberToObject(c, "comm_timeouts", static_cast<double>(st.comm_timeouts));
  cJSON_AddNumberToObject(c, "turnaround_full", static_cast<double>(st.turnaround_full));
  cJSON_AddNumberToObject(c, "turnaround_lost", static_cast<double>(st.turnaround_lost));
  // The link's fault counters go into the same "counters" object as the actuator's own counters.
  const FaultStats& fs = a.link.stats;
  cJSON_AddNumberToObject(c, "dropped_in", static_cast<double>(fs.dropped_in));
  cJSON_AddNumberToObject(c, "dropped_out", static_cast<double>(fs.dropped_out));
  cJSON_AddNumberToObject(c, "silenced", static_cast<double>(fs.silenced));
  cJSON_AddNumberToObject(c, "duplicated", static_cast<double>(fs.duplicated));
  cJSON_AddNumberToObject(c, "delayed", static_cast<double>(fs.delayed));
  cJSON_AddNumberToObject(c, "reordered", static_cast<double>(fs.reordered));
  cJSON_AddNumberToObject(c, "malformed", static_cast<double>(fs.malformed));
  cJSON_AddNumberToObject(c, "delay_queue_full", static_cast<double>(fs.queue_full));
  cJSON_AddNumberToObject(c, "omitted_reads", static_cast<double>(fs.omitted_reads));
  cJSON_AddNumberToObject(c, "late", static_cast<double>(fs.late));
  cJSON_AddNumberToObject(c, "empty_sent", static_cast<double>(fs.empty_sent));
  cJSON_AddNumberToObject(c, "refused_writes", static_cast<double>(fs.refused_writes));

  cJSON* jo = cJSON_AddObjectToObject(o, "journal");
  cJSON_AddNumberToObject(jo, "capacity", static_cast<double>(a.journal.capacity()));
  cJSON_AddNumberToObject(jo, "total", static_cast<double>(a.journal.total()));
  cJSON_AddNumberToObject(jo, "stream_total", static_cast<double>(a.stream_journal.total()));

  cJSON_AddItemToObject(o, "faults", fault_json(a.link.settings));
  return o;
}

// Covers the whole simulator plus one entry per addressed actuator, owned by `owner` until
// printed.
std::string status(Sim& sim, const std::vector<Actuator*>& acts, uint64_t now) {
  JsonPtr owner(cJSON_CreateObject());
  cJSON* o = owner.get();
  cJSON_AddBoolToObject(o, "ok", true);
  cJSON_AddNumberToObject(o, "uptime_ms", static_cast<double>(now - sim.started_ns()) / 1e6);
  cJSON_AddNumberToObject(o, "tick_us", static_cast<double>(sim.tick_ns()) / 1e3);
  cJSON_AddNumberToObject(o, "delay_queue", static_cast<double>(sim.delayed_count()));
  cJSON_AddNumberToObject(o, "held_answers", static_cast<double>(sim.held_answer_count()));
  cJSON_AddNumberToObject(o, "send_errors", static_cast<double>(sim.send_errors()));
  // "power_board" is JSON null when the simulator runs no power board.
  if (PowerBoard* pb = sim.power_board()) {
    cJSON* p = cJSON_AddObjectToObject(o, "power_board");
    cJSON_AddStringToObject(p, "address", endpoint_text(pb->ip, kPortPower).c_str());
    cJSON_AddStringToObject(p, "relay", pb->relay_on ? "on" : "off");
    cJSON_AddNumberToObject(p, "requests", static_cast<double>(pb->requests));
    cJSON_AddNumberToObject(p, "switches", static_cast<double>(pb->switches));
    cJSON_AddNumberToObject(p, "delay_ms", pb->delay_ms);
    cJSON_AddStringToObject(p, "lose", pb->lose.empty() ? "none" : pb->lose.c_str());
    cJSON_AddNumberToObject(p, "lost", static_cast<double>(pb->lost));
  } else {
    cJSON_AddNullToObject(o, "power_board");
  }
  cJSON* arr = cJSON_AddArrayToObject(o, "actuators");
  for (Actuator* a : acts) cJSON_AddItemToArray(arr, actuator_json(*a, now));
  std::string reply = print(o);
  // One datagram must carry it.
  if (reply.size() > 65000) return error("status too large for one datagram: ask for one actuator");
  return reply;
}

// One page of an actuator's journal: the entries from "from" on (register
// requests, or stream frames with "stream": true) that fit in one datagram.
// The caller asks again from "next" until "next" reaches "total".
std::string journal_page(const std::vector<Actuator*>& acts, const cJSON* cmd) {
  // Exactly one actuator must be addressed, so "all" or an absent key is refused unless the
  // simulator runs a single actuator.
  if (acts.size() != 1) return error("journal: name one actuator");
  const Actuator& a = *acts[0];
  double from = 0;
  const cJSON* f = cJSON_GetObjectItemCaseSensitive(cmd, "from");
  if (f && (!number_in(f, 0, 9007199254740991.0, &from) || from != std::floor(from)))
    return error("from: expected a sequence number");
  const cJSON* st = cJSON_GetObjectItemCaseSensitive(cmd, "stream");
  if (st && !cJSON_IsBool(st)) return error("stream: expected true or false");
  bool stream = cJSON_IsTrue(st);
  const Journal& j = stream ? a.stream_journal : a.journal;
  if (!j.on()) return error("journal: off (set \"journal\" to a number of entries first)");
  // Room for the surrounding fields within one control datagram.
  constexpr size_t kEntriesBytes = 60000;
  std::string entries;
  // The returned value is the sequence number the caller should ask for next; the entries text
  // holds at most kEntriesBytes.
  uint64_t next = append_journal_json(j, static_cast<uint64_t>(from), stream, kEntriesBytes, &entries);
  char head[160];
  // The head is formatted by hand so that the entries text, already JSON, is spliced in without
  // building and reprinting a cJSON tree.
  std::snprintf(head, sizeof head,
                "{\"ok\":true,\"actuator\":%d,\"capacity\":%zu,\"first\":%llu,\"next\":%llu,\"total\":%llu,", a.index, j.capacity(), static_cast<unsigned long long>(j.first()),
                static_cast<unsigned long long>(next), static_cast<unsigned long long>(j.total()));
  return std::string(head) + "\"entries\":[" + entries + "]}";
}

// Faults of the stream itself, acted on at once: "cnt", the counter the next
// frame carries (an actuator that restarts its count without a pause, or one
// that starts streaming from there), and "burst", frames sent at once on the
// next tick beside the rhythm (a queue filled faster than a reader takes it),
// which needs an active subscription.
std::string stream_command(const std::vector<Actuator*>& acts, const cJSON* cmd) {
  const cJSON* cnt = cJSON_GetObjectItemCaseSensitive(cmd, "cnt");
  const cJSON* burst = cJSON_GetObjectItemCaseSensitive(cmd, "burst");
  // c = −1 means no "cnt" was given; b = 0 means no burst.
  double c = -1, b = 0;
  if (cnt && (!number_in(cnt, 0, 65535, &c) || c != std::floor(c))) return error("cnt: expected a counter from 0 to 65535");
  if (burst && (!number_in(burst, 0, 100000, &b) || b != std::floor(b)))
    return error("burst: expected a number of frames from 0 to 100000");
  // Every target is checked before any is changed, so a refused burst leaves all actuators
  // untouched.
  for (const Actuator* a : acts)
    if (b > 0 && !a->subs.active()) return error("burst: actuator " + std::to_string(a->index) + " is not streaming");
  for (Actuator* a : acts) {
    if (c >= 0) a->subs.set_next_cnt(static_cast<uint16_t>(c));
    // Bursts accumulate: two commands of 10 frames before the next tick leave 20 pending.
    a->subs.burst_pending += static_cast<uint32_t>(b);
  }
  return ok();
}

}  // namespace

// Parses at most `len` bytes, so the text need not end in a null character.
std::string control_command(Sim& sim, const char* text, size_t len, uint64_t now) {
  JsonPtr cmd(cJSON_ParseWithLength(text, len));
  if (!cmd || !cJSON_IsObject(cmd.get())) return error("command is not a JSON object");
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(cmd.get(), "cmd");
  if (!cJSON_IsString(name)) return error("command lacks \"cmd\"");
  std::string c = name->valuestring;
  std::vector<Actuator*> acts;
  std::string err;
  // Targets are resolved before "cmd" is looked at, so a bad "actuator" value is refused even for
  // quit or an unknown command.
  if (!targets(sim, cmd.get(), &acts, &err)) return error(err);

  if (c == "status") return status(sim, acts, now);
  if (c == "set") {
    std::vector<Settings> next;
    for (Actuator* a : acts) {
      // Each staged copy starts from the actuator's current settings, so keys not named in the
      // command keep their values.
      Settings s{a->link.settings, a->identity, a->model.p, a->reboot_ms, a->turnaround_us};
      for (const cJSON* item = cmd->child; item; item = item->next) {
        // Keys "cmd" and "actuator" select the command; they are not settings.
        if (strcmp(item->string, "cmd") == 0 || strcmp(item->string, "actuator") == 0) continue;
        std::string e = apply_key(item, s);
        // The first bad key for any actuator returns before the commit loop, so nothing has been
        // changed yet.
        if (!e.empty()) return error(e);
      }
      next.push_back(s);
    }
    for (size_t i = 0; i < acts.size(); ++i) {
      Actuator* a = acts[i];
      a->link.settings = next[i].faults;
      a->identity = next[i].identity;
      a->model.p = next[i].model;
      a->reboot_ms = next[i].reboot_ms;
      a->turnaround_us = next[i].turnaround_us;
      // The seed is combined with the actuator index, so "all" with a single seed gives each
      // actuator a different random stream.
      if (next[i].reseed) a->link.rng.seed(Sim::actuator_seed(next[i].seed, a->index));
      // Going silent also drops whatever the link holds for later sending.
      if (a->link.settings.silent) a->link.clear_held();
      if (next[i].restart_journal) {
        a->journal.start(next[i].journal);
        a->stream_journal.start(next[i].journal);
      }
      // Refreshing the text registers and publishing right away makes new identity texts and error
      // words readable without waiting for the next tick.
      a->load_identity_registers();
      a->publish();
    }
    return ok();
  }
  if (c == "clear") {
    for (Actuator* a : acts) {
      // Resets only the fault settings; identity, model parameters, reboot_ms, turnaround_us and
      // the journals stay as they are.
      a->link.settings = FaultSettings{};
      a->publish();
    }
    return ok();
  }
  if (c == "journal") return journal_page(acts, cmd.get());
  if (c == "board") {
    // The power board's faults: {"cmd":"board","delay_ms":N,"lose":"close_relay"}.
    PowerBoard* pb = sim.power_board();
    if (pb == nullptr) return error("board: this simulator runs no power board");
    const cJSON* d = cJSON_GetObjectItemCaseSensitive(cmd.get(), "delay_ms");
    const cJSON* l = cJSON_GetObjectItemCaseSensitive(cmd.get(), "lose");
    // Starts from the board's current values, so only the keys named change, and both keys are
    // checked before either is written.
    double ms = pb->delay_ms;
    if (d && (!number_in(d, 0, 600000, &ms) || ms != std::floor(ms))) return error("delay_ms: expected a whole number");
    std::string lose = pb->lose;
    if (l) {
      if (!cJSON_IsString(l)) return error("lose: expected open_relay, close_relay or none");
      lose = l->valuestring;
      // "none" is stored as an empty string, which status reports back as "none".
      if (lose == "none") lose.clear();
      else if (lose != "open_relay" && lose != "close_relay") return error("lose: expected open_relay, close_relay or none");
    }
    pb->delay_ms = static_cast<uint32_t>(ms);
    pb->lose = lose;
    return ok();
  }
  if (c == "stream") return stream_command(acts, cmd.get());
  if (c == "reboot") {
    for (Actuator* a : acts) a->begin_reboot(now);
    return ok();
  }
  if (c == "quit") {
    sim.request_quit();
    return ok();
  }
  return error("unknown cmd: " + c + " (status, set, clear, journal, board, stream, reboot, quit)");
}

int send_control(uint32_t ip, uint16_t port, const std::string& command) {
  // SOCK_CLOEXEC keeps the socket from leaking into any program this process later executes.
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    perror("qorsim: socket");
    return 1;
  }
  sockaddr_in to = make_sockaddr(ip, port);
  // Connecting makes recv accept only datagrams from the simulator's address and port.
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      send(fd, command.data(), command.size(), 0) < 0) {
    perror("qorsim: send");
    close(fd);
    return 1;
  }
  pollfd p{fd, POLLIN, 0};
  // 65536 bytes holds any UDP datagram, so the reply is never cut short.
  std::vector<char> buf(65536);
  ssize_t n = -1;
  // A single wait of 2000 ms; on a time-out or poll error n stays −1 and the command counts as
  // unanswered.
  if (poll(&p, 1, 2000) == 1) n = recv(fd, buf.data(), buf.size(), 0);
  close(fd);
  if (n < 0) {
    std::fprintf(stderr, "qorsim: no answer from %s\n", endpoint_text(ip, port).c_str());
    return 1;
  }
  std::fwrite(buf.data(), 1, static_cast<size_t>(n), stdout);
  std::fputc('\n', stdout);
  // The exit status comes from a plain substring search of the reply, so a reply containing
  // "\"ok\":true" anywhere counts as success.
  return std::string(buf.data(), static_cast<size_t>(n)).find("\"ok\":true") != std::string::npos ? 0 : 1;
}

}  // namespace qorsim
