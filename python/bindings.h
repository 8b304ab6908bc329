// Shared declarations of the nq_qor_v3 translation units. Every unit includes
// pybind11/stl.h so that arrays, vectors and strings convert the same way
// everywhere (the casters must agree across the module).
#ifndef NQ_QOR_V3_BINDINGS_H
#define NQ_QOR_V3_BINDINGS_H

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "qorv3.h"

namespace nq_qor_v3 {

namespace py = pybind11;

// Registration steps, called in this order: QOR's signatures name the
// enumerations and records, and Init's default is an enumeration member.
void register_enums(py::module_& m);
void register_records(py::module_& m);
void register_qor(py::module_& m);

}  // namespace nq_qor_v3

#endif  // NQ_QOR_V3_BINDINGS_H
