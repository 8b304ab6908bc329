// The class QOR: one Python object owns one AC3::QOR. Every method converts its
// arguments with the interpreter lock held, releases the lock while the library
// works (and waits on the network), and returns the result as a new ret_e.
#include "bindings.h"
#include "docstrings.h"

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

}  // namespace

void register_qor(py::module_& m) {
  py::class_<Q> c(m, "QOR");
  c.def(py::init<>());
  c.def("Reboot", &Q::Reboot, timeout_ms(), max_retry(), doc::Reboot, release_gil());
  c.def("OpenRelay", &Q::OpenRelay, timeout_ms(), max_retry(), doc::OpenRelay, release_gil());
  c.def("CloseRelay", &Q::CloseRelay, timeout_ms(), max_retry(), doc::CloseRelay, release_gil());
  c.def("EnableControl", &Q::EnableControl, py::arg("ctrl_mode"), timeout_ms(), max_retry(), doc::EnableControl,
        release_gil());
  c.def("DisableControl", &Q::DisableControl, timeout_ms(), max_retry(), doc::DisableControl, release_gil());
  c.def("SetPositionNoAck", &Q::SetPositionNoAck, py::arg("p_rad"), zero("v_ff_radps"), zero("t_ff_Nm"),
        doc::SetPositionNoAck, release_gil());
  c.def("SetPosition", &Q::SetPosition, py::arg("p_rad"), zero("v_ff_radps"), zero("t_ff_Nm"), timeout_ms(),
        max_retry(), doc::SetPosition, release_gil());
  c.def("SetPDPositionVelocityNoAck", &Q::SetPDPositionVelocityNoAck, py::arg("p_rad"), zero("v_radps"),
        zero("t_ff_Nm"), doc::SetPDPositionVelocityNoAck, release_gil());
  c.def("SetPDPositionVelocity", &Q::SetPDPositionVelocity, py::arg("p_rad"), zero("v_radps"), zero("t_ff_Nm"),
        timeout_ms(), max_retry(), doc::SetPDPositionVelocity, release_gil());
  c.def("SetVelocityNoAck", &Q::SetVelocityNoAck, py::arg("v_radps"), zero("t_ff_Nm"), doc::SetVelocityNoAck,
        release_gil());
  c.def("SetVelocity", &Q::SetVelocity, py::arg("v_radps"), zero("t_ff_Nm"), timeout_ms(), max_retry(),
        doc::SetVelocity, release_gil());
  c.def("SetTorqueNoAck", &Q::SetTorqueNoAck, py::arg("t_Nm"), doc::SetTorqueNoAck, release_gil());
  c.def("SetTorque", &Q::SetTorque, py::arg("t_Nm"), timeout_ms(), max_retry(), doc::SetTorque, release_gil());
  c.def("SetCurrentNoAck", &Q::SetCurrentNoAck, py::arg("c_A"), doc::SetCurrentNoAck, release_gil());
  c.def("SetCurrent", &Q::SetCurrent, py::arg("c_A"), timeout_ms(), max_retry(), doc::SetCurrent, release_gil());
  c.def("GetPVCTTe", &Q::GetPVCTTe, py::arg("rx_PVCTTe"), timeout_ms(), max_retry(), doc::GetPVCTTe,
        release_gil());
  c.def("EnableSubscribe", &Q::EnableSubscribe, py::arg("subs_config"), timeout_ms(), max_retry(), release_gil());
  c.def("GetSubsData", &Q::GetSubsData, py::arg("subs_data"), doc::GetSubsData, release_gil());
  c.def("GetTempVbus", &Q::GetTempVbus, py::arg("rx_temp_vbus"), timeout_ms(), max_retry(), doc::GetTempVbus,
        release_gil());
  c.def("GetErrCode", &Q::GetErrCode, py::arg("rx_errcode"), timeout_ms(), max_retry(), doc::GetErrCode,
        release_gil());
  c.def_static("ParseErrCode", &Q::ParseErrCode, py::arg("err_code"), py::arg("parsed_err_code"),
               doc::ParseErrCode, release_gil());
  c.def("SetPIDParams", &Q::SetPIDParams, py::arg("p_kp"), py::arg("v_kp"), py::arg("v_ki"), timeout_ms(),
        max_retry(), doc::SetPIDParams, release_gil());
  c.def("GetPIDParams", &Q::GetPIDParams, py::arg("rx_pid"), timeout_ms(), max_retry(), doc::GetPIDParams,
        release_gil());
  c.def("SetPDParams", &Q::SetPDParams, py::arg("pd_kp"), py::arg("pd_kd"), timeout_ms(), max_retry(),
        doc::SetPDParams, release_gil());
  c.def("GetPDParams", &Q::GetPDParams, py::arg("rx_pd"), timeout_ms(), max_retry(), doc::GetPDParams,
        release_gil());
  c.def("CommTimeoutProtect", &Q::CommTimeoutProtect, py::arg("comm_timeout_protect_config"), timeout_ms(),
        max_retry(), doc::CommTimeoutProtect, release_gil());
  c.def("SetAbsEncoderZero", &Q::SetAbsEncoderZero, timeout_ms(), max_retry(), doc::SetAbsEncoderZero,
        release_gil());
  c.def("GetTypeSubversion", &Q::GetTypeSubversion, py::arg("type_subversion"), timeout_ms(), max_retry(),
        doc::GetTypeSubversion, release_gil());
  c.def("GetCommConfig", &Q::GetCommConfig, py::arg("comm_req_get"), py::arg("comm_resp_get"), timeout_ms(),
        max_retry(), doc::GetCommConfig, release_gil());
  // ip and rtcko_path accept None, passed as a null text.
  c.def("Init", &Q::Init, py::arg("ip"), py::arg("net_recv_mode") = Q::net_recv_mode_e::YIELD_WAIT,
        py::arg("rtcko_path") = "", release_gil());
}

}  // namespace nq_qor_v3
