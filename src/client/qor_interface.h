// The per-actuator interface record beneath AC3::QOR (opaque to users; the
// flat functions that work on it are declared in qorv3_flat.h) and the
// library's internal helpers.
#ifndef QORV3_QOR_INTERFACE_H
#define QORV3_QOR_INTERFACE_H

#include <cstdint>
#include <initializer_list>

#include "net/qor_net.h"
#include "qorv3.h"
#include "qorv3_flat.h"
#include "rmaio/rmaio.h"
#include "subs/subs_state.h"

using ret_e = AC3::QOR::ret_e;
using ctrl_mode_e = AC3::QOR::ctrl_mode_e;

// The library's own copy of the header version it was built with.
inline constexpr uint32_t kLibSdkHeaderVersion = 0x0300000F;

#define QOR_PORT_POWER 2333
#define QOR_PORT_JSON 2334
#define QOR_PORT_RMAIO 2340
#define QOR_PORT_SUBS 2342

// The fixed texts of the service requests, sent without their terminating
// zero.
inline constexpr char kReqReboot[] = "{\"method\": \"SET\",\"reqTarget\": \"/reboot\"}";
inline constexpr char kReqOpenRelay[] = "{\"method\": \"SET\",\"reqTarget\": \"open_relay\"}";
inline constexpr char kReqCloseRelay[] = "{\"method\": \"SET\",\"reqTarget\": \"close_relay\"}";

// Reply capacity handed to every exchange.
#define QOR_RECV_SIZE 1400

extern "C" {

// Datagrams one system call takes from the subscription stream. A 1 kHz loop
// reading a 1 or 2 kHz stream finds one or two frames per call; eight still
// take in one call the frames of a stream up to eight times the polling rate,
// or of a loop that fell a few periods behind (a full batch costs a second
// call). Every slot holds a whole datagram, and the receive descriptors are
// prepared for the whole batch on each call: a larger batch costs memory and
// preparation on every call for a case that the second call serves anyway.
inline constexpr int kSubsBatch = 8;

// Where a joint's stream reads take its datagrams from when it is not its own
// subscription socket (subs/subs_stream.h).
struct qor_subs_io;

struct qor_interface_t {
  net_recv_mode_e net_recv_mode;
  // Socket handles; -1 when not open (so that descriptor 0 is never mistaken
  // for "closed" nor closed by accident).
  int32_t power_sock;
  int32_t json_sock;
  int32_t rmaio_sock;
  int32_t subs_sock;
  rmaio_rx_frame_t rx_frame;
  rmaio_tx_frame_t tx_frame;
  // The first slot of every stream read is subs_rx_frame.recv_data itself, so
  // that a lone frame (the common case) is parsed where the kernel put it.
  rma_subs_rx_frame_t subs_rx_frame;
  uint64_t subs_keepalive_ns;
  // Wall-clock time (ns) of the last configuration or keep-alive refresh.
  int64_t subs_last_keepalive_ns;
  // Null: the stream comes to subs_sock. Otherwise the joint streams to a
  // socket it shares with the other joints of a group (src/group), and its
  // stream reads take their datagrams through this: the group's EnableSubscribe
  // sets it, the joint's own EnableSubscribe clears it. Beside the keep-alive
  // pacing, which every stream read checks too.
  const qor_subs_io* subs_source;
  // The stream's bookkeeping (order, counts, keep-alive state), beside the
  // keep-alive pacing that every stream read checks.
  qor_subs_state subs;
  uint8_t subs_select[RMAIO_REG_COUNT];
  uint32_t m4_fw_ver;
  uint32_t m7_fw_ver;
  // The other slots of a batch read (and every slot of the batches after the
  // first, so that a frame kept in subs_rx_frame survives them); only a whole
  // frame is copied into subs_rx_frame, so an invalid or cut datagram never
  // hides the valid frame before it.
  uint8_t subs_batch[kSubsBatch][RMAIO_FRAME_SIZE];
  // Frame-counter echo, learnt per actuator from evidence and unlearnt on
  // evidence (qor_accept_register_reply): whether the actuator is known to
  // echo; the run of taken replies that carried their own request's counter,
  // the last such counter and the late answers the run let pass; while it
  // echoes, the run of calls that failed
  // for want of their own counter, whether the other counters they saw
  // behaved like an actuator's own (one value, or one that counts up), and
  // the last of them.
  uint8_t cnt_echo;
  uint8_t echo_streak;
  uint16_t echo_last_cnt;
  uint8_t echo_late;
  uint8_t echo_starved;
  uint8_t echo_steady;
  uint8_t echo_seen_other;
  uint16_t echo_other_cnt;
};

}  // extern "C"

// Internal to the library (not exported).
// The register exchange of the request built in tx_frame: only a reply that
// answers it (every read run, a feedback head for every written register, and
// not a late answer once the actuator is known to echo counters) is taken.
// Bytes of the reply in rx_frame (> 0) or TIMEOUT / NET_RXBUF_DATA_ERR /
// NET_ERR. *writes_ok tells whether every written register reported success.
int qor_reg_exchange(qor_interface_t* record, double timeout_ms, int max_retry, bool* writes_ok);
// Opening half of qor_interface_init: checks the arguments in the same order
// (header version, `handle` null and pointing to null, wait mode, no rtcko
// path, an address with a dot), allocates a record and opens its four
// endpoints, stored in *out. No handshake. On failure nothing is kept.
int qor_interface_open(qor_interface_t** out, qor_interface_t* const* handle, const char* ip,
                       net_recv_mode_e net_recv_mode, const char* rtcko_path, uint32_t sdk_header_version);
// The handshake Init performs, and its gate on the versions it stored.
inline constexpr double kHandshakeTimeoutMs = 1000.0;
inline constexpr int kHandshakeMaxRetry = 3;
int qor_interface_version_gate(const qor_interface_t* record, uint32_t min_m4_ver, uint32_t min_m7_ver);
// The argument guards of the class (its methods apply them, and the joint
// group too): with `timed`, timeout_ms in 0..60000 and max_retry in 0..1000;
// every value of `doubles` finite and finite as a float32. SUCCESS or
// ARG_ERR.
ret_e qor_check_args(bool timed, double timeout_ms, int max_retry, std::initializer_list<double> doubles);
// The time-out protection record in float32 and back (the read-back part).
comm_timeout_protect_raw_t qor_protect_to_raw(const AC3::QOR::comm_timeout_protect_config_t& config);
void qor_protect_from_raw(const comm_timeout_protect_raw_t& raw, AC3::QOR::comm_timeout_protect_config_t& config);
// The configuration query; the class method and the joint group call it.
int qor_interface_get_comm_config(qor_interface_t* record, const AC3::QOR::comm_req_get_t& req,
                                  AC3::QOR::comm_resp_get_t& resp, double timeout_ms, int max_retry);
// The firmware-version text's M4 and M7 components; false if either is missing.
bool qor_parse_fw_version(const char* text, uint32_t* m4_ver, uint32_t* m7_ver);
// Readers of the JSON services' replies (parsed by qor_json_reply_parse):
// the handshake's firmware versions (SUCCESS or NET_RXBUF_DATA_ERR, outputs
// untouched on failure) and the configuration query's fields.
struct cJSON;
int qor_fw_version_from_reply(const cJSON* reply, uint32_t* m4_ver, uint32_t* m7_ver);
void qor_comm_config_from_reply(const cJSON* reply, AC3::QOR::comm_resp_get_t& resp);

#endif
