// Shared declarations of the nq_qor_v3 translation units. Every unit includes
// pybind11/stl.h so that arrays, vectors and strings convert the same way
// everywhere (the casters must agree across the module).
#ifndef NQ_QOR_V3_BINDINGS_H
#define NQ_QOR_V3_BINDINGS_H

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "qorv3.h"
#include "qorv3_interrupt.h"
#include "qorv3_stream.h"

namespace nq_qor_v3 {

namespace py = pybind11;

// One Python QOR object: the library object it drives and the lock that
// serialises the calls Python threads make on it. The library object must
// not run two calls at once (they share its buffers, sockets and frame
// counter); the lock is taken after the interpreter lock is released, so a
// thread waiting for it never blocks the interpreter, and separate objects
// never wait for each other. A QOR made in Python owns its object and lock;
// a joint of a QORGroup (QORGroup.Joint) drives the group's joint under the
// group's lock, since group calls use every joint.
// A joint's object also holds a reference to its group (`owner`), which
// keeps the group alive for as long as the joint is used.
struct PyQOR {
  PyQOR() : q(&own), mu(&own_mu) {}
  PyQOR(AC3::QOR* joint, std::timed_mutex* group_lock, py::object group)
      : q(joint), mu(group_lock), owner(std::move(group)) {}
  PyQOR(const PyQOR&) = delete;
  PyQOR& operator=(const PyQOR&) = delete;

  AC3::QOR own;
  AC3::QOR* q;
  std::timed_mutex own_mu;
  std::timed_mutex* mu;
  py::object owner;
};

// ---- Calls that wait, and Ctrl-C (interrupt.cpp) ---------------------------
//
// The library waits with the interpreter lock released, and Python's own
// handler for SIGINT only notes the signal for the interpreter to act on
// later: left alone, Ctrl-C would take effect only once the call's whole
// time-out had run. So a call made on the main thread (the only thread
// Python runs signal handlers on) gives the library a wait check
// (qor_set_wait_check) that asks the interpreter whether SIGINT came; the
// library asks it when a signal interrupts the wait and every 10 ms, and a
// SIGINT ends the wait at once. Once the call has let go of its object's
// lock and holds the interpreter lock again, the signal is handed back to
// the interpreter, which runs its handler there, outside the library and
// its locks (so a handler may itself use the object): KeyboardInterrupt by
// default; a handler that does not raise lets the call return the library's
// result (QOR_RET_INTERRUPTED). signal.set_wakeup_fd is left alone (asyncio
// uses it). Calls made on other threads wait as before: they end at their
// time-outs, or at interrupt_waits().
class sigint_watch {
 public:
  // With the interpreter lock held. `waits`: whether the call can wait at all.
  explicit sigint_watch(bool waits = true);
  ~sigint_watch();
  sigint_watch(const sigint_watch&) = delete;
  sigint_watch& operator=(const sigint_watch&) = delete;
  // Takes an object's lock, interpreter lock released: false when SIGINT
  // came while another thread's call held it.
  bool lock(std::unique_lock<std::timed_mutex>& lk);
  // With the interpreter lock held and the object's lock released: runs the
  // handler of a SIGINT that ended the wait; throws what it raised.
  void deliver();

 private:
  bool armed_;
};

// Runs fn() with the interpreter lock released and `mu` held, as every call
// that may wait reaches the library (see sigint_watch).
template <typename F>
auto call_unlocked(std::timed_mutex& mu, F&& fn) -> decltype(fn()) {
  for (;;) {
    sigint_watch watch;
    std::optional<decltype(fn())> r;
    {
      py::gil_scoped_release nogil;
      std::unique_lock<std::timed_mutex> lk(mu, std::defer_lock);
      if (watch.lock(lk)) r.emplace(fn());
    }
    watch.deliver();
    if (r) return std::move(*r);
    // SIGINT came while the lock was held elsewhere, and its handler did not
    // raise: wait for the lock again.
  }
}

// The lossless stream read's output (stream.cpp), shared by its QOR and
// QORGroup forms: the most frames one call hands out per actuator; whether a
// call hands out numpy arrays (`numpy` None: where numpy is installed; True
// without numpy raises TypeError); a new uninitialised numpy array of
// rows x cols frames (their records' layout), for the library to write in
// place; and a list of subs_frame_t copied from frames[0 .. n-1].
inline constexpr size_t kMaxStreamFrames = 1024;
bool frames_as_numpy(std::optional<bool> numpy);
py::object frames_array(size_t rows, size_t cols);
// The records of an array frames_array made, ready for the library (their
// size set).
AC3::subs_frame_t* frames_of(py::object& arr);
py::list frames_list(const AC3::subs_frame_t* frames, size_t n);

// Registration steps, called in this order: QOR's signatures name the
// enumerations and records, and Init's default is an enumeration member.
void register_enums(py::module_& m);
void register_records(py::module_& m);
void register_qor(py::module_& m);
void register_group(py::module_& m);
// The lossless stream read: its records and GetSubsFrames (after QOR); and
// GetSubsFrames' QORGroup form (group.cpp, beside the group's other calls;
// after QORGroup).
void register_stream(py::module_& m);
void register_group_stream(py::module_& m);
// interrupt_waits, clear_interrupt, interrupt_pending, INTERRUPTED.
void register_interrupt(py::module_& m);
// The enable scope: enabled(), EnabledScope, QORError and QORGroup.enabled
// (after QORGroup).
void register_safety(py::module_& m);
// nq_qor_v3.doc(obj): the English text of the type stubs.
void register_doc(py::module_& m);
// The periodic loop of a control loop (periodic.cpp).
void register_periodic(py::module_& m);

}  // namespace nq_qor_v3

#endif  // NQ_QOR_V3_BINDINGS_H
