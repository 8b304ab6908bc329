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

#include "qorv3.h"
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
struct PyQOR {
  PyQOR() : q(&own), mu(&own_mu) {}
  PyQOR(AC3::QOR* joint, std::mutex* group_lock) : q(joint), mu(group_lock) {}
  PyQOR(const PyQOR&) = delete;
  PyQOR& operator=(const PyQOR&) = delete;

  AC3::QOR own;
  AC3::QOR* q;
  std::mutex own_mu;
  std::mutex* mu;
};

// The lossless stream read's output (stream.cpp), shared by its QOR and
// QORGroup forms: the most frames one call hands out per actuator; whether a
// call hands out numpy arrays (`numpy` None: where numpy is installed; True
// without numpy raises TypeError); a new uninitialised numpy array of
// rows x cols frames (their records' layout), for the library to write in
// place; and a list of subs_frame_t copied from frames[0 .. n-1].
inline constexpr size_t kMaxStreamFrames = 1024;
bool frames_as_numpy(std::optional<bool> numpy);
py::object frames_array(size_t rows, size_t cols);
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

}  // namespace nq_qor_v3

#endif  // NQ_QOR_V3_BINDINGS_H
