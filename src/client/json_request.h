// One JSON request over a service socket: build the object, print it without
// whitespace, exchange it, parse the reply. Owns every tree and text it makes
// and releases them when it goes out of scope, on every path.
#ifndef QORV3_JSON_REQUEST_H
#define QORV3_JSON_REQUEST_H

#include <cjson/cJSON.h>

#include "client/qor_interface.h"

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

  // Sends the printed request over `sock` and parses the reply datagram
  // (exactly its bytes; anything after the first complete value is ignored).
  // SUCCESS; INTERFACE_HANDLE_ERR when the request cannot be built or the
  // reply is not JSON; TIMEOUT when the exchange fails in any way.
  int exchange(qor_interface_t* record, int sock, double timeout_ms, int max_retry);
  const cJSON* reply() const { return reply_; }

 private:
  cJSON* request_;
  char* text_ = nullptr;
  cJSON* reply_ = nullptr;
  bool failed_ = false;
};

#endif
