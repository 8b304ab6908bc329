// qorv3 flat layer: the C-linkage functions beneath AC3::QOR, for FFI users
// and for C++ programs that want the layer below the class.
//
// Three layers, each usable alone:
// - qor_interface_*: one function per command, on an interface record that
//   qor_interface_init creates and qor_interface_destroy frees. These
//   functions trust their caller: they check no argument (the class does: a
//   null record, a NaN, a time-out out of range or a counter reused are the
//   caller's fault here). Doubles are narrowed to float32 on the way in; reads
//   hand out float32. `cnt` is the 16-bit frame counter the request carries.
// - rmaio_* and rma_subs_*: the register protocol's frames, built and parsed
//   in buffers the caller owns; no sockets, no clocks, no allocation.
// - qor_net_*: connected UDP endpoints and the timed request/reply exchange.
//
// Every function returns 0 (SUCCESS) or a negative AC3::QOR::ret_e value,
// except where its comment says otherwise. Threading: one record (or one
// frame buffer, or one socket) is used by one thread at a time.
#ifndef QORV3_FLAT_H
#define QORV3_FLAT_H

#include "qorv3_c.h"
#include "qorv3_stream.h"

// Size of every frame buffer (also the largest datagram read), and of the
// register address space mirrored by the parsers.
#define RMAIO_FRAME_SIZE 1400
#define RMAIO_REG_COUNT 2048

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------- records

// Request buffer: the frame being built from byte 0; send_len is the write
// position and the number of bytes to send.
typedef struct rmaio_tx_frame_t {
  uint8_t send_data[RMAIO_FRAME_SIZE];
  int32_t send_len;
} rmaio_tx_frame_t;

// Response buffer with the register mirror. reg_mem[a] holds the last word any
// reply carried for register a (0 if none ever did).
typedef struct rmaio_rx_frame_t {
  uint8_t recv_data[RMAIO_FRAME_SIZE];
  int32_t recv_len;
  int32_t parse_pos;
  uint32_t reg_mem[RMAIO_REG_COUNT];
} rmaio_rx_frame_t;

// Receive buffer and mirror of the subscription stream (type-3 frames).
typedef struct rma_subs_rx_frame_t {
  uint8_t recv_data[RMAIO_FRAME_SIZE];
  uint16_t head_cnt;   // cnt of the last frame whose head passed the checks
  uint16_t taken_cnt;  // head_cnt at the previous successful read-out
  int32_t recv_len;
  int32_t parse_pos;
  uint32_t reg_mem[RMAIO_REG_COUNT];
} rma_subs_rx_frame_t;

// The time-out protection command in float32.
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

// The subscription read-out: register words, unconverted. cnt is in/out.
typedef struct subs_data_raw_t {
  uint64_t cnt;
  float pos, vel, cur, tor, tor_e;
  float mos, coil, vbus;
  uint32_t error[8];
  int64_t latency_from_recv_ns;
} subs_data_raw_t;

// One stream frame as the lossless read hands it out: the fields of
// AC3::subs_frame_t, values as float32 register words. `size` as there: the
// record's size in bytes (0 stands for this layout); frames[0].size strides
// the array.
typedef struct subs_frame_raw_t {
  uint16_t size;
  uint16_t cnt;
  uint8_t duplicate;
  uint8_t late;
  uint8_t restart;
  uint8_t reserved;
  uint64_t seq;
  int64_t rx_realtime_ns;
  float pos, vel, cur, tor, tor_e;
  float mos, coil, vbus;
  uint32_t error[8];
} subs_frame_raw_t;

// ------------------------------------------------------- the interface record

// Creates the record (stored through `handle`, which must point to null),
// opens the four endpoints and runs the firmware handshake with its version
// gate. `rtcko_path` must be null or empty.
QORV3_API int qor_interface_init(qor_interface_t** handle, const char* ip, qor_net_recv_mode_t net_recv_mode,
                                 const char* rtcko_path, uint32_t sdk_header_version, uint32_t min_m4_ver,
                                 uint32_t min_m7_ver);
// Closes the record's sockets and frees it; null does nothing.
QORV3_API void qor_interface_destroy(qor_interface_t* record);
QORV3_API int qor_interface_get_fw_version(qor_interface_t* record, uint32_t* m4_ver, uint32_t* m7_ver,
                                           double timeout_ms, int max_retry);

// Control and motion. EnableControl's -1 for a mode it does not enable comes
// from qor_interface_enable_control.
QORV3_API int qor_interface_enable_control(qor_interface_t* record, qor_ctrl_mode_t ctrl_mode,
                                           double timeout_ms, int max_retry, uint16_t cnt);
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

// Status and parameters (float32 out).
QORV3_API int qor_interface_get_PVCTTe(qor_interface_t* record, float out[5], double timeout_ms, int max_retry,
                                       uint16_t cnt);
QORV3_API int qor_interface_get_temp_vbus(qor_interface_t* record, float out[3], double timeout_ms, int max_retry,
                                          uint16_t cnt);
QORV3_API int qor_interface_get_pid(qor_interface_t* record, float out[3], double timeout_ms, int max_retry,
                                    uint16_t cnt);
QORV3_API int qor_interface_get_pd(qor_interface_t* record, float out[2], double timeout_ms, int max_retry,
                                   uint16_t cnt);
QORV3_API int qor_interface_get_error_code(qor_interface_t* record, qor_err_code_t* out, double timeout_ms,
                                           int max_retry, uint16_t cnt);
QORV3_API int qor_interface_get_type_subversion(qor_interface_t* record, qor_type_subversion_t* out,
                                                double timeout_ms, int max_retry, uint16_t cnt);
QORV3_API int qor_interface_comm_timeout_protect(qor_interface_t* record, comm_timeout_protect_raw_t* config,
                                                 double timeout_ms, int max_retry, uint16_t cnt);
QORV3_API int qor_interface_set_pid(qor_interface_t* record, double p_kp, double v_kp, double v_ki,
                                    double timeout_ms, int max_retry, uint16_t cnt);
QORV3_API int qor_interface_set_pd(qor_interface_t* record, double pd_kp, double pd_kd, double timeout_ms,
                                   int max_retry, uint16_t cnt);

// Service requests (the board's and the actuator's answers are not examined).
QORV3_API int qor_interface_reboot(qor_interface_t* record, double timeout_ms, int max_retry);
QORV3_API int qor_interface_power_open_relay(qor_interface_t* record, double timeout_ms, int max_retry);
QORV3_API int qor_interface_power_close_relay(qor_interface_t* record, double timeout_ms, int max_retry);

// Subscription. qor_interface_get_subs_data never waits: TIMEOUT when nothing
// arrived since the last call.
QORV3_API int qor_interface_config_subscribe(qor_interface_t* record, const qor_subs_config_t* config,
                                             double timeout_ms, int max_retry, uint16_t cnt);
QORV3_API int qor_interface_get_subs_data(qor_interface_t* record, subs_data_raw_t* out);
// Every queued stream frame, in the order of arrival, at most `capacity`
// (> 0) of them: the number handed out in *count, SUCCESS when it is above 0,
// TIMEOUT when nothing was queued, NET_ERR when a due keep-alive refresh
// could not be sent (nothing read). Adds to *stats (as far as stats->size
// reaches). What it means beside qor_interface_get_subs_data is said in
// qorv3_stream.h.
QORV3_API int qor_interface_get_subs_frames(qor_interface_t* record, subs_frame_raw_t* frames, int capacity,
                                            int* count, qor_subs_stream_stats_t* stats);
// Parses one stream frame into frame->reg_mem; the result has no meaning for
// callers after a reported error.
QORV3_API int rma_subs_qor2pc_parse(rma_subs_rx_frame_t* frame, int len);
QORV3_API uint32_t rma_subs_qor2pc_read_mem(const rma_subs_rx_frame_t* frame, uint16_t addr);
// The alternative (real-time device) reception path is not provided: -401.
// (It takes any arguments; C declares it without a prototype.)
#ifdef __cplusplus
QORV3_API int qor_interface_get_rtcko_subs_data(...);
#else
QORV3_API int qor_interface_get_rtcko_subs_data();
#endif
QORV3_API extern int32_t qor_rtcko_dev;

// ------------------------------------------------------ register protocol

QORV3_API void rmaio_pc2qor_generate_frame_head(rmaio_tx_frame_t* frame, uint8_t version, uint8_t type,
                                                uint8_t encrypt, uint32_t atomic_wait_time,
                                                uint8_t direct_write, uint8_t no_response, uint16_t cnt);
// Appends are dropped whole (nothing written) when they cannot be expressed:
// a count of 0 or above 8, an address above 2047, or no room left.
QORV3_API void rmaio_pc2qor_add_read(rmaio_tx_frame_t* frame, uint16_t addr, uint8_t count);
QORV3_API void rmaio_pc2qor_add_write_feedback(rmaio_tx_frame_t* frame, uint16_t addr, const uint32_t* values,
                                               uint8_t count);
QORV3_API void rmaio_pc2qor_add_write_only(rmaio_tx_frame_t* frame, uint16_t addr, const uint32_t* values,
                                           uint8_t count);

// Walks the reply in recv_data (length bytes) into reg_mem; problems are
// reported through the trace output, never as a result.
QORV3_API void rmaio_qor2pc_parse(rmaio_rx_frame_t* frame, int32_t length);
QORV3_API uint32_t rmaio_qor2pc_read_mem(const rmaio_rx_frame_t* frame, uint16_t addr);
QORV3_API uint16_t rmaio_qor2pc_get_read_data_head(uint16_t addr, uint8_t count);
QORV3_API uint16_t rmaio_qor2pc_get_write_feedback_data_head(uint16_t addr);

// Trace printers: a request or a reply, field by field, through the trace
// output (standard output unless qorv3_trace.h routes it elsewhere).
QORV3_API void rmaio_pc2qor_print(const rmaio_tx_frame_t* frame);
QORV3_API void rmaio_qor2pc_print(rmaio_rx_frame_t* frame);

// ---------------------------------------------------------------- transport

// A UDP socket connected to ip:port (low 16 bits of port): the handle (>= 0)
// or NET_ERR. Close-on-exec; binds nothing, sets no option.
QORV3_API int qor_net_init(const char* ip, int port);
// One datagram, never waits: 0 (also when the socket would block) or NET_ERR.
QORV3_API int qor_net_send(int sock, const uint8_t* send_data, int send_len);
// One datagram in, no send and no drain: bytes (> 0), TIMEOUT or NET_ERR; an
// interrupted wait (qorv3_interrupt.h) gives QOR_RET_INTERRUPTED (-304).
QORV3_API int qor_net_recv(int sock, qor_net_recv_mode_t net_recv_mode, uint8_t* recv_data, int recv_size,
                           double timeout_ms);
// Drain, send, wait; max_retry + 1 attempts with the same bytes. Any
// non-empty datagram that arrives after the send is the reply: bytes (> 0),
// TIMEOUT or NET_ERR; QOR_RET_INTERRUPTED (-304) once interrupted (then
// nothing more is sent).
QORV3_API int qor_net_send_recv(int sock, qor_net_recv_mode_t net_recv_mode, const uint8_t* send_data,
                                int send_len, uint8_t* recv_data, int recv_size, double timeout_ms, int max_retry);
// Monotonic time in nanoseconds.
QORV3_API uint64_t qor_net_now_ns(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QORV3_FLAT_H
