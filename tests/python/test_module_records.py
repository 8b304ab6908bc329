"""The module object, its enumerations and its record classes (no network)."""

import gc
import pickle

import pytest

import nq_qor_v3 as m

NUL33 = ["\0"] * 33


def test_module_attributes_in_registration_order():
    public = [name for name in vars(m) if not name.startswith("__")]
    assert public == [
        "ret_e", "net_recv_mode_e", "ctrl_mode_e", "sdk_config_t", "pvctte_t", "temp_vbus_t",
        "pid_param_t", "pd_param_t", "err_code_t", "parsed_err_code_item_t", "parsed_err_code_t",
        "comm_timeout_protect_config_t", "subs_config_t", "subs_data_t", "type_subversion_t",
        "comm_req_get_t", "comm_resp_get_t", "QOR", "set_trace_output", "subs_frame_t", "subs_stream_stats_t",
        "GetSubsFrames", "GetSubsStats", "QORPowerBoard", "QORGroup", "subs_frames_array", "text",
        "interrupt_waits", "clear_interrupt", "interrupt_pending", "INTERRUPTED", "QORError", "EnabledScope",
        "enabled", "doc", "periodic_stats_t", "PeriodicLoop",
    ]
    assert m.__doc__ == "QOR module"
    functions = ("set_trace_output", "GetSubsFrames", "GetSubsStats", "subs_frames_array", "text",
                 "interrupt_waits", "clear_interrupt", "interrupt_pending", "INTERRUPTED", "enabled", "doc")
    assert all(isinstance(getattr(m, name), type) for name in public if name not in functions)


# ---- enumerations ----

ENUMS = {
    m.ret_e: [("SUCCESS", 0), ("SDK_VER_NOT_MATCH", -101), ("CTRL_PARAM_ERR", -102),
              ("INTERFACE_HANDLE_ERR", -201), ("ARG_ERR", -202), ("NET_ERR", -301),
              ("TIMEOUT", -302), ("NET_RXBUF_DATA_ERR", -303)],
    m.net_recv_mode_e: [("NONE", 0), ("YIELD_WAIT", 1), ("SPIN_WAIT", 2)],
    m.ctrl_mode_e: [("NONE", 0), ("CURRENT_MODE", 1), ("TORQUE_MODE", 4), ("VELOCITY_MODE", 5),
                    ("POSITION_MODE", 6), ("PD_MODE", 7)],
}


@pytest.mark.parametrize("enum", list(ENUMS), ids=lambda e: e.__name__)
def test_enum_members_values_and_standard_behaviour(enum):
    members = ENUMS[enum]
    assert [(name, int(v)) for name, v in enum.__members__.items()] == members
    for name, value in members:
        member = getattr(enum, name)
        assert (member.name, member.value, int(member)) == (name, value, value)
        assert repr(member) == "<%s.%s: %d>" % (enum.__name__, name, value)
        assert str(member) == "%s.%s" % (enum.__name__, name)
        assert enum(value) == member and hash(enum(value)) == hash(member)
        assert pickle.loads(pickle.dumps(member)) == member
        # Scoped: equal only to members of the same enumeration.
        assert member != value
    assert not hasattr(m, members[-1][0])  # members are not exported into the module


def test_enum_members_of_different_enumerations_differ_and_unknown_values_have_no_name():
    assert m.ret_e.SUCCESS != m.ctrl_mode_e.NONE
    assert m.net_recv_mode_e.NONE != m.ctrl_mode_e.NONE
    assert m.ctrl_mode_e(2).name == "???" and int(m.ctrl_mode_e(2)) == 2
    assert m.ret_e(-302) == m.ret_e.TIMEOUT
    import enum
    assert not issubclass(m.ret_e, enum.Enum)  # pybind11's enum_, not native_enum


# ---- defaults of every record ----

Z8 = [0] * 8
DEFAULTS = {
    "pvctte_t": dict(pos=0.0, vel=0.0, cur=0.0, tor=0.0, tor_e=0.0),
    "temp_vbus_t": dict(mos=0.0, coil=0.0, vbus=0.0),
    "pid_param_t": dict(pos_kp=0.0, vel_kp=0.0, vel_ki=0.0),
    "pd_param_t": dict(pd_kp=0.0, pd_kd=0.0),
    "err_code_t": dict(arr=Z8),
    "parsed_err_code_t": dict(vec=[]),
    "comm_timeout_protect_config_t": dict(
        config_timeout_ms=True, set_timeout_ms=0, config_protect_pos_kp=False, config_protect_vel_kp=False,
        config_protect_vel_ki=False, set_protect_pid=dict(pos_kp=0.0, vel_kp=0.0, vel_ki=0.0),
        get_timeout_ms=0, get_protect_pid=dict(pos_kp=0.0, vel_kp=0.0, vel_ki=0.0)),
    "subs_config_t": dict(
        enable=1, freq=2000, keepalive_time_ms=10000, pos=1, vel=1, cur=1, tor=1, tor_em=1, error=1,
        error_ext2=1, error_ext3=1, error_ext4=1, error_ext5=1, error_ext6=1, error_ext7=1, error_ext8=1,
        temp_mos=1, temp_coil=1, vbus=1),
    "subs_data_t": dict(
        cnt=0, pvct=dict(pos=0.0, vel=0.0, cur=0.0, tor=0.0, tor_e=0.0),
        temp_vbus=dict(mos=0.0, coil=0.0, vbus=0.0), error=Z8, latency_from_recv_ns=0),
    "type_subversion_t": dict(type=NUL33, sub_version=NUL33),
    "subs_frame_t": dict(
        cnt=0, duplicate=0, late=0, restart=0, seq=0, rx_realtime_ns=0,
        pvct=dict(pos=0.0, vel=0.0, cur=0.0, tor=0.0, tor_e=0.0), temp_vbus=dict(mos=0.0, coil=0.0, vbus=0.0),
        error=Z8),
    "subs_stream_stats_t": dict(
        frames=0, lost=0, kernel_drops=0, taken_by_newest=0, invalid=0, duplicates=0, late=0, restarts=0),
    "comm_req_get_t": {name: False for name in (
        "name", "type", "mcu_fw_version", "mac_address", "uid", "sn", "PCBA_sn", "gearbox_sn", "static_IP",
        "gateway", "subnet_mask", "dns_1", "dns_2", "DHCP_enable")},
    "comm_resp_get_t": dict(
        [kv for name in ("name", "type", "mcu_fw_version", "mac_address", "uid", "sn", "PCBA_sn", "gearbox_sn",
                         "static_IP", "gateway", "subnet_mask", "dns_1", "dns_2")
         for kv in ((name + "_valid", False), (name, ""))]
        + [("DHCP_enable_valid", False), ("DHCP_enable", False)]),
}


def _values(obj, expected):
    """The object's properties, nested records expanded, in the shape of `expected`."""
    out = {}
    for name, want in expected.items():
        got = getattr(obj, name)
        out[name] = _values(got, want) if isinstance(want, dict) else got
    return out


def _property_names(cls):
    return [name for name, attr in vars(cls).items() if isinstance(attr, property)]


@pytest.mark.parametrize("name", list(DEFAULTS))
def test_new_record_holds_defaults_with_properties_in_field_order(name):
    cls = getattr(m, name)
    expected = DEFAULTS[name]
    obj = cls()
    got = _values(obj, expected)
    assert got == expected
    # Exact kinds: no int where a float belongs, bool for flags.
    for field, value in expected.items():
        if not isinstance(value, dict):
            assert type(got[field]) is type(value), field
    assert _property_names(cls) == list(expected)


def test_records_without_constructor():
    for cls in (m.sdk_config_t, m.parsed_err_code_item_t):
        with pytest.raises(TypeError) as err:
            cls()
        assert str(err.value) == "nq_qor_v3.%s: No constructor defined!" % cls.__name__
    assert _property_names(m.sdk_config_t) == [
        "SDK_HEADER_VERSION", "MIN_M4_VER", "MIN_M7_VER", "DEFAULT_TIMEOUT_MS", "DEFAULT_MAX_RETRY"]
    readonly = [n for n in _property_names(m.sdk_config_t) if vars(m.sdk_config_t)[n].fset is None]
    assert readonly == ["SDK_HEADER_VERSION", "MIN_M4_VER", "MIN_M7_VER"]
    assert _property_names(m.parsed_err_code_item_t) == [
        "err_level", "err_u32_index", "err_bit_index", "parsed_code", "str_for_log"]
    assert vars(m.parsed_err_code_item_t)["str_for_log"].fset is None


def test_records_have_no_equality_repr_or_pickling():
    a, b = m.pvctte_t(), m.pvctte_t()
    assert a != b and "pvctte_t object at" in repr(a)
    with pytest.raises(TypeError):
        pickle.dumps(a)


# ---- scalar conversions ----

@pytest.mark.parametrize("cls, field, bad", [
    ("subs_config_t", "freq", 65536),          # unsigned 16-bit
    ("subs_config_t", "enable", -1),           # unsigned 32-bit
    ("subs_config_t", "keepalive_time_ms", 2**32),
    ("subs_data_t", "cnt", 2**64),             # unsigned 64-bit
    ("subs_data_t", "latency_from_recv_ns", 2**63),
    ("comm_timeout_protect_config_t", "set_timeout_ms", 1.0),  # no float for an integer
    ("pvctte_t", "pos", "1.0"),
    ("comm_resp_get_t", "name", 1),
    ("comm_timeout_protect_config_t", "set_protect_pid", m.pd_param_t()),
    ("comm_timeout_protect_config_t", "set_protect_pid", None),
])
def test_unconvertible_value_raises_type_error_and_keeps_the_field(cls, field, bad):
    obj = getattr(m, cls)()
    before = _values(obj, {field: DEFAULTS[cls][field]})
    with pytest.raises(TypeError):
        setattr(obj, field, bad)
    assert _values(obj, {field: DEFAULTS[cls][field]}) == before


@pytest.mark.parametrize("cls, field, bad, message", [
    ("subs_config_t", "freq", 70000, "subs_config_t.freq: expected an int from 0 to 65535, got 70000"),
    ("subs_data_t", "latency_from_recv_ns", 2**63, "subs_data_t.latency_from_recv_ns: expected an int from "
                                                   f"{-2**63} to {2**63 - 1}, got {2**63}"),
    ("comm_timeout_protect_config_t", "set_timeout_ms", 1.0,
     "comm_timeout_protect_config_t.set_timeout_ms: expected an int from 0 to 4294967295, got 1.0"),
    ("pvctte_t", "pos", "1.0", "pvctte_t.pos: expected a float (or an int), got '1.0'"),
    ("comm_req_get_t", "uid", "yes", "comm_req_get_t.uid: expected True or False, got 'yes'"),
])
def test_a_refused_number_names_its_record_field_and_range(cls, field, bad, message):
    with pytest.raises(TypeError) as err:
        setattr(getattr(m, cls)(), field, bad)
    assert str(err.value) == message


def test_text_gives_a_text_field_as_str():
    t = m.type_subversion_t()
    assert m.text(t.type) == ""
    t.type = list("QOR-V3-SIM") + ["\0"] * 23
    assert m.text(t.type) == "QOR-V3-SIM"
    # Bytes up to the first NUL, read as UTF-8; a byte that is no UTF-8 is
    # replaced, not an error (the texts come from the actuator).
    t.sub_version = list("caf\xc3\xa9\0junk") + ["\0"] * 23
    assert m.text(t.sub_version) == "café"
    assert m.text(list("a\xffb")) == "a\ufffdb"
    assert m.text(["x"] * 33) == "x" * 33  # no NUL at all
    with pytest.raises(ValueError):
        m.text(["ab"])
    with pytest.raises(TypeError):
        m.text(5)


def test_scalar_fields_take_their_full_range():
    s = m.subs_config_t()
    s.freq, s.enable = 65535, 2**32 - 1
    d = m.subs_data_t()
    d.cnt, d.latency_from_recv_ns = 2**64 - 1, -(2**63)
    p = m.pvctte_t()
    p.pos = 3  # an int converts to float
    r = m.comm_resp_get_t()
    r.name = "执行器"
    assert (s.freq, s.enable, d.cnt, d.latency_from_recv_ns, p.pos, r.name) == (
        65535, 2**32 - 1, 2**64 - 1, -(2**63), 3.0, "执行器")
    assert type(p.pos) is float


# ---- fixed-size arrays ----

@pytest.mark.parametrize("cls, field", [("err_code_t", "arr"), ("subs_data_t", "error")])
def test_word_array_is_a_copy_replaced_whole(cls, field):
    obj = getattr(m, cls)()
    words = getattr(obj, field)
    words.append(9)
    words[0] = 7
    assert getattr(obj, field) == Z8
    setattr(obj, field, (1, 2, 3, 4, 5, 6, 7, 2**32 - 1))  # any sequence
    assert getattr(obj, field) == [1, 2, 3, 4, 5, 6, 7, 2**32 - 1]
    for bad in ([1, 2, 3], [0] * 9, [0] * 7 + [2**32], [0] * 7 + [-1], [0.5] * 8, "12345678", None):
        with pytest.raises(TypeError):
            setattr(obj, field, bad)
        assert getattr(obj, field) == [1, 2, 3, 4, 5, 6, 7, 2**32 - 1]


@pytest.mark.parametrize("bad, message", [
    ("ab", "Expected a character, but multi-character string found"),
    ("", "Cannot convert empty string to a character"),
    (None, "Cannot convert None to a character"),
    ("\u0100", "Character code point not in range(0x100)"),
])
def test_text_array_refuses_wrong_characters(bad, message):
    t = m.type_subversion_t()
    with pytest.raises(ValueError) as err:
        t.type = [bad] + ["a"] * 32
    assert str(err.value) == message
    assert t.type == NUL33


def test_text_array_round_trips_latin1_bytes():
    t = m.type_subversion_t()
    text = list("QOR-é\xff") + ["\0"] * 27
    t.sub_version = text
    got = t.sub_version
    got.append("x")
    assert t.sub_version == text and t.type == NUL33
    with pytest.raises(TypeError):
        t.type = ["a"] * 32  # one short
    with pytest.raises(TypeError):
        t.type = [1] * 33
    assert t.type == NUL33


# ---- nested records ----

def test_nested_record_is_a_view_that_keeps_its_owner_alive():
    data = m.subs_data_t()
    view = data.pvct
    view.pos = 1.5
    assert data.pvct.pos == 1.5
    data.pvct = m.pvctte_t()  # assignment copies the value in
    assert data.pvct.pos == 0.0 and view.pos == 0.0
    fresh = m.pvctte_t()
    fresh.vel = 2.0
    data.pvct = fresh
    fresh.vel = 3.0
    assert data.pvct.vel == 2.0

    cfg_view = m.comm_timeout_protect_config_t().get_protect_pid  # owner only reachable through the view
    gc.collect()
    cfg_view.vel_ki = 4.25
    assert cfg_view.vel_ki == 4.25


# ---- parsed_err_code_t.vec ----

def _parse(words):
    err = m.err_code_t()
    err.arr = words
    parsed = m.parsed_err_code_t()
    assert m.QOR.ParseErrCode(err, parsed) == m.ret_e.SUCCESS
    return err, parsed


def _item(it):
    return (it.err_level, it.err_u32_index, it.err_bit_index, it.parsed_code, it.str_for_log)


def test_vec_items_stay_valid_after_the_vector_is_cleared_or_grows():
    err, parsed = _parse([0b11, 0, 0, 0, 0, 0, 0, 0])
    items = parsed.vec
    first = [_item(it) for it in items]
    assert first == [(3, 0, 0, 0x3100, "ERROR1_ADC_CAL_FAULT"), (3, 0, 1, 0x3101, "ERROR1_OVER_CURRENT")]
    err.arr = [0xFFFFFFFC] + [0xFFFFFFFF] * 7  # grows the vector, other items in the first places
    m.QOR.ParseErrCode(err, parsed)
    assert len(parsed.vec) > 100 and parsed.vec[0].err_bit_index == 2
    assert [_item(it) for it in items] == first
    err.arr = Z8  # clears it
    m.QOR.ParseErrCode(err, parsed)
    assert parsed.vec == []
    gc.collect()
    assert [_item(it) for it in items] == first


def test_vec_reads_copies_and_assignment_replaces_the_vector():
    _, parsed = _parse([1 << 18, 0, 0, 0, 0, 0, 0, 0])
    items = parsed.vec
    items.append(items[0])
    items[0].err_level = 1  # a copy: the record keeps its own item
    assert len(parsed.vec) == 1 and parsed.vec[0].err_level == 2
    assert parsed.vec[0].str_for_log == "ERROR1_RESERVE_0x40000"
    parsed.vec = items  # assigning copies the list in
    assert [_item(it) for it in parsed.vec] == [_item(it) for it in items]
    assert parsed.vec[0].err_level == 1
    other = m.parsed_err_code_t()
    other.vec = ()
    assert other.vec == []
    for bad in ([None], [1], None):
        with pytest.raises(TypeError):
            other.vec = bad
    with pytest.raises(AttributeError):
        items[0].str_for_log = "x"
    with pytest.raises(TypeError):
        items[0].err_level = 128  # signed 8-bit


# ---- docstrings ----

def test_enumeration_docstrings_byte_for_byte():
    assert m.ret_e.__doc__ == (
        "Members:\n\n"
        "  SUCCESS : \n    操作成功\n\n"
        "  SDK_VER_NOT_MATCH : \n    /**\n    * @brief SDK 版本不匹配\n"
        "    * @note 执行器固件版本过低或 SDK 动态库与头文件版本不匹配\n    */\n\n"
        "  CTRL_PARAM_ERR : \n    /**\n    * @brief 执行器获取配置参数错误\n"
        "    * @note 型号和版本号未获取成功\n    */\n\n"
        "  INTERFACE_HANDLE_ERR : \n    /**\n    * @brief 执行器对象未初始化\n"
        "    * @note 可能未执行 init 函数\n    */\n\n"
        "  ARG_ERR : \n    /**\n    * @brief 接口参数非法\n"
        "    * @note 传入接口的参数不符合要求\n    */\n\n"
        "  NET_ERR : \n    /**\n    * @brief 网络错误\n"
        "    * @note 可能对应 IP 的 QOR 网络已断开\n    */\n\n"
        "  TIMEOUT : \n    /**\n    * @brief 网络接收超时\n"
        "    * @note 接收执行器返回数据等待时间超过指定超时时间\n    */\n\n"
        "  NET_RXBUF_DATA_ERR : \n    /**\n    * @brief 网络接收缓冲区数据与发送指令不匹配\n"
        "    * @note 可能接收到系统 socket 输入缓冲区前几帧数据导致指令不匹配\n    */")
    assert m.net_recv_mode_e.__doc__ == (
        "Members:\n\n"
        "  NONE\n\n"
        "  YIELD_WAIT : \n    /**\n    * @brief 等待时让出 CPU\n"
        "    * @warning 实际超时返回时间可能会大于指定超时时间(取决于系统调度和负载)\n    */\n\n"
        "  SPIN_WAIT : \n    /**\n    * @brief 等待时 while 自旋, 不让出 CPU\n"
        "    * @warning 可能会造成 CPU 满载\n    */")
    assert m.ctrl_mode_e.__doc__ == (
        "Members:\n\n"
        "  NONE : \n    无控制模式\n\n"
        "  CURRENT_MODE : \n    电流控制模式，建议使用转矩控制模式\n\n"
        "  TORQUE_MODE : \n    转矩控制模式\n\n"
        "  VELOCITY_MODE : \n    转矩速度控制模式\n\n"
        "  POSITION_MODE : \n    转矩位置控制模式\n\n"
        "  PD_MODE : \n    转矩PD控制模式")


@pytest.mark.parametrize("cls, field, text", [
    ("sdk_config_t", "MIN_M4_VER", "最低 M4核 固件版本"),
    ("sdk_config_t", "DEFAULT_TIMEOUT_MS", "用户默认超时时间, 单位毫秒"),
    ("parsed_err_code_item_t", "err_level", "3:错误，2:警告且限制部分功能，1:警告，-1:信息，-2:信息"),
    ("parsed_err_code_item_t", "str_for_log", "方便打印日志的字符串"),
    ("comm_timeout_protect_config_t", "set_protect_pid",
     "如果config_protect_xxx为true，则需要用户配置对应参数，false则对应参数不会下发给执行器"),
    ("subs_config_t", "keepalive_time_ms", "保持时间时间，单位ms"),
    ("subs_config_t", "vbus", "VBUS电压订阅使能，0:禁用，1:启用"),
    ("type_subversion_t", "type", "执行器型号字符串, 前32字节有效, 最后1字节固定为'\\0'"),
    ("type_subversion_t", "sub_version", "执行器子版本字符串, 前32字节有效, 最后1字节固定为'\\0'"),
    ("comm_req_get_t", "gearbox_sn", "是否获取齿轮箱 SN"),
    ("comm_resp_get_t", "gearbox_sn", "减速机 SN"),
    ("comm_resp_get_t", "DHCP_enable", "DHCP 启用状态"),
])
def test_property_docstrings_byte_for_byte(cls, field, text):
    assert vars(getattr(m, cls))[field].__doc__ == "\n    " + text


def test_fields_and_types_without_docstrings():
    undocumented = [("pvctte_t", n) for n in DEFAULTS["pvctte_t"]] + [
        ("err_code_t", "arr"), ("parsed_err_code_t", "vec"), ("subs_data_t", "pvct"),
        ("subs_data_t", "error"), ("comm_resp_get_t", "name_valid"), ("comm_resp_get_t", "DHCP_enable_valid")]
    for cls, field in undocumented:
        assert not vars(getattr(m, cls))[field].__doc__, (cls, field)
    for name in DEFAULTS:
        assert getattr(m, name).__doc__ is None, name
    assert m.sdk_config_t.__doc__ is None and m.QOR.__doc__ is None
