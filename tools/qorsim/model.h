// Physical model of one actuator: a joint with inertia and friction driven by
// a current-limited motor, the drive's control loops, winding and power-stage
// temperatures and the bus voltage. Stepped in real time by the simulator.
#ifndef QORSIM_MODEL_H
#define QORSIM_MODEL_H

#include <cstdint>

namespace qorsim {

// Control modes, numbered as written into the mode register.
enum class Mode : uint8_t { kOff = 0, kCurrent = 1, kTorque = 4, kVelocity = 5, kPosition = 6, kPd = 7 };
bool is_valid_mode(uint32_t value);
const char* mode_name(Mode m);

struct ModelParams {
  double inertia = 0.01;          // kg·m², rotor and joint
  double viscous = 0.002;         // N·m·s/rad
  double coulomb = 0.02;          // N·m
  double kt = 0.1;                // N·m/A, also the back-EMF constant in V·s/rad
  double current_limit = 20.0;    // A
  double current_tau = 0.0005;    // s, closed current loop
  double resistance = 0.3;        // Ω, winding
  double mos_resistance = 0.03;   // Ω, power stage conduction
  double mos_idle_loss = 0.4;     // W while the bridge switches
  double coil_capacity = 40.0;    // J/K
  double coil_to_ambient = 1.5;   // K/W
  double mos_capacity = 15.0;     // J/K
  double mos_to_ambient = 2.0;    // K/W
  double ambient = 25.0;          // °C
  double vbus_nominal = 48.0;     // V
  double source_resistance = 0.5; // Ω, supply and cabling
  double load_torque = 0.0;       // N·m, external torque opposing positive motion
};

// Values the control loops read each step (the registers' present contents).
struct Setpoints {
  double pos = 0, vel = 0, cur = 0, tor = 0, vel_ff = 0, tor_ff = 0;
};
struct Gains {
  double pos_kp = 0, vel_kp = 0, vel_ki = 0, pd_kp = 0, pd_kd = 0;
  double protect_pos_kp = 0, protect_vel_kp = 0, protect_vel_ki = 0;
};

// Fault bits the model raises by itself (error words 0 and 2).
inline constexpr uint32_t kErr0UnderVbus = 1u << 3;
inline constexpr uint32_t kErr0OverVbus = 1u << 2;
inline constexpr uint32_t kErr0OverTempCoil = 1u << 9;
inline constexpr uint32_t kErr0OverTempMos = 1u << 10;
inline constexpr uint32_t kWarn2MosHot = 1u << 0;
inline constexpr uint32_t kWarn2CoilHot = 1u << 1;
inline constexpr uint32_t kWarn2CommTimeout = 1u << 6;

// Temperature and voltage thresholds of the drive's protection.
inline constexpr double kCoilWarnC = 100.0, kCoilTripC = 120.0;
inline constexpr double kMosWarnC = 85.0, kMosTripC = 110.0;
inline constexpr double kUnderVbus = 24.0, kOverVbus = 60.0;

class Model {
 public:
  ModelParams p;

  // State.
  double theta = 0;       // rad, absolute encoder before the zero offset
  double omega = 0;       // rad/s
  double current = 0;     // A
  double zero_offset = 0; // rad
  double t_coil = 25, t_mos = 25, vbus = 48;
  double tor_em = 0;      // N·m, kt · current
  double tor_out = 0;     // N·m, delivered past the joint's own friction
  double vel_integ = 0;   // N·m, velocity-loop integrator

  Mode mode = Mode::kOff;
  bool protect = false;   // communication lost: protect gains, holding hold_pos
  double hold_pos = 0;
  uint32_t err0 = 0;      // latched faults (error word 0)
  uint32_t warn2 = 0;     // warnings (error word 2)

  double position() const { return theta - zero_offset; }
  void reset_thermal() { t_coil = t_mos = p.ambient; vbus = p.vbus_nominal; }

  // Enters a mode; refused (false) while a fault is latched that still holds.
  bool enable(Mode m);
  void disable();
  void enter_protect();
  // The present position becomes 0; a held target moves along so an enabled
  // joint does not jump. Returns the shift applied to positions.
  double zero_encoder();
  // Advances by dt seconds (one control period, at most ~1 ms).
  void step(double dt, const Setpoints& sp, const Gains& g);

 private:
  // Velocity PI plus torque feed-forward; returns the torque command.
  double velocity_pi(double v_ref, double kp, double ki, double ff, double dt);
  void update_faults();
};

}  // namespace qorsim

#endif
