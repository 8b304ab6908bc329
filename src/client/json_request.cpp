#include "client/json_request.h"

#include <cstring>

#include "qorv3_interrupt.h"

JsonRequest::JsonRequest(const char* method, const char* req_target, qor_json_request request)
    : request_(cJSON_CreateObject()) {
  answer_.request = request;
  if (request_ == nullptr || cJSON_AddStringToObject(request_, "method", method) == nullptr ||
      cJSON_AddStringToObject(request_, "reqTarget", req_target) == nullptr) {
    failed_ = true;
  }
}

JsonRequest::~JsonRequest() {
  cJSON_Delete(answer_.reply);
  cJSON_free(text_);
  cJSON_Delete(request_);
}

cJSON* qor_json_reply_parse(const uint8_t* data, int len) {
  if (data == nullptr || len <= 0) return nullptr;
  // A datagram carries no terminating zero: parse exactly what arrived.
  return cJSON_ParseWithLength(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
}

namespace {

// The target an answer names, if it names one.
const char* named_target(const cJSON* j) {
  const cJSON* t = cJSON_GetObjectItem(j, "reqTarget");
  return cJSON_IsString(t) ? t->valuestring : nullptr;
}

bool target_is(const char* named, const char* mine) { return named == nullptr || std::strcmp(named, mine) == 0; }

}  // namespace

bool qor_json_answer_belongs(const qor_json_answer& a, const cJSON* j) {
  if (j == nullptr) return a.request == qor_json_request::kReboot;
  if (!cJSON_IsObject(j)) return true;  // names nothing
  const bool fw = cJSON_GetObjectItem(j, "firmware_version") != nullptr;
  const uint16_t keys = qor_comm_config_keys(j);
  const char* target = named_target(j);
  switch (a.request) {
    case qor_json_request::kHandshake:
      // Its answer may also carry a name; a configuration answer never
      // carries "firmware_version".
      return target_is(target, "/") && (fw || keys == 0);
    case qor_json_request::kCommConfig:
      // An actuator may lack a field asked for, or answer more than was
      // asked; an answer that both lacks a field asked for and holds one not
      // asked for answers another query. (A "firmware_version" beside them is
      // no sign of another request: an actuator may answer with all it
      // knows.)
      return target_is(target, "/custom") && ((keys & ~a.asked) == 0 || (a.asked & ~keys) == 0);
    case qor_json_request::kReboot:
      // The configuration query's keys mark its answer. (The handshake's
      // answer comes only during Init, before any reboot can be asked.)
      return target_is(target, "/reboot") && keys == 0;
  }
  return false;
}

// A cut or garbled answer, or one to another request, is no answer: it is
// dropped and the wait (and the retries) go on.
bool qor_accept_json_reply(void* ctx, const uint8_t* data, int len) {
  auto* a = static_cast<qor_json_answer*>(ctx);
  cJSON* j = qor_json_reply_parse(data, len);
  if (!qor_json_answer_belongs(*a, j)) {
    if (j != nullptr) a->others = true;
    cJSON_Delete(j);
    return false;
  }
  cJSON_Delete(a->reply);
  a->reply = j;
  return true;
}

int qor_json_outcome(int n, const qor_json_answer& a) {
  if (n > 0) return static_cast<int>(ret_e::SUCCESS);
  if (n == QOR_RET_INTERRUPTED) return n;
  if (n == static_cast<int>(ret_e::NET_RXBUF_DATA_ERR)) {
    // Answers arrived, none of them this request's: answers to other
    // requests, or only bytes that are no JSON.
    return static_cast<int>(a.others ? ret_e::NET_RXBUF_DATA_ERR : ret_e::INTERFACE_HANDLE_ERR);
  }
  return static_cast<int>(ret_e::TIMEOUT);
}

const char* JsonRequest::text() {
  if (failed_) return nullptr;
  if (text_ == nullptr) text_ = cJSON_PrintUnformatted(request_);
  return text_;
}

int JsonRequest::exchange(qor_interface_t* record, int sock, double timeout_ms, int max_retry) {
  if (text() == nullptr) return static_cast<int>(ret_e::INTERFACE_HANDLE_ERR);
  uint8_t buf[QOR_RECV_SIZE];
  int n = qor_net_exchange(sock, record->net_recv_mode, reinterpret_cast<const uint8_t*>(text_),
                           static_cast<int>(std::strlen(text_)), buf, sizeof buf, timeout_ms, max_retry,
                           qor_accept_json_reply, &answer_);
  return qor_json_outcome(n, answer_);
}

// ---- The relay's answer, without allocating ----------------------------------

namespace {

// Just enough of a JSON reader to see the string members of a top-level
// object: every value is skipped whole (nested objects and arrays, strings with
// their escapes), and the text must end after the object. Allocates nothing.
class flat_object {
 public:
  flat_object(const uint8_t* data, int len)
      : p_(reinterpret_cast<const char*>(data)), end_(p_ + (len > 0 ? len : 0)) {}

  enum class shape { kNoObject, kDamaged, kObject };
  // Reads the text; `visit(key, key_len, value, value_len)` sees every member
  // whose value is a string (raw, escapes as written).
  template <typename Visit>
  shape read(Visit visit) {
    space();
    if (p_ == end_ || *p_ != '{') return shape::kNoObject;
    ++p_;
    space();
    if (p_ != end_ && *p_ == '}') return finish();
    for (;;) {
      const char* key;
      size_t key_len;
      if (!string(&key, &key_len)) return shape::kDamaged;
      space();
      if (p_ == end_ || *p_++ != ':') return shape::kDamaged;
      space();
      if (p_ != end_ && *p_ == '"') {
        const char* v;
        size_t v_len;
        if (!string(&v, &v_len)) return shape::kDamaged;
        visit(key, key_len, v, v_len);
      } else if (!skip_value()) {
        return shape::kDamaged;
      }
      space();
      if (p_ == end_) return shape::kDamaged;
      const char c = *p_++;
      if (c == '}') return finish();
      if (c != ',') return shape::kDamaged;
      space();
    }
  }

 private:
  shape finish() {
    space();
    return p_ == end_ ? shape::kObject : shape::kDamaged;
  }
  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool string(const char** s, size_t* n) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    while (p_ != end_ && *p_ != '"') {
      if (*p_ == '\\' && ++p_ == end_) return false;
      ++p_;
    }
    if (p_ == end_) return false;
    *s = start;
    *n = static_cast<size_t>(p_ - start);
    ++p_;
    return true;
  }
  // A number, literal, object or array (strings inside are skipped whole).
  bool skip_value() {
    int depth = 0;
    const char* start = p_;
    while (p_ != end_) {
      const char c = *p_;
      if (c == '"') {
        const char* s;
        size_t n;
        if (!string(&s, &n)) return false;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        if (--depth == 0) {
          ++p_;
          return true;
        }
      } else if (c == ',' && depth == 0) {
        break;
      }
      ++p_;
    }
    return depth == 0 && p_ != start;
  }

  const char* p_;
  const char* end_;
};

// Member names are matched without regard to letter case, as the JSON
// library's object lookup does.
bool key_is(const char* key, size_t n, const char* want) {
  if (std::strlen(want) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = key[i], b = want[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

bool value_is(const char* v, size_t n, const char* want) { return std::strlen(want) == n && std::memcmp(v, want, n) == 0; }

}  // namespace

bool qor_relay_answer_belongs(const uint8_t* data, int len, const char* target, const char* state) {
  bool mine = true, seen_target = false, seen_state = false;
  const flat_object::shape shape = flat_object(data, len).read([&](const char* k, size_t kn, const char* v, size_t vn) {
    // The first member of each name counts, as in the JSON library's lookup.
    if (!seen_target && key_is(k, kn, "reqTarget")) {
      seen_target = true;
      mine = mine && value_is(v, vn, target);
    } else if (!seen_state && key_is(k, kn, "relay")) {
      seen_state = true;
      mine = mine && value_is(v, vn, state);
    }
  });
  if (shape == flat_object::shape::kNoObject) return true;
  return shape == flat_object::shape::kObject && mine;
}

bool qor_accept_relay_answer(void* ctx, const uint8_t* data, int len) {
  auto* e = static_cast<qor_relay_expect*>(ctx);
  if (qor_relay_answer_belongs(data, len, e->target, e->state)) return true;
  e->others = true;
  return false;
}
