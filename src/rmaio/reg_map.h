// The actuator's register map: every register the client touches, by name.
// Addresses are protocol constants (11 bits); runs never exceed one data head.
#ifndef QORV3_REG_MAP_H
#define QORV3_REG_MAP_H

#include <cstdint>

namespace reg {

struct run {
  uint16_t addr;
  uint8_t count;
};

inline constexpr run reg_type_text{1008, 8};         // text, 32 bytes
inline constexpr run reg_sub_version_text{1016, 8};  // text, 32 bytes
inline constexpr uint16_t reg_ctrl_mode = 1024;      // integer: ctrl_mode_e value
inline constexpr uint16_t reg_ctrl_cmd = 1025;       // integer: command word
inline constexpr uint16_t reg_target_pos = 1034;     // float32, rad
inline constexpr uint16_t reg_target_vel = 1035;     // float32, rad/s
inline constexpr uint16_t reg_target_cur = 1036;     // float32, A
inline constexpr uint16_t reg_target_tor = 1037;     // float32, N·m
inline constexpr uint16_t reg_vel_ff = 1038;         // float32, rad/s
inline constexpr uint16_t reg_tor_ff = 1040;         // float32, N·m
inline constexpr uint16_t reg_pos = 1049;            // float32
inline constexpr uint16_t reg_vel = 1050;
inline constexpr uint16_t reg_cur = 1051;
inline constexpr uint16_t reg_tor = 1052;
inline constexpr uint16_t reg_tor_e = 1053;
inline constexpr run reg_pvctte{reg_pos, 5};
inline constexpr uint16_t reg_pid_pos_kp = 1061;  // float32
inline constexpr uint16_t reg_pid_vel_kp = 1062;
inline constexpr uint16_t reg_pid_vel_ki = 1063;
inline constexpr run reg_pid{reg_pid_pos_kp, 3};
inline constexpr uint16_t reg_pd_kp = 1064;  // float32
inline constexpr uint16_t reg_pd_kd = 1065;
inline constexpr run reg_pd{reg_pd_kp, 2};
inline constexpr run reg_err_code{1074, 8};  // integer × 8, error words 0..7
inline constexpr uint16_t reg_temp_mos = 1082;  // float32
inline constexpr uint16_t reg_temp_coil = 1083;
inline constexpr uint16_t reg_vbus = 1084;
inline constexpr run reg_temp_vbus{reg_temp_mos, 3};
inline constexpr uint16_t reg_comm_timeout_ms = 1093;  // integer, ms; 0 = protection off
inline constexpr uint16_t reg_protect_pos_kp = 1094;   // float32
inline constexpr uint16_t reg_protect_vel_kp = 1095;
inline constexpr uint16_t reg_protect_vel_ki = 1096;
inline constexpr run reg_comm_timeout_protect{reg_comm_timeout_ms, 4};
inline constexpr uint16_t reg_subs_item_count = 1280;    // integer; 0 = subscription off
inline constexpr uint16_t reg_subs_keepalive_ms = 1281;  // integer, ms
inline constexpr uint16_t reg_subs_host_ip = 1282;       // integer, host order
inline constexpr uint16_t reg_subs_host_port = 1283;     // integer, zero-extended
inline constexpr run reg_subs_host{reg_subs_keepalive_ms, 3};
inline constexpr run reg_subs_item{1284, 12};  // item words: read data head | freq << 16

// reg_ctrl_cmd words.
inline constexpr uint32_t kCmdEnable = 0xF002;
inline constexpr uint32_t kCmdDisable = 0xF001;
inline constexpr uint32_t kCmdAbsEncoderZero = 0x104F;

}  // namespace reg

#endif
