"""
QOR module
"""
from __future__ import annotations
import collections.abc
import typing
__all__: list[str] = ['GetSubsFrames', 'INTERRUPTED', 'QOR', 'QORGroup', 'QORPowerBoard', 'clear_interrupt', 'comm_req_get_t', 'comm_resp_get_t', 'comm_timeout_protect_config_t', 'ctrl_mode_e', 'err_code_t', 'interrupt_pending', 'interrupt_waits', 'net_recv_mode_e', 'parsed_err_code_item_t', 'parsed_err_code_t', 'pd_param_t', 'pid_param_t', 'pvctte_t', 'ret_e', 'sdk_config_t', 'set_trace_output', 'subs_config_t', 'subs_data_t', 'subs_frame_t', 'subs_stream_stats_t', 'temp_vbus_t', 'text', 'type_subversion_t']
class ret_e:
    """
    Members:
    
      SUCCESS : 
        操作成功
    
      SDK_VER_NOT_MATCH : 
        /**
        * @brief SDK 版本不匹配
        * @note 执行器固件版本过低或 SDK 动态库与头文件版本不匹配
        */
    
      CTRL_PARAM_ERR : 
        /**
        * @brief 执行器获取配置参数错误
        * @note 型号和版本号未获取成功
        */
    
      INTERFACE_HANDLE_ERR : 
        /**
        * @brief 执行器对象未初始化
        * @note 可能未执行 init 函数
        */
    
      ARG_ERR : 
        /**
        * @brief 接口参数非法
        * @note 传入接口的参数不符合要求
        */
    
      NET_ERR : 
        /**
        * @brief 网络错误
        * @note 可能对应 IP 的 QOR 网络已断开
        */
    
      TIMEOUT : 
        /**
        * @brief 网络接收超时
        * @note 接收执行器返回数据等待时间超过指定超时时间
        */
    
      NET_RXBUF_DATA_ERR : 
        /**
        * @brief 网络接收缓冲区数据与发送指令不匹配
        * @note 可能接收到系统 socket 输入缓冲区前几帧数据导致指令不匹配
        */
    """
    ARG_ERR: typing.ClassVar[ret_e]
    CTRL_PARAM_ERR: typing.ClassVar[ret_e]
    INTERFACE_HANDLE_ERR: typing.ClassVar[ret_e]
    NET_ERR: typing.ClassVar[ret_e]
    NET_RXBUF_DATA_ERR: typing.ClassVar[ret_e]
    SDK_VER_NOT_MATCH: typing.ClassVar[ret_e]
    SUCCESS: typing.ClassVar[ret_e]
    TIMEOUT: typing.ClassVar[ret_e]
    __members__: typing.ClassVar[dict[str, ret_e]]
    @typing.overload
    def __eq__(self, other: ret_e) -> bool:
        ...
    @typing.overload
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __int__(self) -> int:
        ...
    @typing.overload
    def __ne__(self, other: ret_e) -> bool:
        ...
    @typing.overload
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, state: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __str__(self) -> str:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class net_recv_mode_e:
    """
    Members:
    
      NONE
    
      YIELD_WAIT : 
        /**
        * @brief 等待时让出 CPU
        * @warning 实际超时返回时间可能会大于指定超时时间(取决于系统调度和负载)
        */
    
      SPIN_WAIT : 
        /**
        * @brief 等待时 while 自旋, 不让出 CPU
        * @warning 可能会造成 CPU 满载
        */
    """
    NONE: typing.ClassVar[net_recv_mode_e]
    SPIN_WAIT: typing.ClassVar[net_recv_mode_e]
    YIELD_WAIT: typing.ClassVar[net_recv_mode_e]
    __members__: typing.ClassVar[dict[str, net_recv_mode_e]]
    @typing.overload
    def __eq__(self, other: net_recv_mode_e) -> bool:
        ...
    @typing.overload
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __int__(self) -> int:
        ...
    @typing.overload
    def __ne__(self, other: net_recv_mode_e) -> bool:
        ...
    @typing.overload
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, state: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __str__(self) -> str:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class ctrl_mode_e:
    """
    Members:
    
      NONE : 
        无控制模式
    
      CURRENT_MODE : 
        电流控制模式，建议使用转矩控制模式
    
      TORQUE_MODE : 
        转矩控制模式
    
      VELOCITY_MODE : 
        转矩速度控制模式
    
      POSITION_MODE : 
        转矩位置控制模式
    
      PD_MODE : 
        转矩PD控制模式
    """
    CURRENT_MODE: typing.ClassVar[ctrl_mode_e]
    NONE: typing.ClassVar[ctrl_mode_e]
    PD_MODE: typing.ClassVar[ctrl_mode_e]
    POSITION_MODE: typing.ClassVar[ctrl_mode_e]
    TORQUE_MODE: typing.ClassVar[ctrl_mode_e]
    VELOCITY_MODE: typing.ClassVar[ctrl_mode_e]
    __members__: typing.ClassVar[dict[str, ctrl_mode_e]]
    @typing.overload
    def __eq__(self, other: ctrl_mode_e) -> bool:
        ...
    @typing.overload
    def __eq__(self, other: typing.Any) -> bool:
        ...
    def __getstate__(self) -> int:
        ...
    def __hash__(self) -> int:
        ...
    def __index__(self) -> int:
        ...
    def __init__(self, value: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __int__(self) -> int:
        ...
    @typing.overload
    def __ne__(self, other: ctrl_mode_e) -> bool:
        ...
    @typing.overload
    def __ne__(self, other: typing.Any) -> bool:
        ...
    def __repr__(self) -> str:
        ...
    def __setstate__(self, state: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    def __str__(self) -> str:
        ...
    @property
    def name(self) -> str:
        ...
    @property
    def value(self) -> int:
        ...
class sdk_config_t:
    @property
    def DEFAULT_MAX_RETRY(self) -> int:
        """
            用户默认最大重试次数
        """
    @DEFAULT_MAX_RETRY.setter
    def DEFAULT_MAX_RETRY(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def DEFAULT_TIMEOUT_MS(self) -> int:
        """
            用户默认超时时间, 单位毫秒
        """
    @DEFAULT_TIMEOUT_MS.setter
    def DEFAULT_TIMEOUT_MS(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def MIN_M4_VER(self) -> int:
        """
            最低 M4核 固件版本
        """
    @property
    def MIN_M7_VER(self) -> int:
        """
            最低 M7核 固件版本
        """
    @property
    def SDK_HEADER_VERSION(self) -> int:
        """
            SDK 头文件版本
        """
class pvctte_t:
    def __init__(self) -> None:
        ...
    @property
    def cur(self) -> float:
        ...
    @cur.setter
    def cur(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def pos(self) -> float:
        ...
    @pos.setter
    def pos(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def tor(self) -> float:
        ...
    @tor.setter
    def tor(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def tor_e(self) -> float:
        ...
    @tor_e.setter
    def tor_e(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def vel(self) -> float:
        ...
    @vel.setter
    def vel(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class temp_vbus_t:
    def __init__(self) -> None:
        ...
    @property
    def coil(self) -> float:
        ...
    @coil.setter
    def coil(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def mos(self) -> float:
        ...
    @mos.setter
    def mos(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def vbus(self) -> float:
        ...
    @vbus.setter
    def vbus(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class pid_param_t:
    def __init__(self) -> None:
        ...
    @property
    def pos_kp(self) -> float:
        ...
    @pos_kp.setter
    def pos_kp(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def vel_ki(self) -> float:
        ...
    @vel_ki.setter
    def vel_ki(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def vel_kp(self) -> float:
        ...
    @vel_kp.setter
    def vel_kp(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class pd_param_t:
    def __init__(self) -> None:
        ...
    @property
    def pd_kd(self) -> float:
        ...
    @pd_kd.setter
    def pd_kd(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
    @property
    def pd_kp(self) -> float:
        ...
    @pd_kp.setter
    def pd_kp(self, arg0: typing.SupportsFloat | typing.SupportsIndex) -> None:
        ...
class err_code_t:
    def __init__(self) -> None:
        ...
    @property
    def arr(self) -> typing.Annotated[list[int], "FixedSize(8)"]:
        ...
    @arr.setter
    def arr(self, arg1: typing.Annotated[collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(8)"]) -> None:
        ...
class parsed_err_code_item_t:
    @property
    def err_bit_index(self) -> int:
        """
            从0到31
        """
    @err_bit_index.setter
    def err_bit_index(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def err_level(self) -> int:
        """
            3:错误，2:警告且限制部分功能，1:警告，-1:信息，-2:信息
        """
    @err_level.setter
    def err_level(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def err_u32_index(self) -> int:
        """
            从0到7
        """
    @err_u32_index.setter
    def err_u32_index(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def parsed_code(self) -> int:
        """
            将定长bit位错误码转换为具体错误码，方便用户查阅
        """
    @parsed_code.setter
    def parsed_code(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def str_for_log(self) -> str | None:
        """
            方便打印日志的字符串
        """
class parsed_err_code_t:
    def __init__(self) -> None:
        ...
    @property
    def vec(self) -> list[parsed_err_code_item_t]:
        ...
    @vec.setter
    def vec(self, arg1: collections.abc.Sequence[parsed_err_code_item_t]) -> None:
        ...
class comm_timeout_protect_config_t:
    def __init__(self) -> None:
        ...
    @property
    def config_protect_pos_kp(self) -> bool:
        """
            是否修改进入保护状态时的pos_kp参数
        """
    @config_protect_pos_kp.setter
    def config_protect_pos_kp(self, arg0: bool) -> None:
        ...
    @property
    def config_protect_vel_ki(self) -> bool:
        """
            是否修改进入保护状态时的vel_ki参数
        """
    @config_protect_vel_ki.setter
    def config_protect_vel_ki(self, arg0: bool) -> None:
        ...
    @property
    def config_protect_vel_kp(self) -> bool:
        """
            是否修改进入保护状态时的vel_kp参数
        """
    @config_protect_vel_kp.setter
    def config_protect_vel_kp(self, arg0: bool) -> None:
        ...
    @property
    def config_timeout_ms(self) -> bool:
        """
            是否修改timeout_ms
        """
    @config_timeout_ms.setter
    def config_timeout_ms(self, arg0: bool) -> None:
        ...
    @property
    def get_protect_pid(self) -> pid_param_t:
        """
            获取保护状态pid参数
        """
    @get_protect_pid.setter
    def get_protect_pid(self, arg0: pid_param_t) -> None:
        ...
    @property
    def get_timeout_ms(self) -> int:
        """
            获取超时时间
        """
    @get_timeout_ms.setter
    def get_timeout_ms(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def set_protect_pid(self) -> pid_param_t:
        """
            如果config_protect_xxx为true，则需要用户配置对应参数，false则对应参数不会下发给执行器
        """
    @set_protect_pid.setter
    def set_protect_pid(self, arg0: pid_param_t) -> None:
        ...
    @property
    def set_timeout_ms(self) -> int:
        """
            超时时间，单位毫秒，0代表关闭此功能
        """
    @set_timeout_ms.setter
    def set_timeout_ms(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
class subs_config_t:
    def __init__(self) -> None:
        ...
    @property
    def cur(self) -> int:
        """
            电流订阅使能，0:禁用，1:启用
        """
    @cur.setter
    def cur(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def enable(self) -> int:
        """
            订阅使能，0:禁用，1:启用
        """
    @enable.setter
    def enable(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def error(self) -> int:
        """
            错误码订阅使能，0:禁用，1:启用
        """
    @error.setter
    def error(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def error_ext2(self) -> int:
        """
            错误码扩展2订阅使能，0:禁用，1:启用
        """
    @error_ext2.setter
    def error_ext2(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def error_ext3(self) -> int:
        """
            错误码扩展3订阅使能，0:禁用，1:启用
        """
    @error_ext3.setter
    def error_ext3(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def error_ext4(self) -> int:
        """
            错误码扩展4订阅使能，0:禁用，1:启用
        """
    @error_ext4.setter
    def error_ext4(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def error_ext5(self) -> int:
        """
            错误码扩展5订阅使能，0:禁用，1:启用
        """
    @error_ext5.setter
    def error_ext5(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def error_ext6(self) -> int:
        """
            错误码扩展6订阅使能，0:禁用，1:启用
        """
    @error_ext6.setter
    def error_ext6(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def error_ext7(self) -> int:
        """
            错误码扩展7订阅使能，0:禁用，1:启用
        """
    @error_ext7.setter
    def error_ext7(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def error_ext8(self) -> int:
        """
            错误码扩展8订阅使能，0:禁用，1:启用
        """
    @error_ext8.setter
    def error_ext8(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def freq(self) -> int:
        """
            订阅回传频率，单位Hz
        """
    @freq.setter
    def freq(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def keepalive_time_ms(self) -> int:
        """
            保持时间时间，单位ms
        """
    @keepalive_time_ms.setter
    def keepalive_time_ms(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def pos(self) -> int:
        """
            位置订阅使能，0:禁用，1:启用
        """
    @pos.setter
    def pos(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def temp_coil(self) -> int:
        """
            线圈温度订阅使能，0:禁用，1:启用
        """
    @temp_coil.setter
    def temp_coil(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def temp_mos(self) -> int:
        """
            MOS温度订阅使能，0:禁用，1:启用
        """
    @temp_mos.setter
    def temp_mos(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def tor(self) -> int:
        """
            转矩订阅使能，0:禁用，1:启用
        """
    @tor.setter
    def tor(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def tor_em(self) -> int:
        """
            电磁转矩订阅使能，0:禁用，1:启用
        """
    @tor_em.setter
    def tor_em(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def vbus(self) -> int:
        """
            VBUS电压订阅使能，0:禁用，1:启用
        """
    @vbus.setter
    def vbus(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def vel(self) -> int:
        """
            速度订阅使能，0:禁用，1:启用
        """
    @vel.setter
    def vel(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
class subs_data_t:
    pvct: pvctte_t
    temp_vbus: temp_vbus_t
    def __init__(self) -> None:
        ...
    @property
    def cnt(self) -> int:
        ...
    @cnt.setter
    def cnt(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def error(self) -> typing.Annotated[list[int], "FixedSize(8)"]:
        ...
    @error.setter
    def error(self, arg1: typing.Annotated[collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(8)"]) -> None:
        ...
    @property
    def latency_from_recv_ns(self) -> int:
        ...
    @latency_from_recv_ns.setter
    def latency_from_recv_ns(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
class type_subversion_t:
    def __init__(self) -> None:
        ...
    @property
    def sub_version(self) -> typing.Annotated[list[str], "FixedSize(33)"]:
        """
            执行器子版本字符串, 前32字节有效, 最后1字节固定为'\\0'
        """
    @sub_version.setter
    def sub_version(self, arg1: typing.Annotated[collections.abc.Sequence[str], "FixedSize(33)"]) -> None:
        ...
    @property
    def type(self) -> typing.Annotated[list[str], "FixedSize(33)"]:
        """
            执行器型号字符串, 前32字节有效, 最后1字节固定为'\\0'
        """
    @type.setter
    def type(self, arg1: typing.Annotated[collections.abc.Sequence[str], "FixedSize(33)"]) -> None:
        ...
class comm_req_get_t:
    def __init__(self) -> None:
        ...
    @property
    def DHCP_enable(self) -> bool:
        """
            是否获取 DHCP 启用状态
        """
    @DHCP_enable.setter
    def DHCP_enable(self, arg0: bool) -> None:
        ...
    @property
    def PCBA_sn(self) -> bool:
        """
            是否获取 PCBA SN
        """
    @PCBA_sn.setter
    def PCBA_sn(self, arg0: bool) -> None:
        ...
    @property
    def dns_1(self) -> bool:
        """
            是否获取 DNS 1
        """
    @dns_1.setter
    def dns_1(self, arg0: bool) -> None:
        ...
    @property
    def dns_2(self) -> bool:
        """
            是否获取 DNS 2
        """
    @dns_2.setter
    def dns_2(self, arg0: bool) -> None:
        ...
    @property
    def gateway(self) -> bool:
        """
            是否获取网关
        """
    @gateway.setter
    def gateway(self, arg0: bool) -> None:
        ...
    @property
    def gearbox_sn(self) -> bool:
        """
            是否获取齿轮箱 SN
        """
    @gearbox_sn.setter
    def gearbox_sn(self, arg0: bool) -> None:
        ...
    @property
    def mac_address(self) -> bool:
        """
            是否获取 MAC 地址
        """
    @mac_address.setter
    def mac_address(self, arg0: bool) -> None:
        ...
    @property
    def mcu_fw_version(self) -> bool:
        """
            是否获取 MCU 固件版本
        """
    @mcu_fw_version.setter
    def mcu_fw_version(self, arg0: bool) -> None:
        ...
    @property
    def name(self) -> bool:
        """
            是否获取名称
        """
    @name.setter
    def name(self, arg0: bool) -> None:
        ...
    @property
    def sn(self) -> bool:
        """
            是否获取 SN
        """
    @sn.setter
    def sn(self, arg0: bool) -> None:
        ...
    @property
    def static_IP(self) -> bool:
        """
            是否获取静态 IP
        """
    @static_IP.setter
    def static_IP(self, arg0: bool) -> None:
        ...
    @property
    def subnet_mask(self) -> bool:
        """
            是否获取子网掩码
        """
    @subnet_mask.setter
    def subnet_mask(self, arg0: bool) -> None:
        ...
    @property
    def type(self) -> bool:
        """
            是否获取类型
        """
    @type.setter
    def type(self, arg0: bool) -> None:
        ...
    @property
    def uid(self) -> bool:
        """
            是否获取 UID
        """
    @uid.setter
    def uid(self, arg0: bool) -> None:
        ...
class comm_resp_get_t:
    DHCP_enable_valid: bool
    PCBA_sn_valid: bool
    dns_1_valid: bool
    dns_2_valid: bool
    gateway_valid: bool
    gearbox_sn_valid: bool
    mac_address_valid: bool
    mcu_fw_version_valid: bool
    name_valid: bool
    sn_valid: bool
    static_IP_valid: bool
    subnet_mask_valid: bool
    type_valid: bool
    uid_valid: bool
    def __init__(self) -> None:
        ...
    @property
    def DHCP_enable(self) -> bool:
        """
            DHCP 启用状态
        """
    @DHCP_enable.setter
    def DHCP_enable(self, arg0: bool) -> None:
        ...
    @property
    def PCBA_sn(self) -> str:
        """
            PCBA SN
        """
    @PCBA_sn.setter
    def PCBA_sn(self, arg0: str) -> None:
        ...
    @property
    def dns_1(self) -> str:
        """
            DNS 1
        """
    @dns_1.setter
    def dns_1(self, arg0: str) -> None:
        ...
    @property
    def dns_2(self) -> str:
        """
            DNS 2
        """
    @dns_2.setter
    def dns_2(self, arg0: str) -> None:
        ...
    @property
    def gateway(self) -> str:
        """
            网关
        """
    @gateway.setter
    def gateway(self, arg0: str) -> None:
        ...
    @property
    def gearbox_sn(self) -> str:
        """
            减速机 SN
        """
    @gearbox_sn.setter
    def gearbox_sn(self, arg0: str) -> None:
        ...
    @property
    def mac_address(self) -> str:
        """
            MAC 地址
        """
    @mac_address.setter
    def mac_address(self, arg0: str) -> None:
        ...
    @property
    def mcu_fw_version(self) -> str:
        """
            MCU 固件版本
        """
    @mcu_fw_version.setter
    def mcu_fw_version(self, arg0: str) -> None:
        ...
    @property
    def name(self) -> str:
        """
            名称
        """
    @name.setter
    def name(self, arg0: str) -> None:
        ...
    @property
    def sn(self) -> str:
        """
            SN
        """
    @sn.setter
    def sn(self, arg0: str) -> None:
        ...
    @property
    def static_IP(self) -> str:
        """
            静态 IP
        """
    @static_IP.setter
    def static_IP(self, arg0: str) -> None:
        ...
    @property
    def subnet_mask(self) -> str:
        """
            子网掩码
        """
    @subnet_mask.setter
    def subnet_mask(self, arg0: str) -> None:
        ...
    @property
    def type(self) -> str:
        """
            类型
        """
    @type.setter
    def type(self, arg0: str) -> None:
        ...
    @property
    def uid(self) -> str:
        """
            UID
        """
    @uid.setter
    def uid(self, arg0: str) -> None:
        ...
class QOR:
    @staticmethod
    def ParseErrCode(err_code: err_code_t, parsed_err_code: parsed_err_code_t) -> ret_e:
        """
            /**
            * @brief 解析执行器错误码
            * @param err_code 获取到的8个uint32_t错误码
            * @param parsed_err_code 解析后的错误码
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def CloseRelay(self, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 关闭机器人电源板继电器
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def CommTimeoutProtect(self, comm_timeout_protect_config: comm_timeout_protect_config_t, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 配置通信超时保护功能
            * @param comm_timeout_protect_config 通信超时保护功能配置
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def DisableControl(self, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 失能执行器
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def EnableControl(self, ctrl_mode: ctrl_mode_e, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 执行器控制使能
            * @param control_mode 控制模式
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def EnableSubscribe(self, subs_config: subs_config_t, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        ...
    def GetCommConfig(self, comm_req_get: comm_req_get_t, comm_resp_get: comm_resp_get_t, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 获取执行器通信配置参数
            * @param comm_req_get 请求哪些通信配置参数
            * @param comm_resp_get 存放获取的通信配置参数
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def GetErrCode(self, rx_errcode: err_code_t, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 获取执行器当前错误码
            * @param rx_errcode 存放获取的错误码
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def GetPDParams(self, rx_pd: pd_param_t, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 获取临时立即生效 (imm) PD 参数
            * @param rx_pd_param 存放获取的 PD 参数
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def GetPIDParams(self, rx_pid: pid_param_t, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 实时获取位置环速度环PID参数
            * @param rx_pid_param 存放获取的 PID 参数
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def GetPVCTTe(self, rx_PVCTTe: pvctte_t, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 获取执行器位置、速度、电流、力矩，电磁转矩
            * @param rx_PVCTTe 存放获取的位置、速度、电流、力矩、电磁转矩
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def GetSubsData(self, subs_data: subs_data_t) -> ret_e:
        """
            /**
            * @brief 获取最新的订阅数据
            * @param subs_data 存放获取的订阅数据
            * @return 状态码
            */
        """
    def GetTempVbus(self, rx_temp_vbus: temp_vbus_t, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 获取执行器mos温度，绕组温度，电压
            * @param rx_temp_vbus 存放获取的mos温度，绕组温度，电压
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def GetTypeSubversion(self, type_subversion: type_subversion_t, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 获取执行器型号和子版本号
            * @param type_subversion 存放获取的型号和子版本号
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def Init(self, ip: str, net_recv_mode: net_recv_mode_e = net_recv_mode_e.YIELD_WAIT, rtcko_path: str = '') -> ret_e:
        ...
    def OpenRelay(self, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 开启机器人电源板继电器
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def Reboot(self, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 重启执行器
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetAbsEncoderZero(self, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 内置绝编置零
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetCurrent(self, c_A: typing.SupportsFloat | typing.SupportsIndex, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 发送电流目标指令，执行器回复数据帧
            * @param c_A 目标电流
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetCurrentNoAck(self, c_A: typing.SupportsFloat | typing.SupportsIndex) -> ret_e:
        """
            /**
            * @brief 发送电流目标指令，执行器不回复任何数据帧
            * @param c_A 目标电流
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetPDParams(self, pd_kp: typing.SupportsFloat | typing.SupportsIndex, pd_kd: typing.SupportsFloat | typing.SupportsIndex, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 实时设置 PD 参数
            * @param pd_kp PD比例增益
            * @param pd_kd PD微分增益
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetPDPositionVelocity(self, p_rad: typing.SupportsFloat | typing.SupportsIndex, v_radps: typing.SupportsFloat | typing.SupportsIndex = 0, t_ff_Nm: typing.SupportsFloat | typing.SupportsIndex = 0, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 发送位置目标指令、速度目标指令、力矩前馈指令，执行器回复数据帧
            * @param p_rad 目标位置
            * @param v_radps 目标速度
            * @param t_ff_Nm 力矩前馈
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetPDPositionVelocityNoAck(self, p_rad: typing.SupportsFloat | typing.SupportsIndex, v_radps: typing.SupportsFloat | typing.SupportsIndex = 0, t_ff_Nm: typing.SupportsFloat | typing.SupportsIndex = 0) -> ret_e:
        """
            /**
            * @brief 发送位置目标指令、速度目标指令、力矩前馈指令，执行器不回复任何数据帧
            * @param p_rad 目标位置
            * @param v_radps 目标速度
            * @param t_ff_Nm 力矩前馈
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetPIDParams(self, p_kp: typing.SupportsFloat | typing.SupportsIndex, v_kp: typing.SupportsFloat | typing.SupportsIndex, v_ki: typing.SupportsFloat | typing.SupportsIndex, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 实时设置位置环速度环PID参数
            * @param p_kp 位置环比例增益
            * @param v_kp 速度环比例增益
            * @param v_ki 速度环积分增益
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetPosition(self, p_rad: typing.SupportsFloat | typing.SupportsIndex, v_ff_radps: typing.SupportsFloat | typing.SupportsIndex = 0, t_ff_Nm: typing.SupportsFloat | typing.SupportsIndex = 0, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 发送位置目标指令、速度前馈指令、力矩前馈指令，执行器回复数据帧
            * @param p_rad 目标位置
            * @param v_ff_radps 速度前馈
            * @param t_ff_Nm 力矩前馈
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetPositionNoAck(self, p_rad: typing.SupportsFloat | typing.SupportsIndex, v_ff_radps: typing.SupportsFloat | typing.SupportsIndex = 0, t_ff_Nm: typing.SupportsFloat | typing.SupportsIndex = 0) -> ret_e:
        """
            /**
            * @brief 发送位置目标指令、速度前馈指令、力矩前馈指令，执行器不回复任何数据帧
            * @param p_rad 目标位置
            * @param v_ff_radps 速度前馈
            * @param t_ff_Nm 力矩前馈
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetTorque(self, t_Nm: typing.SupportsFloat | typing.SupportsIndex, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 发送力矩目标指令，执行器回复数据帧
            * @param t_Nm 目标力矩
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetTorqueNoAck(self, t_Nm: typing.SupportsFloat | typing.SupportsIndex) -> ret_e:
        """
            /**
            * @brief 发送力矩目标指令，执行器不回复任何数据帧
            * @param t_Nm 目标力矩
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetVelocity(self, v_radps: typing.SupportsFloat | typing.SupportsIndex, t_ff_Nm: typing.SupportsFloat | typing.SupportsIndex = 0, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief 发送速度目标指令、力矩前馈指令，执行器回复数据帧
            * @param v_radps 目标速度
            * @param t_ff_Nm 力矩前馈
            * @param timeout_ms 超时时间
            * @param max_retry 最大重试次数
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def SetVelocityNoAck(self, v_radps: typing.SupportsFloat | typing.SupportsIndex, t_ff_Nm: typing.SupportsFloat | typing.SupportsIndex = 0) -> ret_e:
        """
            /**
            * @brief 发送速度目标指令、力矩前馈指令，执行器不回复任何数据帧
            * @param v_radps 目标速度
            * @param t_ff_Nm 力矩前馈
            * @return 返回详细执行状态ret_e(int)
            */
        """
    def __init__(self) -> None:
        ...
class subs_frame_t:
    pvct: pvctte_t
    temp_vbus: temp_vbus_t
    def __init__(self) -> None:
        ...
    @property
    def cnt(self) -> int:
        ...
    @cnt.setter
    def cnt(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def error(self) -> typing.Annotated[list[int], "FixedSize(8)"]:
        ...
    @error.setter
    def error(self, arg1: typing.Annotated[collections.abc.Sequence[typing.SupportsInt | typing.SupportsIndex], "FixedSize(8)"]) -> None:
        ...
    @property
    def rx_realtime_ns(self) -> int:
        ...
    @rx_realtime_ns.setter
    def rx_realtime_ns(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def seq(self) -> int:
        ...
    @seq.setter
    def seq(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
class subs_stream_stats_t:
    def __init__(self) -> None:
        ...
    @property
    def frames(self) -> int:
        ...
    @frames.setter
    def frames(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def invalid(self) -> int:
        ...
    @invalid.setter
    def invalid(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def kernel_drops(self) -> int:
        ...
    @kernel_drops.setter
    def kernel_drops(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def lost(self) -> int:
        ...
    @lost.setter
    def lost(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
    @property
    def taken_by_newest(self) -> int:
        ...
    @taken_by_newest.setter
    def taken_by_newest(self, arg0: typing.SupportsInt | typing.SupportsIndex) -> None:
        ...
class QORPowerBoard:
    """
        /**
        * @brief The robot's power board on its own: switches the relay that powers the actuators, with no actuator connected (a cold robot)
        * @param address the board's IPv4 address as a.b.c.d; None: the address built into the library
        * @note Opens one UDP socket to the board's port 2333 and sends nothing until a relay request.
        * @note ValueError for a malformed address (short, hexadecimal or octal forms, spaces, a NUL character, 0.0.0.0, 255.255.255.255); the object is not made and nothing is sent.
        * @note Requests of one object are serialised; other threads run while one waits.
        */
    """
    @staticmethod
    def DefaultAddress() -> str:
        """
            /**
            * @brief The power board's address built into the library (QORV3_POWER_BOARD_IP)
            */
        """
    def Address(self) -> str:
        """
            /**
            * @brief The board's address in dotted form
            */
        """
    def CloseRelay(self, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Switch the power board's relay off: the robot's actuators lose power
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000
            * @return ret_e, as OpenRelay
            */
        """
    def LastAnswer(self) -> str:
        """
            /**
            * @brief What the board answered to this object's last request (at most 1400 bytes)
            * @return the answer as text (bytes that are not UTF-8 replaced); '' before the first request and after a request that failed
            */
        """
    def OpenRelay(self, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Switch the power board's relay on: the robot's actuators get power
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000
            * @return ret_e: SUCCESS when the board answered; TIMEOUT when it stayed silent; ARG_ERR for arguments out of range (nothing sent); NET_ERR when the request cannot be sent
            */
        """
    def Status(self) -> ret_e:
        """
            /**
            * @brief Whether the board's endpoint is open
            * @return ret_e.SUCCESS, or NET_ERR while the socket could not be opened (the next request tries again)
            */
        """
    def __init__(self, address: str | None = None) -> None:
        ...
class QORGroup:
    """
        /**
        * @brief A group of joints: every command of QOR over all of them in about one round trip
        * @param ips the joints' addresses, in order (1 to 1024)
        * @param net_recv_mode how the calls wait: YIELD_WAIT or SPIN_WAIT
        * @note Sends and opens nothing until Init (or StopAll). ValueError for no address, too many, a NUL character in one, or another wait mode.
        * @note Every request is sent first, then one wait on all the joints' sockets takes the replies, each under the rules of the joint's own methods. A joint that is not connected takes no part and reports INTERFACE_HANDLE_ERR.
        * @note The interpreter lock is released for the whole call; calls on one group are serialised, so threads may share it.
        */
    """
    def Address(self, i: typing.SupportsIndex) -> str:
        """
            /**
            * @brief Joint i's address as given
            */
        """
    def CommTimeoutProtect(self, comm_timeout_protect_config: list[comm_timeout_protect_config_t], timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Configure and read back every joint's communication time-out protection
            * @param comm_timeout_protect_config a list of comm_timeout_protect_config_t, one per joint (read, then filled)
            * @note Each joint's record is written only when its call succeeded
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def Connected(self, i: typing.SupportsIndex) -> bool:
        """
            /**
            * @brief Whether joint i's handshake succeeded
            */
        """
    def DisableControl(self, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Disable control on every connected joint
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def EnableControl(self, ctrl_mode: ctrl_mode_e | collections.abc.Sequence[ctrl_mode_e], timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Enable a control mode on every joint (position and PD modes hold the position each joint reports)
            * @param ctrl_mode one ctrl_mode_e for every joint, or a sequence of one per joint
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def EnableSubscribe(self, subs_config: subs_config_t | collections.abc.Sequence[subs_config_t], timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Configure every joint's subscription stream
            * @param subs_config one subs_config_t for every joint, or a sequence of one per joint
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def GetCommConfig(self, comm_req_get: comm_req_get_t, comm_resp_get: list[comm_resp_get_t], timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Query every joint's identity and network configuration
            * @param comm_req_get the items asked for (the same for every joint)
            * @param comm_resp_get a list of comm_resp_get_t
            * @note Each joint's record is written only when its call succeeded
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def GetErrCode(self, rx_errcode: list[err_code_t] | typing.Any, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Read every joint's eight error words
            * @param rx_errcode a list of err_code_t, or a uint32 array of shape (joints, 8)
            * @note Each joint's record is written only when its call succeeded
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def GetPDParams(self, rx_pd: list[pd_param_t] | typing.Any, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Read every joint's PD gains
            * @param rx_pd a list of pd_param_t, or a float64 array of shape (joints, 2)
            * @note Each joint's record is written only when its call succeeded
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def GetPIDParams(self, rx_pid: list[pid_param_t] | typing.Any, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Read every joint's position/velocity PID gains
            * @param rx_pid a list of pid_param_t, or a float64 array of shape (joints, 3)
            * @note Each joint's record is written only when its call succeeded
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def GetPVCTTe(self, rx_PVCTTe: list[pvctte_t] | typing.Any, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Read every joint's position, velocity, current, torque and electromagnetic torque
            * @param rx_PVCTTe a list of pvctte_t, or a float64 array of shape (joints, 5)
            * @note Each joint's record is written only when its call succeeded
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def GetSubsData(self, subs_data: list[subs_data_t]) -> ret_e:
        """
            /**
            * @brief The newest stream values of every joint; never waits
            * @param subs_data a list of subs_data_t, one per joint (kept between calls: cnt counts on)
            * @note Each joint's record is written only when its call succeeded
            * @return ret_e, as the other calls; a joint's TIMEOUT means no new frame
            */
        """
    def GetTempVbus(self, rx_temp_vbus: list[temp_vbus_t] | typing.Any, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Read every joint's temperatures and bus voltage
            * @param rx_temp_vbus a list of temp_vbus_t, or a float64 array of shape (joints, 3)
            * @note Each joint's record is written only when its call succeeded
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def GetTypeSubversion(self, type_subversion: list[type_subversion_t], timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Read every joint's model and sub-version texts
            * @param type_subversion a list of type_subversion_t
            * @note Each joint's record is written only when its call succeeded
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def Init(self, handshake_timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 1000, handshake_max_retry: typing.SupportsInt | typing.SupportsIndex = 3) -> ret_e:
        """
            /**
            * @brief Connect every joint not yet connected: all handshakes at once, each with QOR.Init's retries and version gate
            * @param handshake_timeout_ms wait per handshake attempt (QOR.Init: 1000)
            * @param handshake_max_retry handshake attempts after the first (QOR.Init: 3)
            * @note A silent joint costs one handshake time-out for the whole group. Joints already connected report SUCCESS and are left as they are: call it again to pick up late joints.
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def Joint(self, i: typing.SupportsIndex) -> QOR:
        """
            /**
            * @brief Joint i as a QOR: the same connection, frame counter and record as the group's
            * @param i An integer from 0 to Size() - 1; IndexError outside (a negative index does not count from the end), TypeError for anything that is not an integer
            * @note Its calls and the group's are serialised by the group's lock; it keeps the group alive
            */
        """
    def Reboot(self, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Reboot every connected joint
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def Results(self) -> list[ret_e]:
        """
            /**
            * @brief Each joint's result of the group's last call, as a list of ret_e
            * @note With several threads on one group, another thread's call may come between
            */
        """
    def SetAbsEncoderZero(self, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Make every joint's present position its zero
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetCurrent(self, c_A: collections.abc.Sequence[float] | float, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Current set-points, acknowledged
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetCurrentNoAck(self, c_A: collections.abc.Sequence[float] | float) -> ret_e:
        """
            /**
            * @brief Current set-points, sent without waiting
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetPDParams(self, pd_kp: collections.abc.Sequence[float] | float, pd_kd: collections.abc.Sequence[float] | float, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Set every joint's PD gains
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetPDPositionVelocity(self, p_rad: collections.abc.Sequence[float] | float, v_radps: collections.abc.Sequence[float] | float = 0, t_ff_Nm: collections.abc.Sequence[float] | float = 0, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief PD position and velocity targets with torque feed-forward, acknowledged
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetPDPositionVelocityNoAck(self, p_rad: collections.abc.Sequence[float] | float, v_radps: collections.abc.Sequence[float] | float = 0, t_ff_Nm: collections.abc.Sequence[float] | float = 0) -> ret_e:
        """
            /**
            * @brief PD targets, sent without waiting
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetPIDParams(self, p_kp: collections.abc.Sequence[float] | float, v_kp: collections.abc.Sequence[float] | float, v_ki: collections.abc.Sequence[float] | float, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Set every joint's position/velocity PID gains
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetPosition(self, p_rad: collections.abc.Sequence[float] | float, v_ff_radps: collections.abc.Sequence[float] | float = 0, t_ff_Nm: collections.abc.Sequence[float] | float = 0, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Position set-points with velocity and torque feed-forward, acknowledged
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetPositionNoAck(self, p_rad: collections.abc.Sequence[float] | float, v_ff_radps: collections.abc.Sequence[float] | float = 0, t_ff_Nm: collections.abc.Sequence[float] | float = 0) -> ret_e:
        """
            /**
            * @brief Position set-points, sent without waiting
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetTorque(self, t_Nm: collections.abc.Sequence[float] | float, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Torque set-points, acknowledged
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetTorqueNoAck(self, t_Nm: collections.abc.Sequence[float] | float) -> ret_e:
        """
            /**
            * @brief Torque set-points, sent without waiting
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetVelocity(self, v_radps: collections.abc.Sequence[float] | float, t_ff_Nm: collections.abc.Sequence[float] | float = 0, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Velocity set-points with torque feed-forward, acknowledged
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def SetVelocityNoAck(self, v_radps: collections.abc.Sequence[float] | float, t_ff_Nm: collections.abc.Sequence[float] | float = 0) -> ret_e:
        """
            /**
            * @brief Velocity set-points, sent without waiting
            * @note Values: one per joint (a float64 array is read in place; any sequence of numbers is converted) or one number for every joint. A NaN, infinite or beyond-float32 value refuses the whole call: ARG_ERR for every joint, nothing sent
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def Size(self) -> int:
        """
            /**
            * @brief The number of joints
            */
        """
    def StopAll(self, timeout_ms: typing.SupportsFloat | typing.SupportsIndex = 5, max_retry: typing.SupportsInt | typing.SupportsIndex = 1) -> ret_e:
        """
            /**
            * @brief Disable every joint in parallel, connected or not (a disable needs no handshake)
            * @note A joint that does not answer costs the others nothing
            * @param timeout_ms wait per attempt in milliseconds, 0 to 60000
            * @param max_retry attempts after the first, 0 to 1000; a retry goes only to the joints still without a reply
            * @return ret_e: SUCCESS when every joint succeeded, else the result of the first joint that did not; Results() gives each joint's own
            */
        """
    def __init__(self, ips: collections.abc.Sequence[str], net_recv_mode: net_recv_mode_e = net_recv_mode_e.YIELD_WAIT) -> None:
        ...
    def __len__(self) -> int:
        ...
@typing.overload
def GetSubsFrames(qor: QOR, stats: subs_stream_stats_t, max_frames: typing.SupportsInt | typing.SupportsIndex = 256, numpy: bool | None = None) -> tuple:
    """
        /**
        * @brief Every stream frame received since the last call, oldest first; never waits
        * @param qor the actuator (a QOR, or a joint of a QORGroup)
        * @param stats a subs_stream_stats_t, added to (keep one for running totals): frames handed out, lost (never arrived), kernel_drops (dropped by the kernel, its queue full), taken_by_newest (taken by GetSubsData in between), invalid (datagrams that were no whole frame)
        * @param max_frames the most frames one call hands out (1 ... 1024); the rest wait for the next call
        * @param numpy True: a numpy structured array (fields cnt, seq, rx_realtime_ns, pos, vel, cur, tor, tor_e, mos, coil, vbus, error); False: a list of subs_frame_t; None: the array where numpy is installed
        * @return (ret_e, frames): SUCCESS with at least one frame (each with the actuator's frame counter cnt, the counter unwrapped seq and the kernel's receive time rx_realtime_ns), TIMEOUT with none
        */
    """
@typing.overload
def GetSubsFrames(group: QORGroup, stats: list[subs_stream_stats_t], max_frames: typing.SupportsInt | typing.SupportsIndex = 256, numpy: bool | None = None) -> tuple:
    """
        /**
        * @brief Every stream frame of every joint received since the last call, in one call for the whole group (the interpreter lock released, the group's lock held); never waits
        * @param group the joints (a QORGroup)
        * @param stats a list of one subs_stream_stats_t per joint, each added to as by the QOR form
        * @param max_frames the most frames one call hands out per joint (1 ... 1024); the rest wait for the next call
        * @param numpy True: numpy structured arrays (the fields of the QOR form), all views into one array of shape (joints, max_frames) that the library writes in place (their .base); False: lists of subs_frame_t; None: the arrays where numpy is installed
        * @return (ret_e, frames): frames holds one entry per joint, that joint's frames oldest first; SUCCESS when every joint handed out a frame, otherwise the first joint's result that is not SUCCESS (TIMEOUT for nothing new); each joint's own result: Results()
        */
    """
def clear_interrupt() -> None:
    """
        /**
        * @brief End what interrupt_waits() began: waits that begin afterwards wait as usual
        */
    """
def interrupt_pending() -> bool:
    """
        /**
        * @brief Whether interrupt_waits() is in effect
        */
    """
def interrupt_waits() -> None:
    """
        /**
        * @brief Interrupt every wait of the library, in every thread, now and until clear_interrupt()
        * @note A call that waits for an answer returns INTERRUPTED at once and sends nothing more; calls that do not wait (the NoAck set-points, GetSubsData, GetSubsFrames) go on working
        * @note Ctrl-C raises KeyboardInterrupt in the main thread's call only: this stops the calls of other threads
        */
    """
def set_trace_output(target: str) -> None:
    """
        /**
        * @brief Where the library's diagnostic lines go: 'stdout' (the default), 'stderr' or 'off'
        * @param target 'stdout', 'stderr' or 'off'; any other text raises ValueError
        * @note Process-wide; set it once at start-up
        */
    """
def text(field: collections.abc.Sequence[str]) -> str:
    """
    The text of a 33-character field (type_subversion_t.type, .sub_version) as a str: the characters up to the first NUL, as UTF-8 (bytes that are not become U+FFFD).
    """
INTERRUPTED: ret_e
__version__: str = '3.0.15'
