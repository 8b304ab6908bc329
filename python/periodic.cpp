// The class PeriodicLoop: the library's periodic loop (qorv3_periodic.h) for
// a Python control loop. Wait() sleeps in the library with the interpreter
// lock released (clock_nanosleep to an absolute deadline: no spinning), and
// a signal that arrives meanwhile (Ctrl-C) is handled at once, not at the
// deadline. Times are in seconds (floats) on the clock of time.monotonic()
// and time.perf_counter() (CLOCK_MONOTONIC on Linux).
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "bindings.h"
#include "qorv3_periodic.h"

namespace nq_qor_v3 {

namespace {

// Nanoseconds per second: each conversion between the seconds Python sees and the int64
// nanoseconds the library takes multiplies or divides by this.
constexpr double kNs = 1e9;

// Holds the library loop, the refusal bits reported when it was made, and a mutex. A null loop
// marks a closed object.
struct PyPeriodic {
  qor_periodic_t* loop = nullptr;
  // QOR_PERIODIC_REFUSED_* bits written once by qor_periodic_create; Refused() turns them into
  // argument names.
  uint32_t refused = 0;
  // Close() and a Wait() of another thread must not overlap: Close waits
  // for the sleep to end (at most a period).
  std::mutex mu;

  // Destroys whatever loop is still held when Python drops the object, so a loop left open without
  // Close() is still released.
  ~PyPeriodic() { qor_periodic_destroy(loop); }
  // Every accessor goes through this, so a closed loop raises ValueError instead of passing null
  // to the library.
  qor_periodic_t* open() {
    if (loop == nullptr) throw py::value_error("the loop is closed");
    return loop;
  }
};

std::unique_ptr<PyPeriodic> make(double period_s, int fifo_priority, int cpu, bool lock_memory,
                                 int64_t timer_slack_ns, double late_s) {
  // The negated comparison also refuses NaN. 9.2e18 keeps the nanoseconds below the int64 maximum
  // (about 9.22e18), and the last test refuses periods under 1 ns: 1e-10 s gives 0.1 ns and
  // raises.
  if (!(period_s > 0.0) || !std::isfinite(period_s) || period_s * kNs > 9.2e18 || period_s * kNs < 1.0) {
    throw py::value_error("period_s must be a positive number of seconds");
  }
  // Same upper bound as the period, but 0 is accepted and passed on as late_ns = 0.
  if (!(late_s >= 0.0) || !std::isfinite(late_s) || late_s * kNs > 9.2e18) {
    throw py::value_error("late_s must be 0 (half a period) or a positive number of seconds");
  }
  qor_periodic_options_t o = qor_periodic_default_options();
  // Truncates to whole nanoseconds: late_s = 0.25 gives 250000000.
  o.late_ns = static_cast<int64_t>(late_s * kNs);
  o.fifo_priority = fifo_priority;
  o.cpu = cpu;
  o.lock_memory = lock_memory ? 1 : 0;
  o.timer_slack_ns = timer_slack_ns;
  auto p = std::make_unique<PyPeriodic>();
  // The period is rounded to the nearest nanosecond rather than truncated, so a product landing
  // just below a whole number does not lose one. The library writes the refusal bits straight into
  // p->refused.
  p->loop = qor_periodic_create(static_cast<int64_t>(std::llround(period_s * kNs)), &o, &p->refused);
  // pybind11 turns std::bad_alloc into MemoryError. The argument checks above have already raised
  // ValueError before any setting is applied.
  if (p->loop == nullptr) throw std::bad_alloc();
  return p;
}

void close(PyPeriodic& self) {
  // The interpreter lock is dropped before waiting on mu, which may take up to a period while a
  // Wait sleeps. Wait takes the two locks in the same order, so neither thread holds one while
  // waiting for the other.
  py::gil_scoped_release nogil;
  std::lock_guard<std::mutex> serialised(self.mu);
  qor_periodic_destroy(self.loop);
  // From here on, open() raises ValueError, and so does a Wait that was queued on mu.
  self.loop = nullptr;
}

}  // namespace

void register_periodic(py::module_& m) {
  {
    py::class_<qor_periodic_stats_t> c(m, "periodic_stats_t", "A PeriodicLoop's accounting so far.");
    // Value-initialised, so a stats record made from Python reads all zeros.
    c.def(py::init([] { return qor_periodic_stats_t{}; }));
    c.def_readonly("periods", &qor_periodic_stats_t::periods, "periods begun (Wait calls that returned)");
    c.def_readonly("late", &qor_periodic_stats_t::late, "of them, begun more than late_s after their deadline");
    c.def_readonly("skipped", &qor_periodic_stats_t::skipped,
                   "deadlines passed over because the loop was more than a whole period behind them");
    c.def_readonly("max_lateness_ns", &qor_periodic_stats_t::max_lateness_ns,
                   "the latest start of a period after its deadline, in ns");
    c.def_readonly("last_lateness_ns", &qor_periodic_stats_t::last_lateness_ns,
                   "the last period's start after its deadline, in ns");
  }
  py::class_<PyPeriodic> c(m, "PeriodicLoop",
                           "The clock of a control loop: periods on absolute deadlines (start + k * period),\n"
                           "slept to in the library (clock_nanosleep with TIMER_ABSTIME: no spinning), deadlines\n"
                           "a late loop has passed by more than a period skipped and counted, never run in a burst.\n"
                           "\n"
                           "The real-time settings apply to the thread that makes the loop (make and run it on\n"
                           "the same thread) and are put back by Close() or the end of a with block:\n"
                           "fifo_priority 1...99 runs the thread under SCHED_FIFO, cpu pins it to one CPU,\n"
                           "lock_memory locks the process's pages into RAM, timer_slack_ns (1 by default; -1\n"
                           "leaves it) is how late Linux may end a sleep. A setting the system refuses is left as\n"
                           "it was and named by Refused(); the loop runs either way.");
  c.def(py::init(&make), py::arg("period_s"), py::arg("fifo_priority") = 0, py::arg("cpu") = -1,
        py::arg("lock_memory") = false, py::arg("timer_slack_ns") = 1, py::arg("late_s") = 0.0,
        "period_s: the period in seconds; late_s: a period that starts more than this after its deadline is "
        "counted late (0: half a period).");
  c.def(
      "Wait",
      [](PyPeriodic& self) {
        // Repeats only when a signal woke the sleep and its handler raised nothing; the next pass
        // sleeps to the same deadline rather than beginning the period early.
        for (;;) {
          int64_t lateness = 0;
          int interrupted = 0;
          {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> serialised(self.mu);
            // If Close ran before this thread got mu, no wait happens and interrupted stays 0; the
            // open() check below then raises.
            if (self.loop != nullptr) interrupted = qor_periodic_wait_or_signal(self.loop, &lateness);
          }
          self.open();  // closed meanwhile: ValueError
          // Lateness comes back in nanoseconds: 1500000 ns returns 0.0015.
          if (interrupted == 0) return static_cast<double>(lateness) / kNs;
          // A signal: its Python handler runs now (KeyboardInterrupt for
          // Ctrl-C); otherwise sleep on to the same deadline.
          if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
      },
      "Sleeps until the next period's deadline and begins it: how late it began, in seconds. The first call "
      "begins period 0 at once and starts the clock.");
  // These accessors keep the interpreter lock and check only open().
  c.def(
      "Next", [](PyPeriodic& self) { return qor_periodic_next(self.open()); },
      "The number of the period the next Wait begins (its deadline is start + number * period), deciding now "
      "whether deadlines are passed over: compute that period's set-points before Wait.");
  c.def(
      "Index", [](PyPeriodic& self) { return qor_periodic_index(self.open()); }, "The number of the period begun last.");
  c.def(
      "Deadline", [](PyPeriodic& self) { return static_cast<double>(qor_periodic_deadline_ns(self.open())) / kNs; },
      "The deadline of the period begun last, in seconds on the clock of time.monotonic().");
  c.def(
      "Stats", [](PyPeriodic& self) { return qor_periodic_stats(self.open()); }, "The accounting so far.");
  c.def(
      "Refused",
      [](PyPeriodic& self) {
        std::vector<std::string> names;
        // Each refusal flag maps to the keyword argument it came from. The table order sets the
        // list order, and the list is empty when every setting was accepted.
        const std::pair<uint32_t, const char*> bits[] = {{QOR_PERIODIC_REFUSED_FIFO, "fifo_priority"},
                                                         {QOR_PERIODIC_REFUSED_CPU, "cpu"},
                                                         {QOR_PERIODIC_REFUSED_MEMORY, "lock_memory"},
                                                         {QOR_PERIODIC_REFUSED_SLACK, "timer_slack_ns"}};
        for (const auto& [bit, name] : bits) {
          if ((self.refused & bit) != 0) names.emplace_back(name);
        }
        return names;
      },
      "The names of the settings asked for that the system refused (no privilege, no such CPU, out of range).");
  c.def("Close", &close, "Puts back the settings the loop changed (call it on the loop's thread); idempotent.");
  // The reference policy hands back the same Python object, so the with target is the loop itself.
  c.def("__enter__", [](PyPeriodic& self) -> PyPeriodic& { return self; }, py::return_value_policy::reference);
  // Returns None, so an exception raised in the with block still propagates after the loop is
  // closed.
  c.def(
      "__exit__", [](PyPeriodic& self, const py::object&, const py::object&, const py::object&) { close(self); },
      py::arg("exc_type"), py::arg("exc"), py::arg("traceback"));
}

}  // namespace nq_qor_v3
