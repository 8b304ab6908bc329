/* qorv3 for C: the actuator as an opaque handle, the records in C, the
   result codes, the error decoder and the configuration query.

   A C program (or any compiler that cannot link the library's C++ names,
   Visual Studio's among them) drives an actuator through these functions:

     qor_t* joint = NULL;
     if (qor_create(&joint, QORV3_SDK_HEADER_VERSION) == QOR_SUCCESS &&
         qor_init(joint, "127.0.10.1", QOR_YIELD_WAIT, NULL) == QOR_SUCCESS) {
       qor_pvctte_t s;
       if (qor_get_pvctte(joint, &s, 20, 2) == QOR_SUCCESS) printf("%f rad\n", s.pos);
     }
     qor_destroy(joint);

   Each function is a thin wrapper over the method of the same name of the
   C++ class AC3::QOR (qorv3.h): the same guards (time-out 0 to 60000 ms,
   0 to 1000 retries, no NaN or infinity), the same frame counter, the same
   results. A null handle gives QOR_INTERFACE_HANDLE_ERR and a null record
   QOR_ARG_ERR, with nothing sent. Groups of actuators (qorv3_group.h), the
   stream's every frame (qorv3_stream.h), the power board (qorv3_power.h) and
   the trace output (qorv3_trace.h) have C functions of their own, in those
   headers, taking the records declared here.

   Threading: as for the class, one handle must not be used by two threads
   at once; separate handles share nothing.

   The records have the layouts of the class's records, field for field (the
   checks at the end of this header hold the two to the same offsets), so
   that C and C++ code of one program can hand records to each other. In C++
   the record names below are the class's own types, unless QORV3_C_ONLY is
   defined before the first qorv3 header: then C++ gets the C declarations
   alone, with no C++ class in sight (qorv3_cxx.h, the header-only classes
   for Visual Studio, builds on that). */
#ifndef QORV3_C_H
#define QORV3_C_H

#if defined(__cplusplus) && !defined(QORV3_C_ONLY)
/* The C++ classes are declared (AC3::QOR and the others). */
#define QORV3_WITH_CLASSES 1
#include <cstddef>
#include <cstdint>

#include "qorv3.h"
#else
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif
#ifndef QORV3_API
#if defined(_WIN32)
#if defined(QORV3_BUILDING)
#define QORV3_API __declspec(dllexport)
#else
#define QORV3_API __declspec(dllimport)
#endif
#else
#define QORV3_API __attribute__((visibility("default")))
#endif
#endif
#endif

/* The header version compiled into the caller; qor_create refuses another
   (AC3::QOR::kSdkHeaderVersion in C++). */
#define QORV3_SDK_HEADER_VERSION 0x0300000Fu
/* The callers' defaults of the public header: 5 ms per attempt, 1 retry. */
#define QORV3_DEFAULT_TIMEOUT_MS 5
#define QORV3_DEFAULT_MAX_RETRY 1

/* Results (AC3::QOR::ret_e): 0 for success, negative otherwise. */
#define QOR_SUCCESS 0
#define QOR_SDK_VER_NOT_MATCH (-101)
#define QOR_CTRL_PARAM_ERR (-102)
#define QOR_INTERFACE_HANDLE_ERR (-201)
#define QOR_ARG_ERR (-202)
#define QOR_NET_ERR (-301)
#define QOR_TIMEOUT (-302)
#define QOR_NET_RXBUF_DATA_ERR (-303)

/* How an exchange waits for its reply (AC3::QOR::net_recv_mode_e). */
#define QOR_RECV_NONE 0
#define QOR_YIELD_WAIT 1 /* sleep in the socket layer */
#define QOR_SPIN_WAIT 2  /* poll in a loop: exact, keeps a core busy */

/* Control modes (AC3::QOR::ctrl_mode_e); the value is what the actuator
   receives. */
#define QOR_CTRL_NONE 0
#define QOR_CURRENT_MODE 1
#define QOR_TORQUE_MODE 4
#define QOR_VELOCITY_MODE 5
#define QOR_POSITION_MODE 6
#define QOR_PD_MODE 7

/* The most error bits the eight error words can hold, each one decoded item. */
#define QOR_MAX_PARSED_ERRORS 256
/* Room for each text of the configuration query, terminating zero included. */
#define QOR_COMM_TEXT_SIZE 64

#ifdef __cplusplus
extern "C" {
#endif

/* The per-actuator interface record of the layer below (qorv3_flat.h), and
   a group's record (qorv3_group.h): opaque, only the library makes them. */
typedef struct qor_interface_t qor_interface_t;
typedef struct qor_group_t qor_group_t;

#ifdef QORV3_WITH_CLASSES
typedef AC3::QOR qor_t;
typedef AC3::QOR::ret_e qor_ret_t;
typedef AC3::QOR::net_recv_mode_e qor_net_recv_mode_t;
typedef AC3::QOR::ctrl_mode_e qor_ctrl_mode_t;
typedef AC3::QOR::pvctte_t qor_pvctte_t;
typedef AC3::QOR::temp_vbus_t qor_temp_vbus_t;
typedef AC3::QOR::pid_param_t qor_pid_param_t;
typedef AC3::QOR::pd_param_t qor_pd_param_t;
typedef AC3::QOR::err_code_t qor_err_code_t;
typedef AC3::QOR::parsed_err_code_item_t qor_parsed_err_code_item_t;
typedef AC3::QOR::comm_timeout_protect_config_t qor_comm_timeout_protect_config_t;
typedef AC3::QOR::subs_config_t qor_subs_config_t;
typedef AC3::QOR::subs_data_t qor_subs_data_t;
typedef AC3::QOR::type_subversion_t qor_type_subversion_t;
typedef AC3::QOR::comm_req_get_t qor_comm_req_get_t;
#else
/* An actuator: an AC3::QOR object, made by qor_create. */
typedef struct qor_t qor_t;
/* The enumerations are 32-bit integers holding the values above. (The
   functions of this header take the modes as int32_t in C++ too, so that
   QOR_YIELD_WAIT and the other constants serve every caller.) */
typedef int32_t qor_ret_t;
typedef int32_t qor_net_recv_mode_t;
typedef int32_t qor_ctrl_mode_t;

/* Units: position rad, velocity rad/s, current A, torque N*m, temperature
   degrees C, voltage V, times ms unless a name says otherwise. */
typedef struct qor_pvctte_t {
  double pos, vel, cur, tor, tor_e; /* tor_e: electromagnetic torque */
} qor_pvctte_t;

typedef struct qor_temp_vbus_t {
  double mos;  /* power stage (MOS) temperature */
  double coil; /* winding temperature */
  double vbus; /* bus voltage */
} qor_temp_vbus_t;

typedef struct qor_pid_param_t {
  double pos_kp, vel_kp, vel_ki;
} qor_pid_param_t;

typedef struct qor_pd_param_t {
  double pd_kp, pd_kd;
} qor_pd_param_t;

/* The eight error words; qor_parse_err_code names their bits. */
typedef struct qor_err_code_t {
  uint32_t arr[8];
} qor_err_code_t;

typedef struct qor_parsed_err_code_item_t {
  int8_t err_level;      /* 3 error, 2 limiting warning, 1 warning, -1/-2 information */
  uint8_t err_u32_index; /* error word 0..7 */
  uint8_t err_bit_index; /* bit 0..31 */
  uint16_t parsed_code;  /* the error's code, as the actuator's manual lists it */
  const char* str_for_log; /* the error's name: constant text of the library */
} qor_parsed_err_code_item_t;

typedef struct qor_comm_timeout_protect_config_t {
  bool config_timeout_ms;  /* set the time-out to set_timeout_ms */
  uint32_t set_timeout_ms; /* 0 switches the protection off */
  bool config_protect_pos_kp, config_protect_vel_kp, config_protect_vel_ki;
  qor_pid_param_t set_protect_pid; /* the gains whose flag is set are sent */
  uint32_t get_timeout_ms;         /* out: the actuator's time-out */
  qor_pid_param_t get_protect_pid; /* out: its protection gains */
} qor_comm_timeout_protect_config_t;

/* Which values the actuator streams (1 yes, 0 no), how often and how long a
   subscription lives without a refresh. qor_subs_config_init() gives the
   class's defaults (all on, 2000 Hz, 10000 ms). */
typedef struct qor_subs_config_t {
  uint32_t enable;
  uint16_t freq; /* Hz */
  uint32_t keepalive_time_ms;
  uint32_t pos, vel, cur, tor, tor_em;
  uint32_t error, error_ext2, error_ext3, error_ext4, error_ext5, error_ext6, error_ext7, error_ext8;
  uint32_t temp_mos, temp_coil, vbus;
} qor_subs_config_t;

typedef struct qor_subs_data_t {
  uint64_t cnt; /* in/out: running count of stream frames */
  qor_pvctte_t pvct;
  qor_temp_vbus_t temp_vbus;
  uint32_t error[8];
  int64_t latency_from_recv_ns; /* age of the values, ns */
} qor_subs_data_t;

typedef struct qor_type_subversion_t {
  char type[33];        /* at most 32 bytes of text, always zero-terminated */
  char sub_version[33]; /* same form */
} qor_type_subversion_t;

/* Which items the configuration query asks for. */
typedef struct qor_comm_req_get_t {
  bool name, type, mcu_fw_version, mac_address, uid, sn, PCBA_sn, gearbox_sn, static_IP, gateway, subnet_mask,
      dns_1, dns_2, DHCP_enable;
} qor_comm_req_get_t;
#endif

/* One item of the configuration query's answer: valid when the actuator's
   reply carried it as text; the text cut to QOR_COMM_TEXT_SIZE - 1 bytes,
   always zero-terminated (cut is then true). */
typedef struct qor_comm_text_t {
  bool valid;
  bool cut;
  char text[QOR_COMM_TEXT_SIZE];
} qor_comm_text_t;

/* The configuration query's answer (AC3::QOR::comm_resp_get_t in C). The
   caller sets `size` to sizeof(qor_comm_config_t) as it was compiled; the
   library fills only the fields that lie within `size`, so that a program
   built against this header keeps working with a later library whose record
   has grown. */
typedef struct qor_comm_config_t {
  uint32_t size;
  qor_comm_text_t name, type, mcu_fw_version, mac_address, uid, sn, PCBA_sn, gearbox_sn, static_IP, gateway,
      subnet_mask, dns_1, dns_2;
  bool DHCP_enable_valid;
  bool DHCP_enable;
} qor_comm_config_t;

/* ------------------------------------------------------------ helpers */

/* The name of a result ("SUCCESS", "TIMEOUT", ..., "INTERRUPTED" for
   QOR_RET_INTERRUPTED of qorv3_interrupt.h; "???" for a value that
   is no result code, such as the -1 of qor_enable_control for a mode it does
   not enable). Constant text. */
QORV3_API const char* qor_ret_name(int result);
/* Fills a record with the class's defaults: a subscription of every value
   at 2000 Hz kept alive 10000 ms; the time-out protection with
   config_timeout_ms set and everything else zero. (C++ records start so.) */
QORV3_API void qor_subs_config_init(qor_subs_config_t* config);
QORV3_API void qor_comm_timeout_protect_config_init(qor_comm_timeout_protect_config_t* config);

/* ---------------------------------------------------------- the handle */

/* Makes an actuator object (nothing opened, nothing sent) in *out.
   `sdk_header_version` is QORV3_SDK_HEADER_VERSION: another value gives
   QOR_SDK_VER_NOT_MATCH (the header and the library disagree). Out of memory:
   QOR_INTERFACE_HANDLE_ERR. On failure *out is left as it was. */
QORV3_API int qor_create(qor_t** out, uint32_t sdk_header_version);
/* Closes the actuator's sockets and frees it (sends nothing; disable first
   if the joint must not go on). Null is ignored. Not for a group's joint
   (qor_group_joint): the group owns those. */
QORV3_API void qor_destroy(qor_t* qor);

/* Connects: opens the endpoints and performs the firmware handshake (1000 ms
   per attempt, 3 retries). `net_recv_mode` QOR_YIELD_WAIT or QOR_SPIN_WAIT;
   `rtcko_path` null or "". */
QORV3_API int qor_init(qor_t* qor, const char* ip, int32_t net_recv_mode, const char* rtcko_path);

/* Control and motion: timeout_ms is the wait per attempt, max_retry the
   attempts after the first; the _noack forms send once and return at once. */
QORV3_API int qor_enable_control(qor_t* qor, int32_t ctrl_mode, double timeout_ms, int max_retry);
QORV3_API int qor_disable_control(qor_t* qor, double timeout_ms, int max_retry);
QORV3_API int qor_set_abs_encoder_zero(qor_t* qor, double timeout_ms, int max_retry);
QORV3_API int qor_set_position(qor_t* qor, double p_rad, double v_ff_radps, double t_ff_Nm, double timeout_ms,
                               int max_retry);
QORV3_API int qor_set_position_noack(qor_t* qor, double p_rad, double v_ff_radps, double t_ff_Nm);
QORV3_API int qor_set_pd_position_velocity(qor_t* qor, double p_rad, double v_radps, double t_ff_Nm,
                                           double timeout_ms, int max_retry);
QORV3_API int qor_set_pd_position_velocity_noack(qor_t* qor, double p_rad, double v_radps, double t_ff_Nm);
QORV3_API int qor_set_velocity(qor_t* qor, double v_radps, double t_ff_Nm, double timeout_ms, int max_retry);
QORV3_API int qor_set_velocity_noack(qor_t* qor, double v_radps, double t_ff_Nm);
QORV3_API int qor_set_torque(qor_t* qor, double t_Nm, double timeout_ms, int max_retry);
QORV3_API int qor_set_torque_noack(qor_t* qor, double t_Nm);
QORV3_API int qor_set_current(qor_t* qor, double c_A, double timeout_ms, int max_retry);
QORV3_API int qor_set_current_noack(qor_t* qor, double c_A);

/* Status and parameters. */
QORV3_API int qor_get_pvctte(qor_t* qor, qor_pvctte_t* out, double timeout_ms, int max_retry);
QORV3_API int qor_get_temp_vbus(qor_t* qor, qor_temp_vbus_t* out, double timeout_ms, int max_retry);
QORV3_API int qor_get_err_code(qor_t* qor, qor_err_code_t* out, double timeout_ms, int max_retry);
QORV3_API int qor_get_pid_params(qor_t* qor, qor_pid_param_t* out, double timeout_ms, int max_retry);
QORV3_API int qor_set_pid_params(qor_t* qor, double p_kp, double v_kp, double v_ki, double timeout_ms,
                                 int max_retry);
QORV3_API int qor_get_pd_params(qor_t* qor, qor_pd_param_t* out, double timeout_ms, int max_retry);
QORV3_API int qor_set_pd_params(qor_t* qor, double pd_kp, double pd_kd, double timeout_ms, int max_retry);
QORV3_API int qor_comm_timeout_protect(qor_t* qor, qor_comm_timeout_protect_config_t* config, double timeout_ms,
                                       int max_retry);
QORV3_API int qor_get_type_subversion(qor_t* qor, qor_type_subversion_t* out, double timeout_ms, int max_retry);

/* The subscription stream: qor_get_subs_data never waits (QOR_TIMEOUT: no
   new frame since the last read). Every frame: qorv3_stream.h. */
QORV3_API int qor_enable_subscribe(qor_t* qor, const qor_subs_config_t* config, double timeout_ms, int max_retry);
QORV3_API int qor_get_subs_data(qor_t* qor, qor_subs_data_t* data);

/* Service requests. The relay belongs to the power board: qorv3_power.h
   switches it without any actuator. */
QORV3_API int qor_get_comm_config(qor_t* qor, const qor_comm_req_get_t* req, qor_comm_config_t* out,
                                  double timeout_ms, int max_retry);
QORV3_API int qor_reboot(qor_t* qor, double timeout_ms, int max_retry);
QORV3_API int qor_open_relay(qor_t* qor, double timeout_ms, int max_retry);
QORV3_API int qor_close_relay(qor_t* qor, double timeout_ms, int max_retry);

/* Decodes the eight error words (needs no actuator): one item per error bit
   set, in the class's order, into items[0 .. min(*count, capacity) - 1];
   *count is the number of bits set, which may exceed `capacity`
   (QOR_MAX_PARSED_ERRORS always suffices). QOR_SUCCESS; QOR_ARG_ERR for a
   null `err` or `count`, or a null `items` with a capacity above 0. */
QORV3_API int qor_parse_err_code(const qor_err_code_t* err, qor_parsed_err_code_item_t* items, size_t capacity,
                                 size_t* count);

#ifdef __cplusplus
}  // extern "C"
#endif

/* ------------------------------------------------------------ layouts
   Every record above has the class's layout: the same size and every field
   at the same offset (x86-64 and AArch64, Linux and Windows). In C++ with the
   classes these are the class's own records; otherwise the C declarations.
   A compiler that lays them out otherwise stops here. */
#ifdef __cplusplus
#define QORV3_LAYOUT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field);
#define QORV3_SIZE(type, size) static_assert(sizeof(type) == (size), "sizeof " #type);
#else
#define QORV3_LAYOUT(type, field, offset) typedef char qorv3_layout_##type##_##field[offsetof(type, field) == (offset) ? 1 : -1];
#define QORV3_SIZE(type, size) typedef char qorv3_size_##type[sizeof(type) == (size) ? 1 : -1];
#endif
QORV3_SIZE(qor_pvctte_t, 40)
QORV3_LAYOUT(qor_pvctte_t, pos, 0)
QORV3_LAYOUT(qor_pvctte_t, vel, 8)
QORV3_LAYOUT(qor_pvctte_t, cur, 16)
QORV3_LAYOUT(qor_pvctte_t, tor, 24)
QORV3_LAYOUT(qor_pvctte_t, tor_e, 32)
QORV3_SIZE(qor_temp_vbus_t, 24)
QORV3_LAYOUT(qor_temp_vbus_t, mos, 0)
QORV3_LAYOUT(qor_temp_vbus_t, coil, 8)
QORV3_LAYOUT(qor_temp_vbus_t, vbus, 16)
QORV3_SIZE(qor_pid_param_t, 24)
QORV3_LAYOUT(qor_pid_param_t, pos_kp, 0)
QORV3_LAYOUT(qor_pid_param_t, vel_kp, 8)
QORV3_LAYOUT(qor_pid_param_t, vel_ki, 16)
QORV3_SIZE(qor_pd_param_t, 16)
QORV3_LAYOUT(qor_pd_param_t, pd_kp, 0)
QORV3_LAYOUT(qor_pd_param_t, pd_kd, 8)
QORV3_SIZE(qor_err_code_t, 32)
QORV3_SIZE(qor_parsed_err_code_item_t, 16)
QORV3_LAYOUT(qor_parsed_err_code_item_t, err_level, 0)
QORV3_LAYOUT(qor_parsed_err_code_item_t, err_u32_index, 1)
QORV3_LAYOUT(qor_parsed_err_code_item_t, err_bit_index, 2)
QORV3_LAYOUT(qor_parsed_err_code_item_t, parsed_code, 4)
QORV3_LAYOUT(qor_parsed_err_code_item_t, str_for_log, 8)
QORV3_SIZE(qor_comm_timeout_protect_config_t, 72)
QORV3_LAYOUT(qor_comm_timeout_protect_config_t, config_timeout_ms, 0)
QORV3_LAYOUT(qor_comm_timeout_protect_config_t, set_timeout_ms, 4)
QORV3_LAYOUT(qor_comm_timeout_protect_config_t, config_protect_pos_kp, 8)
QORV3_LAYOUT(qor_comm_timeout_protect_config_t, config_protect_vel_kp, 9)
QORV3_LAYOUT(qor_comm_timeout_protect_config_t, config_protect_vel_ki, 10)
QORV3_LAYOUT(qor_comm_timeout_protect_config_t, set_protect_pid, 16)
QORV3_LAYOUT(qor_comm_timeout_protect_config_t, get_timeout_ms, 40)
QORV3_LAYOUT(qor_comm_timeout_protect_config_t, get_protect_pid, 48)
QORV3_SIZE(qor_subs_config_t, 76)
QORV3_LAYOUT(qor_subs_config_t, enable, 0)
QORV3_LAYOUT(qor_subs_config_t, freq, 4)
QORV3_LAYOUT(qor_subs_config_t, keepalive_time_ms, 8)
QORV3_LAYOUT(qor_subs_config_t, pos, 12)
QORV3_LAYOUT(qor_subs_config_t, vel, 16)
QORV3_LAYOUT(qor_subs_config_t, cur, 20)
QORV3_LAYOUT(qor_subs_config_t, tor, 24)
QORV3_LAYOUT(qor_subs_config_t, tor_em, 28)
QORV3_LAYOUT(qor_subs_config_t, error, 32)
QORV3_LAYOUT(qor_subs_config_t, error_ext2, 36)
QORV3_LAYOUT(qor_subs_config_t, error_ext3, 40)
QORV3_LAYOUT(qor_subs_config_t, error_ext4, 44)
QORV3_LAYOUT(qor_subs_config_t, error_ext5, 48)
QORV3_LAYOUT(qor_subs_config_t, error_ext6, 52)
QORV3_LAYOUT(qor_subs_config_t, error_ext7, 56)
QORV3_LAYOUT(qor_subs_config_t, error_ext8, 60)
QORV3_LAYOUT(qor_subs_config_t, temp_mos, 64)
QORV3_LAYOUT(qor_subs_config_t, temp_coil, 68)
QORV3_LAYOUT(qor_subs_config_t, vbus, 72)
QORV3_SIZE(qor_subs_data_t, 112)
QORV3_LAYOUT(qor_subs_data_t, cnt, 0)
QORV3_LAYOUT(qor_subs_data_t, pvct, 8)
QORV3_LAYOUT(qor_subs_data_t, temp_vbus, 48)
QORV3_LAYOUT(qor_subs_data_t, error, 72)
QORV3_LAYOUT(qor_subs_data_t, latency_from_recv_ns, 104)
QORV3_SIZE(qor_type_subversion_t, 66)
QORV3_LAYOUT(qor_type_subversion_t, type, 0)
QORV3_LAYOUT(qor_type_subversion_t, sub_version, 33)
QORV3_SIZE(qor_comm_req_get_t, 14)
QORV3_LAYOUT(qor_comm_req_get_t, name, 0)
QORV3_LAYOUT(qor_comm_req_get_t, type, 1)
QORV3_LAYOUT(qor_comm_req_get_t, mcu_fw_version, 2)
QORV3_LAYOUT(qor_comm_req_get_t, mac_address, 3)
QORV3_LAYOUT(qor_comm_req_get_t, uid, 4)
QORV3_LAYOUT(qor_comm_req_get_t, sn, 5)
QORV3_LAYOUT(qor_comm_req_get_t, PCBA_sn, 6)
QORV3_LAYOUT(qor_comm_req_get_t, gearbox_sn, 7)
QORV3_LAYOUT(qor_comm_req_get_t, static_IP, 8)
QORV3_LAYOUT(qor_comm_req_get_t, gateway, 9)
QORV3_LAYOUT(qor_comm_req_get_t, subnet_mask, 10)
QORV3_LAYOUT(qor_comm_req_get_t, dns_1, 11)
QORV3_LAYOUT(qor_comm_req_get_t, dns_2, 12)
QORV3_LAYOUT(qor_comm_req_get_t, DHCP_enable, 13)
QORV3_SIZE(qor_comm_text_t, 66)
QORV3_LAYOUT(qor_comm_config_t, name, 4)
QORV3_LAYOUT(qor_comm_config_t, dns_2, 796)
QORV3_LAYOUT(qor_comm_config_t, DHCP_enable_valid, 862)
QORV3_LAYOUT(qor_comm_config_t, DHCP_enable, 863)
QORV3_SIZE(qor_comm_config_t, 864)

#endif /* QORV3_C_H */
