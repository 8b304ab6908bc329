// The per-actuator interface record and the flat function interface beneath
// AC3::QOR. The flat functions trust their caller: the class validates.
#ifndef QORV3_QOR_INTERFACE_H
#define QORV3_QOR_INTERFACE_H

#include <cstdint>

#include "net/qor_net.h"
#include "qorv3.h"
#include "rmaio/rmaio.h"

using ret_e = AC3::QOR::ret_e;
using ctrl_mode_e = AC3::QOR::ctrl_mode_e;

// The library's own copy of the header version it was built with.
inline constexpr uint32_t kLibSdkHeaderVersion = 0x0300000F;

#define QOR_PORT_POWER 2333
#define QOR_PORT_JSON 2334
#define QOR_PORT_RMAIO 2340
#define QOR_PORT_SUBS 2342

// Reply capacity handed to every exchange.
#define QOR_RECV_SIZE 1400
// How many of the latest register requests' counters are remembered to
// recognise late answers.
#define QOR_SENT_CNT_HISTORY 16

extern "C" {

// Receive buffer and mirror of the subscription stream (type-3 frames).
typedef struct rma_subs_rx_frame_t {
  uint8_t recv_data[RMAIO_FRAME_SIZE];
  uint16_t head_cnt;   // cnt of the last frame whose head passed the checks
  uint16_t taken_cnt;  // head_cnt at the previous successful read-out
  int32_t recv_len;
  int32_t parse_pos;
  uint32_t reg_mem[RMAIO_REG_COUNT];
} rma_subs_rx_frame_t;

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
  rma_subs_rx_frame_t subs_rx_frame;
  uint64_t subs_keepalive_ns;
  uint64_t subs_last_keepalive_ns;
  uint8_t subs_select[RMAIO_REG_COUNT];
  uint32_t m4_fw_ver;
  uint32_t m7_fw_ver;
  // Wall-clock receive time (ns) of the datagram now held in subs_rx_frame.
  int64_t subs_rx_realtime_ns;
  // Stream datagrams are read here first; only one whose head is valid is
  // copied into subs_rx_frame, so an invalid datagram never hides the valid
  // frame before it.
  uint8_t subs_scratch[RMAIO_FRAME_SIZE];
  // Frame-counter echo, learnt per actuator: set once a reply carried its
  // request's own non-zero counter. From then on a reply carrying the
  // counter of another recent request is a late answer.
  uint8_t cnt_echo;
  uint8_t sent_next;   // next slot of sent_cnt
  uint8_t sent_count;  // slots in use (saturates at QOR_SENT_CNT_HISTORY)
  uint16_t sent_cnt[QOR_SENT_CNT_HISTORY];  // counters of the latest register requests
};

// Flat layer of the time-out protection command: works in float32.
typedef struct comm_timeout_protect_raw_t {
  uint8_t config_timeout_ms;
  uint32_t set_timeout_ms;
  uint8_t config_protect_pos_kp;
  uint8_t config_protect_vel_kp;
  uint8_t config_protect_vel_ki;
  float set_protect_pid[3];
  uint32_t get_timeout_ms;
  float get_protect_pid[3];
} comm_timeout_protect_raw_t;

// Flat layer of the subscription read-out: register words, unconverted.
typedef struct subs_data_raw_t {
  uint64_t cnt;
  float pos, vel, cur, tor, tor_e;
  float mos, coil, vbus;
  uint32_t error[8];
  int64_t latency_from_recv_ns;
} subs_data_raw_t;

// Connection lifecycle.
QORV3_API int qor_interface_init(qor_interface_t** handle, const char* ip, net_recv_mode_e net_recv_mode,
                                 const char* rtcko_path, uint32_t sdk_header_version, uint32_t min_m4_ver,
                                 uint32_t min_m7_ver);
QORV3_API void qor_interface_destroy(qor_interface_t* record);
QORV3_API int qor_interface_get_fw_version(qor_interface_t* record, uint32_t* m4_ver, uint32_t* m7_ver,
                                           double timeout_ms, int max_retry);

// Control and motion.
QORV3_API int qor_interface_enable_control(qor_interface_t* record, ctrl_mode_e ctrl_mode, double timeout_ms,
                                           int max_retry, uint16_t cnt);
QORV3_API int qor_interface_disable_control(qor_interface_t* record, double timeout_ms, int max_retry, uint16_t cnt);
QORV3_API int qor_interface_set_abs_encoder_zero(qor_interface_t* record, double timeout_ms, int max_retry,
                                                 uint16_t cnt);
QORV3_API int qor_interface_set_p_vff_tff(qor_interface_t* record, double p_rad, double v_ff_radps, double t_ff_Nm,
                                          double timeout_ms, int max_retry, uint16_t cnt);
QORV3_API int qor_interface_set_p_vff_tff_noack(qor_interface_t* record, double p_rad, double v_ff_radps,
                                                double t_ff_Nm, uint16_t cnt);
QORV3_API int qor_interface_set_p_v_tff(qor_interface_t* record, double p_rad, double v_radps, double t_ff_Nm,
                                        double timeout_ms, int max_retry, uint16_t cnt);
QORV3_API int qor_interface_set_p_v_tff_noack(qor_interface_t* record, double p_rad, double v_radps, double t_ff_Nm,
                                              uint16_t cnt);
QORV3_API int qor_interface_set_v_tff(qor_interface_t* record, double v_radps, double t_ff_Nm, double timeout_ms,
                                      int max_retry, uint16_t cnt);
QORV3_API int qor_interface_set_v_tff_noack(qor_interface_t* record, double v_radps, double t_ff_Nm, uint16_t cnt);
QORV3_API int qor_interface_set_t(qor_interface_t* record, double t_Nm, double timeout_ms, int max_retry,
                                  uint16_t cnt);
QORV3_API int qor_interface_set_t_noack(qor_interface_t* record, double t_Nm, uint16_t cnt);
QORV3_API int qor_interface_set_c(qor_interface_t* record, double c_A, double timeout_ms, int max_retry,
                                  uint16_t cnt);
QORV3_API int qor_interface_set_c_noack(qor_interface_t* record, double c_A, uint16_t cnt);

// Status and parameters (float32 out; the class widens).
QORV3_API int qor_interface_get_PVCTTe(qor_interface_t* record, float out[5], double timeout_ms, int max_retry,
                                       uint16_t cnt);
QORV3_API int qor_interface_get_temp_vbus(qor_interface_t* record, float out[3], double timeout_ms, int max_retry,
                                          uint16_t cnt);
QORV3_API int qor_interface_get_pid(qor_interface_t* record, float out[3], double timeout_ms, int max_retry,
                                    uint16_t cnt);
QORV3_API int qor_interface_get_pd(qor_interface_t* record, float out[2], double timeout_ms, int max_retry,
                                   uint16_t cnt);
QORV3_API int qor_interface_get_error_code(qor_interface_t* record, AC3::QOR::err_code_t* out, double timeout_ms,
                                           int max_retry, uint16_t cnt);
QORV3_API int qor_interface_get_type_subversion(qor_interface_t* record, AC3::QOR::type_subversion_t* out,
                                                double timeout_ms, int max_retry, uint16_t cnt);
QORV3_API int qor_interface_comm_timeout_protect(qor_interface_t* record, comm_timeout_protect_raw_t* config,
                                                 double timeout_ms, int max_retry, uint16_t cnt);
QORV3_API int qor_interface_set_pid(qor_interface_t* record, double p_kp, double v_kp, double v_ki,
                                    double timeout_ms, int max_retry, uint16_t cnt);
QORV3_API int qor_interface_set_pd(qor_interface_t* record, double pd_kp, double pd_kd, double timeout_ms,
                                   int max_retry, uint16_t cnt);

// Service requests.
QORV3_API int qor_interface_reboot(qor_interface_t* record, double timeout_ms, int max_retry);
QORV3_API int qor_interface_power_open_relay(qor_interface_t* record, double timeout_ms, int max_retry);
QORV3_API int qor_interface_power_close_relay(qor_interface_t* record, double timeout_ms, int max_retry);

// Subscription.
QORV3_API int qor_interface_config_subscribe(qor_interface_t* record, const AC3::QOR::subs_config_t* config,
                                             double timeout_ms, int max_retry, uint16_t cnt);
QORV3_API int qor_interface_get_subs_data(qor_interface_t* record, subs_data_raw_t* out);
QORV3_API int rma_subs_qor2pc_parse(rma_subs_rx_frame_t* frame, int len);
QORV3_API uint32_t rma_subs_qor2pc_read_mem(const rma_subs_rx_frame_t* frame, uint16_t addr);
// The alternative (real-time device) reception path is not provided.
QORV3_API int qor_interface_get_rtcko_subs_data(...);
QORV3_API extern int32_t qor_rtcko_dev;

}  // extern "C"

// Internal to the library (not exported).
// The register exchange of the request built in tx_frame: only a reply that
// answers it (every read run, a feedback head for every written register, and
// not a late answer once the actuator is known to echo counters) is taken.
// Bytes of the reply in rx_frame (> 0) or TIMEOUT / NET_RXBUF_DATA_ERR /
// NET_ERR. *writes_ok tells whether every written register reported success.
int qor_reg_exchange(qor_interface_t* record, double timeout_ms, int max_retry, bool* writes_ok);
// Remembers the counter of a request sent on the register socket.
void qor_reg_note_sent(qor_interface_t* record, uint16_t cnt);
// The configuration query; the class method is its only caller.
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
