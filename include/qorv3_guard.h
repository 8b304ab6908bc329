// qorv3 guard: a joint or a group enabled for exactly as long as a scope
// lives.
//
//   AC3::QOR joint;  ... joint.Init(...) ...
//   {
//     AC3::EnabledGuard enabled(joint, AC3::QOR::ctrl_mode_e::POSITION_MODE);
//     if (!enabled.Enabled()) return 1;   // the enable's result: enabled.Result()
//     ... set-points ...
//   }  // disabled here: on return, break, goto, and an exception passing through
//
// The guard enables at construction and disables in its destructor, whatever
// the enable's result was (a group that enabled only some joints is disabled
// whole). A QORGroup is disabled with StopAll: every joint in parallel,
// connected or not. Release() disables before the scope ends and gives the
// result; the destructor then sends nothing more.
//
// Works with AC3::QOR, AC3::QORGroup and the header-only classes of
// qorv3_cxx.h alike (anything with EnableControl and DisableControl or
// StopAll taking a time-out and a retry count).
//
// After qor_interrupt_waits() every call that would wait sends nothing; the
// guard's disable is the call that brings the robot to rest, so it ends the
// interrupt first (qor_interrupt_clear), as the interrupt's own rule says.
//
// What no destructor covers: a process that is killed, or that SIGINT ends
// with the default action (Ctrl-C), runs no destructor at all. A robot program
// catches SIGINT and SIGTERM, lets its loop end, and so reaches the guard's
// destructor (examples/basic.cpp shows how); the actuators' own
// communication time-out protection (CommTimeoutProtect) covers the host
// that dies.
//
// The guard takes the object by reference: the object must outlive it, and,
// as for every call, no other thread may use it at the same time.
#ifndef QORV3_GUARD_H
#define QORV3_GUARD_H

#include <type_traits>
#include <utility>

#include "qorv3_interrupt.h"

namespace AC3 {

template <typename Target>
class EnabledGuard {
 public:
  using ctrl_mode_e = typename Target::ctrl_mode_e;
  using ret_e = decltype(std::declval<Target&>().DisableControl(0.0, 0));

  // Time-out and retries of the enable and of the disable: wider than the
  // callers' default (5 ms, 1 retry), since a lost disable leaves a joint
  // moving; a silent joint costs (max_retry + 1) * timeout_ms = 80 ms.
  static constexpr double kTimeoutMs = 20;
  static constexpr int kMaxRetry = 3;

  EnabledGuard(Target& target, ctrl_mode_e mode, double timeout_ms = kTimeoutMs, int max_retry = kMaxRetry)
      : target_(target),
        timeout_ms_(timeout_ms),
        max_retry_(max_retry),
        enabled_(target.EnableControl(mode, timeout_ms, max_retry)),
        disabled_(enabled_) {}
  ~EnabledGuard() { Release(); }
  EnabledGuard(const EnabledGuard&) = delete;
  EnabledGuard& operator=(const EnabledGuard&) = delete;

  // The enable's result, and whether it succeeded (for a group: every joint).
  ret_e Result() const { return enabled_; }
  bool Enabled() const { return enabled_ == ret_e::SUCCESS; }

  // Disables now, once; later calls (and the destructor) send nothing and
  // give the first disable's result.
  ret_e Release() {
    if (!released_) {
      released_ = true;
      if (qor_interrupt_pending() != 0) qor_interrupt_clear();
      disabled_ = disable(target_, 0);
    }
    return disabled_;
  }

 private:
  // StopAll where the target has it (a group), DisableControl otherwise.
  template <typename T>
  auto disable(T& t, int) -> decltype(t.StopAll(0.0, 0)) {
    return t.StopAll(timeout_ms_, max_retry_);
  }
  template <typename T>
  ret_e disable(T& t, long) {
    return t.DisableControl(timeout_ms_, max_retry_);
  }

  Target& target_;
  double timeout_ms_;
  int max_retry_;
  ret_e enabled_;
  ret_e disabled_;
  bool released_ = false;
};

}  // namespace AC3

#endif  // QORV3_GUARD_H
