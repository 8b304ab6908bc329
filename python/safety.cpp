// Stopping made the easy path: `with nq_qor_v3.enabled(joint, mode):` and
// `with group.enabled(mode):` enable on entry and disable on every way out of
// the block (its end, return, break, an exception, KeyboardInterrupt).
//
// The scope object is written here, in C++, for one reason: Python delivers
// a KeyboardInterrupt only between bytecodes, and none run inside __enter__
// and __exit__ when they are C functions (the calls themselves run on a
// thread of their own, which Ctrl-C never interrupts: call_whole). So Ctrl-C
// pressed while the enable or the disable waits for its reply cannot cut
// either short: it is raised once the disable has been sent and answered (or
// has used its attempts), and a Ctrl-C during the enable arrives inside the
// block, whose __exit__ then disables.
//
// The target is driven through its Python methods, so the same scope serves
// QOR, QORGroup and a group's joint (QORGroup.Joint): each call keeps its
// object's lock. A group is disabled with StopAll (every joint in parallel,
// connected or not), so a group whose enable reached only some joints is
// disabled whole.
#include <optional>
#include <string>
#include <thread>

#include "bindings.h"
#include "docstrings.h"

namespace nq_qor_v3 {

namespace {

// A lost disable leaves a joint moving: wider than the callers' default
// (5 ms, 1 retry); a silent joint costs (3 + 1) * 20 ms = 80 ms.
constexpr double kScopeTimeoutMs = 20;
constexpr int kScopeMaxRetry = 3;

py::object* g_error = nullptr;  // nq_qor_v3.QORError, alive as long as the module

bool is_success(const py::object& r) { return py::int_(r).cast<long>() == 0; }

// Runs target.<name>(args) on a thread of its own while this one waits with
// the interpreter lock released. The module may cut a call's wait short when
// Ctrl-C comes (it does so for calls made on the main thread): the enable
// and the disable of a block must not be cut short, and a thread other than
// the main one is never interrupted that way. Python runs no signal handler
// while the main thread waits here, so KeyboardInterrupt comes once the call
// is done.
py::object call_whole(const py::object& target, const char* name, const py::tuple& args) {
  py::object result;
  std::optional<py::error_already_set> error;
  {
    py::gil_scoped_release released;
    std::thread worker([&] {
      py::gil_scoped_acquire held;
      try {
        result = target.attr(name)(*args);
      } catch (py::error_already_set& e) {
        error.emplace(std::move(e));
      }
    });
    worker.join();
  }
  if (error) throw std::move(*error);
  return result;
}

std::string describe(const py::object& r) {
  return std::string(py::str(r.attr("name"))) + " (" + std::to_string(py::int_(r).cast<long>()) + ")";
}

[[noreturn]] void raise_error(const std::string& message, const py::object& result, const py::object& results) {
  py::object exc = (*g_error)(message);
  exc.attr("result") = result;
  exc.attr("results") = results;
  PyErr_SetObject(g_error->ptr(), exc.ptr());
  throw py::error_already_set();
}

struct Scope {
  py::object target;
  py::object mode;
  double timeout_ms;
  int max_retry;
  bool group;
  py::object enable_result = py::none();
  py::object disable_result = py::none();

  py::object results() const { return group ? target.attr("Results")() : py::object(py::none()); }

  py::object disable() {
    // While interrupt_waits() is in effect every call that would wait sends
    // nothing: it is ended before the disable, the call that brings the
    // robot to rest (as the interrupt's own rule says).
    if (qor_interrupt_pending() != 0) qor_interrupt_clear();
    disable_result = call_whole(target, group ? "StopAll" : "DisableControl", py::make_tuple(timeout_ms, max_retry));
    return disable_result;
  }

  py::object enter() {
    enable_result = call_whole(target, "EnableControl", py::make_tuple(mode, timeout_ms, max_retry));
    if (!is_success(enable_result)) {
      const py::object per_joint = results();  // the enable's, before the disable replaces them
      const py::object off = disable();
      std::string message = "EnableControl failed: " + describe(enable_result);
      message += is_success(off) ? "; disabled again" : "; the disable failed too: " + describe(off);
      raise_error(message, enable_result, per_joint);
    }
    return target;
  }

  bool exit(const py::object& exc_type, const py::object& exc, const py::object&) {
    const py::object off = disable();
    if (!is_success(off)) {
      const std::string message = (group ? "StopAll" : std::string("DisableControl")) +
                                  " on leaving the block failed: " + describe(off);
      if (exc_type.is_none()) raise_error(message, off, results());
      // The block's own exception goes on; the failed disable is noted on it.
      if (py::hasattr(exc, "add_note")) exc.attr("add_note")(message);
    }
    return false;  // never swallows the block's exception
  }
};

Scope make_scope(py::object target, py::object mode, double timeout_ms, int max_retry) {
  if (mode.is_none()) throw py::type_error("ctrl_mode: None given where a ctrl_mode_e is required");
  const bool group = py::hasattr(target, "StopAll");
  if (!py::hasattr(target, "EnableControl") || !py::hasattr(target, "DisableControl")) {
    throw py::type_error("enabled() takes a QOR, a QORGroup or a group's joint");
  }
  return Scope{std::move(target), std::move(mode), timeout_ms, max_retry, group};
}

}  // namespace

void register_safety(py::module_& m) {
  namespace doc = qor_doc::safety;
  PyObject* error = PyErr_NewExceptionWithDoc("nq_qor_v3.QORError", doc::QORError, PyExc_RuntimeError, nullptr);
  if (error == nullptr) throw py::error_already_set();
  g_error = new py::object(py::reinterpret_steal<py::object>(error));
  m.attr("QORError") = *g_error;

  py::class_<Scope> c(m, "EnabledScope", doc::EnabledScope);
  c.def("__enter__", &Scope::enter);
  c.def("__exit__", &Scope::exit, py::arg("exc_type"), py::arg("exc"), py::arg("traceback"));
  c.def_readonly("enable_result", &Scope::enable_result, doc::enable_result);
  c.def_readonly("disable_result", &Scope::disable_result, doc::disable_result);

  m.def("enabled", &make_scope, py::arg("target"), py::arg("ctrl_mode"), py::arg("timeout_ms") = kScopeTimeoutMs,
        py::arg("max_retry") = kScopeMaxRetry, doc::enabled);
  // The same as a method of the group (QOR keeps exactly the library's
  // methods, so it has the function only).
  py::object group = m.attr("QORGroup");
  group.attr("enabled") = py::cpp_function(
      [](py::object self, py::object mode, double timeout_ms, int max_retry) {
        return make_scope(std::move(self), std::move(mode), timeout_ms, max_retry);
      },
      py::name("enabled"), py::is_method(group), py::sibling(py::getattr(group, "enabled", py::none())),
      py::arg("ctrl_mode"), py::arg("timeout_ms") = kScopeTimeoutMs, py::arg("max_retry") = kScopeMaxRetry,
      doc::group_enabled);
}

}  // namespace nq_qor_v3
