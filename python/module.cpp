// Module nq_qor_v3: the qorv3 client for Python, one to one.
#include "bindings.h"
#include "docstrings.h"

namespace nq_qor_v3 {

namespace {

using Q = AC3::QOR;

template <typename E>
struct member {
  const char* name;
  E value;
  const char* doc;  // nullptr: no docstring
};

// pybind11's enum_ (not native_enum): its members compare equal only within
// their own enumeration, and the type docstring is composed from the members'.
template <typename E, size_t N>
void def_enum(py::module_& m, const char* name, const member<E> (&members)[N]) {
  py::enum_<E> e(m, name);
  for (const auto& mb : members) {
    if (mb.doc != nullptr) {
      e.value(mb.name, mb.value, mb.doc);
    } else {
      e.value(mb.name, mb.value);
    }
  }
}

namespace d = qor_doc;

const member<Q::ret_e> kRet[] = {
    {"SUCCESS", Q::ret_e::SUCCESS, d::ret_e::SUCCESS},
    {"SDK_VER_NOT_MATCH", Q::ret_e::SDK_VER_NOT_MATCH, d::ret_e::SDK_VER_NOT_MATCH},
    {"CTRL_PARAM_ERR", Q::ret_e::CTRL_PARAM_ERR, d::ret_e::CTRL_PARAM_ERR},
    {"INTERFACE_HANDLE_ERR", Q::ret_e::INTERFACE_HANDLE_ERR, d::ret_e::INTERFACE_HANDLE_ERR},
    {"ARG_ERR", Q::ret_e::ARG_ERR, d::ret_e::ARG_ERR},
    {"NET_ERR", Q::ret_e::NET_ERR, d::ret_e::NET_ERR},
    {"TIMEOUT", Q::ret_e::TIMEOUT, d::ret_e::TIMEOUT},
    {"NET_RXBUF_DATA_ERR", Q::ret_e::NET_RXBUF_DATA_ERR, d::ret_e::NET_RXBUF_DATA_ERR},
};

const member<Q::net_recv_mode_e> kRecvMode[] = {
    {"NONE", Q::net_recv_mode_e::NONE, d::net_recv_mode_e::NONE},
    {"YIELD_WAIT", Q::net_recv_mode_e::YIELD_WAIT, d::net_recv_mode_e::YIELD_WAIT},
    {"SPIN_WAIT", Q::net_recv_mode_e::SPIN_WAIT, d::net_recv_mode_e::SPIN_WAIT},
};

const member<Q::ctrl_mode_e> kCtrlMode[] = {
    {"NONE", Q::ctrl_mode_e::NONE, d::ctrl_mode_e::NONE},
    {"CURRENT_MODE", Q::ctrl_mode_e::CURRENT_MODE, d::ctrl_mode_e::CURRENT_MODE},
    {"TORQUE_MODE", Q::ctrl_mode_e::TORQUE_MODE, d::ctrl_mode_e::TORQUE_MODE},
    {"VELOCITY_MODE", Q::ctrl_mode_e::VELOCITY_MODE, d::ctrl_mode_e::VELOCITY_MODE},
    {"POSITION_MODE", Q::ctrl_mode_e::POSITION_MODE, d::ctrl_mode_e::POSITION_MODE},
    {"PD_MODE", Q::ctrl_mode_e::PD_MODE, d::ctrl_mode_e::PD_MODE},
};

}  // namespace

void register_enums(py::module_& m) {
  def_enum(m, "ret_e", kRet);
  def_enum(m, "net_recv_mode_e", kRecvMode);
  def_enum(m, "ctrl_mode_e", kCtrlMode);
}

// The power board on its own (power.cpp).
void register_power_board(py::module_& m);
// text(): a 33-character text field as a str (records.cpp).
void register_text(py::module_& m);

}  // namespace nq_qor_v3

PYBIND11_MODULE(nq_qor_v3, m) {
  m.doc() = qor_doc::module;
  m.attr("__version__") = QORV3_VERSION;  // the project's version, defined once in CMake
  nq_qor_v3::register_enums(m);
  nq_qor_v3::register_records(m);
  nq_qor_v3::register_qor(m);
  nq_qor_v3::register_stream(m);
  nq_qor_v3::register_power_board(m);
  nq_qor_v3::register_group(m);
  nq_qor_v3::register_group_stream(m);  // names QORGroup in its signature
  nq_qor_v3::register_text(m);
  nq_qor_v3::register_interrupt(m);
  nq_qor_v3::register_safety(m);        // adds QORGroup.enabled
  nq_qor_v3::register_doc(m);
  nq_qor_v3::register_periodic(m);
}
