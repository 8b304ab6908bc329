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

int JsonRequest::exchange(qor_interface_t* record, int sock, double timeout_ms, int max_retry) {
  if (failed_) return static_cast<int>(ret_e::INTERFACE_HANDLE_ERR);
  text_ = cJSON_PrintUnformatted(request_);
  if (text_ == nullptr) return static_cast<int>(ret_e::INTERFACE_HANDLE_ERR);
  uint8_t buf[QOR_RECV_SIZE];
  int n = qor_net_send_recv(sock, record->net_recv_mode, reinterpret_cast<const uint8_t*>(text_),
                            static_cast<int>(std::strlen(text_)), buf, sizeof buf, timeout_ms, max_retry);
  if (n <= 0) return static_cast<int>(ret_e::TIMEOUT);
  // A datagram carries no terminating zero: parse exactly what arrived.
  reply_ = cJSON_ParseWithLength(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  return static_cast<int>(reply_ != nullptr ? ret_e::SUCCESS : ret_e::INTERFACE_HANDLE_ERR);
}
