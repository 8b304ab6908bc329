// One JSON request over a service socket: build the object, print it without
// whitespace, exchange it, parse the reply. Owns every tree and text it makes
// and releases them when it goes out of scope, on every path.
#ifndef QORV3_JSON_REQUEST_H
#define QORV3_JSON_REQUEST_H

#include <cjson/cJSON.h>

#include "client/qor_interface.h"

// The reply of a JSON service as parsed JSON (any kind of value), or null
// when the bytes are no JSON. The caller deletes it.
cJSON* qor_json_reply_parse(const uint8_t* data, int len);

// Which request a JSON answer must belong to. An answer that names what it
// answers is taken only if it answers this request; one that names nothing is
// taken as it is (see qor_json_answer_belongs).
enum class qor_json_request : uint8_t { kHandshake, kCommConfig, kReboot };
struct qor_json_answer {
  qor_json_request request;
  uint16_t asked = 0;  // the configuration query: the keys asked (qor_comm_config_keys order)
  cJSON* reply = nullptr;  // the answer taken (null for a reboot answer that is no JSON); the caller deletes it
  bool others = false;     // an answer to another request arrived (and was dropped)
};
// Whether a parsed answer (null: no JSON) belongs to the request:
// - the handshake takes an object with "firmware_version";
// - the configuration query takes an object whose keys of the query are a
//   subset of those asked (an actuator may lack a field) or a superset of
//   them (it may answer more), so not one that lacks a key asked for and
//   holds one not asked for;
// - reboot takes anything that holds no key of the configuration query,
//   bytes that are no JSON included;
// - every request refuses an object whose "reqTarget" names another target,
//   and takes JSON that is no object (it names nothing);
// - an object that names nothing of the above is taken by every request.
// The handshake and the configuration query drop bytes that are no JSON (a
// cut or garbled answer) and wait on.
bool qor_json_answer_belongs(const qor_json_answer& a, const cJSON* j);
// The reply filter of the JSON requests (a qor_net_reply_filter): ctx is a
// qor_json_answer; an answer that belongs is kept in ctx->reply.
bool qor_accept_json_reply(void* ctx, const uint8_t* data, int len);
// The result of such a request from its exchange's outcome: SUCCESS for an
// answer taken; NET_RXBUF_DATA_ERR when only answers to other requests (or
// none that belongs) arrived; INTERFACE_HANDLE_ERR when only bytes that are no
// JSON arrived; TIMEOUT otherwise (nothing arrived, or the send failed).
int qor_json_outcome(int exchanged, const qor_json_answer& a);
// The configuration query's keys present in a parsed answer, and those a
// request asks for: one bit per key in the record's order (DHCP_enable last).
uint16_t qor_comm_config_keys(const cJSON* j);
uint16_t qor_comm_config_asked(const AC3::QOR::comm_req_get_t& req);

// The relay's answer, read without allocating: it names its action
// ("reqTarget") and the relay's state ("relay"). Taken when it names nothing
// (no JSON object: a board may answer anything) or only what this request
// asked: `target` ("open_relay" or "close_relay") and `state` ("on" or
// "off"). A text that starts as a JSON object but is not a whole one is a cut
// or garbled answer and is not taken.
bool qor_relay_answer_belongs(const uint8_t* data, int len, const char* target, const char* state);
struct qor_relay_expect {
  const char* target;
  const char* state;
  bool others;  // an answer to another request arrived (and was dropped)
};
// The relay requests' reply filter: ctx is a qor_relay_expect.
bool qor_accept_relay_answer(void* ctx, const uint8_t* data, int len);

class JsonRequest {
 public:
  // An object with "method" and "reqTarget" string members, in this order,
  // for `request`.
  JsonRequest(const char* method, const char* req_target, qor_json_request request);
  ~JsonRequest();
  JsonRequest(const JsonRequest&) = delete;
  JsonRequest& operator=(const JsonRequest&) = delete;

  // The object to add further members to (null if it could not be made).
  cJSON* object() { return request_; }
  // A member failed to be added (out of memory): the request is unusable.
  void fail() { failed_ = true; }

  // Sends the printed request over `sock` and waits for an answer that
  // belongs to it (qor_json_answer_belongs; exactly its bytes are parsed,
  // anything after the first complete value is ignored); other datagrams are
  // dropped and the wait and the retries go on. SUCCESS, or the codes of
  // qor_json_outcome (INTERFACE_HANDLE_ERR also when the request cannot be
  // built).
  int exchange(qor_interface_t* record, int sock, double timeout_ms, int max_retry);
  const cJSON* reply() const { return answer_.reply; }
  // What the answers must belong to (the configuration query sets `asked`).
  qor_json_answer& answer() { return answer_; }
  // The request printed without whitespace (kept until the end of the
  // object); null when it cannot be built.
  const char* text();

 private:
  cJSON* request_;
  char* text_ = nullptr;
  qor_json_answer answer_;
  bool failed_ = false;
};

// The requests of the two JSON services whose answers are read, added to a
// fresh JsonRequest: the firmware handshake ("GET" "/"), and the
// configuration query ("GET" "/custom") asking for the items `req` names.
JsonRequest* qor_fw_version_request(JsonRequest& js);
JsonRequest* qor_comm_config_request(JsonRequest& js, const AC3::QOR::comm_req_get_t& req);

#endif
