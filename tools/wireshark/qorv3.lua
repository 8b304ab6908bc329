-- Wireshark dissector for the QOR networked servo actuator (qorv3).
--
-- Decodes the four UDP services of an actuator and of the robot's power board:
--   2340  register protocol: requests (host -> actuator) and replies
--   2342  subscription stream: frames of type 3 (actuator -> host)
--   2334  JSON service: firmware query, configuration query, reboot
--   2333  power board: relay on / off
-- A datagram sent to one of these ports is a request, one sent from it a reply
-- (or a stream frame).
--
-- Load it with `wireshark -X lua_script:qorv3.lua` (or `tshark -X ...`), or
-- copy it into Wireshark's personal Lua plugins folder. See docs/wireshark.md.
--
-- Display filters: qorv3, qorv3.service, qorv3.direction, qorv3.kind,
-- qorv3.cnt, qorv3.cmd, qorv3.addr, qorv3.reg.name, qorv3.reg.addr,
-- qorv3.reg.value, qorv3.reg.word, one field per register named after it
-- (qorv3.reg_vbus, qorv3.reg_pos, ...), qorv3.error.name, qorv3.error.code,
-- qorv3.status, qorv3.request_in, qorv3.stream.missing, qorv3.json.target
-- ... (the full list: View > Internals > Supported Protocols, or
-- `tshark -G fields | grep qorv3`).
--
-- Tested with Wireshark 4.0 (Lua 5.2). Bit fields are taken apart with plain
-- arithmetic: the bit library of Lua 5.2 is gone from the Lua 5.4 of later
-- Wireshark releases.

local PORT_POWER = 2333
local PORT_JSON = 2334
local PORT_REG = 2340
local PORT_SUBS = 2342

-- The actuator's register map: name, first address, words, value type, unit.
-- It must match src/rmaio/reg_map.h (tests/python/test_wireshark.py compares
-- the two). A run of several words names each word name[i].
local REGISTER_MAP = {
  { "reg_type_text",         1008, 8,  "text",    "" },
  { "reg_sub_version_text",  1016, 8,  "text",    "" },
  { "reg_ctrl_mode",         1024, 1,  "integer", "" },
  { "reg_ctrl_cmd",          1025, 1,  "integer", "" },
  { "reg_target_pos",        1034, 1,  "float32", "rad" },
  { "reg_target_vel",        1035, 1,  "float32", "rad/s" },
  { "reg_target_cur",        1036, 1,  "float32", "A" },
  { "reg_target_tor",        1037, 1,  "float32", "N·m" },
  { "reg_vel_ff",            1038, 1,  "float32", "rad/s" },
  { "reg_tor_ff",            1040, 1,  "float32", "N·m" },
  { "reg_pos",               1049, 1,  "float32", "rad" },
  { "reg_vel",               1050, 1,  "float32", "rad/s" },
  { "reg_cur",               1051, 1,  "float32", "A" },
  { "reg_tor",               1052, 1,  "float32", "N·m" },
  { "reg_tor_e",             1053, 1,  "float32", "N·m" },
  { "reg_pid_pos_kp",        1061, 1,  "float32", "" },
  { "reg_pid_vel_kp",        1062, 1,  "float32", "" },
  { "reg_pid_vel_ki",        1063, 1,  "float32", "" },
  { "reg_pd_kp",             1064, 1,  "float32", "" },
  { "reg_pd_kd",             1065, 1,  "float32", "" },
  { "reg_err_code",          1074, 8,  "integer", "" },
  { "reg_temp_mos",          1082, 1,  "float32", "°C" },
  { "reg_temp_coil",         1083, 1,  "float32", "°C" },
  { "reg_vbus",              1084, 1,  "float32", "V" },
  { "reg_comm_timeout_ms",   1093, 1,  "integer", "ms" },
  { "reg_protect_pos_kp",    1094, 1,  "float32", "" },
  { "reg_protect_vel_kp",    1095, 1,  "float32", "" },
  { "reg_protect_vel_ki",    1096, 1,  "float32", "" },
  { "reg_subs_item_count",   1280, 1,  "integer", "" },
  { "reg_subs_keepalive_ms", 1281, 1,  "integer", "ms" },
  { "reg_subs_host_ip",      1282, 1,  "integer", "" },
  { "reg_subs_host_port",    1283, 1,  "integer", "" },
  { "reg_subs_item",         1284, 12, "integer", "" },
}

-- Words with a meaning of their own.
local CTRL_MODES = { [1] = "CURRENT_MODE", [4] = "TORQUE_MODE", [5] = "VELOCITY_MODE", [6] = "POSITION_MODE",
                     [7] = "PD_MODE" }
local CTRL_CMDS = { [0xF002] = "enable", [0xF001] = "disable", [0x104F] = "absolute encoder zero" }

-- Address -> { name, index (nil for a single register), type, unit }.
local REGISTERS = {}
for _, r in ipairs(REGISTER_MAP) do
  local name, first, words, kind, unit = r[1], r[2], r[3], r[4], r[5]
  for i = 0, words - 1 do
    REGISTERS[first + i] = { name = name, index = (words > 1) and i or nil, type = kind, unit = unit }
  end
end

-- Plain arithmetic on words (no bit library in every Lua Wireshark ships).
local function bits(value, shift, width)
  return math.floor(value / 2 ^ shift) % 2 ^ width
end

-- The error words, decoded as the library's ParseErrCode decodes them: the
-- level and name of every bit, and its code (0x3100 + 256 * word + bit; in
-- word 1, + 32 * its selector, bits 0-1 of the word, which choose the table
-- and are no error bits). Words 3-6 carry no table. A bit not named is level
-- 3 and named after its table's prefix and the bit's mask. The names are the
-- library's (src/client/err_table.cpp); tests/python/test_wireshark.py holds
-- the two decodings against each other, bit by bit.
local WORD0_NAMED = {
  [0] = { 3, "ERROR1_ADC_CAL_FAULT" }, [1] = { 3, "ERROR1_OVER_CURRENT" }, [2] = { 3, "ERROR1_OVER_VBUS" },
  [3] = { 3, "ERROR1_UNDER_VBUS" }, [4] = { 3, "ERROR1_FOCENCODER_NOT_CALI" },
  [5] = { 3, "ERROR1_HIGHSPEED_ENCODER_ERR" }, [6] = { 3, "ERROR1_LOWSPEED_ENCODER_ERR" },
  [7] = { 3, "ERROR1_OVER_LOAD_TMP" }, [8] = { 3, "ERROR1_MOSFET_ERROR" },
  [9] = { 3, "ERROR1_OVER_TEMP_COIL" }, [10] = { 3, "ERROR1_OVER_TEMP_MOSFET" },
  [11] = { 3, "ERROR1_OVER_TEMP_TRIP" }, [12] = { 3, "ERROR1_U_PHASE_LOSS" },
  [13] = { 3, "ERROR1_V_PHASE_LOSS" }, [14] = { 3, "ERROR1_W_PHASE_LOSS" },
  [15] = { 3, "ERROR1_LOSSPHASECHECK_ERROR" }, [16] = { 3, "ERROR1_MOTOR_RUNAWAY" },
  [17] = { 3, "ERROR1_RESERVE_0x20000" }, [18] = { 2, "ERROR1_RESERVE_0x40000" },
  [19] = { 3, "ERROR1_PARAM_LIST_ERR" },
}
local WORD1_SEL1_NAMED = {
  [2] = { 3, "ERROR2_ENCODER_NOT_CAIL" }, [3] = { 3, "ERROR2_ENCODER_CALIBRATION_ERR" },
  [4] = { 3, "ERROR2_ENCODER_COMMUNICATION_ERR" }, [5] = { 3, "ERROR2_ENCODER_PORT_NULL" },
  [6] = { 3, "ERROR2_ENCODER_AMPLITUDE_ERR" }, [7] = { 3, "ERROR2_ENCODER_ANGLE_FULL_ERR" },
  [8] = { 3, "ERROR2_ENCODER_REVERSAL_ERR" }, [9] = { 3, "ERROR2_ENCODER_OVER_MAX_PP" },
  [10] = { 3, "ERROR2_ENCODER_ECCENTRIC_ERR" }, [11] = { 3, "ERROR2_ENCODER_WRITE_DATA_ERR" },
  [17] = { 3, "ERROR2_ENCODER_INNER_ROTOR_NEAR" }, [18] = { 3, "ERROR2_ENCODER_INNER_ROTOR_FAR" },
  [19] = { 3, "ERROR2_ENCODER_OUTER_ROTOR_NEAR" }, [20] = { 3, "ERROR2_ENCODER_OUTER_ROTOR_FAR" },
  [21] = { 1, "WARNING2_ENCODER_INNER_ROTOR_NEAR" }, [22] = { 1, "WARNING2_ENCODER_INNER_ROTOR_FAR" },
  [23] = { 1, "WARNING2_ENCODER_OUTER_ROTOR_NEAR" }, [24] = { 1, "WARNING2_ENCODER_OUTER_ROTOR_FAR" },
  [25] = { 3, "ERROR2_ENCODER_INNER" }, [26] = { 3, "ERROR2_ENCODER_OUTER" },
}
local WORD1_SEL2_NAMED = {
  [2] = { 3, "ERROR2_LINER_HALL_NOT_CAIL" }, [3] = { 3, "ERROR2_LINER_HALL_AMP_ERR" },
  [4] = { 3, "ERROR2_LINER_HALL_MED_ERR" }, [5] = { 3, "ERROR2_LINER_HALL_MIN_ERR" },
  [6] = { 3, "ERROR2_LINER_HALL_MAX_ERR" }, [7] = { 3, "ERROR2_LINER_HALL_ANGLE_OFFSET_ERR" },
  [8] = { 3, "ERROR2_LINER_HALL_REVERSAL_ERR" }, [9] = { 3, "ERROR2_LINER_HALL_PORT_NULL" },
  [10] = { 3, "ERROR2_LINER_HALL_AMP_ARRAY_ERR" }, [11] = { 3, "ERROR2_LINER_HALL_ANGLE_OFFSET_AVEG_ERR" },
  [12] = { 3, "ERROR2_LINER_HALL_MED_AVEG_ERR" }, [13] = { 3, "ERROR2_LINER_HALL_PHASE_DELTA_ERR" },
  [14] = { 3, "ERROR2_LINER_HALL_COMM_ERR" }, [15] = { 3, "ERROR2_LINER_HALL_WRITE_DATA_ERR" },
}
local WORD1_SEL3_OWN_NAMED = {
  [17] = { 3, "ERROR2_ENCODER_GW_OUTSPEED" }, [19] = { 3, "ERROR2_ENCODER_GW_INNER_ROTOR_NEAR_FAR" },
  [21] = { 3, "ERROR2_ENCODER_GW_HIGH_TEMP" },
}
local WORD2_NAMED = {
  [0] = { 1, "WARNING3_MOS_HIGH_TMP" }, [1] = { 1, "WARNING3_ARMATURE_HIGH_TMP" }, [2] = { 1, "WARNING3_NTC" },
  [3] = { 1, "WARNING3_DOUBLE_ENCODER" }, [4] = { 1, "WARNING3_FPU" }, [5] = { 2, "WARNING3_SOFT_LIMIT_ERR" },
  [6] = { 2, "WARNING3_COMM_TIMEOUT" }, [7] = { 1, "WARNING3_PARAMLIST_VER" },
}
local WORD7_NAMED = {
  [0] = { -2, "INFO8_M7_FW_CHANGED" }, [1] = { -2, "INFO8_M7_VER_CHANGED" },
  [2] = { -2, "INFO8_M4_FW_CHANGED" }, [3] = { -2, "INFO8_M4_VER_CHANGED" },
  [4] = { -1, "INFO8_SAME_IP_DETECTED" }, [5] = { -2, "INFO8_FW_INFO_INVALID" },
  [6] = { 3, "ERROR8_DRV_VERSION_NOT_MATCH" }, [7] = { -2, "INFO8_CHECK_SPI_FLASH" },
  [8] = { 1, "WARNING8_SPI_FLASH_WARNING" }, [9] = { 3, "ERROR8_SPI_FLASH_ERROR" },
}

local function error_table(prefix, named, below)
  local t = {}
  for b = 0, 31 do t[b] = { 3, prefix .. string.format("%08X", math.floor(2 ^ b)) } end
  for b, entry in pairs(named or {}) do
    if not below or b < below then t[b] = entry end
  end
  return t
end

local ERROR_TABLES = {
  [0] = { [0] = error_table("ERROR1_RESERVE_0x", WORD0_NAMED) },
  [1] = {
    [0] = error_table("ERROR2_RESERVE_0x"),
    [1] = error_table("ERROR2_ENCODER_RESERVE_0x", WORD1_SEL1_NAMED),
    [2] = error_table("ERROR2_LINER_HALL_RESERVE_0x", WORD1_SEL2_NAMED),
    -- Selector 3 shares selector 1's bits 2-16 and names only these above them.
    [3] = error_table("ERROR2_ENCODER_RESERVE_0x", WORD1_SEL1_NAMED, 17),
  },
  [2] = { [0] = error_table("ERROR3_RESERVE_0X", WORD2_NAMED) },
  [7] = { [0] = error_table("ERROR8_RESERVE_0X", WORD7_NAMED) },
}
for b, entry in pairs(WORD1_SEL3_OWN_NAMED) do ERROR_TABLES[1][3][b] = entry end
local LEVEL_NAMES = { [3] = "error", [2] = "limit", [1] = "warning", [-1] = "info", [-2] = "info" }

-- The set bits of error word `index` (0-7): a list of { code, level, name }.
local function decode_error_word(index, word)
  local by_selector = ERROR_TABLES[index]
  if not by_selector or word == 0 then return {} end
  local selector, first = 0, 0
  if index == 1 then selector, first = bits(word, 0, 2), 2 end
  local names = by_selector[selector]
  local out = {}
  for b = first, 31 do
    if bits(word, b, 1) == 1 then
      out[#out + 1] = { 0x3100 + 256 * index + 32 * selector + b, names[b][1], names[b][2] }
    end
  end
  return out
end

local qorv3 = Proto("qorv3", "QOR actuator protocols")

local CMD_NAMES = { [0] = "read", [1] = "write only", [2] = "write feedback", [3] = "illegal access" }
local STATUS_NAMES = { [0] = "SUCCESS", [15] = "NOT WRITTEN" }
for i = 1, 14 do STATUS_NAMES[i] = "ERROR" end

local f = {
  service = ProtoField.string("qorv3.service", "Service"),
  direction = ProtoField.string("qorv3.direction", "Direction"),
  kind = ProtoField.string("qorv3.kind", "Kind"),
  head = ProtoField.uint32("qorv3.head", "Frame head", base.HEX),
  version = ProtoField.uint32("qorv3.version", "Version", base.DEC, nil, 0x0000000F),
  type = ProtoField.uint32("qorv3.type", "Type", base.DEC, nil, 0x000000F0),
  encrypt = ProtoField.uint32("qorv3.encrypt", "Encrypt", base.DEC, nil, 0x00000700),
  atomic_wait_time = ProtoField.uint32("qorv3.atomic_wait_time", "Atomic wait time", base.DEC, nil, 0x00003800),
  direct_write = ProtoField.uint32("qorv3.direct_write", "Direct write", base.DEC, nil, 0x00004000),
  no_response = ProtoField.uint32("qorv3.no_response", "No response", base.DEC, nil, 0x00008000),
  atomic_warning = ProtoField.uint32("qorv3.atomic_warning", "Atomic warning", base.DEC, nil, 0x00008000),
  head_bits = ProtoField.uint32("qorv3.head_bits", "Bits 11-15 (not examined)", base.HEX, nil, 0x0000F800),
  cnt = ProtoField.uint16("qorv3.cnt", "Frame counter", base.DEC),
  dh = ProtoField.uint16("qorv3.dh", "Data head", base.HEX),
  cmd = ProtoField.uint16("qorv3.cmd", "Command", base.DEC, CMD_NAMES, 0x0003),
  dh_bits = ProtoField.uint16("qorv3.dh_bits", "Bits 0-1 (not examined)", base.DEC, nil, 0x0003),
  len = ProtoField.uint16("qorv3.len", "Length (registers - 1)", base.DEC, nil, 0x001C),
  addr = ProtoField.uint16("qorv3.addr", "First register", base.DEC_HEX, nil, 0xFFE0),
  count = ProtoField.uint8("qorv3.count", "Registers", base.DEC),
  text = ProtoField.string("qorv3.text", "Text"),
  reg = ProtoField.none("qorv3.reg", "Register"),
  reg_addr = ProtoField.uint16("qorv3.reg.addr", "Address", base.DEC_HEX),
  reg_name = ProtoField.string("qorv3.reg.name", "Name"),
  reg_index = ProtoField.uint8("qorv3.reg.index", "Word of the run", base.DEC),
  reg_value = ProtoField.double("qorv3.reg.value", "Value"),
  reg_word = ProtoField.uint32("qorv3.reg.word", "Word", base.HEX),
  reg_text = ProtoField.string("qorv3.reg.text", "Text"),
  status_word = ProtoField.uint32("qorv3.status_word", "Status word", base.HEX),
  status = ProtoField.uint8("qorv3.status", "Status", base.HEX, STATUS_NAMES),
  illegal_word = ProtoField.uint32("qorv3.illegal_word", "Illegal-access word", base.HEX),
  request_in = ProtoField.framenum("qorv3.request_in", "Request in", base.NONE, frametype.REQUEST),
  response_time = ProtoField.relative_time("qorv3.time", "Reply time"),
  missing = ProtoField.uint16("qorv3.stream.missing", "Stream frames missing before this one", base.DEC),
  json_method = ProtoField.string("qorv3.json.method", "Method"),
  json_target = ProtoField.string("qorv3.json.target", "Request target"),
  json_firmware = ProtoField.string("qorv3.json.firmware", "Firmware version"),
  json_error = ProtoField.string("qorv3.json.error", "Error"),
}
f.error_name = ProtoField.string("qorv3.error.name", "Error bit")
f.error_code = ProtoField.uint16("qorv3.error.code", "Error code", base.HEX)
f.error_level = ProtoField.int8("qorv3.error.level", "Error level", base.DEC)

-- One field per register of the map, named after it (qorv3.reg_vbus, ...),
-- holding its value: a filter on one register's value sees that register
-- alone, where qorv3.reg.value matches a frame when any of its registers
-- does. A run of several words (reg_err_code) is one field with a value per
-- word; a text run one string.
local REG_FIELDS = {}
for _, r in ipairs(REGISTER_MAP) do
  local name, kind, unit = r[1], r[4], r[5]
  local label = unit ~= "" and string.format("%s [%s]", name, unit) or name
  if kind == "float32" then
    REG_FIELDS[name] = ProtoField.float("qorv3." .. name, label)
  elseif kind == "text" then
    REG_FIELDS[name] = ProtoField.string("qorv3." .. name, label)
  else
    REG_FIELDS[name] = ProtoField.uint32("qorv3." .. name, label, base.DEC)
  end
end

local field_list = {}
for _, v in pairs(f) do field_list[#field_list + 1] = v end
for _, r in ipairs(REGISTER_MAP) do field_list[#field_list + 1] = REG_FIELDS[r[1]] end
qorv3.fields = field_list

local e = {
  short = ProtoExpert.new("qorv3.expert.short", "Frame shorter than its 4-byte head", expert.group.MALFORMED,
                          expert.severity.ERROR),
  head = ProtoExpert.new("qorv3.expert.head", "Frame head not accepted (version, type or encrypt)",
                         expert.group.MALFORMED, expert.severity.ERROR),
  cut = ProtoExpert.new("qorv3.expert.cut", "Frame cut short", expert.group.MALFORMED, expert.severity.ERROR),
  range = ProtoExpert.new("qorv3.expert.range", "Run passes register 2047", expert.group.MALFORMED,
                          expert.severity.WARN),
  bad_cmd = ProtoExpert.new("qorv3.expert.cmd", "Illegal-access head in a request", expert.group.MALFORMED,
                            expert.severity.ERROR),
  unknown = ProtoExpert.new("qorv3.expert.unknown", "Register not in the register map", expert.group.PROTOCOL,
                            expert.severity.NOTE),
  status = ProtoExpert.new("qorv3.expert.status", "Write not applied", expert.group.RESPONSE_CODE,
                           expert.severity.WARN),
  illegal = ProtoExpert.new("qorv3.expert.illegal", "Illegal access", expert.group.RESPONSE_CODE,
                            expert.severity.WARN),
  warning = ProtoExpert.new("qorv3.expert.atomic_warning", "Atomic warning", expert.group.PROTOCOL,
                            expert.severity.WARN),
  unmatched = ProtoExpert.new("qorv3.expert.unmatched", "Reply to no request seen", expert.group.SEQUENCE,
                              expert.severity.NOTE),
  late = ProtoExpert.new("qorv3.expert.late", "Late reply", expert.group.SEQUENCE, expert.severity.WARN),
  missing = ProtoExpert.new("qorv3.expert.missing", "Stream frames missing", expert.group.SEQUENCE,
                            expert.severity.NOTE),
  json = ProtoExpert.new("qorv3.expert.json", "Not one complete JSON object", expert.group.MALFORMED,
                         expert.severity.ERROR),
  refused = ProtoExpert.new("qorv3.expert.refused", "Request refused", expert.group.RESPONSE_CODE,
                            expert.severity.WARN),
}
qorv3.experts = { e.short, e.head, e.cut, e.range, e.bad_cmd, e.unknown, e.status, e.illegal, e.warning,
                  e.unmatched, e.late, e.missing, e.json, e.refused }

local json_dissector = Dissector.get("json")

-- Pairing keeps a number per reply in memory and costs time in very long
-- captures: it can be switched off (Edit > Preferences > Protocols > QORV3,
-- or `tshark -o qorv3.pairing:FALSE`).
qorv3.prefs.pairing = Pref.bool("Pair replies with their requests", true,
                                "Show the request of each reply and the time the reply took")
local pairing = true
function qorv3.prefs_changed()
  pairing = qorv3.prefs.pairing
end

-- What the first pass learns about each frame, kept for the passes after it
-- (Wireshark dissects a frame again whenever it is shown): replies paired
-- with their requests, stream gaps counted. Reset with every new capture.
local REPLY_KINDS = { "read", "write with reply", "write and read", "empty", "firmware version query",
                      "configuration query", "reboot", "relay on", "relay off", "unknown request" }
local REPLY_KIND_CODES = {}
for code, kind in ipairs(REPLY_KINDS) do REPLY_KIND_CODES[kind] = code end

-- One number per frame (0: nothing learnt), in blocks of BLOCK frames
-- allocated whole when the first pass reaches them. Memory kept per frame
-- in many small pieces (a table per frame, or tables grown slot by slot)
-- made long captures several times slower to read.
local BLOCK = 65536
local blocks         -- block index + 1 -> array of BLOCK numbers

local function note_frame(number, value)
  local b = math.floor((number - 1) / BLOCK) + 1
  local block = blocks[b]
  if not block then
    for i = #blocks + 1, b - 1 do blocks[i] = false end
    block = {}
    for i = 1, BLOCK do block[i] = 0 end
    blocks[b] = block
  end
  block[(number - 1) % BLOCK + 1] = value
end

local function frame_note(number)
  local block = blocks[math.floor((number - 1) / BLOCK) + 1]
  local value = block and block[(number - 1) % BLOCK + 1]
  if value and value ~= 0 then return value end
end

-- A reply's note: ((request frame * 16 + kind code) * 2 + late) * US_SPAN +
-- reply time in µs, below 2^53 (exact in a double) for 2^26 frames. A stream
-- frame's note: minus the frames missing before it.
local US_SPAN = 2 ^ 22     -- reply times are kept in microseconds below this (4.19 s)

local conversation_ids, conversations
local pending      -- conversation * 65536 + cnt -> request frame * 16 + kind code, awaiting its reply
local pending_at   -- the same key -> the request's time stamp
local newest       -- conversation -> its newest request awaiting a reply
local stream_last  -- conversation -> cnt of its newest stream frame
local function reset()
  blocks = {}
  conversation_ids, conversations, pending, pending_at, newest, stream_last = {}, 0, {}, {}, {}, {}
end
reset()
qorv3.init = reset

-- Whether the frame's tree is shown. Wireshark also dissects to filter,
-- colour and fill columns; then only the fields count, and their labels (the
-- bulk of the work) are left out.
local labels = true

-- A small number for a conversation: the service and both endpoints (client
-- first). Only the first pass asks.
local function conversation(pinfo, service, is_request)
  local src = tostring(pinfo.src) .. ":" .. pinfo.src_port
  local dst = tostring(pinfo.dst) .. ":" .. pinfo.dst_port
  local name = is_request and (service .. " " .. src .. " " .. dst) or (service .. " " .. dst .. " " .. src)
  local id = conversation_ids[name]
  if not id then
    conversations = conversations + 1
    id = conversations
    conversation_ids[name] = id
  end
  return id
end

-- First pass of a request that expects a reply: remember it under `key`.
local function note_request(pinfo, conv, key, kind)
  if pinfo.visited or not key or not pairing then return end
  local number = pinfo.number
  newest[conv] = number
  pending[key] = number * 16 + (REPLY_KIND_CODES[kind] or 0)
  pending_at[key] = pinfo.abs_ts
end

-- First pass of a reply: pair it with the request under `key`.
local function note_reply(pinfo, conv, key)
  if pinfo.visited or not pairing then return end
  local req = pending[key]
  if not req then return end
  local us = math.floor((pinfo.abs_ts - pending_at[key]) * 1e6 + 0.5)
  pending[key], pending_at[key] = nil, nil
  local late = newest[conv] ~= math.floor(req / 16) and 1 or 0
  note_frame(pinfo.number, (req * 2 + late) * US_SPAN + math.max(0, math.min(us, US_SPAN - 1)))
end

-- For a reply: its request's frame and the time it took; returns the kind
-- of the request, if the request was seen.
local function add_pairing(tree, pinfo)
  local code = frame_note(pinfo.number)
  if not code or code < 0 then return nil end
  local us = code % US_SPAN
  local rest = math.floor(code / US_SPAN)
  local late, req = rest % 2, math.floor(rest / 2)
  local request, kind = math.floor(req / 16), REPLY_KINDS[req % 16]
  tree:add(f.request_in, request):set_generated()
  local item = tree:add(f.response_time, NSTime(math.floor(us / 1e6), (us % 1e6) * 1000))
  item:set_generated()
  if us == US_SPAN - 1 then item:append_text(" or more") end
  if late == 1 then
    tree:add_proto_expert_info(e.late, string.format(
      "Late reply: a newer request went out after its request (frame %d) and before it came", request))
  end
  return kind
end

local function format_float(value)
  if value ~= value then return "NaN" end
  if value == math.huge then return "inf" end
  if value == -math.huge then return "-inf" end
  return string.format("%.7g", value)
end

local function ipv4_text(word)
  return string.format("%d.%d.%d.%d", bits(word, 24, 8), bits(word, 16, 8), bits(word, 8, 8), bits(word, 0, 8))
end

local function register_label(addr)
  local r = REGISTERS[addr]
  if not r then return string.format("register 0x%03X", addr) end
  if r.index then return string.format("%s[%d]", r.name, r.index) end
  return r.name
end

-- A run's registers for the Info column: "reg_err_code" for a whole run of
-- the map, "reg_pos..reg_tor_e" for others.
local function run_label(addr, count)
  if count == 1 then return register_label(addr) end
  local first, last, after = REGISTERS[addr], REGISTERS[addr + count - 1], REGISTERS[addr + count]
  if first and first.index == 0 and last and last.name == first.name and
     not (after and after.name == first.name) then
    return first.name
  end
  return register_label(addr) .. ".." .. register_label(addr + count - 1)
end

-- The value of one register word, as the map reads it: number (nil for text),
-- the text to show and a short form of it for the Info column.
local function decode_word(addr, range)
  local r = REGISTERS[addr]
  local word = range:le_uint()
  if r and r.type == "float32" then
    local value = range:le_float()
    local text = format_float(value)
    if r.unit ~= "" then text = text .. " " .. r.unit end
    return value, text, text
  elseif r and r.type == "text" then
    local text = string.format("%q", (range:raw():gsub("\0+$", "")))
    return nil, text, text
  end
  local name = r and r.name
  if name == "reg_err_code" then
    local text = string.format("0x%08X", word)
    return word, text, text
  elseif name == "reg_ctrl_mode" then
    local text = string.format("%d %s", word, CTRL_MODES[word] or "(no such mode)")
    return word, text, text
  elseif name == "reg_ctrl_cmd" then
    local text = string.format("0x%04X %s", word, CTRL_CMDS[word] or "(no such command)")
    return word, text, text
  elseif name == "reg_subs_host_ip" then
    local text = ipv4_text(word)
    return word, text, text
  elseif name == "reg_subs_item" then
    local head = word % 65536
    local count, first = bits(head, 2, 3) + 1, bits(head, 5, 11)
    return word, string.format("0x%08X: %s, %d register%s at %d, %d Hz", word, run_label(first, count), count,
                               count == 1 and "" or "s", first, bits(word, 16, 16)), string.format("0x%08X", word)
  elseif r and r.unit ~= "" then
    local text = string.format("%d %s", word, r.unit)
    return word, text, text
  end
  return word, string.format("%d (0x%X)", word, word), string.format("%d", word)
end

-- The names of the error bits set in the frame being dissected, for its
-- Info column.
local frame_errors = {}

-- The decoded bits of error word `index` under its register's item.
local function add_errors(item, range, index, word)
  for _, e in ipairs(decode_error_word(index, word)) do
    local code, level, name = e[1], e[2], e[3]
    local bit_item = item:add(f.error_name, range, name)
    if labels then
      bit_item:set_text(string.format("%s (0x%04X, level %d: %s)", name, code, level, LEVEL_NAMES[level]))
    end
    bit_item:add(f.error_code, range, code):set_generated()
    bit_item:add(f.error_level, range, level):set_generated()
    frame_errors[#frame_errors + 1] = name
  end
end

-- One register: with `range` its word and value, without (a read request)
-- only its address and name.
-- `want_short`: also return the value's short text, for the Info column.
local function add_register(tree, addr, range, anchor, want_short)
  local r = REGISTERS[addr]
  local item = tree:add(f.reg, range or anchor)
  local value, text, short
  if range and (labels or want_short) then
    value, text, short = decode_word(addr, range)
  elseif range and r and r.type == "float32" then
    value = range:le_float()
  elseif range then
    value = range:le_uint()
  end
  if labels then
    local label = register_label(addr) .. string.format(" (%d)", addr)
    item:set_text(range and (label .. ": " .. text) or label)
  end
  item:add(f.reg_addr, range or anchor, addr):set_generated()
  if r then
    item:add(f.reg_name, range or anchor, r.name):set_generated()
    if r.index then item:add(f.reg_index, range or anchor, r.index):set_generated() end
  else
    item:add_proto_expert_info(e.unknown)
  end
  if range then
    item:add_le(f.reg_word, range)
    if r and r.type == "text" then
      item:add(f.reg_text, range, (range:raw():gsub("\0+$", "")))
    elseif labels then
      item:add(f.reg_value, range, value, "Value: " .. text)
      -- The same value under the register's own field, filtered on but not
      -- shown twice.
      item:add(REG_FIELDS[r.name], range, value):set_hidden()
    else
      item:add(f.reg_value, range, value)
      if r then item:add(REG_FIELDS[r.name], range, value) end
    end
    if r and r.name == "reg_err_code" and value ~= 0 then add_errors(item, range, r.index, value) end
  end
  return item, short
end

-- The frame head; in a reply bit 15 is the atomic warning, in a request
-- no_response, and a stream frame does not examine bits 11-15.
local function add_frame_head(tree, tvb, role)
  local head = tree:add_le(f.head, tvb(0, 4))
  head:add_le(f.version, tvb(0, 4))
  head:add_le(f.type, tvb(0, 4))
  head:add_le(f.encrypt, tvb(0, 4))
  if role == "stream" then
    head:add_le(f.head_bits, tvb(0, 4))
  else
    head:add_le(f.atomic_wait_time, tvb(0, 4))
    head:add_le(f.direct_write, tvb(0, 4))
    head:add_le(role == "reply" and f.atomic_warning or f.no_response, tvb(0, 4))
  end
  head:add_le(f.cnt, tvb(2, 2))
  local word = tvb(0, 4):le_uint()
  return head, bits(word, 0, 4), bits(word, 4, 4), bits(word, 8, 3), bits(word, 14, 1), bits(word, 15, 1),
         bits(word, 16, 16)
end

local function check_head(head_item, version, type, encrypt, want_type)
  if version ~= 0 or type ~= want_type or encrypt ~= 0 then
    head_item:add_proto_expert_info(e.head, string.format(
      "Frame head not accepted: version %d, type %d, encrypt %d (the client wants 0, %d, 0)", version, type,
      encrypt, want_type))
    return false
  end
  return true
end

-- A data head (`prefix` names it: "Data head 2", "Block 1"); the stream's
-- blocks do not examine the cmd bits.
local function add_data_head(tree, tvb, off, prefix, cmd_shown)
  local head = tvb(off, 2):le_uint()
  local cmd, count, addr = bits(head, 0, 2), bits(head, 2, 3) + 1, bits(head, 5, 11)
  local item = tree:add(qorv3, tvb(off, 2))
  if labels then
    item:set_text(string.format("%s: %s%s (%d register%s)", prefix, cmd_shown and (CMD_NAMES[cmd] .. " ") or "",
                                run_label(addr, count), count, count == 1 and "" or "s"))
  end
  local dh = item:add_le(f.dh, tvb(off, 2))
  dh:add_le(cmd_shown and f.cmd or f.dh_bits, tvb(off, 2))
  dh:add_le(f.len, tvb(off, 2))
  dh:add_le(f.addr, tvb(off, 2))
  item:add(f.count, tvb(off, 2), count):set_generated()
  if addr + count > 2048 then item:add_proto_expert_info(e.range) end
  return item, cmd, count, addr
end

-- `count` words of registers from `addr`, as far as the frame holds them;
-- false when it is cut short.
local function add_words(item, tvb, off, addr, count)
  local have = math.floor((tvb:len() - off) / 4)
  local shown = math.min(have, count)
  local texts = count <= 3 and {} or nil  -- only short runs show values in the Info column
  for i = 0, shown - 1 do
    local _, text = add_register(item, addr + i, tvb(off + 4 * i, 4), nil, texts ~= nil)
    if texts then texts[#texts + 1] = text end
  end
  local r = REGISTERS[addr]
  if r and r.type == "text" and shown > 0 then
    local text = tvb(off, 4 * shown):raw():gsub("\0.*$", "")
    item:add(f.text, tvb(off, 4 * shown), text)
    item:add(REG_FIELDS[r.name], tvb(off, 4 * shown), text)
  end
  if shown < count then
    item:add_proto_expert_info(e.cut, string.format("Run cut short: %d of %d words in the frame", shown, count))
    return off + 4 * shown, false, texts
  end
  return off + 4 * count, true, texts
end

-- A run for the Info column: with values, short runs show each of them.
local function summary(addr, count, texts)
  if texts and #texts == count and count <= 3 then
    local each = {}
    for i = 1, count do each[i] = register_label(addr + i - 1) .. "=" .. texts[i] end
    return table.concat(each, ", ")
  end
  return run_label(addr, count)
end

-- Register protocol, port 2340.
local function dissect_register(tvb, pinfo, tree, is_request)
  local role = is_request and "request" or "reply"
  tree:add(f.service, "register"):set_generated()
  tree:add(f.direction, role):set_generated()
  if tvb:len() < 4 then
    tree:add_proto_expert_info(e.short, string.format("Frame shorter than its 4-byte head: %d bytes", tvb:len()))
    return string.format("Register %s, malformed (%d bytes)", role, tvb:len())
  end
  local head, version, type, encrypt, direct_write, bit15, cnt = add_frame_head(tree, tvb, role)
  local head_ok = check_head(head, version, type, encrypt, 0)
  if not is_request and bit15 == 1 then head:add_proto_expert_info(e.warning, "Atomic warning set") end

  local off, n = 4, 0
  local reads, writes, parts = 0, 0, {}
  local keepalive_only = true
  while off < tvb:len() do
    n = n + 1
    if tvb:len() - off < 2 then
      tree:add(qorv3, tvb(off)):set_text("Stray byte")
      tree:add_proto_expert_info(e.cut, "Data head cut short: one byte left")
      parts[#parts + 1] = "[data head cut short]"
      break
    end
    local head_off = off
    local item, cmd, count, addr = add_data_head(tree, tvb, off, "Data head " .. n, true)
    off = off + 2
    if is_request then
      if cmd == 0 then
        reads = reads + 1
        for i = 0, count - 1 do add_register(item, addr + i, nil, tvb(head_off, 2)) end
        parts[#parts + 1] = "read " .. run_label(addr, count)
        keepalive_only = false
      elseif cmd == 1 or cmd == 2 then
        writes = writes + 1
        local ok, texts
        off, ok, texts = add_words(item, tvb, off, addr, count)
        parts[#parts + 1] = (cmd == 1 and "write-only " or "write ") .. summary(addr, count, texts)
        if not (cmd == 1 and addr == 1281 and count == 1) then keepalive_only = false end
        if not ok then break end
      else
        item:add_proto_expert_info(e.bad_cmd)
        parts[#parts + 1] = "[illegal-access head in a request]"
        break
      end
    else
      if cmd == 0 then
        local ok, texts
        off, ok, texts = add_words(item, tvb, off, addr, count)
        parts[#parts + 1] = summary(addr, count, texts)
        if not ok then break end
      elseif cmd == 1 then
        -- A write-only head in a reply carries no word.
        parts[#parts + 1] = "write only " .. run_label(addr, count)
      else
        if tvb:len() - off < 4 then
          item:add_proto_expert_info(e.cut, "Status word cut short")
          break
        end
        local word = tvb(off, 4):le_uint()
        if cmd == 2 then
          local sw = item:add_le(f.status_word, tvb(off, 4))
          local failed = {}
          -- Nibble i answers for register addr + i; all eight are shown.
          for i = 0, 7 do
            local nibble = bits(word, 4 * i, 4)
            local s = sw:add(f.status, tvb(off + math.floor(i / 2), 1), nibble)
            if labels then
              s:set_text(string.format("%s (%d): 0x%x %s%s", register_label(addr + i), addr + i, nibble,
                                       STATUS_NAMES[nibble], i < count and "" or " (beyond the run)"))
            end
            s:add(f.reg_addr, tvb(off, 4), addr + i):set_generated()
            if REGISTERS[addr + i] then s:add(f.reg_name, tvb(off, 4), REGISTERS[addr + i].name):set_generated() end
            if nibble ~= 0 and nibble ~= 15 then
              s:add_proto_expert_info(e.status, string.format("Write of %s not applied: status 0x%x",
                                                              register_label(addr + i), nibble))
              failed[#failed + 1] = register_label(addr + i)
            end
          end
          if #failed > 0 then
            parts[#parts + 1] = "write ERROR " .. table.concat(failed, ",")
          else
            parts[#parts + 1] = "written " .. run_label(addr, count)
          end
        else
          item:add_le(f.illegal_word, tvb(off, 4))
          item:add_proto_expert_info(e.illegal, string.format("Illegal access at %s (word 0x%08X)",
                                                               run_label(addr, count), word))
          parts[#parts + 1] = "illegal access " .. run_label(addr, count)
        end
        off = off + 4
      end
    end
  end

  local conv = not pinfo.visited and conversation(pinfo, "register", is_request)
  local key = conv and conv * 65536 + cnt
  local kind
  if is_request then
    if bit15 == 1 then
      kind = (direct_write == 0 and keepalive_only and writes == 1) and "keep-alive refresh" or
             "write without reply"
    elseif reads > 0 and writes > 0 then
      kind = "write and read"
    elseif writes > 0 then
      kind = "write with reply"
    elseif reads > 0 then
      kind = "read"
    else
      kind = "empty"
    end
    note_request(pinfo, conv, bit15 == 0 and key or nil, kind)
  else
    note_reply(pinfo, conv, key)
    local answered = add_pairing(tree, pinfo)
    kind = answered and ("reply to " .. answered) or "reply"
    if not answered and pairing then
      tree:add_proto_expert_info(e.unmatched, string.format("Reply with cnt %d to no request seen", cnt))
    end
  end
  tree:add(f.kind, kind):set_generated()
  local text = string.format("Register %s cnt=%d", kind, cnt)
  if not head_ok then text = text .. " [head rejected]" end
  if #parts > 0 then text = text .. ": " .. table.concat(parts, "; ") end
  return text
end

-- Subscription stream, from port 2342.
local function dissect_stream(tvb, pinfo, tree)
  tree:add(f.service, "stream"):set_generated()
  tree:add(f.direction, "stream"):set_generated()
  tree:add(f.kind, "stream frame"):set_generated()
  if tvb:len() < 4 then
    tree:add_proto_expert_info(e.short, string.format("Frame shorter than its 4-byte head: %d bytes", tvb:len()))
    return string.format("Stream frame, malformed (%d bytes)", tvb:len())
  end
  local head, version, type, encrypt, _, _, cnt = add_frame_head(tree, tvb, "stream")
  local head_ok = check_head(head, version, type, encrypt, 3)

  if not pinfo.visited and head_ok then
    local conv = conversation(pinfo, "stream", false)
    local last = stream_last[conv]
    if last then
      local gap = (cnt - last - 1) % 65536
      if gap > 0 and gap < 32768 then note_frame(pinfo.number, -gap) end
    end
    stream_last[conv] = cnt
  end
  local missing = frame_note(pinfo.number)
  missing = missing and missing < 0 and -missing or nil
  if missing then
    local item = tree:add(f.missing, missing)
    item:set_generated()
    item:add_proto_expert_info(e.missing, string.format("%d stream frame%s missing before this one", missing,
                                                        missing == 1 and "" or "s"))
  end

  local off, n, parts = 4, 0, {}
  while off < tvb:len() do
    n = n + 1
    if tvb:len() - off < 2 then
      tree:add(qorv3, tvb(off)):set_text("Stray byte")
      tree:add_proto_expert_info(e.cut, "Data head cut short: one byte left")
      break
    end
    local item, _, count, addr = add_data_head(tree, tvb, off, "Block " .. n, false)
    local ok, texts
    off, ok, texts = add_words(item, tvb, off + 2, addr, count)
    parts[#parts + 1] = summary(addr, count, texts)
    if not ok then break end
  end
  local text = string.format("Stream frame cnt=%d", cnt)
  if not head_ok then text = text .. " [head rejected]" end
  if missing then text = text .. string.format(" [%d missing]", missing) end
  if #parts > 0 then text = text .. ": " .. table.concat(parts, "; ") end
  return text
end

-- Whether the text is exactly one JSON object (surrounding white space
-- aside): a reply cut short is not.
local function one_json_object(text)
  local first = text:find("%S")
  if not first or text:sub(first, first) ~= "{" then return false end
  local depth, in_string, escaped = 0, false, false
  local last = #text
  while last > 0 and text:sub(last, last):match("%s") do last = last - 1 end
  for i = first, last do
    local c = text:sub(i, i)
    if in_string then
      if escaped then escaped = false
      elseif c == "\\" then escaped = true
      elseif c == '"' then in_string = false end
    elseif c == '"' then in_string = true
    elseif c == "{" or c == "[" then depth = depth + 1
    elseif c == "}" or c == "]" then
      depth = depth - 1
      if depth == 0 then return i == last end
      if depth < 0 then return false end
    end
  end
  return false
end

local function json_member(text, name)
  return text:match('"' .. name .. '"%s*:%s*"([^"]*)"')
end

local JSON_KINDS = {
  ["GET /"] = "firmware version query",
  ["GET /custom"] = "configuration query",
  ["SET /reboot"] = "reboot",
  ["SET open_relay"] = "relay on",
  ["SET close_relay"] = "relay off",
}

-- JSON service (2334) and power board (2333).
local function dissect_json(tvb, pinfo, tree, root, service, is_request)
  local role = is_request and "request" or "reply"
  tree:add(f.service, service):set_generated()
  tree:add(f.direction, role):set_generated()
  local text = tvb:raw()
  local conv = not pinfo.visited and conversation(pinfo, service, is_request)
  local key = conv and conv * 65536
  local kind
  if is_request then
    local method, target = json_member(text, "method"), json_member(text, "reqTarget")
    if method then tree:add(f.json_method, method) end
    if target then tree:add(f.json_target, target) end
    kind = JSON_KINDS[(method or "?") .. " " .. (target or "?")] or "unknown request"
    note_request(pinfo, conv, key, kind)
  else
    note_reply(pinfo, conv, key)
    local answered = add_pairing(tree, pinfo)
    kind = answered and ("reply to " .. answered) or "reply"
    local firmware = json_member(text, "firmware_version")
    if firmware then tree:add(f.json_firmware, firmware) end
    local err = json_member(text, "error")
    if err then
      tree:add(f.json_error, err):add_proto_expert_info(e.refused, "Request refused: " .. err)
    end
  end
  tree:add(f.kind, kind):set_generated()
  local label = (service == "power" and "Power board " or "JSON ") .. kind
  if not one_json_object(text) then
    tree:add_proto_expert_info(e.json)
    label = label .. " [not one JSON object]"
  end
  -- Wireshark's own JSON dissector shows the members.
  if json_dissector then json_dissector:call(tvb, pinfo, root) end
  return label .. ": " .. text:gsub("%s+", " "):sub(1, 120)
end

function qorv3.dissector(tvb, pinfo, root)
  local src, dst = pinfo.src_port, pinfo.dst_port
  local service, is_request
  if dst == PORT_REG or src == PORT_REG then
    service, is_request = "register", dst == PORT_REG
  elseif src == PORT_SUBS or dst == PORT_SUBS then
    service, is_request = "stream", dst == PORT_SUBS
  elseif dst == PORT_JSON or src == PORT_JSON then
    service, is_request = "json", dst == PORT_JSON
  elseif dst == PORT_POWER or src == PORT_POWER then
    service, is_request = "power", dst == PORT_POWER
  else
    return 0
  end
  labels = root.visible
  frame_errors = {}
  local tree = root:add(qorv3, tvb())
  local info
  if service == "register" then
    info = dissect_register(tvb, pinfo, tree, is_request)
  elseif service == "stream" and not is_request then
    info = dissect_stream(tvb, pinfo, tree)
  elseif service == "stream" then
    tree:add(f.service, "stream"):set_generated()
    tree:add(f.direction, "to the stream port"):set_generated()
    info = string.format("Datagram to the stream port (%d bytes)", tvb:len())
  else
    info = dissect_json(tvb, pinfo, tree, root, service, is_request)
  end
  if #frame_errors > 0 then
    -- The error bits set, a few of them by name: the tree has them all.
    local shown = { table.unpack(frame_errors, 1, math.min(3, #frame_errors)) }
    if #frame_errors > 3 then shown[#shown + 1] = string.format("%d more", #frame_errors - 3) end
    info = info .. " [" .. table.concat(shown, ", ") .. "]"
  end
  pinfo.cols.protocol:set("QORV3")
  pinfo.cols.info:set(info)
  tree:append_text(": " .. info)
  return tvb:len()
end

local udp_port = DissectorTable.get("udp.port")
for _, port in ipairs({ PORT_POWER, PORT_JSON, PORT_REG, PORT_SUBS }) do udp_port:add(port, qorv3) end
