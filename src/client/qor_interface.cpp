// Connection lifecycle: the interface record, the four endpoints, the
// firmware handshake and the version gate.
#include <cstdlib>
#include <cstring>

#include "client/json_request.h"
#include "client/qor_interface.h"

#ifndef QORV3_POWER_BOARD_IP
// Address of the power-board endpoint when the build defines none; the other three endpoints use
// the caller's ip.
#define QORV3_POWER_BOARD_IP "127.0.0.1"
#endif

namespace {
constexpr int R(ret_e r) { return static_cast<int>(r); }

// Component after the n-th '.', read as a decimal number. The component must
// start with a digit: a missing component, a sign or a space never becomes a
// number. Digits beyond the 32-bit range saturate.
bool component_after_dot(const char* text, int n, uint32_t* out) {
  const char* p = text;
  for (int dots = 0; dots < n; ++p) {
    if (*p == '\0') return false;
    if (*p == '.') ++dots;
  }
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Clamping on every step keeps v at or below UINT32_MAX, so v * 10 + 9 can never overflow the
    // 64-bit accumulator.
    if (v > UINT32_MAX) v = UINT32_MAX;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}
}  // namespace

bool qor_parse_fw_version(const char* text, uint32_t* m4_ver, uint32_t* m7_ver) {
  uint32_t m4 = 0, m7 = 0;
  if (text == nullptr || !component_after_dot(text, 2, &m4) || !component_after_dot(text, 3, &m7)) return false;
  *m4_ver = m4;
  *m7_ver = m7;
  return true;
}

int qor_fw_version_from_reply(const cJSON* reply, uint32_t* m4_ver, uint32_t* m7_ver) {
  // JSON that is no object holds no member (ignores letter case).
  const cJSON* fw = cJSON_IsObject(reply) ? cJSON_GetObjectItem(reply, "firmware_version") : nullptr;
  if (fw == nullptr || !cJSON_IsString(fw)) return R(ret_e::NET_RXBUF_DATA_ERR);
  if (!qor_parse_fw_version(fw->valuestring, m4_ver, m7_ver)) return R(ret_e::NET_RXBUF_DATA_ERR);
  return R(ret_e::SUCCESS);
}

int qor_interface_open(qor_interface_t** out, qor_interface_t* const* handle, const char* ip,
                       net_recv_mode_e net_recv_mode, const char* rtcko_path, uint32_t sdk_header_version) {
  // The header version is checked first, so a mismatched header reports SDK_VER_NOT_MATCH even
  // when the handle is also bad.
  if (sdk_header_version != kLibSdkHeaderVersion) return R(ret_e::SDK_VER_NOT_MATCH);
  // The handle must point to a null pointer, so an already initialised handle is refused rather
  // than overwritten.
  if (handle == nullptr || *handle != nullptr) return R(ret_e::INTERFACE_HANDLE_ERR);
  if (net_recv_mode != net_recv_mode_e::YIELD_WAIT && net_recv_mode != net_recv_mode_e::SPIN_WAIT) {
    return R(ret_e::ARG_ERR);
  }
  // The real-time device path is not provided: only "no path" is accepted.
  if (rtcko_path != nullptr && rtcko_path[0] != '\0') return R(ret_e::ARG_ERR);

  // calloc zeroes the record, so the firmware versions, the echo state and subs_source start at
  // zero or null.
  auto* record = static_cast<qor_interface_t*>(std::calloc(1, sizeof(qor_interface_t)));
  if (record == nullptr) return R(ret_e::INTERFACE_HANDLE_ERR);
  record->net_recv_mode = net_recv_mode;
  // All four sockets are set to -1 before the first failure path, so destroy sees -1 for every
  // endpoint not yet opened.
  record->power_sock = record->json_sock = record->rmaio_sock = record->subs_sock = -1;

  // This check comes after the allocation, so its failure must free the record. Any dot anywhere
  // in the text passes.
  if (ip == nullptr || std::strrchr(ip, '.') == nullptr) {
    qor_interface_destroy(record);
    return R(ret_e::ARG_ERR);
  }

  // Three parallel tables: index i pairs a socket field with an address and a port, opened in the
  // order JSON, register I/O, subscription, power.
  int32_t* const socks[] = {&record->json_sock, &record->rmaio_sock, &record->subs_sock, &record->power_sock};
  const char* const addrs[] = {ip, ip, ip, QORV3_POWER_BOARD_IP};
  const int ports[] = {QOR_PORT_JSON, QOR_PORT_RMAIO, QOR_PORT_SUBS, QOR_PORT_POWER};
  for (int i = 0; i < 4; ++i) {
    int s = qor_net_init(addrs[i], ports[i]);
    // A failed open destroys the record, which closes the endpoints opened earlier in the loop.
    if (s < 0) {
      qor_interface_destroy(record);
      return R(ret_e::NET_ERR);
    }
    *socks[i] = s;
  }
  // Only the subscription socket gets receive timestamps and a larger receive queue; the results
  // of both calls are not checked.
  qor_net_enable_rx_timestamp(record->subs_sock);
  qor_net_enlarge_recv_queue(record->subs_sock);
  *out = record;
  return R(ret_e::SUCCESS);
}

int qor_interface_version_gate(const qor_interface_t* record, uint32_t min_m4_ver, uint32_t min_m7_ver) {
  // Each component is compared on its own, and both must reach their minimum. Stored 35/7 against
  // minimums 30/8 fails on M7.
  if (record->m4_fw_ver < min_m4_ver || record->m7_fw_ver < min_m7_ver) return R(ret_e::SDK_VER_NOT_MATCH);
  return R(ret_e::SUCCESS);
}

JsonRequest* qor_fw_version_request(JsonRequest& js) {
  // A failed add marks the request as failed through js.fail() instead of returning early.
  if (cJSON_AddStringToObject(js.object(), "property", "") == nullptr) js.fail();
  return &js;
}

extern "C" {

int qor_interface_get_fw_version(qor_interface_t* record, uint32_t* m4_ver, uint32_t* m7_ver, double timeout_ms,
                                 int max_retry) {
  JsonRequest js("GET", "/", qor_json_request::kHandshake);
  qor_fw_version_request(js);
  // A non-zero exchange result is returned as it is, and the outputs are left untouched.
  if (int r = js.exchange(record, record->json_sock, timeout_ms, max_retry); r != 0) return r;
  return qor_fw_version_from_reply(js.reply(), m4_ver, m7_ver);
}

void qor_interface_destroy(qor_interface_t* record) {
  // A null record is accepted, so every failure path can call destroy without checking first.
  if (record == nullptr) return;
  qor_net_close(record->json_sock);
  qor_net_close(record->rmaio_sock);
  qor_net_close(record->power_sock);
  qor_net_close(record->subs_sock);
  std::free(record);
}

int qor_interface_init(qor_interface_t** handle, const char* ip, net_recv_mode_e net_recv_mode,
                       const char* rtcko_path, uint32_t sdk_header_version, uint32_t min_m4_ver,
                       uint32_t min_m7_ver) {
  qor_interface_t* record = nullptr;
  // open never writes *handle; the record stays local until the handshake and the gate both pass.
  if (int r = qor_interface_open(&record, handle, ip, net_recv_mode, rtcko_path, sdk_header_version); r != 0) {
    return r;
  }
  // The versions go straight into the record, where the gate then reads them.
  int r = qor_interface_get_fw_version(record, &record->m4_fw_ver, &record->m7_fw_ver, kHandshakeTimeoutMs,
                                       kHandshakeMaxRetry);
  if (r == 0) r = qor_interface_version_gate(record, min_m4_ver, min_m7_ver);
  // Any failure, from the handshake or from the gate, frees the record and leaves *handle null.
  if (r != 0) {
    qor_interface_destroy(record);
    return r;
  }
  *handle = record;
  return R(ret_e::SUCCESS);
}

}  // extern "C"
