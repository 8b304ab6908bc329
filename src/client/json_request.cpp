#include "client/json_request.h"

#include <cstring>

JsonRequest::JsonRequest(const char* method, const char* req_target) : request_(cJSON_CreateObject()) {
  if (request_ == nullptr || cJSON_AddStringToObject(request_, "method", method) == nullptr ||
      cJSON_AddStringToObject(request_, "reqTarget", req_target) == nullptr) {
    failed_ = true;
  }
}

JsonRequest::~JsonRequest() {
  cJSON_Delete(reply_);
  cJSON_free(text_);
  cJSON_Delete(request_);
}

cJSON* qor_json_reply_parse(const uint8_t* data, int len) {
  if (data == nullptr || len <= 0) return nullptr;
  // A datagram carries no terminating zero: parse exactly what arrived.
  cJSON* j = cJSON_ParseWithLength(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  if (j != nullptr && !cJSON_IsObject(j)) {
    cJSON_Delete(j);
    return nullptr;
  }
  return j;
}

// A reply that is cut, garbled or not an object is no answer: it is dropped
// and the wait (and the retries) go on.
bool qor_accept_json_reply(void* ctx, const uint8_t* data, int len) {
  cJSON* j = qor_json_reply_parse(data, len);
  if (j == nullptr) return false;
  *static_cast<cJSON**>(ctx) = j;
  return true;
}

int qor_json_outcome(int n) {
  if (n > 0) return static_cast<int>(ret_e::SUCCESS);
  // Only unusable answers arrived: the reply was not a JSON object.
  if (n == static_cast<int>(ret_e::NET_RXBUF_DATA_ERR)) return static_cast<int>(ret_e::INTERFACE_HANDLE_ERR);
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
                           qor_accept_json_reply, &reply_);
  return qor_json_outcome(n);
}
