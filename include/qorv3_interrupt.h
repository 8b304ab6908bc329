// qorv3 interrupt: cutting the library's waits short.
//
// Every call that waits for an answer (a command with acknowledgement, a
// read, Init's handshake, a group call, a power-board request) can be ended
// early from another thread or from a signal handler:
//
//   qor_interrupt_waits();   // async-signal-safe; any thread
//
// From then on the process is "interrupted": every wait in progress, in any
// thread, ends at once, and every call that would wait returns at once
// without sending anything more. Such a call returns QOR_RET_INTERRUPTED
// (-304; AC3::kInterrupted in C++). A request sent before the interrupt may
// still have taken effect, as with TIMEOUT. Calls that do not wait (the NoAck
// set-points, GetSubsData, the lossless stream read) go on working.
//
// The state lasts until qor_interrupt_clear(), so that an interrupt that
// comes just before a call begins is not lost. Clear it before the calls that
// bring the robot to rest:
//
//   static void on_sigint(int) { qor_interrupt_waits(); }
//   ...
//   while (group.GetPVCTTe(pvct, 5, 1) != AC3::kInterrupted) { ... }
//   qor_interrupt_clear();
//   group.StopAll();
//
// The wait of a thread that is not interrupted is not slowed down: the
// interrupt wakes the waits through a descriptor that each of them watches
// anyway (Windows: the waits look at the state at least every 10 ms).
//
// For language bindings and event loops that handle signals their own way,
// qor_set_wait_check gives the calling thread a check of its own: the
// library calls it while a wait of that thread sleeps, each time a signal
// interrupts the wait and at least every 10 ms, and a non-zero answer ends
// the wait (and the call) with QOR_RET_INTERRUPTED, as the process-wide
// interrupt does for this thread alone. The Python module runs the
// interpreter's signal handlers there, so that Ctrl-C raises
// KeyboardInterrupt during a call.
#ifndef QORV3_INTERRUPT_H
#define QORV3_INTERRUPT_H

#include "qorv3_c.h"

// The result of a call whose wait was interrupted (a value of
// AC3::QOR::ret_e outside its named members).
#define QOR_RET_INTERRUPTED (-304)

#ifdef __cplusplus
extern "C" {
#endif

// Interrupts every wait of the library, now and until qor_interrupt_clear().
// Async-signal-safe: may be called from a signal handler.
QORV3_API void qor_interrupt_waits(void);
// Ends the interrupted state: waits that begin afterwards wait as usual.
// Async-signal-safe.
QORV3_API void qor_interrupt_clear(void);
// 1 while the process is interrupted, 0 otherwise. Async-signal-safe.
QORV3_API int qor_interrupt_pending(void);

// The calling thread's own wait check (null: none). `check(ctx)` runs on the
// waiting thread, never in a signal handler; it is called while a wait of
// this thread sleeps: when a signal interrupts the wait and at least every
// 10 ms. Once it has answered non-zero, every wait of this thread ends at
// once (and calls that would wait send nothing) until the check is set again.
typedef int (*qor_wait_check_fn)(void* ctx);
QORV3_API void qor_set_wait_check(qor_wait_check_fn check, void* ctx);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef QORV3_WITH_CLASSES
namespace AC3 {
// QOR_RET_INTERRUPTED as a result of AC3::QOR, AC3::QORGroup and
// AC3::QORPowerBoard.
inline constexpr QOR::ret_e kInterrupted = static_cast<QOR::ret_e>(QOR_RET_INTERRUPTED);
}  // namespace AC3
#endif

#endif  // QORV3_INTERRUPT_H
