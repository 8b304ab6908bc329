// qorv3: host-side client of the QOR networked servo actuator.
//
// One AC3::QOR object drives one actuator over UDP. Threading contract: an
// object must not be used by two threads at once (its commands share one
// request buffer, one response buffer, the sockets and the frame counter, and
// every exchange discards datagrams queued before its send). Separate objects
// share nothing and may run on separate threads. The library starts no thread,
// runs no timer and takes no lock; nothing throws across this boundary.
//
// The layout of every record below (order, width, signedness of fields) is
// part of the binary interface between the library and its users, including
// the Python module: do not reorder fields.
#ifndef QORV3_H
#define QORV3_H

#ifndef __cplusplus
#error "qorv3.h declares the C++ class AC3::QOR: a C program includes qorv3_c.h"
#endif

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#if defined(_WIN32)
#  if defined(QORV3_BUILDING)
#    define QORV3_API __declspec(dllexport)
#  else
#    define QORV3_API __declspec(dllimport)
#  endif
#  define QORV3_LOCAL
#else
#  define QORV3_API __attribute__((visibility("default")))
#  define QORV3_LOCAL __attribute__((visibility("hidden")))
#endif

// The per-actuator interface record. Opaque to users: only the library
// creates, reads and frees it.
extern "C" {
struct qor_interface_t;
}

namespace AC3 {

class QORV3_API QOR {
 public:
  // Result of every operation. EnableControl may also return -1 for a mode it
  // does not enable; that value is no member.
  enum class ret_e : int32_t {
    SUCCESS = 0,
    SDK_VER_NOT_MATCH = -101,
    CTRL_PARAM_ERR = -102,  // declared for callers; no operation returns it
    INTERFACE_HANDLE_ERR = -201,
    ARG_ERR = -202,
    NET_ERR = -301,
    TIMEOUT = -302,
    NET_RXBUF_DATA_ERR = -303,
  };

  // How an exchange waits for the reply.
  enum class net_recv_mode_e : int32_t {
    NONE = 0,        // refused by Init
    YIELD_WAIT = 1,  // sleep in the socket layer; may return later than asked
    SPIN_WAIT = 2,   // busy-poll against a monotonic deadline; loads a core
  };

  // Control mode; the value is what the actuator receives (2 and 3 are no
  // members).
  enum class ctrl_mode_e : int32_t {
    NONE = 0,
    CURRENT_MODE = 1,
    TORQUE_MODE = 4,
    VELOCITY_MODE = 5,
    POSITION_MODE = 6,
    PD_MODE = 7,
  };

  struct sdk_config_t {
    const uint32_t SDK_HEADER_VERSION = 0x0300000F;
    const uint32_t MIN_M4_VER = 212;
    const uint32_t MIN_M7_VER = 209;
    int32_t DEFAULT_TIMEOUT_MS = 5;  // callers' default; the library never reads it
    int32_t DEFAULT_MAX_RETRY = 1;   // callers' default; the library never reads it
  };
  static constexpr uint32_t kSdkHeaderVersion = 0x0300000F;
  static constexpr uint32_t kMinM4Ver = 212;
  static constexpr uint32_t kMinM7Ver = 209;
  static constexpr int32_t kDefaultTimeoutMs = 5;
  static constexpr int32_t kDefaultMaxRetry = 1;

  // Motion read-back, as the actuator reports it (no scaling).
  struct pvctte_t {
    double pos = 0.0;
    double vel = 0.0;
    double cur = 0.0;
    double tor = 0.0;
    double tor_e = 0.0;
  };

  struct temp_vbus_t {
    double mos = 0.0;   // power-stage (MOS) temperature
    double coil = 0.0;  // winding temperature
    double vbus = 0.0;  // bus voltage
  };

  struct pid_param_t {
    double pos_kp = 0.0;
    double vel_kp = 0.0;
    double vel_ki = 0.0;
  };

  struct pd_param_t {
    double pd_kp = 0.0;
    double pd_kd = 0.0;
  };

  // The eight raw error words; ParseErrCode decodes them.
  struct err_code_t {
    uint32_t arr[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  };

  struct parsed_err_code_item_t {
    int8_t err_level = 0;  // 3 error, 2 limiting warning, 1 warning, -1/-2 information
    uint8_t err_u32_index = 0;  // error word 0..7
    uint8_t err_bit_index = 0;  // bit 0..31
    uint16_t parsed_code = 0;
    // Points into the library's constant tables; valid while the library is
    // loaded, never freed.
    const char* str_for_log = nullptr;
  };

  struct parsed_err_code_t {
    std::vector<parsed_err_code_item_t> vec;
  };

  struct comm_timeout_protect_config_t {
    bool config_timeout_ms = true;  // passed unchanged: switches the protection off
    uint32_t set_timeout_ms = 0;
    bool config_protect_pos_kp = false;
    bool config_protect_vel_kp = false;
    bool config_protect_vel_ki = false;
    pid_param_t set_protect_pid{};
    uint32_t get_timeout_ms = 0;
    pid_param_t get_protect_pid{};
  };

  struct subs_config_t {
    uint32_t enable = 1;
    uint16_t freq = 2000;
    uint32_t keepalive_time_ms = 10000;
    uint32_t pos = 1;
    uint32_t vel = 1;
    uint32_t cur = 1;
    uint32_t tor = 1;
    uint32_t tor_em = 1;
    uint32_t error = 1;
    uint32_t error_ext2 = 1;
    uint32_t error_ext3 = 1;
    uint32_t error_ext4 = 1;
    uint32_t error_ext5 = 1;
    uint32_t error_ext6 = 1;
    uint32_t error_ext7 = 1;
    uint32_t error_ext8 = 1;
    uint32_t temp_mos = 1;
    uint32_t temp_coil = 1;
    uint32_t vbus = 1;
  };

  struct subs_data_t {
    // Running count: GetSubsData adds how far the actuator's frame counter
    // advanced since the previous successful read (lost frames included).
    uint64_t cnt = 0;
    pvctte_t pvct{};
    temp_vbus_t temp_vbus{};
    uint32_t error[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // Age of the returned values when GetSubsData returns, in nanoseconds:
    // wall-clock time at return minus the kernel's receive timestamp of the
    // newest accepted datagram (or, where the kernel gave no timestamp, the
    // moment the library read it). Never negative; INT64_MAX while no frame
    // has been accepted since Init.
    int64_t latency_from_recv_ns = 0;
  };

  struct type_subversion_t {
    char type[33] = {};         // at most 32 bytes of text, always NUL-terminated
    char sub_version[33] = {};  // same form
  };

  struct comm_req_get_t {
    bool name = false;
    bool type = false;
    bool mcu_fw_version = false;
    bool mac_address = false;
    bool uid = false;
    bool sn = false;
    bool PCBA_sn = false;
    bool gearbox_sn = false;
    bool static_IP = false;
    bool gateway = false;
    bool subnet_mask = false;
    bool dns_1 = false;
    bool dns_2 = false;
    bool DHCP_enable = false;
  };

  struct comm_resp_get_t {
    bool name_valid = false;
    std::string name;
    bool type_valid = false;
    std::string type;
    bool mcu_fw_version_valid = false;
    std::string mcu_fw_version;
    bool mac_address_valid = false;
    std::string mac_address;
    bool uid_valid = false;
    std::string uid;
    bool sn_valid = false;
    std::string sn;
    bool PCBA_sn_valid = false;
    std::string PCBA_sn;
    bool gearbox_sn_valid = false;
    std::string gearbox_sn;
    bool static_IP_valid = false;
    std::string static_IP;
    bool gateway_valid = false;
    std::string gateway;
    bool subnet_mask_valid = false;
    std::string subnet_mask;
    bool dns_1_valid = false;
    std::string dns_1;
    bool dns_2_valid = false;
    std::string dns_2;
    bool DHCP_enable_valid = false;
    bool DHCP_enable = false;
  };

  // Runs in the caller's code: sends nothing, opens nothing.
  QOR()
      : interface_handle(nullptr),
        frame_cnt(0),
        sdk_header_version(kSdkHeaderVersion),
        min_m4_ver(kMinM4Ver),
        min_m7_ver(kMinM7Ver) {}
  // Closes the sockets and frees the interface record; sends nothing.
  ~QOR();
  QOR(const QOR&) = delete;
  QOR& operator=(const QOR&) = delete;

  // Connects: opens the four endpoints, performs the firmware handshake
  // (1000 ms per attempt, 3 retries) and refuses firmware older than the
  // minimums. `rtcko_path` must be null or empty.
  ret_e Init(const char* ip, net_recv_mode_e net_recv_mode, const char* rtcko_path = nullptr);

  // Control and motion. Every method with timeout_ms/max_retry waits up to
  // timeout_ms per attempt for max_retry + 1 attempts; the NoAck variants send
  // once and return at once.
  ret_e EnableControl(ctrl_mode_e ctrl_mode, double timeout_ms, int max_retry);
  ret_e DisableControl(double timeout_ms, int max_retry);
  ret_e SetAbsEncoderZero(double timeout_ms, int max_retry);
  ret_e SetPosition(double p_rad, double v_ff_radps, double t_ff_Nm, double timeout_ms, int max_retry);
  ret_e SetPositionNoAck(double p_rad, double v_ff_radps, double t_ff_Nm);
  ret_e SetPDPositionVelocity(double p_rad, double v_radps, double t_ff_Nm, double timeout_ms, int max_retry);
  ret_e SetPDPositionVelocityNoAck(double p_rad, double v_radps, double t_ff_Nm);
  ret_e SetVelocity(double v_radps, double t_ff_Nm, double timeout_ms, int max_retry);
  ret_e SetVelocityNoAck(double v_radps, double t_ff_Nm);
  ret_e SetTorque(double t_Nm, double timeout_ms, int max_retry);
  ret_e SetTorqueNoAck(double t_Nm);
  ret_e SetCurrent(double c_A, double timeout_ms, int max_retry);
  ret_e SetCurrentNoAck(double c_A);

  // Status and parameters.
  ret_e GetPVCTTe(pvctte_t& rx_PVCTTe, double timeout_ms, int max_retry);
  ret_e GetTempVbus(temp_vbus_t& rx_temp_vbus, double timeout_ms, int max_retry);
  ret_e GetErrCode(err_code_t& rx_errcode, double timeout_ms, int max_retry);
  ret_e GetPIDParams(pid_param_t& rx_pid, double timeout_ms, int max_retry);
  ret_e SetPIDParams(double p_kp, double v_kp, double v_ki, double timeout_ms, int max_retry);
  ret_e GetPDParams(pd_param_t& rx_pd, double timeout_ms, int max_retry);
  ret_e SetPDParams(double pd_kp, double pd_kd, double timeout_ms, int max_retry);
  ret_e CommTimeoutProtect(comm_timeout_protect_config_t& comm_timeout_protect_config, double timeout_ms,
                           int max_retry);
  ret_e GetTypeSubversion(type_subversion_t& type_subversion, double timeout_ms, int max_retry);

  // Subscription stream. GetSubsData never waits: TIMEOUT means no new frame.
  ret_e EnableSubscribe(subs_config_t& subs_config, double timeout_ms, int max_retry);
  ret_e GetSubsData(subs_data_t& subs_data);

  // Service requests.
  ret_e GetCommConfig(comm_req_get_t& comm_req_get, comm_resp_get_t& comm_resp_get, double timeout_ms,
                      int max_retry);
  ret_e Reboot(double timeout_ms, int max_retry);
  ret_e OpenRelay(double timeout_ms, int max_retry);
  ret_e CloseRelay(double timeout_ms, int max_retry);

  // Pure decoding of the eight error words; needs no connection.
  static ret_e ParseErrCode(err_code_t err_code, parsed_err_code_t& parsed_err_code);

 private:
  // The argument guards every method applies, in this order: record present;
  // (if `timed`) timeout_ms in 0..60000 and max_retry in 0..1000; no NaN or
  // infinity among `doubles`. Only when all pass, and only if `cnt` is given,
  // the next frame-counter value is taken into *cnt.
  QORV3_LOCAL ret_e guard(bool timed, double timeout_ms, int max_retry, std::initializer_list<double> doubles,
                          uint16_t* cnt);

  // The library's code beside the class (the joint group, the lossless
  // stream read) works on the same record and frame counter as the methods
  // above: a joint used through a group and alone is one connection with one
  // counter sequence.
  friend struct qor_access;

  qor_interface_t* interface_handle;
  uint16_t frame_cnt;
  uint32_t sdk_header_version;
  uint32_t min_m4_ver;
  uint32_t min_m7_ver;
};

// The one constant instance of the version constants and caller defaults.
inline const QOR::sdk_config_t sdk_config{};

// Both the library and its users (the Python module among them) compile this
// header: these layouts must come out the same for every compiler and flag
// set that builds either side.
static_assert(sizeof(QOR::ret_e) == 4 && sizeof(QOR::net_recv_mode_e) == 4 && sizeof(QOR::ctrl_mode_e) == 4,
              "enumerations are 32-bit");
static_assert(sizeof(QOR::pvctte_t) == 5 * sizeof(double), "pvctte_t: five doubles, no padding");
static_assert(sizeof(QOR::err_code_t) == 32, "err_code_t: eight 32-bit words");
static_assert(sizeof(QOR::type_subversion_t) == 66, "type_subversion_t: two 33-byte texts");
static_assert(sizeof(QOR::parsed_err_code_item_t) == 16 && offsetof(QOR::parsed_err_code_item_t, parsed_code) == 4 &&
                  offsetof(QOR::parsed_err_code_item_t, str_for_log) == 8,
              "parsed_err_code_item_t layout");
static_assert(offsetof(QOR::subs_config_t, freq) == 4 && offsetof(QOR::subs_config_t, keepalive_time_ms) == 8 &&
                  offsetof(QOR::subs_config_t, vbus) == 72 && sizeof(QOR::subs_config_t) == 76,
              "subs_config_t layout");
static_assert(offsetof(QOR::subs_data_t, pvct) == 8 && offsetof(QOR::subs_data_t, temp_vbus) == 48 &&
                  offsetof(QOR::subs_data_t, error) == 72 && offsetof(QOR::subs_data_t, latency_from_recv_ns) == 104,
              "subs_data_t layout");
static_assert(offsetof(QOR::comm_timeout_protect_config_t, set_timeout_ms) == 4 &&
                  offsetof(QOR::comm_timeout_protect_config_t, set_protect_pid) == 16 &&
                  offsetof(QOR::comm_timeout_protect_config_t, get_timeout_ms) == 40 &&
                  offsetof(QOR::comm_timeout_protect_config_t, get_protect_pid) == 48,
              "comm_timeout_protect_config_t layout");
static_assert(sizeof(QOR::comm_req_get_t) == 14, "comm_req_get_t: fourteen one-byte flags");

}  // namespace AC3

#endif  // QORV3_H
