// The record classes: each Python object owns one record by value, and every
// field is a property of the same name, in field order.
#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "bindings.h"
#include "docstrings.h"

namespace nq_qor_v3 {

// The value given to a number's setter, as it came: the setter converts it
// itself, so that a value that does not fit can be named with its field.
template <typename T>
struct any_number {
  py::handle src;
};

}  // namespace nq_qor_v3

namespace pybind11::detail {

// Takes any object; its name in signatures (and so in the stubs) is that of
// the number type it stands for.
template <typename T>
struct type_caster<nq_qor_v3::any_number<T>> {
  PYBIND11_TYPE_CASTER(nq_qor_v3::any_number<T>, make_caster<T>::name);
  bool load(handle src, bool) {
    value.src = src;
    return static_cast<bool>(src);
  }
};

}  // namespace pybind11::detail

namespace nq_qor_v3 {

namespace {

using Q = AC3::QOR;
namespace d = qor_doc;

// What a number field takes, for the message of a value it refuses.
template <typename T>
std::string expected() {
  if constexpr (std::is_same_v<T, bool>) {
    return "True or False";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "a float (or an int)";
  } else {
    return "an int from " + std::to_string(+std::numeric_limits<T>::min()) + " to " +
           std::to_string(+std::numeric_limits<T>::max());
  }
}

// A plain field. Numbers: pybind11's conversion, but a value it refuses
// raises TypeError naming the record, the field and what it takes
// ("subs_config_t.freq: expected an int from 0 to 65535, got 70000") rather
// than pybind11's "incompatible function arguments" with the C++ types. A
// nested record comes back as a view into this object that keeps the object
// alive; assigning copies.
template <typename C, typename T>
void field(py::class_<C>& cls, const char* name, T C::*pm, const char* doc = nullptr) {
  if constexpr (std::is_arithmetic_v<T>) {
    const std::string where = py::cast<std::string>(cls.attr("__name__")) + "." + name;
    auto get = [pm](const C& self) { return self.*pm; };
    auto set = [pm, where](C& self, any_number<T> value) {
      py::detail::make_caster<T> conv;
      if (!conv.load(value.src, true)) {
        PyErr_Clear();
        throw py::type_error(where + ": expected " + expected<T>() + ", got " +
                             py::cast<std::string>(py::repr(value.src)));
      }
      self.*pm = py::detail::cast_op<T>(conv);
    };
    // As def_readwrite makes them: methods, so that the signatures read
    // (self) and (self, arg0).
    py::cpp_function fget(get, py::is_method(cls));
    py::cpp_function fset(set, py::is_method(cls));
    if (doc != nullptr) {
      cls.def_property(name, fget, fset, doc);
    } else {
      cls.def_property(name, fget, fset);
    }
  } else if (doc != nullptr) {
    cls.def_readwrite(name, pm, doc);
  } else {
    cls.def_readwrite(name, pm);
  }
}

// A 33-byte text field read as a list of one-character strings, as one str:
// up to the first NUL, its bytes decoded as UTF-8 (a byte that is no UTF-8
// becomes U+FFFD rather than failing: the text comes from the actuator).
// The characters convert as the field's setter converts them.
py::str text_of(const std::vector<char>& chars) {
  size_t n = 0;
  while (n < chars.size() && chars[n] != '\0') ++n;
  PyObject* s = PyUnicode_DecodeUTF8(chars.data(), static_cast<Py_ssize_t>(n), "replace");
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// A fixed-size C array (the eight error words, the 33-byte texts): read as a
// new list, assigned as a whole from a sequence of exactly N convertible items.
// std::array gives pybind11's fixed-size conversion and its messages (a char
// element goes through the one-character conversion, bytes as Latin-1).
template <typename C, typename T, size_t N>
void array_field(py::class_<C>& cls, const char* name, T (C::*pm)[N], const char* doc = nullptr) {
  auto get = [pm](const C& self) {
    std::array<T, N> out;
    std::copy(std::begin(self.*pm), std::end(self.*pm), out.begin());
    return out;
  };
  auto set = [pm](C& self, const std::array<T, N>& in) { std::copy(in.begin(), in.end(), self.*pm); };
  if (doc != nullptr) {
    cls.def_property(name, get, set, doc);
  } else {
    cls.def_property(name, get, set);
  }
}

// A text the actuator sent: read as a str decoded from UTF-8, with U+FFFD for
// bytes that are not UTF-8 (nothing checks an actuator's text on its way in,
// and reading a record must never raise); assigned from a str, stored as
// UTF-8.
template <typename C>
void network_text_field(py::class_<C>& cls, const char* name, std::string C::*pm, const char* doc) {
  cls.def_property(
      name,
      [pm](const C& self) {
        const std::string& text = self.*pm;
        PyObject* o = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
        if (o == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(o);
      },
      // A method, so that the value is named arg0 as with the other fields.
      py::cpp_function([pm](C& self, const std::string& text) { self.*pm = text; }, py::is_method(cls)), doc);
}

}  // namespace

void register_records(py::module_& m) {
  {
    // No constructor: the constants are documentation only; the first three
    // are constant members and so read-only.
    using T = Q::sdk_config_t;
    namespace dd = d::sdk_config_t;
    py::class_<T> c(m, "sdk_config_t");
    c.def_readonly("SDK_HEADER_VERSION", &T::SDK_HEADER_VERSION, dd::SDK_HEADER_VERSION);
    c.def_readonly("MIN_M4_VER", &T::MIN_M4_VER, dd::MIN_M4_VER);
    c.def_readonly("MIN_M7_VER", &T::MIN_M7_VER, dd::MIN_M7_VER);
    field(c, "DEFAULT_TIMEOUT_MS", &T::DEFAULT_TIMEOUT_MS, dd::DEFAULT_TIMEOUT_MS);
    field(c, "DEFAULT_MAX_RETRY", &T::DEFAULT_MAX_RETRY, dd::DEFAULT_MAX_RETRY);
  }
  {
    using T = Q::pvctte_t;
    py::class_<T> c(m, "pvctte_t");
    c.def(py::init<>());
    field(c, "pos", &T::pos);
    field(c, "vel", &T::vel);
    field(c, "cur", &T::cur);
    field(c, "tor", &T::tor);
    field(c, "tor_e", &T::tor_e);
  }
  {
    using T = Q::temp_vbus_t;
    py::class_<T> c(m, "temp_vbus_t");
    c.def(py::init<>());
    field(c, "mos", &T::mos);
    field(c, "coil", &T::coil);
    field(c, "vbus", &T::vbus);
  }
  {
    using T = Q::pid_param_t;
    py::class_<T> c(m, "pid_param_t");
    c.def(py::init<>());
    field(c, "pos_kp", &T::pos_kp);
    field(c, "vel_kp", &T::vel_kp);
    field(c, "vel_ki", &T::vel_ki);
  }
  {
    using T = Q::pd_param_t;
    py::class_<T> c(m, "pd_param_t");
    c.def(py::init<>());
    field(c, "pd_kp", &T::pd_kp);
    field(c, "pd_kd", &T::pd_kd);
  }
  {
    using T = Q::err_code_t;
    py::class_<T> c(m, "err_code_t");
    c.def(py::init<>());
    array_field(c, "arr", &T::arr);
  }
  {
    // No constructor: items come only out of parsed_err_code_t.vec.
    using T = Q::parsed_err_code_item_t;
    namespace dd = d::parsed_err_code_item_t;
    py::class_<T> c(m, "parsed_err_code_item_t");
    field(c, "err_level", &T::err_level, dd::err_level);
    field(c, "err_u32_index", &T::err_u32_index, dd::err_u32_index);
    field(c, "err_bit_index", &T::err_bit_index, dd::err_bit_index);
    field(c, "parsed_code", &T::parsed_code, dd::parsed_code);
    // Points into the library's constant tables; read as a str, None when null.
    c.def_property_readonly(
        "str_for_log",
        [](const T& self) -> std::optional<std::string> {
          if (self.str_for_log == nullptr) {
            return std::nullopt;
          }
          return std::string(self.str_for_log);
        },
        dd::str_for_log);
  }
  {
    using T = Q::parsed_err_code_t;
    using Item = Q::parsed_err_code_item_t;
    py::class_<T> c(m, "parsed_err_code_t");
    c.def(py::init<>());
    // Items are read as copies, not as views into the vector: a view would
    // dangle once the vector is cleared or grows (a second ParseErrCode into
    // the same record), while a copy stays valid for as long as Python holds
    // it. Its str_for_log points to the library's constant text, which lives
    // as long as the library.
    c.def_property(
        "vec", [](const T& self) { return self.vec; },
        [](T& self, const std::vector<Item>& items) { self.vec = items; });
  }
  {
    using T = Q::comm_timeout_protect_config_t;
    namespace dd = d::comm_timeout_protect_config_t;
    py::class_<T> c(m, "comm_timeout_protect_config_t");
    c.def(py::init<>());
    field(c, "config_timeout_ms", &T::config_timeout_ms, dd::config_timeout_ms);
    field(c, "set_timeout_ms", &T::set_timeout_ms, dd::set_timeout_ms);
    field(c, "config_protect_pos_kp", &T::config_protect_pos_kp, dd::config_protect_pos_kp);
    field(c, "config_protect_vel_kp", &T::config_protect_vel_kp, dd::config_protect_vel_kp);
    field(c, "config_protect_vel_ki", &T::config_protect_vel_ki, dd::config_protect_vel_ki);
    field(c, "set_protect_pid", &T::set_protect_pid, dd::set_protect_pid);
    field(c, "get_timeout_ms", &T::get_timeout_ms, dd::get_timeout_ms);
    field(c, "get_protect_pid", &T::get_protect_pid, dd::get_protect_pid);
  }
  {
    using T = Q::subs_config_t;
    namespace dd = d::subs_config_t;
    py::class_<T> c(m, "subs_config_t");
    c.def(py::init<>());
    field(c, "enable", &T::enable, dd::enable);
    field(c, "freq", &T::freq, dd::freq);
    field(c, "keepalive_time_ms", &T::keepalive_time_ms, dd::keepalive_time_ms);
    field(c, "pos", &T::pos, dd::pos);
    field(c, "vel", &T::vel, dd::vel);
    field(c, "cur", &T::cur, dd::cur);
    field(c, "tor", &T::tor, dd::tor);
    field(c, "tor_em", &T::tor_em, dd::tor_em);
    field(c, "error", &T::error, dd::error);
    field(c, "error_ext2", &T::error_ext2, dd::error_ext2);
    field(c, "error_ext3", &T::error_ext3, dd::error_ext3);
    field(c, "error_ext4", &T::error_ext4, dd::error_ext4);
    field(c, "error_ext5", &T::error_ext5, dd::error_ext5);
    field(c, "error_ext6", &T::error_ext6, dd::error_ext6);
    field(c, "error_ext7", &T::error_ext7, dd::error_ext7);
    field(c, "error_ext8", &T::error_ext8, dd::error_ext8);
    field(c, "temp_mos", &T::temp_mos, dd::temp_mos);
    field(c, "temp_coil", &T::temp_coil, dd::temp_coil);
    field(c, "vbus", &T::vbus, dd::vbus);
  }
  {
    using T = Q::subs_data_t;
    py::class_<T> c(m, "subs_data_t");
    c.def(py::init<>());
    field(c, "cnt", &T::cnt);
    field(c, "pvct", &T::pvct);
    field(c, "temp_vbus", &T::temp_vbus);
    array_field(c, "error", &T::error);
    field(c, "latency_from_recv_ns", &T::latency_from_recv_ns);
  }
  {
    using T = Q::type_subversion_t;
    namespace dd = d::type_subversion_t;
    py::class_<T> c(m, "type_subversion_t");
    c.def(py::init<>());
    array_field(c, "type", &T::type, dd::type);
    array_field(c, "sub_version", &T::sub_version, dd::sub_version);
  }
  {
    using T = Q::comm_req_get_t;
    namespace dd = d::comm_req_get_t;
    py::class_<T> c(m, "comm_req_get_t");
    c.def(py::init<>());
    field(c, "name", &T::name, dd::name);
    field(c, "type", &T::type, dd::type);
    field(c, "mcu_fw_version", &T::mcu_fw_version, dd::mcu_fw_version);
    field(c, "mac_address", &T::mac_address, dd::mac_address);
    field(c, "uid", &T::uid, dd::uid);
    field(c, "sn", &T::sn, dd::sn);
    field(c, "PCBA_sn", &T::PCBA_sn, dd::PCBA_sn);
    field(c, "gearbox_sn", &T::gearbox_sn, dd::gearbox_sn);
    field(c, "static_IP", &T::static_IP, dd::static_IP);
    field(c, "gateway", &T::gateway, dd::gateway);
    field(c, "subnet_mask", &T::subnet_mask, dd::subnet_mask);
    field(c, "dns_1", &T::dns_1, dd::dns_1);
    field(c, "dns_2", &T::dns_2, dd::dns_2);
    field(c, "DHCP_enable", &T::DHCP_enable, dd::DHCP_enable);
  }
  {
    // Each text follows its valid flag; the flags have no docstring. The
    // texts come from the actuator.
    using T = Q::comm_resp_get_t;
    namespace dd = d::comm_resp_get_t;
    py::class_<T> c(m, "comm_resp_get_t");
    c.def(py::init<>());
    field(c, "name_valid", &T::name_valid);
    network_text_field(c, "name", &T::name, dd::name);
    field(c, "type_valid", &T::type_valid);
    network_text_field(c, "type", &T::type, dd::type);
    field(c, "mcu_fw_version_valid", &T::mcu_fw_version_valid);
    network_text_field(c, "mcu_fw_version", &T::mcu_fw_version, dd::mcu_fw_version);
    field(c, "mac_address_valid", &T::mac_address_valid);
    network_text_field(c, "mac_address", &T::mac_address, dd::mac_address);
    field(c, "uid_valid", &T::uid_valid);
    network_text_field(c, "uid", &T::uid, dd::uid);
    field(c, "sn_valid", &T::sn_valid);
    network_text_field(c, "sn", &T::sn, dd::sn);
    field(c, "PCBA_sn_valid", &T::PCBA_sn_valid);
    network_text_field(c, "PCBA_sn", &T::PCBA_sn, dd::PCBA_sn);
    field(c, "gearbox_sn_valid", &T::gearbox_sn_valid);
    network_text_field(c, "gearbox_sn", &T::gearbox_sn, dd::gearbox_sn);
    field(c, "static_IP_valid", &T::static_IP_valid);
    network_text_field(c, "static_IP", &T::static_IP, dd::static_IP);
    field(c, "gateway_valid", &T::gateway_valid);
    network_text_field(c, "gateway", &T::gateway, dd::gateway);
    field(c, "subnet_mask_valid", &T::subnet_mask_valid);
    network_text_field(c, "subnet_mask", &T::subnet_mask, dd::subnet_mask);
    field(c, "dns_1_valid", &T::dns_1_valid);
    network_text_field(c, "dns_1", &T::dns_1, dd::dns_1);
    field(c, "dns_2_valid", &T::dns_2_valid);
    network_text_field(c, "dns_2", &T::dns_2, dd::dns_2);
    field(c, "DHCP_enable_valid", &T::DHCP_enable_valid);
    field(c, "DHCP_enable", &T::DHCP_enable, dd::DHCP_enable);
  }
}

// An addition beside the records, registered after the module's original
// attributes: the texts of type_subversion_t as str.
void register_text(py::module_& m) {
  m.def("text", &text_of, py::arg("field"),
        "The text of a 33-character field (type_subversion_t.type, .sub_version) as a str: the characters up to "
        "the first NUL, as UTF-8 (bytes that are not become U+FFFD).");
}

}  // namespace nq_qor_v3
