// Ctrl-C during a call that waits (bindings.h: sigint_watch), and the
// library's process-wide interrupt for Python programs:
// interrupt_waits(), clear_interrupt(), interrupt_pending() and the
// result INTERRUPTED.
#include <signal.h>

#include <chrono>

#include "bindings.h"
#include "docstrings.h"

namespace nq_qor_v3 {

namespace {

unsigned long g_main_thread = 0;  // the interpreter's main thread, set at import
// The SIGINT this thread's wait check took from the interpreter, to be
// handed back once the call is over.
thread_local bool t_sigint = false;

// The wait check: runs on the waiting thread with the interpreter lock
// released. It takes the interpreter lock only to ask whether SIGINT came
// (which also takes the signal from the interpreter); no Python code runs
// here.
int sigint_check(void*) {
  if (t_sigint) return 1;
  const PyGILState_STATE state = PyGILState_Ensure();
  const int got = PyOS_InterruptOccurred();
  PyGILState_Release(state);
  if (got != 0) t_sigint = true;
  return got;
}

}  // namespace

sigint_watch::sigint_watch(bool waits) : armed_(waits && PyThread_get_thread_ident() == g_main_thread) {
  if (!armed_) return;
  t_sigint = false;
  qor_set_wait_check(sigint_check, nullptr);
}

sigint_watch::~sigint_watch() {
  if (armed_) qor_set_wait_check(nullptr, nullptr);
}

bool sigint_watch::lock(std::unique_lock<std::timed_mutex>& lk) {
  if (lk.try_lock()) return true;
  if (!armed_) {
    lk.lock();
    return true;
  }
  for (;;) {
    if (lk.try_lock_for(std::chrono::milliseconds(10))) return true;
    if (sigint_check(nullptr) != 0) return false;
  }
}

void sigint_watch::deliver() {
  if (!armed_ || !t_sigint) return;
  t_sigint = false;
  // The signal as it arrived, for the interpreter's own handling.
#if PY_VERSION_HEX >= 0x030A0000
  PyErr_SetInterruptEx(SIGINT);
#else
  PyErr_SetInterrupt();
#endif
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

void register_interrupt(py::module_& m) {
  g_main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  m.def(
      "interrupt_waits", []() { qor_interrupt_waits(); },
      QOR_DOC_BLOCK(
          QOR_DOC_TAG("@brief Interrupt every wait of the library, in every thread, now and until clear_interrupt()")
          QOR_DOC_TAG("@note A call that waits for an answer returns INTERRUPTED at once and sends nothing more; "
                      "calls that do not wait (the NoAck set-points, GetSubsData, GetSubsFrames) go on working")
          QOR_DOC_TAG("@note Ctrl-C raises KeyboardInterrupt in the main thread's call only: this stops the "
                      "calls of other threads")));
  m.def(
      "clear_interrupt", []() { qor_interrupt_clear(); },
      QOR_DOC_BLOCK(QOR_DOC_TAG("@brief End what interrupt_waits() began: waits that begin afterwards wait as usual")));
  m.def(
      "interrupt_pending", []() { return qor_interrupt_pending() != 0; },
      QOR_DOC_BLOCK(QOR_DOC_TAG("@brief Whether interrupt_waits() is in effect")));
  // A ret_e value outside the enumeration's members, as every call returns it.
  m.attr("INTERRUPTED") = py::cast(AC3::kInterrupted);
}

}  // namespace nq_qor_v3
