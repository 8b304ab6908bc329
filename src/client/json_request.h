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

 private:
  cJSON* request_;
  char* text_ = nullptr;
  cJSON* reply_ = nullptr;
  bool failed_ = false;
};

#endif
