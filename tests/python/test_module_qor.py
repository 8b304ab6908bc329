"""The class QOR: signatures, conversions, results, the interpreter lock, and
exchanges with a scripted actuator (conftest.ScriptedPeer)."""

import gc
import math
import os
import re
import struct
import sys
import threading
import time

import pytest

import nq_qor_v3 as m
from conftest import ScriptedPeer, f32, text_words

R = m.ret_e
TO_MR = [("timeout_ms", "5"), ("max_retry", "1")]

# Methods in registration order: Python arguments after self, with defaults.
METHODS = [
    ("Reboot", TO_MR),
    ("OpenRelay", TO_MR),
    ("CloseRelay", TO_MR),
    ("EnableControl", [("ctrl_mode", None)] + TO_MR),
    ("DisableControl", TO_MR),
    ("SetPositionNoAck", [("p_rad", None), ("v_ff_radps", "0"), ("t_ff_Nm", "0")]),
    ("SetPosition", [("p_rad", None), ("v_ff_radps", "0"), ("t_ff_Nm", "0")] + TO_MR),
    ("SetPDPositionVelocityNoAck", [("p_rad", None), ("v_radps", "0"), ("t_ff_Nm", "0")]),
    ("SetPDPositionVelocity", [("p_rad", None), ("v_radps", "0"), ("t_ff_Nm", "0")] + TO_MR),
    ("SetVelocityNoAck", [("v_radps", None), ("t_ff_Nm", "0")]),
    ("SetVelocity", [("v_radps", None), ("t_ff_Nm", "0")] + TO_MR),
    ("SetTorqueNoAck", [("t_Nm", None)]),
    ("SetTorque", [("t_Nm", None)] + TO_MR),
    ("SetCurrentNoAck", [("c_A", None)]),
    ("SetCurrent", [("c_A", None)] + TO_MR),
    ("GetPVCTTe", [("rx_PVCTTe", None)] + TO_MR),
    ("EnableSubscribe", [("subs_config", None)] + TO_MR),
    ("GetSubsData", [("subs_data", None)]),
    ("GetTempVbus", [("rx_temp_vbus", None)] + TO_MR),
    ("GetErrCode", [("rx_errcode", None)] + TO_MR),
    ("ParseErrCode", [("err_code", None), ("parsed_err_code", None)]),
    ("SetPIDParams", [("p_kp", None), ("v_kp", None), ("v_ki", None)] + TO_MR),
    ("GetPIDParams", [("rx_pid", None)] + TO_MR),
    ("SetPDParams", [("pd_kp", None), ("pd_kd", None)] + TO_MR),
    ("GetPDParams", [("rx_pd", None)] + TO_MR),
    ("CommTimeoutProtect", [("comm_timeout_protect_config", None)] + TO_MR),
    ("SetAbsEncoderZero", TO_MR),
    ("GetTypeSubversion", [("type_subversion", None)] + TO_MR),
    ("GetCommConfig", [("comm_req_get", None), ("comm_resp_get", None)] + TO_MR),
    ("Init", [("ip", None), ("net_recv_mode", "<net_recv_mode_e.YIELD_WAIT: 1>"), ("rtcko_path", "''")]),
]


def _signature(method):
    first = method.__doc__.split("\n", 1)[0]
    inner = re.fullmatch(r"\w+\((.*)\) -> nq_qor_v3\.ret_e", first).group(1)
    args = []
    for part in inner.split(", "):
        name, rest = part.split(": ", 1)
        default = rest.split(" = ", 1)[1] if " = " in rest else None
        args.append((name, default))
    return args


def test_thirty_methods_with_argument_names_and_defaults_in_order():
    names = [n for n, attr in vars(m.QOR).items() if not n.startswith("_")]
    assert names == [n for n, _ in METHODS]
    for name, expected in METHODS:
        args = _signature(getattr(m.QOR, name))
        if name != "ParseErrCode":
            assert args[0] == ("self", None)
            args = args[1:]
        assert args == expected, name
    assert isinstance(vars(m.QOR)["ParseErrCode"], staticmethod)


def _block(*tags):
    return "\n    /**" + "".join("\n    * " + t for t in tags) + "\n    */"


T, RR, E = "@param timeout_ms 超时时间", "@param max_retry 最大重试次数", "@return 返回详细执行状态ret_e(int)"


def test_method_docstrings_byte_for_byte():
    assert m.QOR.Reboot.__doc__ == (
        "Reboot(self: nq_qor_v3.QOR, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, "
        "max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> nq_qor_v3.ret_e\n\n"
        "\n    /**\n    * @brief 重启执行器\n    * @param timeout_ms 超时时间\n    * @param max_retry 最大重试次数"
        "\n    * @return 返回详细执行状态ret_e(int)\n    */\n")
    samples = {
        "EnableControl": _block("@brief 执行器控制使能", "@param control_mode 控制模式", T, RR, E),
        "SetPDPositionVelocityNoAck": _block(
            "@brief 发送位置目标指令、速度目标指令、力矩前馈指令，执行器不回复任何数据帧", "@param p_rad 目标位置",
            "@param v_radps 目标速度", "@param t_ff_Nm 力矩前馈", E),
        "GetSubsData": _block("@brief 获取最新的订阅数据", "@param subs_data 存放获取的订阅数据", "@return 状态码"),
        "ParseErrCode": _block("@brief 解析执行器错误码", "@param err_code 获取到的8个uint32_t错误码",
                               "@param parsed_err_code 解析后的错误码", E),
        "GetPDParams": _block("@brief 获取临时立即生效 (imm) PD 参数", "@param rx_pd_param 存放获取的 PD 参数", T, RR, E),
        "GetCommConfig": _block("@brief 获取执行器通信配置参数", "@param comm_req_get 请求哪些通信配置参数",
                                "@param comm_resp_get 存放获取的通信配置参数", T, RR, E),
    }
    for name, block in samples.items():
        signature, doc = getattr(m.QOR, name).__doc__.split("\n", 1)
        assert doc == "\n" + block + "\n", name
    for name in ("EnableSubscribe", "Init"):
        assert getattr(m.QOR, name).__doc__.count("\n") == 1, name  # the signature line alone


# Each method with arguments that convert, for an object without Init.
CALLS = [
    ("Reboot", ()), ("OpenRelay", ()), ("CloseRelay", ()), ("EnableControl", (m.ctrl_mode_e.TORQUE_MODE,)),
    ("DisableControl", ()), ("SetPositionNoAck", (1,)), ("SetPosition", (1.0, 2, 3.0, 10, 0)),
    ("SetPDPositionVelocityNoAck", (1.0,)), ("SetPDPositionVelocity", (1.0,)), ("SetVelocityNoAck", (1.0,)),
    ("SetVelocity", (1.0,)), ("SetTorqueNoAck", (1.0,)), ("SetTorque", (1.0,)), ("SetCurrentNoAck", (1.0,)),
    ("SetCurrent", (1.0,)), ("GetPVCTTe", (m.pvctte_t(),)), ("EnableSubscribe", (m.subs_config_t(),)),
    ("GetSubsData", (m.subs_data_t(),)), ("GetTempVbus", (m.temp_vbus_t(),)), ("GetErrCode", (m.err_code_t(),)),
    ("SetPIDParams", (1.0, 2.0, 3.0)), ("GetPIDParams", (m.pid_param_t(),)), ("SetPDParams", (1.0, 2.0)),
    ("GetPDParams", (m.pd_param_t(),)), ("CommTimeoutProtect", (m.comm_timeout_protect_config_t(),)),
    ("SetAbsEncoderZero", ()), ("GetTypeSubversion", (m.type_subversion_t(),)),
    ("GetCommConfig", (m.comm_req_get_t(), m.comm_resp_get_t())),
]


@pytest.mark.parametrize("name, args", CALLS, ids=[c[0] for c in CALLS])
def test_uninitialised_object_answers_interface_handle_err_with_a_new_ret_e(name, args):
    result = getattr(m.QOR(), name)(*args)
    assert type(result) is R
    assert result == R.INTERFACE_HANDLE_ERR
    assert result is not R.INTERFACE_HANDLE_ERR


def test_init_argument_results_from_the_library():
    assert m.QOR().Init("127.0.50.1", m.net_recv_mode_e.NONE) == R.ARG_ERR
    assert m.QOR().Init("127.0.50.1", rtcko_path="x") == R.ARG_ERR
    assert m.QOR().Init(None) == R.ARG_ERR
    assert m.QOR().Init("localhost") == R.ARG_ERR  # no '.'
    assert m.QOR().Init("1.2.3.256") == R.NET_ERR


@pytest.mark.parametrize("call", [
    lambda q: q.Init("127.0.50.1\x00junk"),
    lambda q: q.Init(b"127.0.50.1\x00"),
    lambda q: q.Init("127.0.50.1", rtcko_path="\x00"),
])
def test_texts_with_an_embedded_nul_are_refused_before_anything_is_sent(call):
    q = m.QOR()
    with pytest.raises(ValueError):
        call(q)
    assert q.Reboot() == R.INTERFACE_HANDLE_ERR  # nothing was connected


def test_trace_output_can_leave_standard_output(tmp_path):
    # A stream frame with a refused head makes the library print its reason.
    script = tmp_path / "trace.py"
    script.write_text(
        "import socket, struct, sys, time\n"
        "import nq_qor_v3 as m\n"
        "m.set_trace_output(sys.argv[1])\n"
        "from conftest import ScriptedPeer\n"
        "peer = ScriptedPeer('127.0.52.1')\n"
        "q = m.QOR()\n"
        "assert q.Init(peer.ip) == m.ret_e.SUCCESS\n"
        "assert q.EnableSubscribe(m.subs_config_t()) == m.ret_e.SUCCESS\n"
        "host = socket.inet_ntoa(struct.pack('>I', peer.regs[1282]))\n"
        "peer._socks[2342].sendto(struct.pack('<HH', 0x31, 1), (host, peer.regs[1283]))\n"
        "time.sleep(0.05)\n"
        "assert q.GetSubsData(m.subs_data_t()) == m.ret_e.SUCCESS\n"
        "print('done', flush=True)\n")
    import subprocess
    import sys
    env = dict(os.environ, PYTHONPATH=os.path.dirname(__file__))
    out = {t: subprocess.run([sys.executable, str(script), t], capture_output=True, text=True, env=env, timeout=60)
           for t in ("stdout", "stderr", "off")}
    # (C and Python buffer standard output separately: compare lines, not order.)
    assert sorted(out["stdout"].stdout.splitlines()) == ["done", "version error, 1"]
    assert out["stderr"].stdout == "done\n" and "version error, 1\n" in out["stderr"].stderr
    assert out["off"].stdout == "done\n" and "version error" not in out["off"].stderr
    with pytest.raises(ValueError):
        m.set_trace_output("stdout2")


def test_parse_err_code_is_static_and_copies_its_input():
    err = m.err_code_t()
    err.arr = [0, 0, 0, 0, 0, 0, 0, 1]
    parsed = m.parsed_err_code_t()
    result = m.QOR.ParseErrCode(err_code=err, parsed_err_code=parsed)
    assert result == R.SUCCESS and result is not R.SUCCESS
    assert [(i.err_u32_index, i.parsed_code) for i in parsed.vec] == [(7, 0x3800)]
    assert m.QOR().ParseErrCode(err, parsed) == R.SUCCESS  # also through an instance


@pytest.mark.parametrize("call, error", [
    (lambda q: q.EnableControl(1), TypeError),                        # an int for an enumeration
    (lambda q: q.EnableControl(m.net_recv_mode_e.YIELD_WAIT), TypeError),
    (lambda q: q.Init("127.0.50.1", 1), TypeError),
    (lambda q: q.SetTorque(1.0, max_retry=1.5), TypeError),           # a float for max_retry
    (lambda q: q.SetTorque(1.0, max_retry=2**31), TypeError),         # beyond int
    (lambda q: q.SetTorque("1"), TypeError),
    (lambda q: q.SetTorque(1.0, 5, 1, 2), TypeError),                 # too many arguments
    (lambda q: q.SetTorque(torque=1.0), TypeError),                   # unknown keyword
    (lambda q: q.GetPVCTTe(m.temp_vbus_t()), TypeError),              # wrong record
    (lambda q: q.GetPVCTTe(None), RuntimeError),                      # None for a record
    (lambda q: q.EnableControl(None), RuntimeError),                  # None for an enumeration
    (lambda q: q.Init("127.0.50.1", None), RuntimeError),
    (lambda q: q.GetCommConfig(m.comm_req_get_t(), None), RuntimeError),
    (lambda q: m.QOR.ParseErrCode(None, m.parsed_err_code_t()), RuntimeError),  # by-value record
])
def test_unconvertible_arguments_raise_before_the_library_is_called(call, error):
    with pytest.raises(error):
        call(m.QOR())


# ---- against the scripted actuator ----

def _open_fds():
    return len(os.listdir("/proc/self/fd"))


def test_init_handshake_and_release_of_sockets_when_collected(peer):
    before = _open_fds()
    q = m.QOR()
    assert q.Init(peer.ip, m.net_recv_mode_e.SPIN_WAIT, None) == R.SUCCESS
    assert peer.json_requests == [b'{"method":"GET","reqTarget":"/","property":""}']
    assert _open_fds() == before + 4
    assert q.Init(peer.ip) == R.INTERFACE_HANDLE_ERR
    del q
    gc.collect()
    assert _open_fds() == before


def test_init_refuses_old_firmware_and_may_be_repeated(peer_ip):
    old = ScriptedPeer(peer_ip, firmware="1.2.211.999")
    try:
        q = m.QOR()
        assert q.Init(old.ip) == R.SDK_VER_NOT_MATCH
        assert q.Reboot() == R.INTERFACE_HANDLE_ERR
        old.firmware = "9.9.212abc.209"
        assert q.Init(old.ip) == R.SUCCESS
        assert q.Reboot(timeout_ms=200, max_retry=0) == R.SUCCESS
        assert old.json_requests[-1] == b'{"method": "SET","reqTarget": "/reboot"}'
    finally:
        old.close()


def test_get_pvctte_fills_the_very_record_passed(qor, peer):
    peer.regs.update({1049 + i: f32(v) for i, v in enumerate((1.0, 2.0, -3.5, 4.0, 0.1))})
    rec = m.pvctte_t()
    keep = rec
    assert qor.GetPVCTTe(rec) == R.SUCCESS
    assert keep is rec
    assert (rec.pos, rec.vel, rec.cur, rec.tor) == (1.0, 2.0, -3.5, 4.0)
    assert rec.tor_e == struct.unpack("<f", struct.pack("<f", 0.1))[0]


def test_status_reads_fill_records_and_nested_views(qor, peer):
    peer.regs.update({1082: f32(40.5), 1083: f32(55.0), 1084: f32(48.0)})
    peer.regs.update({1074 + i: w for i, w in enumerate([1, 0, 0, 0, 0, 0, 0, 0x80000000])})
    peer.regs.update(dict(zip(range(1008, 1024), text_words(b"QOR-60") + text_words(b"B" * 32))))
    peer.regs.update({1093: 250, 1094: f32(1.5), 1095: f32(2.5), 1096: f32(3.5)})

    tv = m.temp_vbus_t()
    assert qor.GetTempVbus(tv, timeout_ms=100, max_retry=0) == R.SUCCESS
    assert (tv.mos, tv.coil, tv.vbus) == (40.5, 55.0, 48.0)

    err = m.err_code_t()
    assert qor.GetErrCode(err) == R.SUCCESS
    assert err.arr == [1, 0, 0, 0, 0, 0, 0, 0x80000000]
    parsed = m.parsed_err_code_t()
    assert m.QOR.ParseErrCode(err, parsed) == R.SUCCESS
    assert [i.str_for_log for i in parsed.vec][0] == "ERROR1_ADC_CAL_FAULT"

    ts = m.type_subversion_t()
    assert qor.GetTypeSubversion(ts) == R.SUCCESS
    assert "".join(ts.type).rstrip("\0") == "QOR-60" and len(ts.type) == 33
    assert ts.sub_version == ["B"] * 32 + ["\0"]

    cfg = m.comm_timeout_protect_config_t()
    pid_view = cfg.get_protect_pid
    cfg.set_timeout_ms = 100
    assert qor.CommTimeoutProtect(cfg) == R.SUCCESS
    assert cfg.get_timeout_ms == 100  # the write went first in the same frame
    assert (pid_view.pos_kp, pid_view.vel_kp, pid_view.vel_ki) == (1.5, 2.5, 3.5)


def test_gains_round_trip_through_float32(qor, peer):
    assert qor.SetPIDParams(0.1, 2, 3) == R.SUCCESS
    assert peer.regs[1061] == 0x3DCCCCCD
    pid = m.pid_param_t()
    assert qor.GetPIDParams(rx_pid=pid) == R.SUCCESS
    assert (pid.pos_kp, pid.vel_kp, pid.vel_ki) == (0.10000000149011612, 2.0, 3.0)
    assert qor.SetPDParams(pd_kp=5, pd_kd=0.5) == R.SUCCESS
    pd = m.pd_param_t()
    assert qor.GetPDParams(pd) == R.SUCCESS
    assert (pd.pd_kp, pd.pd_kd) == (5.0, 0.5)


def _wait_for(predicate, timeout=2.0):
    deadline = time.monotonic() + timeout
    while True:
        if predicate():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.01)


def test_set_points_use_integer_zero_defaults(qor, peer):
    assert qor.SetPositionNoAck(0.5) == R.SUCCESS
    assert _wait_for(lambda: len(peer.writes) == 3)
    assert [(cmd, addr, words) for _, cmd, addr, words in peer.writes] == [
        (1, 1034, [f32(0.5)]), (1, 1038, [0]), (1, 1040, [0])]
    del peer.writes[:]
    assert qor.SetVelocity(v_radps=2) == R.SUCCESS
    assert [(cmd, addr, words) for _, cmd, addr, words in peer.writes] == [(2, 1035, [f32(2.0)]), (2, 1040, [0])]


def test_enable_control_results(qor, peer):
    sent = len(peer.reg_requests)
    result = qor.EnableControl(m.ctrl_mode_e.NONE)
    assert int(result) == -1 and result.name == "???" and type(result) is R
    assert len(peer.reg_requests) == sent  # nothing sent
    assert qor.EnableControl(m.ctrl_mode_e.TORQUE_MODE) == R.SUCCESS
    assert [(a, w) for _, _, a, w in peer.writes] == [(1037, [0]), (1024, [4]), (1025, [0xF002])]
    assert qor.SetTorque(1.0, timeout_ms=60001) == R.ARG_ERR
    assert qor.SetTorque(math.nan) == R.ARG_ERR


def test_get_comm_config_fills_texts_and_reads_invalid_utf8_with_replacement(qor, peer):
    req, resp = m.comm_req_get_t(), m.comm_resp_get_t()
    req.name = req.DHCP_enable = True
    peer.comm_config = {"name": "关节-1", "DHCP_enable": False}
    assert qor.GetCommConfig(req, resp) == R.SUCCESS
    assert peer.json_requests[-1] == b'{"method":"GET","reqTarget":"/custom","name":true,"DHCP_enable":true}'
    assert (resp.name_valid, resp.name, resp.DHCP_enable_valid, resp.DHCP_enable) == (True, "关节-1", True, False)
    assert (resp.sn_valid, resp.sn) == (False, "")
    req.sn = True  # an answer holding only keys nobody asked for answers another query
    # Network input never makes a read raise: bytes that are not UTF-8 read as U+FFFD.
    peer.comm_config = b'{"sn":"\xff\xfe-1", "name": "\xc3("}'
    assert qor.GetCommConfig(req, resp) == R.SUCCESS
    assert (resp.sn_valid, resp.sn, resp.name) == (True, "\ufffd\ufffd-1", "\ufffd(")


def test_subscription_fills_nested_records_of_the_record_passed(qor, peer):
    cfg = m.subs_config_t()
    cfg.keepalive_time_ms = 1000
    assert qor.EnableSubscribe(cfg) == R.SUCCESS
    data = m.subs_data_t()
    pvct, temp = data.pvct, data.temp_vbus
    assert qor.GetSubsData(data) == R.TIMEOUT  # nothing streamed yet
    peer.push_subscription({1049: [f32(v) for v in (1.0, 2.0, 3.0, 4.0, 5.0)],
                            1074: list(range(8)), 1082: [f32(30.0), f32(31.0), f32(24.0)]}, cnt=7)
    assert _wait_for(lambda: qor.GetSubsData(data) == R.SUCCESS)
    assert (pvct.pos, pvct.tor_e, temp.coil, temp.vbus) == (1.0, 5.0, 31.0, 24.0)
    assert data.error == list(range(8))
    assert data.latency_from_recv_ns >= 0


@pytest.mark.parametrize("mode", [m.net_recv_mode_e.YIELD_WAIT, m.net_recv_mode_e.SPIN_WAIT], ids=str)
def test_other_threads_run_while_a_call_waits_on_a_silent_peer(peer, mode):
    q = m.QOR()
    assert q.Init(peer.ip, mode) == R.SUCCESS
    peer.silent = True
    stamps = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            stamps.append(time.monotonic())
            time.sleep(0.005)  # needs the lock back after every sleep

    worker = threading.Thread(target=tick)
    worker.start()
    try:
        rec = m.pvctte_t()
        start = time.monotonic()
        result = q.GetPVCTTe(rec, timeout_ms=300, max_retry=1)
        end = time.monotonic()
    finally:
        stop.set()
        worker.join()
    assert result == R.TIMEOUT
    assert end - start >= 0.5
    # Held through the wait, the lock would let the ticker run only before the
    # call and after it returned; released, it ticks all through the wait.
    during = [t for t in stamps if start + 0.1 < t < end - 0.1]
    assert len(during) >= 10
    # The scripted peer (a Python thread too) saw both attempts while the call waited.
    arrivals = [t for _, t in peer.reg_requests]
    assert len(arrivals) == 2 and arrivals[-1] - arrivals[0] >= 0.25


# ---- the short call path ----
# Positional calls whose arguments have exactly the types named take a
# shorter way into the library than pybind11's dispatcher; everything else
# (keywords above all) takes the dispatcher. Both must give the same results
# and the same errors.

class _Float(float):
    pass


class _Record(m.pvctte_t):
    pass


# Positional arguments, and the names they have as keywords.
SAME_CALLS = [
    ("SetTorqueNoAck", (1.5,), ("t_Nm",)),
    ("SetTorqueNoAck", (2,), ("t_Nm",)),                     # an int for a double
    ("SetTorqueNoAck", (True,), ("t_Nm",)),                  # a bool: the dispatcher decides
    ("SetTorqueNoAck", (_Float(1.5),), ("t_Nm",)),           # a float subclass
    ("SetTorqueNoAck", (10**400,), ("t_Nm",)),               # beyond a double
    ("SetTorqueNoAck", (float("nan"),), ("t_Nm",)),          # refused by the library
    ("SetTorqueNoAck", ("1",), ("t_Nm",)),
    ("SetPositionNoAck", (0.5,), ("p_rad",)),                # defaults for the rest
    ("SetPosition", (0.5, 0, 0, 5.0, 2**31), ("p_rad", "v_ff_radps", "t_ff_Nm", "timeout_ms", "max_retry")),
    ("SetPosition", (0.5, 0, 0, 5.0, 1.0), ("p_rad", "v_ff_radps", "t_ff_Nm", "timeout_ms", "max_retry")),
    ("SetPosition", (0.5, 0, 0, 60001, 1), ("p_rad", "v_ff_radps", "t_ff_Nm", "timeout_ms", "max_retry")),
    ("GetPVCTTe", (m.pvctte_t(),), ("rx_PVCTTe",)),
    ("GetPVCTTe", (_Record(),), ("rx_PVCTTe",)),             # a record subclass
    ("GetPVCTTe", (m.temp_vbus_t(),), ("rx_PVCTTe",)),        # the wrong record
    ("GetPVCTTe", (None,), ("rx_PVCTTe",)),
    ("GetSubsData", (m.subs_data_t(),), ("subs_data",)),
    ("GetCommConfig", (m.comm_req_get_t(), m.comm_resp_get_t()), ("comm_req_get", "comm_resp_get")),
]


def _outcome(call):
    try:
        result = call()
    except Exception as e:  # noqa: BLE001 - the type and text are what is compared
        return type(e), str(e).split("\n")[0]
    assert type(result) is R
    return R, int(result)


@pytest.mark.parametrize("connected", [False, True], ids=["uninitialised", "connected"])
def test_positional_calls_give_what_keyword_calls_give(connected, peer):
    q = m.QOR()
    if connected:
        assert q.Init(peer.ip) == R.SUCCESS
    for name, args, names in SAME_CALLS:
        method = getattr(q, name)
        positional = _outcome(lambda: method(*args))
        keywords = _outcome(lambda: method(**dict(zip(names, args))))
        assert positional == keywords, (name, args)
    if connected:  # a subclass instance is filled like the record itself
        peer.regs.update({1049: f32(7.0)})
        rec = _Record()
        assert q.GetPVCTTe(rec) == R.SUCCESS and rec.pos == 7.0


def test_every_result_is_a_new_object_equal_to_its_member(qor):
    first, second = qor.SetTorqueNoAck(1.0), qor.SetTorqueNoAck(1.0)
    assert first == second == R.SUCCESS
    assert first is not second and first is not R.SUCCESS
    assert type(first) is R and first.name == "SUCCESS" and int(first) == 0 and hash(first) == hash(R.SUCCESS)
    assert {first: "x"}[R.SUCCESS] == "x"
    uninitialised = m.QOR().SetTorqueNoAck(1.0)
    assert uninitialised == R.INTERFACE_HANDLE_ERR and repr(uninitialised) == "<ret_e.INTERFACE_HANDLE_ERR: -201>"
    # A thousand results alive at once are a thousand objects, and none of
    # them holds a reference to the member.
    assert _distinct_results_and_member_refs(lambda: qor.SetTorqueNoAck(1.0), R.SUCCESS) == (1000, 0)


def _distinct_results_and_member_refs(call, member):
    gc.collect()  # garbage of earlier tests may hold the member: free it before counting
    before = sys.getrefcount(member)
    results = [call() for _ in range(1000)]
    distinct = len({id(r) for r in results})
    del results
    gc.collect()
    return distinct, sys.getrefcount(member) - before
