// The lossless stream read: GetSubsFrames(qor, ...) and its two records.
//
// The frames come back as a list of subs_frame_t, or, where numpy is
// installed, as one structured array whose rows are the library's own records
// (written there by the library, no Python object per frame): a recorder at 2 kHz over
// a dozen joints makes tens of thousands of frames a second. numpy is
// imported on first use only, and only when asked for or left to choice.
#include <cstddef>
#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include "bindings.h"
#include "docstrings.h"

namespace nq_qor_v3 {

namespace {

using Q = AC3::QOR;
using F = AC3::subs_frame_t;
using S = AC3::subs_stream_stats_t;
namespace doc = qor_doc::stream;

// numpy and the frames' dtype, looked up once (with the interpreter lock
// held); never released, as modules are not unloaded.
py::object* g_numpy = nullptr;
py::object* g_dtype = nullptr;
bool g_numpy_tried = false;

bool load_numpy() {
  if (!g_numpy_tried) {
    g_numpy_tried = true;
    try {
      py::object np = py::module_::import("numpy");
      py::list names, formats, offsets;
      auto add = [&](const char* name, const char* format, size_t offset) {
        names.append(name);
        formats.append(format);
        offsets.append(offset);
      };
      // `size` is the library's business (set before each call), not a field.
      add("cnt", "<u2", offsetof(F, cnt));
      add("duplicate", "u1", offsetof(F, duplicate));
      add("late", "u1", offsetof(F, late));
      add("restart", "u1", offsetof(F, restart));
      add("seq", "<u8", offsetof(F, seq));
      add("rx_realtime_ns", "<i8", offsetof(F, rx_realtime_ns));
      const char* pv[] = {"pos", "vel", "cur", "tor", "tor_e"};
      for (size_t i = 0; i < 5; ++i) add(pv[i], "<f8", offsetof(F, pvct) + i * sizeof(double));
      const char* tv[] = {"mos", "coil", "vbus"};
      for (size_t i = 0; i < 3; ++i) add(tv[i], "<f8", offsetof(F, temp_vbus) + i * sizeof(double));
      add("error", "(8,)<u4", offsetof(F, error));
      py::dict spec;
      spec["names"] = names;
      spec["formats"] = formats;
      spec["offsets"] = offsets;
      spec["itemsize"] = sizeof(F);
      g_dtype = new py::object(np.attr("dtype")(spec));
      g_numpy = new py::object(std::move(np));
    } catch (py::error_already_set&) {
      g_numpy = nullptr;  // not installed (or broken): lists
    }
  }
  return g_numpy != nullptr;
}

}  // namespace

bool frames_as_numpy(std::optional<bool> numpy) {
  const bool want_array = numpy.has_value() ? *numpy : load_numpy();
  if (want_array && !load_numpy()) throw py::type_error("numpy=True, but numpy cannot be imported");
  return want_array;
}

py::object frames_array(size_t rows, size_t cols) {
  return g_numpy->attr("empty")(py::make_tuple(rows, cols), *g_dtype);
}

F* frames_of(py::object& arr) {
  F* out = static_cast<F*>(py::buffer(arr).request(true).ptr);
  out->size = sizeof(F);  // the array's stride; its other rows come from numpy.empty
  return out;
}

py::list frames_list(const F* frames, size_t n) {
  py::list out;
  for (size_t i = 0; i < n; ++i) out.append(py::cast(frames[i]));
  return out;
}

void register_stream(py::module_& m) {
  {
    py::class_<F> c(m, "subs_frame_t");
    c.def(py::init<>());
    c.def_readwrite("cnt", &F::cnt);
    c.def_readwrite("duplicate", &F::duplicate);
    c.def_readwrite("late", &F::late);
    c.def_readwrite("restart", &F::restart);
    c.def_readwrite("seq", &F::seq);
    c.def_readwrite("rx_realtime_ns", &F::rx_realtime_ns);
    c.def_readwrite("pvct", &F::pvct);
    c.def_readwrite("temp_vbus", &F::temp_vbus);
    c.def_property(
        "error", [](const F& f) { return std::array<uint32_t, 8>{f.error[0], f.error[1], f.error[2], f.error[3],
                                                                 f.error[4], f.error[5], f.error[6], f.error[7]}; },
        [](F& f, const std::array<uint32_t, 8>& in) { std::copy(in.begin(), in.end(), f.error); });
  }
  {
    py::class_<S> c(m, "subs_stream_stats_t");
    c.def(py::init<>());
    c.def_readwrite("frames", &S::frames);
    c.def_readwrite("lost", &S::lost);
    c.def_readwrite("kernel_drops", &S::kernel_drops);
    c.def_readwrite("taken_by_newest", &S::taken_by_newest);
    c.def_readwrite("invalid", &S::invalid);
    c.def_readwrite("duplicates", &S::duplicates);
    c.def_readwrite("late", &S::late);
    c.def_readwrite("restarts", &S::restarts);
  }
  // A function beside the class, as in C++ (AC3::GetSubsFrames): QOR's own
  // methods stay the thirty of the library's class.
  m.def(
      "GetSubsFrames",
      [](PyQOR& self, S* stats, size_t max_frames, std::optional<bool> numpy) -> py::tuple {
        if (stats == nullptr) throw py::cast_error("None given where a subs_stream_stats_t is required");
        if (max_frames < 1 || max_frames > kMaxStreamFrames) throw py::value_error("max_frames must be 1 ... 1024");
        const bool want_array = frames_as_numpy(numpy);
        // The library writes straight into the array handed back (a numpy
        // array of max_frames rows, cut to the frames read) or into a vector
        // the list is made from.
        py::object arr;
        std::vector<F> vec;
        F* out = nullptr;
        if (want_array) {
          arr = g_numpy->attr("empty")(max_frames, *g_dtype);
          out = frames_of(arr);
        } else {
          vec.resize(max_frames);
          out = vec.data();
        }
        size_t n = 0;
        const Q::ret_e r = call_unlocked(*self.mu, [&] { return AC3::GetSubsFrames(*self.q, out, max_frames, n, *stats); });
        py::object frames = want_array ? arr[py::slice(0, static_cast<py::ssize_t>(n), 1)] : py::object(frames_list(out, n));
        return py::make_tuple(r, frames);
      },
      py::arg("qor"), py::arg("stats"), py::arg("max_frames") = 256, py::arg("numpy") = py::none(), doc::GetSubsFrames);
  m.def(
      "GetSubsStats",
      [](PyQOR& self, S* stats) {
        if (stats == nullptr) throw py::cast_error("None given where a subs_stream_stats_t is required");
        return call_unlocked(*self.mu, [&] { return AC3::GetSubsStats(*self.q, *stats); });
      },
      py::arg("qor"), py::arg("stats"), doc::GetSubsStats);
}

}  // namespace nq_qor_v3
