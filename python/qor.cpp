// The class QOR: one Python object owns one AC3::QOR. Every method converts its
// arguments with the interpreter lock held, releases the lock while the library
// works (and waits on the network), and returns the result as a new ret_e.
#include <mutex>
#include <string>

#include "bindings.h"
#include "docstrings.h"
#include "qorv3_trace.h"

namespace nq_qor_v3 {

// A text argument (ip, rtcko_path): a str (or bytes) kept whole, so that an
// embedded NUL can be refused instead of silently cutting the text, or None.
struct text_arg {
  std::string text;
  bool none = false;
};

}  // namespace nq_qor_v3

namespace pybind11::detail {
template <>
struct type_caster<nq_qor_v3::text_arg> {
  // Shown as "str" in signatures, like the plain text arguments it replaces.
  PYBIND11_TYPE_CASTER(nq_qor_v3::text_arg, const_name("str"));
  bool load(handle src, bool convert) {
    if (src.is_none()) {
      value.none = true;
      return true;
    }
    make_caster<std::string> inner;
    if (!inner.load(src, convert)) return false;
    value.text = cast_op<std::string&&>(std::move(inner));
    return true;
  }
  static handle cast(const nq_qor_v3::text_arg& v, return_value_policy, handle) {
    if (v.none) return none().release();
    return PyUnicode_DecodeUTF8(v.text.data(), static_cast<ssize_t>(v.text.size()), nullptr);
  }
};
}  // namespace pybind11::detail

namespace nq_qor_v3 {

namespace {

using Q = AC3::QOR;

namespace doc = qor_doc::QOR;

using release_gil = py::call_guard<py::gil_scoped_release>;

// The caller defaults of the public header: timeout_ms = 5, max_retry = 1.
py::arg_v timeout_ms() { return py::arg("timeout_ms") = AC3::sdk_config.DEFAULT_TIMEOUT_MS; }
py::arg_v max_retry() { return py::arg("max_retry") = AC3::sdk_config.DEFAULT_MAX_RETRY; }
// Set-point defaults are the integer 0, converted to 0.0 for the library.
py::arg_v zero(const char* name) { return py::arg(name) = 0; }

// None given for a record or an enumeration raises RuntimeError before the
// library is called. pybind11 turns a failed reference cast (during argument
// conversion, and even when thrown from the bound function) into
// "incompatible function arguments" (TypeError), so such arguments are taken
// as pointers, which load None as null, and a null raises a cast error of its
// own, which reaches Python as RuntimeError.
[[noreturn]] void none_given() {
  throw py::cast_error("None given where a record or an enumeration is required");
}

template <typename T>
struct none_checked_arg {  // doubles, ints, texts: as they are
  using type = T;
  static T get(T v) { return v; }
};
template <typename T>
struct none_checked_arg<T&> {  // records the library fills
  using type = T*;
  static T& get(T* p) {
    if (p == nullptr) none_given();
    return *p;
  }
};
template <typename E>
struct none_checked_value {  // enumerations and records passed by value
  using type = const E*;
  static E get(const E* p) {
    if (p == nullptr) none_given();
    return *p;
  }
};
template <>
struct none_checked_arg<Q::ctrl_mode_e> : none_checked_value<Q::ctrl_mode_e> {};
template <>
struct none_checked_arg<Q::net_recv_mode_e> : none_checked_value<Q::net_recv_mode_e> {};
template <>
struct none_checked_arg<Q::err_code_t> : none_checked_value<Q::err_code_t> {};
// Texts: None is passed as a null text; a text with an embedded NUL raises
// ValueError before anything is sent (the library would see only the part
// before the NUL: "127.0.0.5\x00junk" would reach 127.0.0.5).
template <>
struct none_checked_arg<const char*> {
  using type = const text_arg&;
  static const char* get(const text_arg& t) {
    if (t.none) return nullptr;
    if (t.text.find('\0') != std::string::npos) throw py::value_error("text argument contains a NUL character");
    return t.text.c_str();
  }
};

template <typename... Args>
auto checked(Q::ret_e (Q::*fn)(Args...)) {
  return [fn](PyQOR& self, typename none_checked_arg<Args>::type... a) {
    std::lock_guard<std::mutex> serialised(*self.mu);
    return (self.q->*fn)(none_checked_arg<Args>::get(a)...);
  };
}
template <typename... Args>
auto checked(Q::ret_e (*fn)(Args...)) {
  return [fn](typename none_checked_arg<Args>::type... a) { return fn(none_checked_arg<Args>::get(a)...); };
}

}  // namespace

void register_qor(py::module_& m) {
  py::class_<PyQOR> c(m, "QOR");
  c.def(py::init<>());
  c.def("Reboot", checked(&Q::Reboot), timeout_ms(), max_retry(), doc::Reboot, release_gil());
  c.def("OpenRelay", checked(&Q::OpenRelay), timeout_ms(), max_retry(), doc::OpenRelay, release_gil());
  c.def("CloseRelay", checked(&Q::CloseRelay), timeout_ms(), max_retry(), doc::CloseRelay, release_gil());
  c.def("EnableControl", checked(&Q::EnableControl), py::arg("ctrl_mode"), timeout_ms(), max_retry(), doc::EnableControl,
        release_gil());
  c.def("DisableControl", checked(&Q::DisableControl), timeout_ms(), max_retry(), doc::DisableControl, release_gil());
  c.def("SetPositionNoAck", checked(&Q::SetPositionNoAck), py::arg("p_rad"), zero("v_ff_radps"), zero("t_ff_Nm"),
        doc::SetPositionNoAck, release_gil());
  c.def("SetPosition", checked(&Q::SetPosition), py::arg("p_rad"), zero("v_ff_radps"), zero("t_ff_Nm"), timeout_ms(),
        max_retry(), doc::SetPosition, release_gil());
  c.def("SetPDPositionVelocityNoAck", checked(&Q::SetPDPositionVelocityNoAck), py::arg("p_rad"), zero("v_radps"),
        zero("t_ff_Nm"), doc::SetPDPositionVelocityNoAck, release_gil());
  c.def("SetPDPositionVelocity", checked(&Q::SetPDPositionVelocity), py::arg("p_rad"), zero("v_radps"), zero("t_ff_Nm"),
        timeout_ms(), max_retry(), doc::SetPDPositionVelocity, release_gil());
  c.def("SetVelocityNoAck", checked(&Q::SetVelocityNoAck), py::arg("v_radps"), zero("t_ff_Nm"), doc::SetVelocityNoAck,
        release_gil());
  c.def("SetVelocity", checked(&Q::SetVelocity), py::arg("v_radps"), zero("t_ff_Nm"), timeout_ms(), max_retry(),
        doc::SetVelocity, release_gil());
  c.def("SetTorqueNoAck", checked(&Q::SetTorqueNoAck), py::arg("t_Nm"), doc::SetTorqueNoAck, release_gil());
  c.def("SetTorque", checked(&Q::SetTorque), py::arg("t_Nm"), timeout_ms(), max_retry(), doc::SetTorque, release_gil());
  c.def("SetCurrentNoAck", checked(&Q::SetCurrentNoAck), py::arg("c_A"), doc::SetCurrentNoAck, release_gil());
  c.def("SetCurrent", checked(&Q::SetCurrent), py::arg("c_A"), timeout_ms(), max_retry(), doc::SetCurrent, release_gil());
  c.def("GetPVCTTe", checked(&Q::GetPVCTTe), py::arg("rx_PVCTTe"), timeout_ms(), max_retry(), doc::GetPVCTTe,
        release_gil());
  c.def("EnableSubscribe", checked(&Q::EnableSubscribe), py::arg("subs_config"), timeout_ms(), max_retry(), release_gil());
  c.def("GetSubsData", checked(&Q::GetSubsData), py::arg("subs_data"), doc::GetSubsData, release_gil());
  c.def("GetTempVbus", checked(&Q::GetTempVbus), py::arg("rx_temp_vbus"), timeout_ms(), max_retry(), doc::GetTempVbus,
        release_gil());
  c.def("GetErrCode", checked(&Q::GetErrCode), py::arg("rx_errcode"), timeout_ms(), max_retry(), doc::GetErrCode,
        release_gil());
  c.def_static("ParseErrCode", checked(&Q::ParseErrCode), py::arg("err_code"), py::arg("parsed_err_code"),
               doc::ParseErrCode, release_gil());
  c.def("SetPIDParams", checked(&Q::SetPIDParams), py::arg("p_kp"), py::arg("v_kp"), py::arg("v_ki"), timeout_ms(),
        max_retry(), doc::SetPIDParams, release_gil());
  c.def("GetPIDParams", checked(&Q::GetPIDParams), py::arg("rx_pid"), timeout_ms(), max_retry(), doc::GetPIDParams,
        release_gil());
  c.def("SetPDParams", checked(&Q::SetPDParams), py::arg("pd_kp"), py::arg("pd_kd"), timeout_ms(), max_retry(),
        doc::SetPDParams, release_gil());
  c.def("GetPDParams", checked(&Q::GetPDParams), py::arg("rx_pd"), timeout_ms(), max_retry(), doc::GetPDParams,
        release_gil());
  c.def("CommTimeoutProtect", checked(&Q::CommTimeoutProtect), py::arg("comm_timeout_protect_config"), timeout_ms(),
        max_retry(), doc::CommTimeoutProtect, release_gil());
  c.def("SetAbsEncoderZero", checked(&Q::SetAbsEncoderZero), timeout_ms(), max_retry(), doc::SetAbsEncoderZero,
        release_gil());
  c.def("GetTypeSubversion", checked(&Q::GetTypeSubversion), py::arg("type_subversion"), timeout_ms(), max_retry(),
        doc::GetTypeSubversion, release_gil());
  c.def("GetCommConfig", checked(&Q::GetCommConfig), py::arg("comm_req_get"), py::arg("comm_resp_get"), timeout_ms(),
        max_retry(), doc::GetCommConfig, release_gil());
  // ip and rtcko_path accept None, passed as a null text.
  c.def("Init", checked(&Q::Init), py::arg("ip"), py::arg("net_recv_mode") = Q::net_recv_mode_e::YIELD_WAIT,
        py::arg("rtcko_path") = "", release_gil());

  // Where the library's diagnostic lines go (standard output by default), so
  // that a program whose standard output carries data (JSON, CSV) keeps it
  // clean.
  m.def(
      "set_trace_output",
      [](const std::string& target) {
        if (target == "stdout") {
          qorv3_set_trace_sink(nullptr, nullptr);
        } else if (target == "stderr") {
          qorv3_set_trace_sink(qorv3_trace_to_stderr, nullptr);
        } else if (target == "off") {
          qorv3_set_trace_sink(qorv3_trace_discard, nullptr);
        } else {
          throw py::value_error("target must be 'stdout', 'stderr' or 'off'");
        }
      },
      py::arg("target"), qor_doc::set_trace_output);
}

}  // namespace nq_qor_v3
