// Docstrings of the module nq_qor_v3, kept as data in one place so they can be
// read against the documentation line by line.
//
// Every text starts with a line break and four spaces. A plain text follows
// directly; a block is "/**", one "* @tag text" line per tag, then "*/", each
// on its own line indented by four spaces. Members and fields not listed here
// have no docstring.
#ifndef NQ_QOR_V3_DOCSTRINGS_H
#define NQ_QOR_V3_DOCSTRINGS_H

// Turns one plain text into a docstring by pasting a line break and four spaces before it, so
// QOR_DOC_PLAIN("x") becomes "\n    x". The pasting is literal concatenation, so the argument must
// be a string literal or a macro that expands to one; a const char* variable will not compile
// here.
#define QOR_DOC_PLAIN(text) "\n    " text
#define QOR_DOC_TAG(line) "\n    * " line
#define QOR_DOC_BLOCK(tags) "\n    /**" tags "\n    */"

// Tag lines that most methods share.
#define QOR_DOC_TIMEOUT QOR_DOC_TAG("@param timeout_ms 超时时间")
// Retry tag shared by the blocks below. They always paste it after QOR_DOC_TIMEOUT and before
// QOR_DOC_RETURN, so every waiting method lists its tags in the same order.
#define QOR_DOC_RETRY QOR_DOC_TAG("@param max_retry 最大重试次数")
// Closing return tag of most QOR methods. The few methods whose result means something narrower
// write their own "@return" line instead.
#define QOR_DOC_RETURN QOR_DOC_TAG("@return 返回详细执行状态ret_e(int)")

namespace qor_doc {

// Module docstring, written as a bare literal rather than through QOR_DOC_PLAIN. It therefore has
// no leading line break or indentation.
constexpr const char* module = "QOR module";

// ---- Enumeration members (nullptr: no docstring) ----

namespace ret_e {
// The namespace is named after the enumeration, which is the same name doc() in doc.cpp uses when
// it spells a member as "ret_e.SUCCESS". A plain text is enough for a member that needs no note.
constexpr const char* SUCCESS = QOR_DOC_PLAIN("操作成功");
// Block form for a member that needs a note beside its brief. Each tag is a separate QOR_DOC_TAG
// so that the block shows one tag per line.
constexpr const char* SDK_VER_NOT_MATCH = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief SDK 版本不匹配")
    QOR_DOC_TAG("@note 执行器固件版本过低或 SDK 动态库与头文件版本不匹配"));
// Same brief-plus-note shape as the other error members. Only the tag texts differ between them.
constexpr const char* CTRL_PARAM_ERR = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 执行器获取配置参数错误")
    QOR_DOC_TAG("@note 型号和版本号未获取成功"));
constexpr const char* INTERFACE_HANDLE_ERR = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 执行器对象未初始化")
    QOR_DOC_TAG("@note 可能未执行 init 函数"));
constexpr const char* ARG_ERR = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 接口参数非法")
    QOR_DOC_TAG("@note 传入接口的参数不符合要求"));
constexpr const char* NET_ERR = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 网络错误")
    QOR_DOC_TAG("@note 可能对应 IP 的 QOR 网络已断开"));
// The note tag carries the detail behind the brief, here what the time-out is measured against.
constexpr const char* TIMEOUT = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 网络接收超时")
    QOR_DOC_TAG("@note 接收执行器返回数据等待时间超过指定超时时间"));
// Two adjacent literals are not needed here: each tag is one literal. Longer tags further down
// split across lines, and the compiler joins those pieces before the macro pastes them.
constexpr const char* NET_RXBUF_DATA_ERR = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 网络接收缓冲区数据与发送指令不匹配")
    QOR_DOC_TAG("@note 可能接收到系统 socket 输入缓冲区前几帧数据导致指令不匹配"));
}  // namespace ret_e

namespace net_recv_mode_e {
// nullptr is the marker this section's heading defines for a member that gets no docstring. It is
// distinct from any text, so code that reads these entries must handle a null pointer.
constexpr const char* NONE = nullptr;
// The wait modes use "@warning" in place of "@note" for their second line. The block macros accept
// any tag, since the tag is just part of the text.
constexpr const char* YIELD_WAIT = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 等待时让出 CPU")
    QOR_DOC_TAG("@warning 实际超时返回时间可能会大于指定超时时间(取决于系统调度和负载)"));
// Second wait mode, with the same two-tag shape as YIELD_WAIT.
constexpr const char* SPIN_WAIT = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 等待时 while 自旋, 不让出 CPU")
    QOR_DOC_TAG("@warning 可能会造成 CPU 满载"));
}  // namespace net_recv_mode_e

namespace ctrl_mode_e {
// Control modes carry plain texts only, one line per member.
constexpr const char* NONE = QOR_DOC_PLAIN("无控制模式");
constexpr const char* CURRENT_MODE = QOR_DOC_PLAIN("电流控制模式，建议使用转矩控制模式");
constexpr const char* TORQUE_MODE = QOR_DOC_PLAIN("转矩控制模式");
constexpr const char* VELOCITY_MODE = QOR_DOC_PLAIN("转矩速度控制模式");
constexpr const char* POSITION_MODE = QOR_DOC_PLAIN("转矩位置控制模式");
// Last control mode. Its text names both halves of the PD gain pair that SetPDParams and
// GetPDParams carry.
constexpr const char* PD_MODE = QOR_DOC_PLAIN("转矩PD控制模式");
}  // namespace ctrl_mode_e

// ---- Record properties ----

namespace sdk_config_t {
// Property texts of sdk_config_t. The names are spelled as the record's properties are, including
// their upper case.
constexpr const char* SDK_HEADER_VERSION = QOR_DOC_PLAIN("SDK 头文件版本");
constexpr const char* MIN_M4_VER = QOR_DOC_PLAIN("最低 M4核 固件版本");
constexpr const char* MIN_M7_VER = QOR_DOC_PLAIN("最低 M7核 固件版本");
// Paired with DEFAULT_MAX_RETRY below, this gives the defaults the per-call timeout_ms and
// max_retry tags refer to.
constexpr const char* DEFAULT_TIMEOUT_MS = QOR_DOC_PLAIN("用户默认超时时间, 单位毫秒");
constexpr const char* DEFAULT_MAX_RETRY = QOR_DOC_PLAIN("用户默认最大重试次数");
}  // namespace sdk_config_t

namespace parsed_err_code_item_t {
// Lists the five level values the field can hold (3, 2, 1, -1, -2) with the meaning of each.
// Positive and negative levels are described differently.
constexpr const char* err_level = QOR_DOC_PLAIN("3:错误，2:警告且限制部分功能，1:警告，-1:信息，-2:信息");
// Word index from 0 to 7, matching the eight words that GetErrCode reads and ParseErrCode takes.
constexpr const char* err_u32_index = QOR_DOC_PLAIN("从0到7");
// Bit index from 0 to 31 within the word above. Together the two indices address 8 × 32 = 256 bit
// positions.
constexpr const char* err_bit_index = QOR_DOC_PLAIN("从0到31");
// The parsed code turns the fixed bit position into a specific error code a user can look up.
constexpr const char* parsed_code = QOR_DOC_PLAIN("将定长bit位错误码转换为具体错误码，方便用户查阅");
constexpr const char* str_for_log = QOR_DOC_PLAIN("方便打印日志的字符串");
}  // namespace parsed_err_code_item_t

namespace comm_timeout_protect_config_t {
// Each config_* flag decides whether the matching value is sent at all. A false flag leaves that
// setting on the actuator unchanged.
constexpr const char* config_timeout_ms = QOR_DOC_PLAIN("是否修改timeout_ms");
// A time-out of 0 is the value that switches the protection off, so 0 does not mean an instant
// time-out.
constexpr const char* set_timeout_ms = QOR_DOC_PLAIN("超时时间，单位毫秒，0代表关闭此功能");
constexpr const char* config_protect_pos_kp = QOR_DOC_PLAIN("是否修改进入保护状态时的pos_kp参数");
constexpr const char* config_protect_vel_kp = QOR_DOC_PLAIN("是否修改进入保护状态时的vel_kp参数");
constexpr const char* config_protect_vel_ki = QOR_DOC_PLAIN("是否修改进入保护状态时的vel_ki参数");
// Ties set_protect_pid to the three config_protect_* flags. Only the gains whose flag is true need
// values, and the others are never sent.
constexpr const char* set_protect_pid = QOR_DOC_PLAIN("如果config_protect_xxx为true，则需要用户配置对应参数，false则对应参数不会下发给执行器");
// The get_* fields are what the actuator reports back, filled by the same CommTimeoutProtect call.
constexpr const char* get_timeout_ms = QOR_DOC_PLAIN("获取超时时间");
constexpr const char* get_protect_pid = QOR_DOC_PLAIN("获取保护状态pid参数");
}  // namespace comm_timeout_protect_config_t

namespace subs_config_t {
// Master switch of the stream. The per-quantity flags below take effect only within an enabled
// subscription.
constexpr const char* enable = QOR_DOC_PLAIN("订阅使能，0:禁用，1:启用");
// Return rate in hertz.
constexpr const char* freq = QOR_DOC_PLAIN("订阅回传频率，单位Hz");
// Keep-alive time in milliseconds.
constexpr const char* keepalive_time_ms = QOR_DOC_PLAIN("保持时间时间，单位ms");
// Each quantity flag follows the same 0/1 convention as enable.
constexpr const char* pos = QOR_DOC_PLAIN("位置订阅使能，0:禁用，1:启用");
constexpr const char* vel = QOR_DOC_PLAIN("速度订阅使能，0:禁用，1:启用");
constexpr const char* cur = QOR_DOC_PLAIN("电流订阅使能，0:禁用，1:启用");
constexpr const char* tor = QOR_DOC_PLAIN("转矩订阅使能，0:禁用，1:启用");
constexpr const char* tor_em = QOR_DOC_PLAIN("电磁转矩订阅使能，0:禁用，1:启用");
// The base error flag is followed by extensions 2 through 8, one flag each, with identical wording
// apart from the number.
constexpr const char* error = QOR_DOC_PLAIN("错误码订阅使能，0:禁用，1:启用");
constexpr const char* error_ext2 = QOR_DOC_PLAIN("错误码扩展2订阅使能，0:禁用，1:启用");
constexpr const char* error_ext3 = QOR_DOC_PLAIN("错误码扩展3订阅使能，0:禁用，1:启用");
constexpr const char* error_ext4 = QOR_DOC_PLAIN("错误码扩展4订阅使能，0:禁用，1:启用");
constexpr const char* error_ext5 = QOR_DOC_PLAIN("错误码扩展5订阅使能，0:禁用，1:启用");
constexpr const char* error_ext6 = QOR_DOC_PLAIN("错误码扩展6订阅使能，0:禁用，1:启用");
constexpr const char* error_ext7 = QOR_DOC_PLAIN("错误码扩展7订阅使能，0:禁用，1:启用");
constexpr const char* error_ext8 = QOR_DOC_PLAIN("错误码扩展8订阅使能，0:禁用，1:启用");
// The temperature and bus-voltage flags are the stream counterparts of what GetTempVbus reads on
// request.
constexpr const char* temp_mos = QOR_DOC_PLAIN("MOS温度订阅使能，0:禁用，1:启用");
constexpr const char* temp_coil = QOR_DOC_PLAIN("线圈温度订阅使能，0:禁用，1:启用");
constexpr const char* vbus = QOR_DOC_PLAIN("VBUS电压订阅使能，0:禁用，1:启用");
}  // namespace subs_config_t

namespace type_subversion_t {
// The doubled backslash keeps a literal backslash-zero in the docstring text rather than ending
// the C string early. The text describes a 33-byte field: 32 usable bytes and a final terminator.
constexpr const char* type = QOR_DOC_PLAIN("执行器型号字符串, 前32字节有效, 最后1字节固定为'\\0'");
// Same layout as type: 32 usable bytes and a fixed terminator.
constexpr const char* sub_version = QOR_DOC_PLAIN("执行器子版本字符串, 前32字节有效, 最后1字节固定为'\\0'");
}  // namespace type_subversion_t

namespace comm_req_get_t {
// Request flags, one per item. The order and names here match comm_resp_get_t below one to one (14
// each), so a set flag asks for the field of the same name.
constexpr const char* name = QOR_DOC_PLAIN("是否获取名称");
constexpr const char* type = QOR_DOC_PLAIN("是否获取类型");
constexpr const char* mcu_fw_version = QOR_DOC_PLAIN("是否获取 MCU 固件版本");
constexpr const char* mac_address = QOR_DOC_PLAIN("是否获取 MAC 地址");
constexpr const char* uid = QOR_DOC_PLAIN("是否获取 UID");
constexpr const char* sn = QOR_DOC_PLAIN("是否获取 SN");
constexpr const char* PCBA_sn = QOR_DOC_PLAIN("是否获取 PCBA SN");
constexpr const char* gearbox_sn = QOR_DOC_PLAIN("是否获取齿轮箱 SN");
constexpr const char* static_IP = QOR_DOC_PLAIN("是否获取静态 IP");
constexpr const char* gateway = QOR_DOC_PLAIN("是否获取网关");
constexpr const char* subnet_mask = QOR_DOC_PLAIN("是否获取子网掩码");
constexpr const char* dns_1 = QOR_DOC_PLAIN("是否获取 DNS 1");
constexpr const char* dns_2 = QOR_DOC_PLAIN("是否获取 DNS 2");
// Last of the 14 request flags.
constexpr const char* DHCP_enable = QOR_DOC_PLAIN("是否获取 DHCP 启用状态");
}  // namespace comm_req_get_t

namespace comm_resp_get_t {
// Response fields. A field is meant to be read only where the matching comm_req_get_t flag asked
// for it.
constexpr const char* name = QOR_DOC_PLAIN("名称");
constexpr const char* type = QOR_DOC_PLAIN("类型");
constexpr const char* mcu_fw_version = QOR_DOC_PLAIN("MCU 固件版本");
constexpr const char* mac_address = QOR_DOC_PLAIN("MAC 地址");
constexpr const char* uid = QOR_DOC_PLAIN("UID");
constexpr const char* sn = QOR_DOC_PLAIN("SN");
constexpr const char* PCBA_sn = QOR_DOC_PLAIN("PCBA SN");
// The response text for gearbox_sn uses a different word than its request flag does; the field is
// the same.
constexpr const char* gearbox_sn = QOR_DOC_PLAIN("减速机 SN");
constexpr const char* static_IP = QOR_DOC_PLAIN("静态 IP");
constexpr const char* gateway = QOR_DOC_PLAIN("网关");
constexpr const char* subnet_mask = QOR_DOC_PLAIN("子网掩码");
constexpr const char* dns_1 = QOR_DOC_PLAIN("DNS 1");
constexpr const char* dns_2 = QOR_DOC_PLAIN("DNS 2");
// Last of the 14 response fields, answering the DHCP_enable request flag.
constexpr const char* DHCP_enable = QOR_DOC_PLAIN("DHCP 启用状态");
}  // namespace comm_resp_get_t

// ---- Methods of QOR (EnableSubscribe and Init have none) ----

namespace QOR {
// QOR method blocks follow one pattern: a brief, any method parameters, then the shared timeout,
// retry and return tags for calls that wait for a reply.
constexpr const char* Reboot = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 重启执行器")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
constexpr const char* OpenRelay = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 开启机器人电源板继电器")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
constexpr const char* CloseRelay = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 关闭机器人电源板继电器")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// The control mode parameter comes before the shared tags because it precedes timeout_ms and
// max_retry in the call.
constexpr const char* EnableControl = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 执行器控制使能")
    QOR_DOC_TAG("@param control_mode 控制模式")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
constexpr const char* DisableControl = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 失能执行器")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// NoAck forms have no timeout or retry tags. The actuator sends no reply, so the call has nothing
// to wait for or retry.
constexpr const char* SetPositionNoAck = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 发送位置目标指令、速度前馈指令、力矩前馈指令，执行器不回复任何数据帧")
    QOR_DOC_TAG("@param p_rad 目标位置")
    QOR_DOC_TAG("@param v_ff_radps 速度前馈")
    QOR_DOC_TAG("@param t_ff_Nm 力矩前馈")
    QOR_DOC_RETURN);
// The acknowledged twin of SetPositionNoAck: the same three value tags plus the waiting tags.
constexpr const char* SetPosition = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 发送位置目标指令、速度前馈指令、力矩前馈指令，执行器回复数据帧")
    QOR_DOC_TAG("@param p_rad 目标位置")
    QOR_DOC_TAG("@param v_ff_radps 速度前馈")
    QOR_DOC_TAG("@param t_ff_Nm 力矩前馈")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// The PD form takes a velocity target where SetPosition takes a velocity feed-forward. The
// parameter names v_radps and v_ff_radps keep the two apart.
constexpr const char* SetPDPositionVelocityNoAck = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 发送位置目标指令、速度目标指令、力矩前馈指令，执行器不回复任何数据帧")
    QOR_DOC_TAG("@param p_rad 目标位置")
    QOR_DOC_TAG("@param v_radps 目标速度")
    QOR_DOC_TAG("@param t_ff_Nm 力矩前馈")
    QOR_DOC_RETURN);
constexpr const char* SetPDPositionVelocity = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 发送位置目标指令、速度目标指令、力矩前馈指令，执行器回复数据帧")
    QOR_DOC_TAG("@param p_rad 目标位置")
    QOR_DOC_TAG("@param v_radps 目标速度")
    QOR_DOC_TAG("@param t_ff_Nm 力矩前馈")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// Velocity set-point without reply, two values.
constexpr const char* SetVelocityNoAck = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 发送速度目标指令、力矩前馈指令，执行器不回复任何数据帧")
    QOR_DOC_TAG("@param v_radps 目标速度")
    QOR_DOC_TAG("@param t_ff_Nm 力矩前馈")
    QOR_DOC_RETURN);
constexpr const char* SetVelocity = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 发送速度目标指令、力矩前馈指令，执行器回复数据帧")
    QOR_DOC_TAG("@param v_radps 目标速度")
    QOR_DOC_TAG("@param t_ff_Nm 力矩前馈")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// Torque and current commands take a single value each.
constexpr const char* SetTorqueNoAck = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 发送力矩目标指令，执行器不回复任何数据帧")
    QOR_DOC_TAG("@param t_Nm 目标力矩")
    QOR_DOC_RETURN);
constexpr const char* SetTorque = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 发送力矩目标指令，执行器回复数据帧")
    QOR_DOC_TAG("@param t_Nm 目标力矩")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
constexpr const char* SetCurrentNoAck = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 发送电流目标指令，执行器不回复任何数据帧")
    QOR_DOC_TAG("@param c_A 目标电流")
    QOR_DOC_RETURN);
constexpr const char* SetCurrent = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 发送电流目标指令，执行器回复数据帧")
    QOR_DOC_TAG("@param c_A 目标电流")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// The parameter names the output record the call fills.
constexpr const char* GetPVCTTe = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 获取执行器位置、速度、电流、力矩，电磁转矩")
    QOR_DOC_TAG("@param rx_PVCTTe 存放获取的位置、速度、电流、力矩、电磁转矩")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// This method has its own return line instead of QOR_DOC_RETURN and no waiting tags. It reads the
// newest subscription data rather than sending a request.
constexpr const char* GetSubsData = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 获取最新的订阅数据")
    QOR_DOC_TAG("@param subs_data 存放获取的订阅数据")
    QOR_DOC_TAG("@return 状态码"));
constexpr const char* GetTempVbus = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 获取执行器mos温度，绕组温度，电压")
    QOR_DOC_TAG("@param rx_temp_vbus 存放获取的mos温度，绕组温度，电压")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
constexpr const char* GetErrCode = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 获取执行器当前错误码")
    QOR_DOC_TAG("@param rx_errcode 存放获取的错误码")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// No timeout or retry tags: the call takes the eight error words it is given and fills the parsed
// list.
constexpr const char* ParseErrCode = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 解析执行器错误码")
    QOR_DOC_TAG("@param err_code 获取到的8个uint32_t错误码")
    QOR_DOC_TAG("@param parsed_err_code 解析后的错误码")
    QOR_DOC_RETURN);
// The three gains are the same ones comm_timeout_protect_config_t can set for the protected state.
constexpr const char* SetPIDParams = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 实时设置位置环速度环PID参数")
    QOR_DOC_TAG("@param p_kp 位置环比例增益")
    QOR_DOC_TAG("@param v_kp 速度环比例增益")
    QOR_DOC_TAG("@param v_ki 速度环积分增益")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
constexpr const char* GetPIDParams = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 实时获取位置环速度环PID参数")
    QOR_DOC_TAG("@param rx_pid_param 存放获取的 PID 参数")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
constexpr const char* SetPDParams = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 实时设置 PD 参数")
    QOR_DOC_TAG("@param pd_kp PD比例增益")
    QOR_DOC_TAG("@param pd_kd PD微分增益")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// Read counterpart of SetPDParams; its brief speaks of the immediately effective (imm) parameters.
constexpr const char* GetPDParams = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 获取临时立即生效 (imm) PD 参数")
    QOR_DOC_TAG("@param rx_pd_param 存放获取的 PD 参数")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// The single record parameter is both what is configured and where the read-back lands.
constexpr const char* CommTimeoutProtect = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 配置通信超时保护功能")
    QOR_DOC_TAG("@param comm_timeout_protect_config 通信超时保护功能配置")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
constexpr const char* SetAbsEncoderZero = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 内置绝编置零")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// Fills a type_subversion_t, whose two fields are described above.
constexpr const char* GetTypeSubversion = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 获取执行器型号和子版本号")
    QOR_DOC_TAG("@param type_subversion 存放获取的型号和子版本号")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
// One parameter selects the items and the other receives them, matching the request/response pairs
// above.
constexpr const char* GetCommConfig = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief 获取执行器通信配置参数")
    QOR_DOC_TAG("@param comm_req_get 请求哪些通信配置参数")
    QOR_DOC_TAG("@param comm_resp_get 存放获取的通信配置参数")
    QOR_DOC_TIMEOUT QOR_DOC_RETRY QOR_DOC_RETURN);
}  // namespace QOR

// The three targets mirror the destinations qorv3_trace.h offers: the default standard output, and
// its ready-made standard-error and discard sinks. Like that header's setting, the choice applies
// to the whole process.
constexpr const char* set_trace_output = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Where the library's diagnostic lines go: 'stdout' (the default), 'stderr' or 'off'")
    QOR_DOC_TAG("@param target 'stdout', 'stderr' or 'off'; any other text raises ValueError")
    QOR_DOC_TAG("@note Process-wide; set it once at start-up"));

// ---- The class QORPowerBoard ----

namespace QORPowerBoard {
// The class docstring is keyed "cls" since the class name is already the namespace. A tag that
// spans lines is several literals joined before QOR_DOC_TAG pastes its prefix.
constexpr const char* cls = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief The robot's power board on its own: switches the relay that powers the actuators, with no"
                " actuator connected (a cold robot)")
    QOR_DOC_TAG("@param address the board's IPv4 address as a.b.c.d; None: the address built into the library")
    QOR_DOC_TAG("@note Opens one UDP socket to the board's port 2333 and sends nothing until a relay request.")
    QOR_DOC_TAG("@note ValueError for a malformed address (short, hexadecimal or octal forms, spaces, a NUL "
                "character, 0.0.0.0, 255.255.255.255); the object is not made and nothing is sent.")
    QOR_DOC_TAG("@note Requests of one object are serialised; other threads run while one waits."));
// Ranges are inclusive. A timeout_ms of 60001 or a max_retry of 1001 gives ARG_ERR, and nothing is
// sent.
constexpr const char* OpenRelay = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Switch the power board's relay on: the robot's actuators get power")
    QOR_DOC_TAG("@param timeout_ms wait per attempt in milliseconds, 0 to 60000")
    QOR_DOC_TAG("@param max_retry attempts after the first, 0 to 1000")
    QOR_DOC_TAG("@return ret_e: SUCCESS when the board answered; TIMEOUT when it stayed silent; ARG_ERR for "
                "arguments out of range (nothing sent); NET_ERR when the request cannot be sent"));
// Refers back to OpenRelay for the result codes instead of repeating them.
constexpr const char* CloseRelay = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Switch the power board's relay off: the robot's actuators lose power")
    QOR_DOC_TAG("@param timeout_ms wait per attempt in milliseconds, 0 to 60000")
    QOR_DOC_TAG("@param max_retry attempts after the first, 0 to 1000")
    QOR_DOC_TAG("@return ret_e, as OpenRelay"));
// The answer text is empty both before any request and after a failed one, so it cannot tell those
// two cases apart.
constexpr const char* LastAnswer = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief What the board answered to this object's last request (at most 1400 bytes)")
    QOR_DOC_TAG("@return the answer as text (bytes that are not UTF-8 replaced); '' before the first request and "
                "after a request that failed"));
// NET_ERR here is not final, because the next request retries opening the socket.
constexpr const char* Status = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Whether the board's endpoint is open")
    QOR_DOC_TAG("@return ret_e.SUCCESS, or NET_ERR while the socket could not be opened (the next request tries "
                "again)"));
constexpr const char* Address = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief The board's address in dotted form"));
// Names the library's build-time setting that supplies the address the constructor uses for None.
constexpr const char* DefaultAddress = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief The power board's address built into the library (QORV3_POWER_BOARD_IP)"));
}  // namespace QORPowerBoard

// ---- The class QORGroup ----

#define QOR_GROUP_DOC_TIMED                                                                    \
  QOR_DOC_TAG("@param timeout_ms wait per attempt in milliseconds, 0 to 60000")                \
  QOR_DOC_TAG("@param max_retry attempts after the first, 0 to 1000; a retry goes only to the " \
              "joints still without a reply")
// Group return tag. The call's single result is the first failing joint's code, so a caller that
// needs every joint's outcome reads Results().
#define QOR_GROUP_DOC_RETURN                                                                    \
  QOR_DOC_TAG("@return ret_e: SUCCESS when every joint succeeded, else the result of the first " \
              "joint that did not; Results() gives each joint's own")
// Value rule of every group setter. One bad value rejects the whole call before anything is sent:
// with 4 joints and one NaN, all 4 report ARG_ERR.
#define QOR_GROUP_DOC_VALUES                                                                        \
  QOR_DOC_TAG("@note Values: one per joint (a float64 array is read in place; any sequence of numbers " \
              "is converted) or one number for every joint. A NaN, infinite or beyond-float32 value "  \
              "refuses the whole call: ARG_ERR for every joint, nothing sent")
// The parameter text is pasted after "@param ", so RECORDS("rx_pid a list ...") yields "* @param
// rx_pid a list ...", followed by the shared write-on-success note.
#define QOR_GROUP_DOC_RECORDS(what)                                                                 \
  QOR_DOC_TAG("@param " what)                                                                      \
  QOR_DOC_TAG("@note Each joint's record is written only when its call succeeded")

namespace QORGroup {
// Class docstring of QORGroup. The address count runs from 1 to 1024, and the notes state when
// sockets open and how one wait collects every reply.
constexpr const char* cls = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief A group of joints: every command of QOR over all of them in about one round trip")
    QOR_DOC_TAG("@param ips the joints' addresses, in order (1 to 1024)")
    QOR_DOC_TAG("@param net_recv_mode how the calls wait: YIELD_WAIT or SPIN_WAIT")
    QOR_DOC_TAG("@note Sends and opens nothing until Init (or StopAll). ValueError for no address, too many, "
                "a NUL character in one, or another wait mode.")
    QOR_DOC_TAG("@note Every request is sent first, then one wait on all the joints' sockets takes the "
                "replies, each under the rules of the joint's own methods. A joint that is not connected "
                "takes no part and reports INTERFACE_HANDLE_ERR.")
    QOR_DOC_TAG("@note The interpreter lock is released for the whole call; calls on one group are "
                "serialised, so threads may share it."));
// Single-tag blocks still get the opener and closer lines from QOR_DOC_BLOCK.
constexpr const char* Size = QOR_DOC_BLOCK(QOR_DOC_TAG("@brief The number of joints"));
constexpr const char* Address = QOR_DOC_BLOCK(QOR_DOC_TAG("@brief Joint i's address as given"));
// Joint shares the group's connection and lock instead of opening its own, matching PyQOR's joint
// constructor in bindings.h, which takes the group's lock and keeps the group object alive.
constexpr const char* Joint = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Joint i as a QOR: the same connection, frame counter and record as the group's")
    QOR_DOC_TAG("@param i An integer from 0 to Size() - 1; IndexError outside (a negative index does not count "
                "from the end), TypeError for anything that is not an integer")
    QOR_DOC_TAG("@note Its calls and the group's are serialised by the group's lock; it keeps the group "
                "alive"));
constexpr const char* Connected = QOR_DOC_BLOCK(QOR_DOC_TAG("@brief Whether joint i's handshake succeeded"));
// Results reflect the last call on the group from any thread, because group calls share the one
// lock and result store.
constexpr const char* Results = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Each joint's result of the group's last call, as a list of ret_e")
    QOR_DOC_TAG("@note With several threads on one group, another thread's call may come between"));
// The handshake defaults quoted (1000 ms, 3 retries) are QOR.Init's. Calling Init again retries
// only the joints that are still unconnected.
constexpr const char* Init = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Connect every joint not yet connected: all handshakes at once, each with QOR.Init's "
                "retries and version gate")
    QOR_DOC_TAG("@param handshake_timeout_ms wait per handshake attempt (QOR.Init: 1000)")
    QOR_DOC_TAG("@param handshake_max_retry handshake attempts after the first (QOR.Init: 3)")
    QOR_DOC_TAG("@note A silent joint costs one handshake time-out for the whole group. Joints already "
                "connected report SUCCESS and are left as they are: call it again to pick up late joints.")
    QOR_GROUP_DOC_RETURN);
// The mode may be one value for all joints or a sequence with one entry per joint.
constexpr const char* EnableControl = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Enable a control mode on every joint (position and PD modes hold the position each "
                "joint reports)")
    QOR_DOC_TAG("@param ctrl_mode one ctrl_mode_e for every joint, or a sequence of one per joint")
    QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
constexpr const char* DisableControl = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Disable control on every connected joint") QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
// StopAll is the only group call documented as reaching joints that are not connected, since a
// disable needs no handshake.
constexpr const char* StopAll = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Disable every joint in parallel, connected or not (a disable needs no handshake)")
    QOR_DOC_TAG("@note A joint that does not answer costs the others nothing") QOR_GROUP_DOC_TIMED
        QOR_GROUP_DOC_RETURN);
// Ordinary timed group call with no values.
constexpr const char* SetAbsEncoderZero = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Make every joint's present position its zero") QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
// Acknowledged setters combine the value, timed and return tags; the NoAck forms below drop the
// timed tag.
constexpr const char* SetPosition = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Position set-points with velocity and torque feed-forward, acknowledged")
    QOR_GROUP_DOC_VALUES QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
// No timed tag: the NoAck form sends and returns without waiting for replies.
constexpr const char* SetPositionNoAck = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Position set-points, sent without waiting") QOR_GROUP_DOC_VALUES QOR_GROUP_DOC_RETURN);
constexpr const char* SetPDPositionVelocity = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief PD position and velocity targets with torque feed-forward, acknowledged")
    QOR_GROUP_DOC_VALUES QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
constexpr const char* SetPDPositionVelocityNoAck = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief PD targets, sent without waiting") QOR_GROUP_DOC_VALUES QOR_GROUP_DOC_RETURN);
constexpr const char* SetVelocity = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Velocity set-points with torque feed-forward, acknowledged") QOR_GROUP_DOC_VALUES
        QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
constexpr const char* SetVelocityNoAck = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Velocity set-points, sent without waiting") QOR_GROUP_DOC_VALUES QOR_GROUP_DOC_RETURN);
constexpr const char* SetTorque = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Torque set-points, acknowledged") QOR_GROUP_DOC_VALUES QOR_GROUP_DOC_TIMED
        QOR_GROUP_DOC_RETURN);
constexpr const char* SetTorqueNoAck = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Torque set-points, sent without waiting") QOR_GROUP_DOC_VALUES QOR_GROUP_DOC_RETURN);
constexpr const char* SetCurrent = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Current set-points, acknowledged") QOR_GROUP_DOC_VALUES QOR_GROUP_DOC_TIMED
        QOR_GROUP_DOC_RETURN);
constexpr const char* SetCurrentNoAck = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Current set-points, sent without waiting") QOR_GROUP_DOC_VALUES QOR_GROUP_DOC_RETURN);
// Array forms have one row per joint and one column per record field: 5 here, 3 for temperatures
// and voltage, 8 unsigned words for errors, 3 for PID gains and 2 for PD gains.
constexpr const char* GetPVCTTe = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Read every joint's position, velocity, current, torque and electromagnetic torque")
    QOR_GROUP_DOC_RECORDS("rx_PVCTTe a list of pvctte_t, or a float64 array of shape (joints, 5)")
        QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
constexpr const char* GetTempVbus = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Read every joint's temperatures and bus voltage")
    QOR_GROUP_DOC_RECORDS("rx_temp_vbus a list of temp_vbus_t, or a float64 array of shape (joints, 3)")
        QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
constexpr const char* GetErrCode = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Read every joint's eight error words")
    QOR_GROUP_DOC_RECORDS("rx_errcode a list of err_code_t, or a uint32 array of shape (joints, 8)")
        QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
constexpr const char* GetPIDParams = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Read every joint's position/velocity PID gains")
    QOR_GROUP_DOC_RECORDS("rx_pid a list of pid_param_t, or a float64 array of shape (joints, 3)")
        QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
// Setters of gains use the group value rule: one value per joint or one for all.
constexpr const char* SetPIDParams = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Set every joint's position/velocity PID gains") QOR_GROUP_DOC_VALUES QOR_GROUP_DOC_TIMED
        QOR_GROUP_DOC_RETURN);
constexpr const char* GetPDParams = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Read every joint's PD gains")
    QOR_GROUP_DOC_RECORDS("rx_pd a list of pd_param_t, or a float64 array of shape (joints, 2)")
        QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
constexpr const char* SetPDParams = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Set every joint's PD gains") QOR_GROUP_DOC_VALUES QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
// The list is read for the configuration and then overwritten with each joint's reported values.
constexpr const char* CommTimeoutProtect = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Configure and read back every joint's communication time-out protection")
    QOR_GROUP_DOC_RECORDS("comm_timeout_protect_config a list of comm_timeout_protect_config_t, one per joint "
                          "(read, then filled)")
        QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
constexpr const char* GetTypeSubversion = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Read every joint's model and sub-version texts")
    QOR_GROUP_DOC_RECORDS("type_subversion a list of type_subversion_t") QOR_GROUP_DOC_TIMED
        QOR_GROUP_DOC_RETURN);
constexpr const char* EnableSubscribe = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Configure every joint's subscription stream")
    QOR_DOC_TAG("@param subs_config one subs_config_t for every joint, or a sequence of one per joint")
    QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
// No timed tag and a return tag of its own, because the call never waits. A joint's TIMEOUT here
// only means that no new frame has arrived.
constexpr const char* GetSubsData = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief The newest stream values of every joint; never waits")
    QOR_GROUP_DOC_RECORDS("subs_data a list of subs_data_t, one per joint (kept between calls: cnt counts on)")
        QOR_DOC_TAG("@return ret_e, as the other calls; a joint's TIMEOUT means no new frame"));
// The request record is shared by every joint, while the responses form a per-joint list.
constexpr const char* GetCommConfig = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Query every joint's identity and network configuration")
    QOR_DOC_TAG("@param comm_req_get the items asked for (the same for every joint)")
    QOR_GROUP_DOC_RECORDS("comm_resp_get a list of comm_resp_get_t") QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
constexpr const char* Reboot = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Reboot every connected joint") QOR_GROUP_DOC_TIMED QOR_GROUP_DOC_RETURN);
}  // namespace QORGroup

// The lossless stream read and its records.
namespace stream {
// The 1 to 1024 range of max_frames is kMaxStreamFrames in bindings.h. The numpy form lists 15
// fields, the same ones frames_list copies into subs_frame_t.
constexpr const char* GetSubsFrames = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Every stream frame received since the last call, in the order of arrival; never waits")
    QOR_DOC_TAG("@param qor the actuator (a QOR, or a joint of a QORGroup)")
    QOR_DOC_TAG("@param stats a subs_stream_stats_t, added to (keep one for running totals): frames handed out, "
                "lost (never arrived; a late frame takes its count back), kernel_drops (dropped by the kernel, its "
                "queue full), taken_by_newest (taken by GetSubsData in between), invalid (datagrams that were no "
                "whole frame), duplicates, late, restarts (of the actuator's count), by either read")
    QOR_DOC_TAG("@param max_frames the most frames one call hands out (1 ... 1024); the rest wait for the next call")
    QOR_DOC_TAG("@param numpy True: a numpy structured array (fields cnt, duplicate, late, restart, seq, "
                "rx_realtime_ns, pos, vel, cur, tor, tor_e, mos, coil, vbus, error); False: a list of "
                "subs_frame_t; None: the array where numpy is installed")
    QOR_DOC_TAG("@return (ret_e, frames): SUCCESS with at least one frame (each with the actuator's frame counter "
                "cnt, the counter unwrapped seq, the kernel's receive time rx_realtime_ns, and marks: duplicate "
                "(received before), late (arrived after a newer one), restart (the first of a restarted count)), "
                "TIMEOUT with none"));
// Counts-only read. It adds to the caller's stats record the same way GetSubsFrames does, but
// consumes no frames.
constexpr const char* GetSubsStats = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief The stream's counts since the last report, without reading the stream (for a program "
                "that reads with GetSubsData alone, which drops and counts late and repeated frames)")
    QOR_DOC_TAG("@param qor the actuator (a QOR, or a joint of a QORGroup)")
    QOR_DOC_TAG("@param stats a subs_stream_stats_t, added to as by GetSubsFrames")
    QOR_DOC_TAG("@return SUCCESS; INTERFACE_HANDLE_ERR before a successful Init"));
// The numpy form is one frames_array of shape (joints, max_frames), with each joint's result a
// view into it. For example, 4 joints and max_frames 256 share a single 4 × 256 array as their
// .base.
constexpr const char* GetSubsFramesGroup = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief Every stream frame of every joint received since the last call, in one call for the whole "
                "group (the interpreter lock released, the group's lock held); never waits")
    QOR_DOC_TAG("@param group the joints (a QORGroup)")
    QOR_DOC_TAG("@param stats a list of one subs_stream_stats_t per joint, each added to as by the QOR form")
    QOR_DOC_TAG("@param max_frames the most frames one call hands out per joint (1 ... 1024); the rest wait for "
                "the next call")
    QOR_DOC_TAG("@param numpy True: numpy structured arrays (the fields of the QOR form), all views into one "
                "array of shape (joints, max_frames) that the library writes in place (their .base); False: lists "
                "of subs_frame_t; None: the arrays where numpy is installed")
    QOR_DOC_TAG("@return (ret_e, frames): frames holds one entry per joint, that joint's frames in the order of "
                "arrival; "
                "SUCCESS when every joint handed out a frame, otherwise the first joint's result that is not "
                "SUCCESS (TIMEOUT for nothing new); each joint's own result: Results()"));
}  // namespace stream

// The enable scope (safety.cpp).
namespace safety {
// The enable scope disables on every exit path, and a group target is disabled with StopAll.
// Defaults are 20 ms and 3 retries for both the enable and the disable.
constexpr const char* enabled = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief A block in which the target is enabled: `with enabled(joint, ctrl_mode_e.POSITION_MODE):`")
    QOR_DOC_TAG("@param target a QOR, a QORGroup or a group's joint (connected)")
    QOR_DOC_TAG("@param ctrl_mode the control mode to enable")
    QOR_DOC_TAG("@param timeout_ms wait per attempt in milliseconds of the enable and the disable (default 20)")
    QOR_DOC_TAG("@param max_retry attempts after the first of the enable and the disable (default 3)")
    QOR_DOC_TAG("@return an EnabledScope: entering it enables (QORError when that fails, after disabling again); "
                "leaving it disables, on every way out: the block's end, return, break, an exception, "
                "KeyboardInterrupt. A group is disabled with StopAll")
    QOR_DOC_TAG("@note Ctrl-C during the enable or the disable does not cut it short: it arrives once the call "
                "is done"));
// Method form on QORGroup; it behaves as enabled(group, ...).
constexpr const char* group_enabled = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief A block in which every joint is enabled: `with group.enabled(ctrl_mode_e.POSITION_MODE):`")
    QOR_DOC_TAG("@param ctrl_mode the control mode to enable")
    QOR_DOC_TAG("@param timeout_ms wait per attempt in milliseconds of the enable and the disable (default 20)")
    QOR_DOC_TAG("@param max_retry attempts after the first of the enable and the disable (default 3)")
    QOR_DOC_TAG("@return an EnabledScope, as nq_qor_v3.enabled(group, ...): StopAll on every way out of the "
                "block"));
// The type that enabled() and group.enabled() return.
constexpr const char* EnabledScope = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief What enabled() returns: a context manager that enables on entry and disables on exit"));
// None until entry distinguishes a scope that never ran its enable from a failed one.
constexpr const char* enable_result = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief The enable's ret_e (None before the block was entered)"));
// None until exit, set when the disable has run.
constexpr const char* disable_result = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief The disable's ret_e (None before the block was left)"));
// The results list is filled only for a group target; a single joint has None there.
constexpr const char* QORError = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief An enable or a disable of an enabled() block failed")
    QOR_DOC_TAG("@note result: the failed call's ret_e; results: a group's per-joint ret_e list (None for one "
                "joint)"));
}  // namespace safety

// The docstring that register_doc in doc.cpp passes for nq_qor_v3.doc. The dotted text form is
// handled by _dotted returning the string unchanged.
constexpr const char* doc = QOR_DOC_BLOCK(
    QOR_DOC_TAG("@brief The English documentation of a name of this module, from its type stubs (help() shows the "
                "runtime docstrings)")
    QOR_DOC_TAG("@param obj a class, method, function, property or enumeration member of nq_qor_v3, or its dotted "
                "name as text (\"pvctte_t.pos\")")
    QOR_DOC_TAG("@return the text, or None when the name has none or the stubs are not installed"));

}  // namespace qor_doc

#endif  // NQ_QOR_V3_DOCSTRINGS_H
