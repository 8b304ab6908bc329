// The class QORPowerBoard: one Python object owns one AC3::QORPowerBoard and a
// lock. A library object must not be used by two threads at once, but Python
// threads share objects freely: each request takes the object's lock after
// the interpreter lock is released, so two threads on one object get whole
// exchanges one after the other while every other thread runs on.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bindings.h"
#include "docstrings.h"
#include "qorv3_power.h"

namespace nq_qor_v3 {

namespace {

using Q = AC3::QOR;
using B = AC3::QORPowerBoard;
namespace doc = qor_doc::QORPowerBoard;

struct PowerBoard {
  explicit PowerBoard(const char* ip) : board(ip) {}
  B board;
  std::timed_mutex lock;
};

// A malformed address raises here, before anything is opened or sent. Text
// is passed on as a zero-terminated string, so a NUL inside it would cut the
// address short: refused as well.
std::unique_ptr<PowerBoard> make(const std::optional<std::string>& address) {
  if (address && address->find('\0') != std::string::npos) {
    throw py::value_error("QORPowerBoard: the address holds a NUL character");
  }
  auto p = std::make_unique<PowerBoard>(address ? address->c_str() : nullptr);
  if (p->board.Status() == Q::ret_e::ARG_ERR) {
    throw py::value_error("QORPowerBoard: not an IPv4 address of the form a.b.c.d (four numbers 0-255, no "
                          "leading zeros): '" +
                          (address ? *address : std::string(B::DefaultAddress())) + "'");
  }
  return p;
}

Q::ret_e relay(PowerBoard& self, bool on, double timeout_ms, int max_retry) {
  return call_unlocked(self.lock, [&] {
    return on ? self.board.OpenRelay(timeout_ms, max_retry) : self.board.CloseRelay(timeout_ms, max_retry);
  });
}

}  // namespace

void register_power_board(py::module_& m) {
  py::class_<PowerBoard> c(m, "QORPowerBoard", doc::cls);
  c.def(py::init(&make), py::arg("address") = py::none());
  c.def(
      "OpenRelay",
      [](PowerBoard& self, double timeout_ms, int max_retry) { return relay(self, true, timeout_ms, max_retry); },
      py::arg("timeout_ms") = AC3::sdk_config.DEFAULT_TIMEOUT_MS,
      py::arg("max_retry") = AC3::sdk_config.DEFAULT_MAX_RETRY, doc::OpenRelay);
  c.def(
      "CloseRelay",
      [](PowerBoard& self, double timeout_ms, int max_retry) { return relay(self, false, timeout_ms, max_retry); },
      py::arg("timeout_ms") = AC3::sdk_config.DEFAULT_TIMEOUT_MS,
      py::arg("max_retry") = AC3::sdk_config.DEFAULT_MAX_RETRY, doc::CloseRelay);
  c.def(
      "LastAnswer",
      [](PowerBoard& self) {
        const std::string answer = call_unlocked(
            self.lock, [&] { return std::string(self.board.LastAnswer(), self.board.LastAnswerSize()); });
        PyObject* text = PyUnicode_DecodeUTF8(answer.data(), static_cast<Py_ssize_t>(answer.size()), "replace");
        if (text == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(text);
      },
      doc::LastAnswer);
  c.def(
      "Status",
      [](PowerBoard& self) { return call_unlocked(self.lock, [&] { return self.board.Status(); }); }, doc::Status);
  // Fixed at construction: no lock needed.
  c.def("Address", [](const PowerBoard& self) { return std::string(self.board.Address()); }, doc::Address);
  c.def_static("DefaultAddress", []() { return std::string(B::DefaultAddress()); }, doc::DefaultAddress);
}

}  // namespace nq_qor_v3
