// The class QORGroup: one Python object owns one AC3::QORGroup and a lock.
//
// Arrays in: a float64 buffer of one value per joint (a numpy array,
// array.array('d'), a memoryview) is handed to the library in place; any
// other sequence of numbers is converted, and one number stands for every
// joint. Arrays out: a list of records is filled in place (each joint's record
// only when its call succeeded); for the records that are plain numbers, a
// writable buffer of shape (joints, fields) (float64, or uint32 for the error
// words) is filled in place without a copy per element. numpy is never
// imported: buffers are read through the buffer protocol.
//
// Every call converts its arguments with the interpreter lock held, then
// releases it for the whole group call and takes the object's lock, so other
// Python threads run while the joints answer and two threads on one group get
// whole calls one after the other.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bindings.h"
#include "docstrings.h"
#include "qorv3_group.h"

namespace nq_qor_v3 {

// Argument kinds of the group's methods, named as they read in signatures (an
// array that stands in for a list of records reads as typing.Any: the stub
// cannot name "any buffer" on every Python version).
struct values_arg {
  py::object obj;
};
template <typename T, bool Buffer = false>
struct records_arg {
  py::object obj;
};
template <typename T>
struct one_or_many_arg {
  py::object obj;
};
// A joint index, converted by the method itself (any object loads).
struct index_arg {
  py::object obj;
};

}  // namespace nq_qor_v3

namespace pybind11::detail {

template <>
struct type_caster<nq_qor_v3::values_arg> {
  PYBIND11_TYPE_CASTER(nq_qor_v3::values_arg, const_name("collections.abc.Sequence[float] | float"));
  bool load(handle src, bool) {
    value.obj = reinterpret_borrow<object>(src);
    return true;
  }
  static handle cast(const nq_qor_v3::values_arg& v, return_value_policy, handle) { return v.obj.inc_ref(); }
};
template <typename T, bool Buffer>
struct type_caster<nq_qor_v3::records_arg<T, Buffer>> {
  using arg_type = nq_qor_v3::records_arg<T, Buffer>;
  PYBIND11_TYPE_CASTER(arg_type,
                       const_name("list[") + make_caster<T>::name + const_name("]") +
                           const_name<Buffer>(" | typing.Any", ""));
  bool load(handle src, bool) {
    value.obj = reinterpret_borrow<object>(src);
    return true;
  }
  static handle cast(const nq_qor_v3::records_arg<T, Buffer>& v, return_value_policy, handle) {
    return v.obj.inc_ref();
  }
};
template <>
struct type_caster<nq_qor_v3::index_arg> {
  PYBIND11_TYPE_CASTER(nq_qor_v3::index_arg, const_name("typing.SupportsIndex"));
  bool load(handle src, bool) {
    value.obj = reinterpret_borrow<object>(src);
    return true;
  }
  static handle cast(const nq_qor_v3::index_arg& v, return_value_policy, handle) { return v.obj.inc_ref(); }
};
template <typename T>
struct type_caster<nq_qor_v3::one_or_many_arg<T>> {
  PYBIND11_TYPE_CASTER(nq_qor_v3::one_or_many_arg<T>,
                       make_caster<T>::name + const_name(" | collections.abc.Sequence[") + make_caster<T>::name +
                           const_name("]"));
  bool load(handle src, bool) {
    value.obj = reinterpret_borrow<object>(src);
    return true;
  }
  static handle cast(const nq_qor_v3::one_or_many_arg<T>& v, return_value_policy, handle) {
    return v.obj.inc_ref();
  }
};

}  // namespace pybind11::detail

namespace nq_qor_v3 {

namespace {

// Columns of the stream counts in their array form (subs_stream_stats_t's
// counts in order).
constexpr py::ssize_t kStatsColumns = 8;

using Q = AC3::QOR;
using G = AC3::QORGroup;
namespace doc = qor_doc::QORGroup;

struct PyGroup {
  PyGroup(const std::vector<std::string>& ips, Q::net_recv_mode_e mode) : g(ips, mode) {}
  G g;
  std::timed_mutex mu;
};

// A joint index: any integer (an int, a numpy integer: what has __index__)
// from 0 to Size() - 1. Anything else raises TypeError; an integer out of
// range, IndexError (a negative index does not count from the end: a wrong
// sign must not pick a joint).
size_t joint_index(const PyGroup& self, py::handle i) {
  PyObject* index = PyNumber_Index(i.ptr());  // TypeError for None, floats, texts, ...
  if (index == nullptr) throw py::error_already_set();
  const py::object owned = py::reinterpret_steal<py::object>(index);
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || v < 0 || static_cast<unsigned long long>(v) >= self.g.Size()) {
    throw py::index_error("joint index out of range: " + std::string(py::str(owned)) + " (the group has " +
                          std::to_string(self.g.Size()) + " joints)");
  }
  return static_cast<size_t>(v);
}

std::unique_ptr<PyGroup> make(const std::vector<std::string>& ips, const Q::net_recv_mode_e* mode) {
  if (mode == nullptr) throw py::type_error("net_recv_mode: None given where a net_recv_mode_e is required");
  for (const std::string& ip : ips) {
    if (ip.find('\0') != std::string::npos) throw py::value_error("QORGroup: an address holds a NUL character");
  }
  auto p = std::make_unique<PyGroup>(ips, *mode);
  if (p->g.Status() == Q::ret_e::ARG_ERR) {
    throw py::value_error("QORGroup: give 1 to " + std::to_string(G::kMaxJoints) +
                          " addresses and YIELD_WAIT or SPIN_WAIT");
  }
  if (p->g.Status() != Q::ret_e::SUCCESS) throw std::bad_alloc();
  return p;
}

template <typename T>
std::string type_name() {
  const py::handle type = py::detail::get_type_handle(typeid(T), false);
  return type ? std::string(py::str(type.attr("__name__"))) : std::string("record");
}

bool is_text(py::handle h) { return PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || PyByteArray_Check(h.ptr()); }

// A buffer that matches what the library writes or reads in place: numbers of
// `itemsize` bytes of one kind ('d' float, 'u' unsigned), C-contiguous, of
// the shape (rows) or (rows, cols).
bool buffer_matches(const py::buffer_info& b, char kind, py::ssize_t itemsize, py::ssize_t rows, py::ssize_t cols) {
  if (b.itemsize != itemsize || b.format.empty()) return false;
  const char code = b.format.back();
  const char order = b.format.size() > 1 ? b.format.front() : '@';
  if (order == '>' || order == '!') return false;  // not this machine's byte order
  if (kind == 'd' && code != 'd') return false;
  if (kind == 'u' && code != 'I' && code != 'L' && code != 'Q') return false;
  if (cols == 0) return b.ndim == 1 && b.shape[0] == rows && b.strides[0] == itemsize;
  return b.ndim == 2 && b.shape[0] == rows && b.shape[1] == cols && b.strides[1] == itemsize &&
         b.strides[0] == itemsize * cols;
}

double as_double(py::handle h) {
  const double v = PyFloat_AsDouble(h.ptr());
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return v;
}

[[noreturn]] void wrong_length(const char* name, size_t n, size_t got) {
  throw py::value_error(std::string(name) + ": " + std::to_string(got) + " values for " + std::to_string(n) +
                        " joints");
}

// One number per joint, read where it lies when it is a float64 buffer.
class Values {
 public:
  Values(const values_arg& arg, size_t n, const char* name) {
    const py::handle obj = arg.obj;
    if (obj.is_none()) throw py::type_error(std::string(name) + ": None given where numbers are required");
    if (PyObject_CheckBuffer(obj.ptr()) && !is_text(obj)) {
      auto view = std::make_unique<py::buffer_info>(py::reinterpret_borrow<py::buffer>(obj).request());
      if (buffer_matches(*view, 'd', sizeof(double), static_cast<py::ssize_t>(n), 0)) {
        data_ = static_cast<const double*>(view->ptr);
        view_ = std::move(view);
        return;
      }
    }
    if (PySequence_Check(obj.ptr()) && !is_text(obj)) {
      const py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
      if (seq.size() != n) wrong_length(name, n, seq.size());
      copy_.reserve(n);
      for (const py::object item : seq) copy_.push_back(as_double(item));
    } else {
      copy_.assign(n, as_double(obj));  // one number for every joint
    }
    data_ = copy_.data();
  }
  const double* data() const { return data_; }

 private:
  std::unique_ptr<py::buffer_info> view_;  // released with the interpreter lock held
  std::vector<double> copy_;
  const double* data_ = nullptr;
};

// Records the library fills (and, for in-out records, reads first): a list of
// records, or, when `kind` is not 0, a writable buffer of `Cols` numbers per
// joint laid out as the record is.
template <typename T, char Kind = 0, size_t Cols = 0>
class Records {
 public:
  Records(const py::object& obj, size_t n, const char* name) {
    if (Kind != 0 && PyObject_CheckBuffer(obj.ptr()) && !is_text(obj)) {
      view_ = std::make_unique<py::buffer_info>(py::reinterpret_borrow<py::buffer>(obj).request(true));
      constexpr py::ssize_t item = static_cast<py::ssize_t>(sizeof(T) / (Cols == 0 ? 1 : Cols));
      if (!buffer_matches(*view_, Kind, item, static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(Cols))) {
        throw py::value_error(std::string(name) + ": expected a C-contiguous " +
                              (Kind == 'd' ? "float64" : "uint32") + " array of shape (" + std::to_string(n) + ", " +
                              std::to_string(Cols) + ")");
      }
      data_ = static_cast<T*>(view_->ptr);
      return;
    }
    if (!PySequence_Check(obj.ptr()) || is_text(obj)) {
      throw py::type_error(std::string(name) + ": expected a list of " + type_name<T>() +
                           (Kind != 0 ? " or an array" : ""));
    }
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
    if (seq.size() != n) wrong_length(name, n, seq.size());
    for (const py::object item : seq) {
      if (!py::isinstance<T>(item)) {
        throw py::type_error(std::string(name) + ": every element must be a " +
                             type_name<T>());
      }
      owners_.push_back(item);  // the record stays alive while it is written to
      items_.push_back(item.cast<T*>());
      copy_.push_back(*items_.back());
    }
    data_ = copy_.data();
  }
  T* data() { return data_; }
  // Hands each joint's record back into the list when its call succeeded.
  void finish(const std::vector<Q::ret_e>& results) {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (results[i] == Q::ret_e::SUCCESS) *items_[i] = copy_[i];
    }
  }
  // Hands every record back, whatever the result (records a call adds to).
  void finish_all() {
    for (size_t i = 0; i < items_.size(); ++i) *items_[i] = copy_[i];
  }

 private:
  std::unique_ptr<py::buffer_info> view_;
  std::vector<py::object> owners_;
  std::vector<T*> items_;
  std::vector<T> copy_;
  T* data_ = nullptr;
};

// One value for every joint, or a sequence of one per joint.
template <typename T>
class OneOrMany {
 public:
  OneOrMany(const py::object& obj, size_t n, const char* name) {
    if (py::isinstance<T>(obj)) {
      one_ = obj.cast<T*>();
      return;
    }
    if (!PySequence_Check(obj.ptr()) || is_text(obj)) {
      throw py::type_error(std::string(name) + ": expected a " + type_name<T>() +
                           " or a sequence of them");
    }
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
    if (seq.size() != n) wrong_length(name, n, seq.size());
    for (const py::object item : seq) {
      if (!py::isinstance<T>(item)) {
        throw py::type_error(std::string(name) + ": every element must be a " +
                             type_name<T>());
      }
      many_.push_back(*item.cast<T*>());
    }
  }
  const T* one() const { return one_; }
  const T* many() const { return many_.data(); }

 private:
  const T* one_ = nullptr;
  std::vector<T> many_;
};

// The group call with the interpreter lock released and the object's lock
// held; each joint's result of this very call is kept for the caller.
template <typename Call>
Q::ret_e locked(PyGroup& self, std::vector<Q::ret_e>* results, Call call) {
  const size_t n = self.g.Size();
  if (results != nullptr) results->resize(n);
  return call_unlocked(self.mu, [&] {
    const Q::ret_e summary = call(self.g);
    if (results != nullptr) results->assign(self.g.Results(), self.g.Results() + n);
    return summary;
  });
}

template <typename Call>
Q::ret_e locked(PyGroup& self, Call call) {
  return locked(self, nullptr, call);
}

py::arg_v timeout_ms() { return py::arg("timeout_ms") = AC3::sdk_config.DEFAULT_TIMEOUT_MS; }
py::arg_v max_retry() { return py::arg("max_retry") = AC3::sdk_config.DEFAULT_MAX_RETRY; }
py::arg_v zero(const char* name) { return py::arg(name) = 0; }

// A read into records (a list, or an array of Cols numbers per joint).
template <typename T, char Kind, size_t Cols, Q::ret_e (G::*Read)(T*, double, int)>
Q::ret_e read(PyGroup& self, const records_arg<T, Kind != 0>& out, double timeout_ms, int max_retry,
              const char* name) {
  Records<T, Kind, Cols> records(out.obj, self.g.Size(), name);
  std::vector<Q::ret_e> results;
  const Q::ret_e r =
      locked(self, &results, [&](G& g) { return (g.*Read)(records.data(), timeout_ms, max_retry); });
  records.finish(results);
  return r;
}

}  // namespace

// The buffer format of the frames' numpy arrays (empty without numpy).
static const std::string& frames_format() {
  static const std::string* format = nullptr;
  if (format == nullptr) {
    const py::object one = frames_array(1, 1);
    format = new std::string(py::buffer(one).request().format);
  }
  return *format;
}

// GetSubsFrames over a group: one library call for every joint. The numpy
// form is one (joints, max_frames) array the library writes in place, handed
// out as one view per joint cut to its count (all sharing that array, their
// .base, for work over every joint at once).
void register_group_stream(py::module_& m) {
  using F = AC3::subs_frame_t;
  using S = AC3::subs_stream_stats_t;
  m.def(
      "GetSubsFrames",
      [](PyGroup& self, const records_arg<S>& stats_arg, size_t max_frames, std::optional<bool> numpy) -> py::tuple {
        const size_t n = self.g.Size();
        if (max_frames < 1 || max_frames > kMaxStreamFrames) throw py::value_error("max_frames must be 1 ... 1024");
        Records<S> stats(stats_arg.obj, n, "stats");
        const bool want_array = frames_as_numpy(numpy);
        py::object arr;
        std::vector<F> vec;
        F* out = nullptr;
        if (want_array) {
          arr = frames_array(n, max_frames);
          out = frames_of(arr);
        } else {
          vec.resize(n * max_frames);
          out = vec.data();
        }
        std::vector<size_t> counts(n);
        const Q::ret_e r =
            locked(self, [&](G& g) { return AC3::GetSubsFrames(g, out, max_frames, counts.data(), stats.data()); });
        stats.finish_all();
        // A control loop makes this call every period: each joint's view is
        // one index operation arr[i, :count] with no further conversions.
        py::list frames(n);
        for (size_t i = 0; i < n; ++i) {
          py::object item;
          if (want_array) {
            auto own = [](PyObject* o) {
              if (o == nullptr) throw py::error_already_set();
              return py::reinterpret_steal<py::object>(o);
            };
            const py::object row = own(PyLong_FromSize_t(i));
            const py::object stop = own(PyLong_FromSize_t(counts[i]));
            const py::object cut = own(PySlice_New(nullptr, stop.ptr(), nullptr));
            const py::object key = own(PyTuple_Pack(2, row.ptr(), cut.ptr()));
            item = own(PyObject_GetItem(arr.ptr(), key.ptr()));
          } else {
            item = frames_list(out + i * max_frames, counts[i]);
          }
          PyList_SET_ITEM(frames.ptr(), static_cast<py::ssize_t>(i), item.release().ptr());
        }
        return py::make_tuple(r, frames);
      },
      py::arg("group"), py::arg("stats"), py::arg("max_frames") = 256, py::arg("numpy") = py::none(),
      qor_doc::stream::GetSubsFramesGroup);

  // The same read into arrays the caller keeps from period to period: no
  // Python object is made per call, so that a control loop's read costs the
  // library call and little more.
  m.def(
      "GetSubsFrames",
      [](PyGroup& self, const records_arg<S, true>& stats_arg, const py::object& frames_obj,
         const py::object& counts_obj) {
        if (!PyObject_CheckBuffer(frames_obj.ptr()) || !PyObject_CheckBuffer(counts_obj.ptr())) {
          throw py::type_error("frames and counts: arrays are required (subs_frames_array, numpy int64)");
        }
        const auto frames_arg = py::reinterpret_borrow<py::buffer>(frames_obj);
        const auto counts_arg = py::reinterpret_borrow<py::buffer>(counts_obj);
        const size_t n = self.g.Size();
        // The counts as one int64 array of shape (joints, 8): the record's
        // counts in its order, without its size field (which the library
        // reads and a program need not fill in).
        const bool stats_array = PyObject_CheckBuffer(stats_arg.obj.ptr()) && !is_text(stats_arg.obj);
        std::unique_ptr<py::buffer_info> stats_view;
        thread_local std::vector<S> stats_scratch;  // grows once, then reused: nothing allocated per call
        if (stats_array) {
          stats_view = std::make_unique<py::buffer_info>(py::reinterpret_borrow<py::buffer>(stats_arg.obj).request(true));
          const py::buffer_info& b = *stats_view;
          const char code = b.format.empty() ? 0 : b.format.back();
          if (b.itemsize != 8 || (code != 'l' && code != 'q') || (b.format.size() > 1 && b.format.front() == '>') ||
              b.ndim != 2 || b.shape[0] != static_cast<py::ssize_t>(n) || b.shape[1] != kStatsColumns ||
              b.strides[1] != 8 || b.strides[0] != 8 * kStatsColumns) {
            throw py::value_error("stats: expected a list of subs_stream_stats_t or a C-contiguous int64 array of "
                                  "shape (" + std::to_string(n) + ", 8)");
          }
          stats_scratch.assign(n, S{});
        }
        Records<S, 0, 0> stats(stats_array ? py::list() : stats_arg.obj, stats_array ? 0 : n, "stats");
        S* stats_data = stats_array ? stats_scratch.data() : stats.data();
        if (!frames_as_numpy(true) || frames_format().empty()) throw py::type_error("frames: numpy is needed");
        const py::buffer_info frames = frames_arg.request(true);
        const auto rows = static_cast<py::ssize_t>(n);
        if (frames.format != frames_format() || frames.itemsize != static_cast<py::ssize_t>(sizeof(F)) ||
            frames.ndim != 2 || frames.shape[0] != rows || frames.shape[1] < 1 ||
            frames.shape[1] > static_cast<py::ssize_t>(kMaxStreamFrames) || frames.strides[1] != frames.itemsize ||
            frames.strides[0] != frames.itemsize * frames.shape[1]) {
          throw py::value_error("frames: expected a C-contiguous array of shape (" + std::to_string(n) +
                                ", 1 ... 1024) made by subs_frames_array");
        }
        const py::buffer_info counts = counts_arg.request(true);
        const char code = counts.format.empty() ? 0 : counts.format.back();
        if (counts.itemsize != static_cast<py::ssize_t>(sizeof(size_t)) || counts.ndim != 1 ||
            counts.shape[0] != rows || counts.strides[0] != counts.itemsize ||
            (code != 'l' && code != 'L' && code != 'q' && code != 'Q')) {
          throw py::value_error("counts: expected a C-contiguous 64-bit integer array of " + std::to_string(n) +
                                " elements");
        }
        F* out = static_cast<F*>(frames.ptr);
        out->size = sizeof(F);  // the array's stride (its itemsize, checked above)
        size_t* cnt = static_cast<size_t*>(counts.ptr);
        const auto capacity = static_cast<size_t>(frames.shape[1]);
        const Q::ret_e r = locked(self, [&](G& g) { return AC3::GetSubsFrames(g, out, capacity, cnt, stats_data); });
        if (stats_array) {
          auto* rows_out = static_cast<int64_t*>(stats_view->ptr);
          for (size_t i = 0; i < n; ++i) {
            const S& st = stats_scratch[i];
            const int64_t add[kStatsColumns] = {
                static_cast<int64_t>(st.frames),      st.lost,
                static_cast<int64_t>(st.kernel_drops), static_cast<int64_t>(st.taken_by_newest),
                static_cast<int64_t>(st.invalid),      static_cast<int64_t>(st.duplicates),
                static_cast<int64_t>(st.late),         static_cast<int64_t>(st.restarts)};
            for (py::ssize_t k = 0; k < kStatsColumns; ++k) rows_out[static_cast<py::ssize_t>(i) * kStatsColumns + k] += add[k];
          }
        } else {
          stats.finish_all();
        }
        return r;
      },
      py::arg("group"), py::arg("stats"), py::arg("frames"), py::arg("counts"),
      "Every stream frame of every joint received since the last call, into arrays the caller keeps: frames "
      "(subs_frames_array(len(group), max_frames)) receives joint i's frames in row i, oldest first, counts[i] of "
      "them (counts: an int64 or uint64 array of one element per joint); stats: a list of one subs_stream_stats_t "
      "per joint or an int64 array of shape (joints, 8) (frames, lost, kernel_drops, taken_by_newest, invalid, "
      "duplicates, late, restarts), added to. Returns the ret_e summary as the other form does; nothing is allocated per call.");
  m.def(
      "subs_frames_array",
      [](size_t joints, size_t max_frames) {
        if (joints < 1 || max_frames < 1 || max_frames > kMaxStreamFrames) {
          throw py::value_error("joints must be 1 or more, max_frames 1 ... 1024");
        }
        if (!frames_as_numpy(true)) throw py::type_error("numpy is needed");
        return frames_array(joints, max_frames);
      },
      py::arg("joints"), py::arg("max_frames"),
      "A new numpy array of shape (joints, max_frames) with the fields of GetSubsFrames' arrays, for the form "
      "of GetSubsFrames that reads into arrays the caller keeps.");
}

void register_group(py::module_& m) {
  py::class_<PyGroup> c(m, "QORGroup", doc::cls);
  c.def(py::init(&make), py::arg("ips"), py::arg("net_recv_mode") = Q::net_recv_mode_e::YIELD_WAIT);

  // Fixed at construction: no lock needed.
  c.def("Size", [](const PyGroup& self) { return self.g.Size(); }, doc::Size);
  c.def("__len__", [](const PyGroup& self) { return self.g.Size(); });
  // Indexes are taken as any object and converted here: a joint's object
  // keeps its group alive through a reference it holds (pybind11's
  // keep_alive would do the same, but pybind11 3.1 runs it even when the
  // arguments do not convert, and crashes on Joint(None)).
  c.def(
      "Address",
      [](const PyGroup& self, const index_arg& i) { return std::string(self.g.Address(joint_index(self, i.obj))); },
      py::arg("i"), doc::Address);
  c.def(
      "Joint",
      [](PyGroup& self, const index_arg& i) {
        const size_t j = joint_index(self, i.obj);
        // The group's own Python object (pybind11 finds the instance that
        // holds `self`), kept by the joint.
        py::object group = py::cast(&self, py::return_value_policy::reference);
        return std::make_unique<PyQOR>(&self.g.Joint(j), &self.mu, std::move(group));
      },
      py::arg("i"), doc::Joint);
  c.def(
      "Connected",
      [](PyGroup& self, const index_arg& i) {
        const size_t j = joint_index(self, i.obj);
        return call_unlocked(self.mu, [&] { return self.g.Connected(j); });
      },
      py::arg("i"), doc::Connected);
  c.def(
      "Results",
      [](PyGroup& self) {
        return call_unlocked(self.mu, [&] {
          return std::vector<Q::ret_e>(self.g.Results(), self.g.Results() + self.g.Size());
        });
      },
      doc::Results);

  c.def(
      "Init",
      [](PyGroup& self, double timeout, int retry) { return locked(self, [&](G& g) { return g.Init(timeout, retry); }); },
      py::arg("handshake_timeout_ms") = 1000, py::arg("handshake_max_retry") = 3, doc::Init);

  c.def(
      "EnableControl",
      [](PyGroup& self, const one_or_many_arg<Q::ctrl_mode_e>& arg, double t, int r) {
        OneOrMany<Q::ctrl_mode_e> modes(arg.obj, self.g.Size(), "ctrl_mode");
        return locked(self, [&](G& g) {
          return modes.one() != nullptr ? g.EnableControl(*modes.one(), t, r) : g.EnableControl(modes.many(), t, r);
        });
      },
      py::arg("ctrl_mode"), timeout_ms(), max_retry(), doc::EnableControl);
  c.def(
      "DisableControl",
      [](PyGroup& self, double t, int r) { return locked(self, [&](G& g) { return g.DisableControl(t, r); }); },
      timeout_ms(), max_retry(), doc::DisableControl);
  c.def(
      "StopAll", [](PyGroup& self, double t, int r) { return locked(self, [&](G& g) { return g.StopAll(t, r); }); },
      timeout_ms(), max_retry(), doc::StopAll);
  c.def(
      "SetAbsEncoderZero",
      [](PyGroup& self, double t, int r) { return locked(self, [&](G& g) { return g.SetAbsEncoderZero(t, r); }); },
      timeout_ms(), max_retry(), doc::SetAbsEncoderZero);

  // Set-points: three, two or one arrays, with and without acknowledgement.
  using Three = Q::ret_e (G::*)(const double*, const double*, const double*, double, int);
  using ThreeNoAck = Q::ret_e (G::*)(const double*, const double*, const double*);
  auto three = [](Three fn, const char* a, const char* b, const char* cc) {
    return [fn, a, b, cc](PyGroup& self, const values_arg& x, const values_arg& y, const values_arg& z, double t,
                          int r) {
      const size_t n = self.g.Size();
      Values vx(x, n, a), vy(y, n, b), vz(z, n, cc);
      return locked(self, [&](G& g) { return (g.*fn)(vx.data(), vy.data(), vz.data(), t, r); });
    };
  };
  auto three_noack = [](ThreeNoAck fn, const char* a, const char* b, const char* cc) {
    return [fn, a, b, cc](PyGroup& self, const values_arg& x, const values_arg& y, const values_arg& z) {
      const size_t n = self.g.Size();
      Values vx(x, n, a), vy(y, n, b), vz(z, n, cc);
      return locked(self, [&](G& g) { return (g.*fn)(vx.data(), vy.data(), vz.data()); });
    };
  };
  c.def("SetPosition", three(&G::SetPosition, "p_rad", "v_ff_radps", "t_ff_Nm"), py::arg("p_rad"),
        zero("v_ff_radps"), zero("t_ff_Nm"), timeout_ms(), max_retry(), doc::SetPosition);
  c.def("SetPositionNoAck", three_noack(&G::SetPositionNoAck, "p_rad", "v_ff_radps", "t_ff_Nm"), py::arg("p_rad"),
        zero("v_ff_radps"), zero("t_ff_Nm"), doc::SetPositionNoAck);
  c.def("SetPDPositionVelocity", three(&G::SetPDPositionVelocity, "p_rad", "v_radps", "t_ff_Nm"), py::arg("p_rad"),
        zero("v_radps"), zero("t_ff_Nm"), timeout_ms(), max_retry(), doc::SetPDPositionVelocity);
  c.def("SetPDPositionVelocityNoAck", three_noack(&G::SetPDPositionVelocityNoAck, "p_rad", "v_radps", "t_ff_Nm"),
        py::arg("p_rad"), zero("v_radps"), zero("t_ff_Nm"), doc::SetPDPositionVelocityNoAck);
  c.def(
      "SetVelocity",
      [](PyGroup& self, const values_arg& v, const values_arg& tff, double t, int r) {
        Values vv(v, self.g.Size(), "v_radps"), vt(tff, self.g.Size(), "t_ff_Nm");
        return locked(self, [&](G& g) { return g.SetVelocity(vv.data(), vt.data(), t, r); });
      },
      py::arg("v_radps"), zero("t_ff_Nm"), timeout_ms(), max_retry(), doc::SetVelocity);
  c.def(
      "SetVelocityNoAck",
      [](PyGroup& self, const values_arg& v, const values_arg& tff) {
        Values vv(v, self.g.Size(), "v_radps"), vt(tff, self.g.Size(), "t_ff_Nm");
        return locked(self, [&](G& g) { return g.SetVelocityNoAck(vv.data(), vt.data()); });
      },
      py::arg("v_radps"), zero("t_ff_Nm"), doc::SetVelocityNoAck);
  using One = Q::ret_e (G::*)(const double*, double, int);
  using OneNoAck = Q::ret_e (G::*)(const double*);
  auto one = [](One fn, const char* a) {
    return [fn, a](PyGroup& self, const values_arg& x, double t, int r) {
      Values vx(x, self.g.Size(), a);
      return locked(self, [&](G& g) { return (g.*fn)(vx.data(), t, r); });
    };
  };
  auto one_noack = [](OneNoAck fn, const char* a) {
    return [fn, a](PyGroup& self, const values_arg& x) {
      Values vx(x, self.g.Size(), a);
      return locked(self, [&](G& g) { return (g.*fn)(vx.data()); });
    };
  };
  c.def("SetTorque", one(&G::SetTorque, "t_Nm"), py::arg("t_Nm"), timeout_ms(), max_retry(), doc::SetTorque);
  c.def("SetTorqueNoAck", one_noack(&G::SetTorqueNoAck, "t_Nm"), py::arg("t_Nm"), doc::SetTorqueNoAck);
  c.def("SetCurrent", one(&G::SetCurrent, "c_A"), py::arg("c_A"), timeout_ms(), max_retry(), doc::SetCurrent);
  c.def("SetCurrentNoAck", one_noack(&G::SetCurrentNoAck, "c_A"), py::arg("c_A"), doc::SetCurrentNoAck);

  // Reads.
  c.def(
      "GetPVCTTe",
      [](PyGroup& self, const records_arg<Q::pvctte_t, true>& out, double t, int r) {
        return read<Q::pvctte_t, 'd', 5, &G::GetPVCTTe>(self, out, t, r, "rx_PVCTTe");
      },
      py::arg("rx_PVCTTe"), timeout_ms(), max_retry(), doc::GetPVCTTe);
  c.def(
      "GetTempVbus",
      [](PyGroup& self, const records_arg<Q::temp_vbus_t, true>& out, double t, int r) {
        return read<Q::temp_vbus_t, 'd', 3, &G::GetTempVbus>(self, out, t, r, "rx_temp_vbus");
      },
      py::arg("rx_temp_vbus"), timeout_ms(), max_retry(), doc::GetTempVbus);
  c.def(
      "GetErrCode",
      [](PyGroup& self, const records_arg<Q::err_code_t, true>& out, double t, int r) {
        return read<Q::err_code_t, 'u', 8, &G::GetErrCode>(self, out, t, r, "rx_errcode");
      },
      py::arg("rx_errcode"), timeout_ms(), max_retry(), doc::GetErrCode);
  c.def(
      "GetPIDParams",
      [](PyGroup& self, const records_arg<Q::pid_param_t, true>& out, double t, int r) {
        return read<Q::pid_param_t, 'd', 3, &G::GetPIDParams>(self, out, t, r, "rx_pid");
      },
      py::arg("rx_pid"), timeout_ms(), max_retry(), doc::GetPIDParams);
  c.def(
      "GetPDParams",
      [](PyGroup& self, const records_arg<Q::pd_param_t, true>& out, double t, int r) {
        return read<Q::pd_param_t, 'd', 2, &G::GetPDParams>(self, out, t, r, "rx_pd");
      },
      py::arg("rx_pd"), timeout_ms(), max_retry(), doc::GetPDParams);
  c.def(
      "GetTypeSubversion",
      [](PyGroup& self, const records_arg<Q::type_subversion_t>& out, double t, int r) {
        return read<Q::type_subversion_t, 0, 0, &G::GetTypeSubversion>(self, out, t, r, "type_subversion");
      },
      py::arg("type_subversion"), timeout_ms(), max_retry(), doc::GetTypeSubversion);
  c.def(
      "CommTimeoutProtect",
      [](PyGroup& self, const records_arg<Q::comm_timeout_protect_config_t>& cfg, double t, int r) {
        return read<Q::comm_timeout_protect_config_t, 0, 0, &G::CommTimeoutProtect>(self, cfg, t, r,
                                                                                    "comm_timeout_protect_config");
      },
      py::arg("comm_timeout_protect_config"), timeout_ms(), max_retry(), doc::CommTimeoutProtect);

  // Gains.
  c.def(
      "SetPIDParams",
      [](PyGroup& self, const values_arg& p, const values_arg& v, const values_arg& i, double t, int r) {
        const size_t n = self.g.Size();
        Values vp(p, n, "p_kp"), vv(v, n, "v_kp"), vi(i, n, "v_ki");
        return locked(self, [&](G& g) { return g.SetPIDParams(vp.data(), vv.data(), vi.data(), t, r); });
      },
      py::arg("p_kp"), py::arg("v_kp"), py::arg("v_ki"), timeout_ms(), max_retry(), doc::SetPIDParams);
  c.def(
      "SetPDParams",
      [](PyGroup& self, const values_arg& kp, const values_arg& kd, double t, int r) {
        const size_t n = self.g.Size();
        Values vp(kp, n, "pd_kp"), vd(kd, n, "pd_kd");
        return locked(self, [&](G& g) { return g.SetPDParams(vp.data(), vd.data(), t, r); });
      },
      py::arg("pd_kp"), py::arg("pd_kd"), timeout_ms(), max_retry(), doc::SetPDParams);

  // Subscription.
  c.def(
      "EnableSubscribe",
      [](PyGroup& self, const one_or_many_arg<Q::subs_config_t>& arg, double t, int r) {
        OneOrMany<Q::subs_config_t> configs(arg.obj, self.g.Size(), "subs_config");
        return locked(self, [&](G& g) {
          return configs.one() != nullptr ? g.EnableSubscribe(*configs.one(), t, r)
                                          : g.EnableSubscribe(configs.many(), t, r);
        });
      },
      py::arg("subs_config"), timeout_ms(), max_retry(), doc::EnableSubscribe);
  c.def(
      "GetSubsData",
      [](PyGroup& self, const records_arg<Q::subs_data_t>& out) {
        Records<Q::subs_data_t> records(out.obj, self.g.Size(), "subs_data");
        std::vector<Q::ret_e> results;
        const Q::ret_e r = locked(self, &results, [&](G& g) { return g.GetSubsData(records.data()); });
        records.finish(results);
        return r;
      },
      py::arg("subs_data"), doc::GetSubsData);

  // Service requests.
  c.def(
      "GetCommConfig",
      [](PyGroup& self, const Q::comm_req_get_t* req, const records_arg<Q::comm_resp_get_t>& out, double t, int r) {
        if (req == nullptr) throw py::type_error("comm_req_get: None given where a comm_req_get_t is required");
        Records<Q::comm_resp_get_t> records(out.obj, self.g.Size(), "comm_resp_get");
        std::vector<Q::ret_e> results;
        const Q::ret_e res = locked(self, &results, [&](G& g) { return g.GetCommConfig(*req, records.data(), t, r); });
        records.finish(results);
        return res;
      },
      py::arg("comm_req_get"), py::arg("comm_resp_get"), timeout_ms(), max_retry(), doc::GetCommConfig);
  c.def(
      "Reboot", [](PyGroup& self, double t, int r) { return locked(self, [&](G& g) { return g.Reboot(t, r); }); },
      timeout_ms(), max_retry(), doc::Reboot);

  // The group's stream socket (qorv3_group.h, SetStreamSocket).
  c.def(
      "SetStreamSocket",
      [](PyGroup& self, bool shared) {
        return call_unlocked(self.mu, [&] {
          return self.g.SetStreamSocket(shared ? G::stream_socket_e::SHARED : G::stream_socket_e::PER_JOINT);
        });
      },
      py::arg("shared"),
      "Where the joints' streams go from their next EnableSubscribe on: True (the default) one socket of the "
      "group's, read with one system call per period; False each joint's own socket (a queue per joint, for a "
      "recorder that may stall). Returns ret_e.");
  c.def(
      "StreamSocketInfo",
      [](PyGroup& self) {
        qor_group_stream_info_t info{};
        const Q::ret_e r = call_unlocked(self.mu, [&] { return self.g.StreamSocketInfo(info); });
        py::dict d;
        d["result"] = r;
        d["shared"] = info.shared != 0;
        d["ip"] = info.ip;
        d["port"] = info.port;
        d["queue_bytes"] = info.queue_bytes;
        d["foreign"] = info.foreign;
        d["kernel_drops"] = info.kernel_drops;
        d["overflow"] = info.overflow;
        return d;
      },
      "The group's stream socket as a dict: result (ret_e), shared, ip (host order) and port (0: none), "
      "queue_bytes granted, and what it dropped since the group was made: foreign (from no joint), kernel_drops "
      "(queue full), overflow (joints read alone left too many of the others' datagrams).");
}

}  // namespace nq_qor_v3
