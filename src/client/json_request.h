// One JSON request over a service socket: build the object, print it without
// whitespace, exchange it, parse the reply. Owns every tree and text it makes
// and releases them when it goes out of scope, on every path.
#ifndef QORV3_JSON_REQUEST_H
#define QORV3_JSON_REQUEST_H

#include <cjson/cJSON.h>

#include "client/qor_interface.h"

// The reply of a JSON service as a parsed object, or null when the bytes are
// no JSON object. The caller deletes it.
cJSON* qor_json_reply_parse(const uint8_t* data, int len);
// The reply filter of the JSON requests that read their answer (a
// qor_net_reply_filter): a datagram that parses as a JSON object is the
// reply, stored into *(cJSON**)ctx (the caller deletes it); anything else is
// dropped and the wait goes on.
bool qor_accept_json_reply(void* ctx, const uint8_t* data, int len);
// The result of such a request from its exchange's outcome: SUCCESS for a
// reply; INTERFACE_HANDLE_ERR when only answers that are no JSON object
// arrived; TIMEOUT otherwise (nothing arrived, or the send failed).
int qor_json_outcome(int exchanged);

class JsonRequest {
 public:
  // An object with "method" and "reqTarget" string members, in this order.
  JsonRequest(const char* method, const char* req_target);
  ~JsonRequest();
  JsonRequest(const JsonRequest&) = delete;
  JsonRequest& operator=(const JsonRequest&) = delete;

  // The object to add further members to (null if it could not be made).
  cJSON* object() { return request_; }
  // A member failed to be added (out of memory): the request is unusable.
  void fail() { failed_ = true; }

  // Sends the printed request over `sock` and waits for a reply datagram that
  // parses as a JSON object (exactly its bytes; anything after the first
  // complete value is ignored); other datagrams are dropped and the wait and
  // the retries go on. SUCCESS; INTERFACE_HANDLE_ERR when the request cannot
  // be built or only replies that are no JSON object arrived; TIMEOUT when
  // nothing arrived or the send failed.
  int exchange(qor_interface_t* record, int sock, double timeout_ms, int max_retry);
  const cJSON* reply() const { return reply_; }
  // The request printed without whitespace (kept until the end of the
  // object); null when it cannot be built.
  const char* text();

 private:
  cJSON* request_;
  char* text_ = nullptr;
  cJSON* reply_ = nullptr;
  bool failed_ = false;
};

// The requests of the two JSON services whose answers are read, added to a
// fresh JsonRequest: the firmware handshake ("GET" "/"), and the
// configuration query ("GET" "/custom") asking for the items `req` names.
JsonRequest* qor_fw_version_request(JsonRequest& js);
JsonRequest* qor_comm_config_request(JsonRequest& js, const AC3::QOR::comm_req_get_t& req);

#endif
