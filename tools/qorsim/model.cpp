#include "model.h"

#include <algorithm>
#include <cmath>

namespace qorsim {

bool is_valid_mode(uint32_t v) { return v == 1 || v == 4 || v == 5 || v == 6 || v == 7; }

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::kOff: return "off";
    case Mode::kCurrent: return "current";
    case Mode::kTorque: return "torque";
    case Mode::kVelocity: return "velocity";
    case Mode::kPosition: return "position";
    case Mode::kPd: return "pd";
  }
  return "off";
}

namespace {
// Below this speed a joint whose drive torque cannot overcome the Coulomb
// friction sticks.
constexpr double kStickSpeed = 1e-4;
// Faults clear only once the cause has receded by this margin.
constexpr double kHysteresisC = 10.0;
}  // namespace

bool Model::enable(Mode m) {
  update_faults();
  if (err0 & (kErr0OverTempCoil | kErr0OverTempMos | kErr0UnderVbus | kErr0OverVbus)) return false;
  mode = m;
  protect = false;
  warn2 &= ~kWarn2CommTimeout;
  vel_integ = 0;
  return true;
}

void Model::disable() {
  mode = Mode::kOff;
  protect = false;
  warn2 &= ~kWarn2CommTimeout;
  vel_integ = 0;
}

void Model::enter_protect() {
  if (mode == Mode::kOff || protect) return;
  protect = true;
  hold_pos = position();
  vel_integ = 0;
  warn2 |= kWarn2CommTimeout;
}

double Model::zero_encoder() {
  double shift = position();
  zero_offset = theta;
  hold_pos -= shift;
  return shift;
}

double Model::velocity_pi(double v_ref, double kp, double ki, double ff, double dt) {
  const double limit = p.kt * p.current_limit;
  double e = v_ref - omega;
  double out = kp * e + vel_integ + ff;
  // Conditional integration: while the output is saturated in the direction
  // of the error the integrator holds, so a long slew does not wind it up
  // into an overshoot.
  if (!(std::fabs(out) >= limit && (out > 0) == (e > 0))) {
    vel_integ = std::clamp(vel_integ + ki * e * dt, -limit, limit);
    out = kp * e + vel_integ + ff;
  }
  return out;
}

void Model::step(double dt, const Setpoints& sp, const Gains& g) {
  double i_cmd = 0;
  if (mode != Mode::kOff) {
    if (protect) {
      double v_ref = g.protect_pos_kp * (hold_pos - position());
      i_cmd = velocity_pi(v_ref, g.protect_vel_kp, g.protect_vel_ki, 0.0, dt) / p.kt;
    } else {
      switch (mode) {
        case Mode::kCurrent: i_cmd = sp.cur; break;
        case Mode::kTorque: i_cmd = sp.tor / p.kt; break;
        case Mode::kVelocity:
          i_cmd = velocity_pi(sp.vel, g.vel_kp, g.vel_ki, sp.tor_ff, dt) / p.kt;
          break;
        case Mode::kPosition: {
          double v_ref = g.pos_kp * (sp.pos - position()) + sp.vel_ff;
          i_cmd = velocity_pi(v_ref, g.vel_kp, g.vel_ki, sp.tor_ff, dt) / p.kt;
          break;
        }
        case Mode::kPd: {
          double tau = g.pd_kp * (sp.pos - position()) + g.pd_kd * (sp.vel - omega) + sp.tor_ff;
          i_cmd = tau / p.kt;
          break;
        }
        case Mode::kOff: break;
      }
    }
  }
  if (!std::isfinite(i_cmd)) i_cmd = 0;
  // The bridge can drive no more than its limit, and less as the back-EMF
  // eats the bus voltage at speed.
  double headroom = std::max(0.0, (vbus - p.kt * std::fabs(omega)) / p.resistance);
  double limit = std::min(p.current_limit, headroom);
  if (i_cmd * omega > 0) i_cmd = std::clamp(i_cmd, -limit, limit);
  i_cmd = std::clamp(i_cmd, -p.current_limit, p.current_limit);

  current += (i_cmd - current) * (1.0 - std::exp(-dt / p.current_tau));
  tor_em = p.kt * current;

  // Joint: J·dω/dt = τ_em − τ_load − viscous·ω − Coulomb·sign(ω), sticking
  // at rest while the drive cannot break the static friction.
  double drive = tor_em - p.load_torque;
  double friction;
  if (std::fabs(omega) < kStickSpeed && std::fabs(drive) <= p.coulomb) {
    omega = 0;
    friction = drive;
  } else {
    double dir = omega != 0 ? (omega > 0 ? 1.0 : -1.0) : (drive > 0 ? 1.0 : -1.0);
    friction = p.viscous * omega + p.coulomb * dir;
    double new_omega = omega + (drive - friction) / p.inertia * dt;
    // Friction stops a joint; it never reverses it.
    if (omega != 0 && (new_omega > 0) != (omega > 0) && std::fabs(drive) <= p.coulomb) new_omega = 0;
    omega = new_omega;
  }
  theta += omega * dt;
  tor_out = tor_em - friction;

  // Heat: copper losses in the winding, conduction and switching losses in
  // the bridge; each body cools towards ambient.
  double p_coil = current * current * p.resistance;
  double p_mos = current * current * p.mos_resistance + (mode != Mode::kOff ? p.mos_idle_loss : 0.0);
  t_coil += (p_coil - (t_coil - p.ambient) / p.coil_to_ambient) / p.coil_capacity * dt;
  t_mos += (p_mos - (t_mos - p.ambient) / p.mos_to_ambient) / p.mos_capacity * dt;

  // The supply sags with the power drawn (and rises when braking).
  double p_elec = p_coil + tor_em * omega;
  double v = p.vbus_nominal - p.source_resistance * p_elec / std::max(1.0, p.vbus_nominal);
  vbus = std::clamp(v, 0.0, 2.0 * p.vbus_nominal);

  if (!std::isfinite(theta) || !std::isfinite(omega)) {
    // Runaway gains: stop the joint rather than publish NaN.
    theta = std::isfinite(theta) ? theta : 0;
    omega = 0;
    vel_integ = 0;
    current = 0;
  }
  update_faults();
}

void Model::update_faults() {
  if (t_coil > kCoilTripC) err0 |= kErr0OverTempCoil;
  else if (t_coil < kCoilTripC - kHysteresisC) err0 &= ~kErr0OverTempCoil;
  if (t_mos > kMosTripC) err0 |= kErr0OverTempMos;
  else if (t_mos < kMosTripC - kHysteresisC) err0 &= ~kErr0OverTempMos;
  if (vbus < kUnderVbus) err0 |= kErr0UnderVbus;
  else err0 &= ~kErr0UnderVbus;
  if (vbus > kOverVbus) err0 |= kErr0OverVbus;
  else err0 &= ~kErr0OverVbus;
  if (t_coil > kCoilWarnC) warn2 |= kWarn2CoilHot;
  else if (t_coil < kCoilWarnC - kHysteresisC) warn2 &= ~kWarn2CoilHot;
  if (t_mos > kMosWarnC) warn2 |= kWarn2MosHot;
  else if (t_mos < kMosWarnC - kHysteresisC) warn2 &= ~kWarn2MosHot;
  // A fault switches the bridge off.
  if (mode != Mode::kOff && (err0 & (kErr0OverTempCoil | kErr0OverTempMos | kErr0UnderVbus | kErr0OverVbus))) {
    mode = Mode::kOff;
    protect = false;
    vel_integ = 0;
  }
}

}  // namespace qorsim

