// One simulated actuator: its three UDP services, its registers, its
// subscription, its physical model and its fault settings.
#ifndef QORSIM_ACTUATOR_H
#define QORSIM_ACTUATOR_H

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "faults.h"
#include "journal.h"
#include "json_service.h"
#include "model.h"
#include "reg_protocol.h"
#include "streamer.h"
#include "turnaround.h"

namespace qorsim {

inline constexpr int kRegCount = 2048;

// Register gains and protection settings an actuator starts with.
struct DefaultGains {
  float pos_kp = 20.0f, vel_kp = 2.0f, vel_ki = 0.5f;
  float pd_kp = 20.0f, pd_kd = 1.0f;
  float protect_pos_kp = 0.0f, protect_vel_kp = 0.5f, protect_vel_ki = 0.0f;
};

struct ActuatorStats {
  uint64_t reg_rx = 0;         // register frames received
  uint64_t reg_tx = 0;         // register replies sent
  uint64_t reg_malformed = 0;  // request frames refused as malformed
  uint64_t reg_overflow = 0;   // replies that left out runs for lack of room
  uint64_t json_rx = 0;
  uint64_t json_tx = 0;
  uint64_t subs_frames = 0;    // stream frames built (the frame counter advances for each)
  uint64_t subs_tx = 0;        // stream frames sent (after faults)
  uint64_t subs_port_rx = 0;   // datagrams sent to the subscription port (ignored)
  uint64_t ignored = 0;        // datagrams ignored: the actuator was silent or rebooting
  uint64_t reboots = 0;
  uint64_t comm_timeouts = 0;  // times the communication time-out protection tripped
  uint64_t turnaround_full = 0;  // answers sent at once: the turnaround queue was full
  uint64_t turnaround_lost = 0;  // held answers dropped: the actuator went silent or rebooted meanwhile
};

class Actuator : public RegisterTarget {
 public:
  Actuator(int index, uint32_t ip, const Identity& identity, const ModelParams& params, uint64_t now);

  const int index;
  const uint32_t ip;
  int fd_json = -1, fd_reg = -1, fd_subs = -1;

  Identity identity;
  Model model;
  Subscription subs;
  FaultyLink link;
  ActuatorStats stats;
  uint32_t reboot_ms = 300;
  // Processing time before each register answer leaves, in microseconds
  // (0: at once). Held answers wait in `answers`, shared by the simulator.
  uint32_t turnaround_us = 0;
  AnswerQueue* answers = nullptr;
  Journal journal;         // register requests answered (off until switched on)
  Journal stream_journal;  // stream frames built (on and off with `journal`)

  // Datagram handlers.
  void on_register_frame(const uint8_t* data, size_t len, const sockaddr_in& from, uint64_t now, Outbox& out,
                         DelayQueue& delayed);
  void on_json(const uint8_t* data, size_t len, const sockaddr_in& from, uint64_t now, Outbox& out,
               DelayQueue& delayed);
  void on_subs_port(uint64_t now);
  // A register answer whose turnaround has passed.
  void send_answer(const sockaddr_in& to, const uint8_t* data, size_t len, uint64_t now, Outbox& out,
                   DelayQueue& delayed);

  // Advances the model to `now`, runs the time-outs and sends due frames.
  void tick(uint64_t now, uint64_t slack, Outbox& out, DelayQueue& delayed);

  // Starts a reboot now: silent for reboot_ms, then back in power-on state.
  void begin_reboot(uint64_t now);
  bool down(uint64_t now) const { return now < down_until_ns_; }
  bool rebooting() const { return rebooting_; }

  // Identity texts changed: refresh the text registers.
  void load_identity_registers();
  // Model state and injected error bits into the live registers.
  void publish();

  uint32_t reg(uint16_t addr) const { return regs_[addr]; }
  uint32_t error_word(int i) const { return regs_[1074 + i]; }
  uint64_t last_command_ns() const { return last_cmd_ns_; }

  // RegisterTarget.
  bool read_register(uint16_t addr, uint32_t* word) override;
  uint8_t write_register(uint16_t addr, uint32_t word) override;

 private:
  void power_on(uint64_t now);
  Setpoints setpoints() const;
  Gains gains() const;

  uint32_t regs_[kRegCount] = {};
  uint64_t now_ = 0;  // time of the frame being served
  uint64_t last_step_ns_ = 0;
  uint64_t last_cmd_ns_ = 0;
  uint64_t down_until_ns_ = 0;
  bool rebooting_ = false;
  // Sends a forged copy of the reply just built (FaultSettings::forge).
  void forge_reply(size_t len, uint16_t request_cnt, const sockaddr_in& to, uint64_t now, Outbox& out,
                   DelayQueue& delayed);

  uint8_t reply_[kMaxDatagram];
  uint8_t forged_[kMaxDatagram];
  uint16_t own_cnt_ = 0x3000;  // the counter of --reply-cnt free (far from a client's first counters)
};

}  // namespace qorsim

#endif
