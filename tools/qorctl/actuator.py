"""A thin layer over ``nq_qor_v3.QOR`` for the command-line tool.

The library reports every failure as a result code; here a failed call
becomes a ``QorError`` that names the address, the operation and the code,
so that each command can report it in one line and set the exit code.
"""

from __future__ import annotations

from typing import Any, Dict, List, Optional

import nq_qor_v3 as nq

SEVERITY = {3: "error", 2: "limit", 1: "warning", -1: "info", -2: "info"}

CTRL_MODES = {
    "position": nq.ctrl_mode_e.POSITION_MODE,
    "velocity": nq.ctrl_mode_e.VELOCITY_MODE,
    "torque": nq.ctrl_mode_e.TORQUE_MODE,
    "current": nq.ctrl_mode_e.CURRENT_MODE,
    "pd": nq.ctrl_mode_e.PD_MODE,
}

# Every item the configuration query can return, in the record's order:
# (field of comm_req_get_t / comm_resp_get_t, key in qorctl's output).
COMM_ITEMS = [
    ("name", "name"),
    ("type", "type"),
    ("mcu_fw_version", "firmware"),
    ("mac_address", "mac_address"),
    ("uid", "uid"),
    ("sn", "sn"),
    ("PCBA_sn", "pcba_sn"),
    ("gearbox_sn", "gearbox_sn"),
    ("static_IP", "static_ip"),
    ("gateway", "gateway"),
    ("subnet_mask", "subnet_mask"),
    ("dns_1", "dns_1"),
    ("dns_2", "dns_2"),
    ("DHCP_enable", "dhcp"),
]


def result_name(ret: Any) -> str:
    """``TIMEOUT (-302)``; codes outside ret_e (EnableControl's -1) read UNKNOWN."""
    code = int(ret)
    try:
        name = nq.ret_e(code).name
    except ValueError:
        name = "???"
    if name == "???":
        name = "UNKNOWN"
    return f"{name} ({code})"


class QorError(Exception):
    """A failed operation on one actuator.

    ``ret`` is the library's result; an operation that the library reported
    as done but that did not take effect (an enable while a fault is held)
    has no result code and names its ``reason`` instead. ``errors`` are the
    decoded error bits that explain the failure, when they were read.
    """

    def __init__(self, address: str, op: str, ret: Any = None, reason: str = "",
                 errors: Optional[List[Dict[str, Any]]] = None) -> None:
        self.address = address
        self.op = op
        self.code = None if ret is None else int(ret)
        self.result = result_name(ret) if ret is not None else reason
        self.errors = errors
        message = f"{address}: {op} failed: {self.result}"
        if errors:
            message += "; errors: " + ", ".join(f"{e['name']} ({e['code']})" for e in errors)
        super().__init__(message)

    def as_dict(self) -> Dict[str, Any]:
        out: Dict[str, Any] = {"op": self.op, "code": self.code, "result": self.result.split(" ")[0]}
        if self.errors is not None:
            out["errors"] = self.errors
        return out


def text_of(chars: List[str]) -> str:
    """A 33-byte text field (list of one-character strings) as a str."""
    raw = "".join(chars).encode("latin-1", "replace")
    return raw.split(b"\0", 1)[0].decode("utf-8", "replace")


def decode_errors(words: List[int]) -> List[Dict[str, Any]]:
    """The set bits of the eight error words, named, with their levels."""
    err = nq.err_code_t()
    err.arr = [int(w) & 0xFFFFFFFF for w in words]
    parsed = nq.parsed_err_code_t()
    nq.QOR.ParseErrCode(err, parsed)
    return [
        {
            "level": int(item.err_level),
            "severity": SEVERITY.get(int(item.err_level), str(int(item.err_level))),
            "word": int(item.err_u32_index),
            "bit": int(item.err_bit_index),
            "code": f"0x{int(item.parsed_code):04X}",
            "name": item.str_for_log or "",
        }
        for item in parsed.vec
    ]


class Actuator:
    """One connected actuator. ``timeout_ms`` and ``retry`` apply to every call."""

    def __init__(self, address: str, timeout_ms: float, retry: int, spin: bool = False) -> None:
        self.address = address
        self.timeout_ms = timeout_ms
        self.retry = retry
        self.mode = nq.net_recv_mode_e.SPIN_WAIT if spin else nq.net_recv_mode_e.YIELD_WAIT
        self.q = nq.QOR()

    def connect(self) -> "Actuator":
        # The handshake has its own fixed time-out (1 s per attempt, 3 retries).
        self.check("Init", self.q.Init(self.address, self.mode))
        return self

    def check(self, op: str, ret: Any) -> None:
        if ret != nq.ret_e.SUCCESS:
            raise QorError(self.address, op, ret)

    def call(self, op: str, *args: Any) -> None:
        """A command that waits for its reply; raises QorError on failure."""
        self.check(op, getattr(self.q, op)(*args, self.timeout_ms, self.retry))

    def noack(self, op: str, *args: Any) -> None:
        self.check(op, getattr(self.q, op)(*args))

    # Reads, as plain dictionaries ready for a table or JSON.

    def motion(self) -> Dict[str, float]:
        s = nq.pvctte_t()
        self.call("GetPVCTTe", s)
        return {"pos": s.pos, "vel": s.vel, "cur": s.cur, "tor": s.tor, "tor_e": s.tor_e}

    def temp_vbus(self) -> Dict[str, float]:
        t = nq.temp_vbus_t()
        self.call("GetTempVbus", t)
        return {"temp_mos": t.mos, "temp_coil": t.coil, "vbus": t.vbus}

    def error_words(self) -> List[int]:
        e = nq.err_code_t()
        self.call("GetErrCode", e)
        return list(e.arr)

    def model(self) -> Dict[str, str]:
        ts = nq.type_subversion_t()
        self.call("GetTypeSubversion", ts)
        return {"model": text_of(ts.type), "sub_version": text_of(ts.sub_version)}

    def comm_config(self) -> Dict[str, Any]:
        """Identity and network configuration; items the reply lacked are None."""
        req = nq.comm_req_get_t()
        for field, _ in COMM_ITEMS:
            setattr(req, field, True)
        resp = nq.comm_resp_get_t()
        self.call("GetCommConfig", req, resp)
        out: Dict[str, Any] = {}
        for field, key in COMM_ITEMS:
            out[key] = getattr(resp, field) if getattr(resp, field + "_valid") else None
        return out

    def gains(self) -> Dict[str, Any]:
        pid = nq.pid_param_t()
        self.call("GetPIDParams", pid)
        pd = nq.pd_param_t()
        self.call("GetPDParams", pd)
        # With every config_ flag false the protection call only reads back.
        prot = nq.comm_timeout_protect_config_t()
        prot.config_timeout_ms = False
        self.call("CommTimeoutProtect", prot)
        return {
            "pos_kp": pid.pos_kp,
            "vel_kp": pid.vel_kp,
            "vel_ki": pid.vel_ki,
            "pd_kp": pd.pd_kp,
            "pd_kd": pd.pd_kd,
            "comm_timeout_ms": prot.get_timeout_ms,
            "protect_pos_kp": prot.get_protect_pid.pos_kp,
            "protect_vel_kp": prot.get_protect_pid.vel_kp,
            "protect_vel_ki": prot.get_protect_pid.vel_ki,
        }
