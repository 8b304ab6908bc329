// The class QOR: one Python object owns one AC3::QOR. Every method converts its
// arguments with the interpreter lock held, releases the lock while the library
// works (and waits on the network), and returns the result as a new ret_e.
#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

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

// A method: the interpreter lock released and the object's lock held while
// the library works (call_unlocked, which also lets Ctrl-C end its waits).
template <typename... Args>
auto checked(Q::ret_e (Q::*fn)(Args...)) {
  return [fn](PyQOR& self, typename none_checked_arg<Args>::type... a) {
    return call_unlocked(*self.mu, [&] { return (self.q->*fn)(none_checked_arg<Args>::get(a)...); });
  };
}
template <typename... Args>
auto checked(Q::ret_e (*fn)(Args...)) {
  return [fn](typename none_checked_arg<Args>::type... a) { return fn(none_checked_arg<Args>::get(a)...); };
}

// ---------------------------------------------------------------- fast calls
// pybind11's dispatcher serves any call: keywords, defaults, conversions,
// overloads, errors. Its generality costs more per call than a control loop's
// set-point or read is worth (measured: the binding took about 0.23 us per
// call, of which the dispatcher and the result's conversion about 0.1 us;
// the lock hand-overs, which stay, about 0.05 us), so the common call takes a
// shorter way: exactly the positional arguments the
// method takes (trailing ones may be left to their defaults), each of the
// exact type it names (a float or an int for a double, an int for an int, an
// instance of the record class for a record). Such a call releases the
// interpreter lock, takes the object's lock and returns a new ret_e object,
// as the dispatcher does, and lets Ctrl-C end its waits as call_unlocked
// does (only where the method can wait: not for a NoAck set-point or
// GetSubsData, which keep their few nanoseconds). Anything else (a keyword, None, a subclass, any
// other type, an int out of range) goes to pybind11's dispatcher, so that
// every conversion, result and error stays what it was. The method objects,
// their signatures and docstrings are pybind11's own: only the C function
// behind them is this one.
//
// The instance layout read here is pybind11's simple layout (one C++ type,
// holder constructed); any other layout takes the dispatcher as well.

using fast_fn = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
fast_fn g_dispatcher = nullptr;  // pybind11's, shared by every method

// The C++ object of an instance of exactly `type`; null when it is anything
// else or not constructed.
void* exact_value(PyObject* o, PyTypeObject* type) {
  if (Py_TYPE(o) != type) return nullptr;
  auto* inst = reinterpret_cast<py::detail::instance*>(o);
  if (!inst->simple_layout || !inst->simple_holder_constructed) return nullptr;
  return inst->simple_value_holder[0];
}

// A new ret_e object for a result. pybind11's own conversion copies the
// value to the heap and registers the copy, then unregisters and frees it
// with the object; this one points the new object at a constant of the
// module instead (the object owns nothing, so nothing is freed when it goes).
// It is a new object on every call, equal to the member of its value and
// never the member itself, as before.
PyTypeObject* g_ret_type = nullptr;
PyObject* new_ret(Q::ret_e r) {
  static constexpr Q::ret_e kValues[] = {Q::ret_e::SUCCESS,      Q::ret_e::SDK_VER_NOT_MATCH,   Q::ret_e::CTRL_PARAM_ERR,
                                         Q::ret_e::INTERFACE_HANDLE_ERR, Q::ret_e::ARG_ERR, Q::ret_e::NET_ERR,
                                         Q::ret_e::TIMEOUT,      Q::ret_e::NET_RXBUF_DATA_ERR};
  for (const Q::ret_e& v : kValues) {
    if (v != r) continue;
    PyObject* o = py::detail::make_new_instance(g_ret_type);
    if (o == nullptr) return nullptr;
    auto* inst = reinterpret_cast<py::detail::instance*>(o);
    if (!inst->simple_layout) {
      Py_DECREF(o);
      break;
    }
    inst->simple_value_holder[0] = const_cast<Q::ret_e*>(&v);
    inst->owned = false;
    return o;
  }
  try {
    return py::cast(r).release().ptr();  // a value that is no member (as pybind11 makes it)
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "nq_qor_v3: the result could not be converted");
    return nullptr;
  }
}

template <typename T>
struct fast_arg;
template <>
struct fast_arg<double> {
  using type = double;
  static bool load(PyObject* o, double& out) {
    if (PyFloat_CheckExact(o)) {
      out = PyFloat_AS_DOUBLE(o);
      return true;
    }
    if (!PyLong_CheckExact(o)) return false;
    out = PyLong_AsDouble(o);
    if (out == -1.0 && PyErr_Occurred()) {  // beyond a double: the dispatcher reports it
      PyErr_Clear();
      return false;
    }
    return true;
  }
};
template <>
struct fast_arg<int> {
  using type = int;
  static bool load(PyObject* o, int& out) {
    if (!PyLong_CheckExact(o)) return false;
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(o, &overflow);
    if (overflow != 0 || v < INT32_MIN || v > INT32_MAX || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;
    }
    out = static_cast<int>(v);
    return true;
  }
};
template <typename R>
struct fast_arg<R&> {  // a record the library reads or fills
  using type = R*;
  static inline PyTypeObject* py_type = nullptr;  // set when the method is installed
  static bool load(PyObject* o, R*& out) {
    out = static_cast<R*>(exact_value(o, py_type));
    return out != nullptr;
  }
};

template <auto Method, typename = decltype(Method)>
struct fast_method;
template <typename... Args>
constexpr bool waits() {  // the methods that wait end with (double timeout_ms, int max_retry)
  using tuple = std::tuple<Args...>;
  constexpr size_t n = sizeof...(Args);
  if constexpr (n < 2) {
    return false;
  } else {
    return std::is_same_v<std::tuple_element_t<n - 2, tuple>, double> &&
           std::is_same_v<std::tuple_element_t<n - 1, tuple>, int>;
  }
}

template <auto Method, typename... Args>
struct fast_method<Method, Q::ret_e (Q::*)(Args...)> {
  static constexpr size_t kArgs = sizeof...(Args);
  static constexpr bool kWaits = waits<Args...>();
  static inline PyTypeObject* qor_type = nullptr;
  // Defaults of the arguments (borrowed from pybind11's function record,
  // which lives as long as the module); null where there is none.
  static inline PyObject* defaults[kArgs + 1] = {};

  static PyObject* call(PyObject* fn_self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (kwnames == nullptr && nargs >= 1 && static_cast<size_t>(nargs) <= kArgs + 1) {
      if (auto* self = static_cast<PyQOR*>(exact_value(args[0], qor_type))) {
        std::tuple<typename fast_arg<Args>::type...> values;
        if (load_all(args, static_cast<size_t>(nargs), values, std::index_sequence_for<Args...>{})) {
          for (;;) {
            sigint_watch watch(kWaits);
            bool locked = false;
            Q::ret_e r{};
            PyThreadState* ts = PyEval_SaveThread();
            {
              std::unique_lock<std::timed_mutex> lk(*self->mu, std::defer_lock);
              if ((locked = watch.lock(lk))) r = invoke(*self->q, values, std::index_sequence_for<Args...>{});
            }
            PyEval_RestoreThread(ts);
            try {
              watch.deliver();
            } catch (py::error_already_set& e) {
              e.restore();
              return nullptr;
            }
            if (locked) return new_ret(r);
          }
        }
      }
    }
    return g_dispatcher(fn_self, args, nargs, kwnames);
  }

  template <size_t... I>
  static bool load_all(PyObject* const* args, size_t nargs, std::tuple<typename fast_arg<Args>::type...>& values,
                       std::index_sequence<I...>) {
    auto one = [&](size_t i, auto& out) {
      using A = std::remove_reference_t<decltype(out)>;
      PyObject* o = i + 1 < nargs ? args[i + 1] : defaults[i + 1];
      return o != nullptr && fast_arg_of<A>::load(o, out);
    };
    return (one(I, std::get<I>(values)) && ...);
  }
  template <size_t... I>
  static Q::ret_e invoke(Q& q, const std::tuple<typename fast_arg<Args>::type...>& values, std::index_sequence<I...>) {
    return (q.*Method)(pass(std::get<I>(values))...);
  }
  template <typename V>
  using fast_arg_of = fast_arg<std::conditional_t<std::is_pointer_v<V>, std::remove_pointer_t<V>&, V>>;
  template <typename V>
  static V pass(V v) {
    return v;
  }
  template <typename R>
  static R& pass(R* p) {
    return *p;
  }

  // Puts call() behind the method pybind11 registered as `name`.
  static void install(py::class_<PyQOR>& cls, const char* name) {
    qor_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    (register_record_type<Args>(), ...);
    PyObject* method = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name);
    if (method == nullptr || !PyInstanceMethod_Check(method)) return;
    PyObject* fn = PyInstanceMethod_GET_FUNCTION(method);
    if (!PyCFunction_Check(fn)) return;
    const py::detail::function_record* rec = py::detail::function_record_ptr_from_PyObject(PyCFunction_GET_SELF(fn));
    if (rec == nullptr || rec->next != nullptr || rec->args.size() != kArgs + 1) return;  // not the expected shape
    for (size_t i = 1; i <= kArgs; ++i) defaults[i] = rec->args[i].value.ptr();
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(fn)->m_ml;
    if (!(def->ml_flags & METH_FASTCALL) || !(def->ml_flags & METH_KEYWORDS)) return;
    const auto dispatcher = reinterpret_cast<fast_fn>(reinterpret_cast<void (*)()>(def->ml_meth));
    if (g_dispatcher != nullptr && g_dispatcher != dispatcher) return;
    g_dispatcher = dispatcher;
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call));
  }
  template <typename A>
  static void register_record_type() {
    if constexpr (std::is_reference_v<A>) {
      using R = std::remove_reference_t<A>;
      fast_arg<R&>::py_type = reinterpret_cast<PyTypeObject*>(py::type::of<R>().ptr());
    }
  }
};

}  // namespace

void register_qor(py::module_& m) {
  py::class_<PyQOR> c(m, "QOR");
  c.def(py::init<>());
  c.def("Reboot", checked(&Q::Reboot), timeout_ms(), max_retry(), doc::Reboot);
  c.def("OpenRelay", checked(&Q::OpenRelay), timeout_ms(), max_retry(), doc::OpenRelay);
  c.def("CloseRelay", checked(&Q::CloseRelay), timeout_ms(), max_retry(), doc::CloseRelay);
  c.def("EnableControl", checked(&Q::EnableControl), py::arg("ctrl_mode"), timeout_ms(), max_retry(), doc::EnableControl);
  c.def("DisableControl", checked(&Q::DisableControl), timeout_ms(), max_retry(), doc::DisableControl);
  c.def("SetPositionNoAck", checked(&Q::SetPositionNoAck), py::arg("p_rad"), zero("v_ff_radps"), zero("t_ff_Nm"),
        doc::SetPositionNoAck);
  c.def("SetPosition", checked(&Q::SetPosition), py::arg("p_rad"), zero("v_ff_radps"), zero("t_ff_Nm"), timeout_ms(),
        max_retry(), doc::SetPosition);
  c.def("SetPDPositionVelocityNoAck", checked(&Q::SetPDPositionVelocityNoAck), py::arg("p_rad"), zero("v_radps"),
        zero("t_ff_Nm"), doc::SetPDPositionVelocityNoAck);
  c.def("SetPDPositionVelocity", checked(&Q::SetPDPositionVelocity), py::arg("p_rad"), zero("v_radps"), zero("t_ff_Nm"),
        timeout_ms(), max_retry(), doc::SetPDPositionVelocity);
  c.def("SetVelocityNoAck", checked(&Q::SetVelocityNoAck), py::arg("v_radps"), zero("t_ff_Nm"), doc::SetVelocityNoAck);
  c.def("SetVelocity", checked(&Q::SetVelocity), py::arg("v_radps"), zero("t_ff_Nm"), timeout_ms(), max_retry(),
        doc::SetVelocity);
  c.def("SetTorqueNoAck", checked(&Q::SetTorqueNoAck), py::arg("t_Nm"), doc::SetTorqueNoAck);
  c.def("SetTorque", checked(&Q::SetTorque), py::arg("t_Nm"), timeout_ms(), max_retry(), doc::SetTorque);
  c.def("SetCurrentNoAck", checked(&Q::SetCurrentNoAck), py::arg("c_A"), doc::SetCurrentNoAck);
  c.def("SetCurrent", checked(&Q::SetCurrent), py::arg("c_A"), timeout_ms(), max_retry(), doc::SetCurrent);
  c.def("GetPVCTTe", checked(&Q::GetPVCTTe), py::arg("rx_PVCTTe"), timeout_ms(), max_retry(), doc::GetPVCTTe);
  c.def("EnableSubscribe", checked(&Q::EnableSubscribe), py::arg("subs_config"), timeout_ms(), max_retry());
  c.def("GetSubsData", checked(&Q::GetSubsData), py::arg("subs_data"), doc::GetSubsData);
  c.def("GetTempVbus", checked(&Q::GetTempVbus), py::arg("rx_temp_vbus"), timeout_ms(), max_retry(), doc::GetTempVbus);
  c.def("GetErrCode", checked(&Q::GetErrCode), py::arg("rx_errcode"), timeout_ms(), max_retry(), doc::GetErrCode);
  c.def_static("ParseErrCode", checked(&Q::ParseErrCode), py::arg("err_code"), py::arg("parsed_err_code"),
               doc::ParseErrCode, release_gil());
  c.def("SetPIDParams", checked(&Q::SetPIDParams), py::arg("p_kp"), py::arg("v_kp"), py::arg("v_ki"), timeout_ms(),
        max_retry(), doc::SetPIDParams);
  c.def("GetPIDParams", checked(&Q::GetPIDParams), py::arg("rx_pid"), timeout_ms(), max_retry(), doc::GetPIDParams);
  c.def("SetPDParams", checked(&Q::SetPDParams), py::arg("pd_kp"), py::arg("pd_kd"), timeout_ms(), max_retry(),
        doc::SetPDParams);
  c.def("GetPDParams", checked(&Q::GetPDParams), py::arg("rx_pd"), timeout_ms(), max_retry(), doc::GetPDParams);
  c.def("CommTimeoutProtect", checked(&Q::CommTimeoutProtect), py::arg("comm_timeout_protect_config"), timeout_ms(),
        max_retry(), doc::CommTimeoutProtect);
  c.def("SetAbsEncoderZero", checked(&Q::SetAbsEncoderZero), timeout_ms(), max_retry(), doc::SetAbsEncoderZero);
  c.def("GetTypeSubversion", checked(&Q::GetTypeSubversion), py::arg("type_subversion"), timeout_ms(), max_retry(),
        doc::GetTypeSubversion);
  c.def("GetCommConfig", checked(&Q::GetCommConfig), py::arg("comm_req_get"), py::arg("comm_resp_get"), timeout_ms(),
        max_retry(), doc::GetCommConfig);
  // ip and rtcko_path accept None, passed as a null text.
  c.def("Init", checked(&Q::Init), py::arg("ip"), py::arg("net_recv_mode") = Q::net_recv_mode_e::YIELD_WAIT,
        py::arg("rtcko_path") = "");

  g_ret_type = reinterpret_cast<PyTypeObject*>(m.attr("ret_e").ptr());
  // The shorter way for the common call (above); texts and enumerations
  // (Init, EnableControl) and the static ParseErrCode keep the dispatcher.
  fast_method<&Q::Reboot>::install(c, "Reboot");
  fast_method<&Q::OpenRelay>::install(c, "OpenRelay");
  fast_method<&Q::CloseRelay>::install(c, "CloseRelay");
  fast_method<&Q::DisableControl>::install(c, "DisableControl");
  fast_method<&Q::SetPositionNoAck>::install(c, "SetPositionNoAck");
  fast_method<&Q::SetPosition>::install(c, "SetPosition");
  fast_method<&Q::SetPDPositionVelocityNoAck>::install(c, "SetPDPositionVelocityNoAck");
  fast_method<&Q::SetPDPositionVelocity>::install(c, "SetPDPositionVelocity");
  fast_method<&Q::SetVelocityNoAck>::install(c, "SetVelocityNoAck");
  fast_method<&Q::SetVelocity>::install(c, "SetVelocity");
  fast_method<&Q::SetTorqueNoAck>::install(c, "SetTorqueNoAck");
  fast_method<&Q::SetTorque>::install(c, "SetTorque");
  fast_method<&Q::SetCurrentNoAck>::install(c, "SetCurrentNoAck");
  fast_method<&Q::SetCurrent>::install(c, "SetCurrent");
  fast_method<&Q::GetPVCTTe>::install(c, "GetPVCTTe");
  fast_method<&Q::EnableSubscribe>::install(c, "EnableSubscribe");
  fast_method<&Q::GetSubsData>::install(c, "GetSubsData");
  fast_method<&Q::GetTempVbus>::install(c, "GetTempVbus");
  fast_method<&Q::GetErrCode>::install(c, "GetErrCode");
  fast_method<&Q::SetPIDParams>::install(c, "SetPIDParams");
  fast_method<&Q::GetPIDParams>::install(c, "GetPIDParams");
  fast_method<&Q::SetPDParams>::install(c, "SetPDParams");
  fast_method<&Q::GetPDParams>::install(c, "GetPDParams");
  fast_method<&Q::CommTimeoutProtect>::install(c, "CommTimeoutProtect");
  fast_method<&Q::SetAbsEncoderZero>::install(c, "SetAbsEncoderZero");
  fast_method<&Q::GetTypeSubversion>::install(c, "GetTypeSubversion");
  fast_method<&Q::GetCommConfig>::install(c, "GetCommConfig");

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
