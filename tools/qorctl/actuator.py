"""A thin layer over ``nq_qor_v3`` for the command-line tool.

The library reports every failure as a result code; here a failed call
becomes a ``QorError`` that names the address, the operation and the code,
so that each command can report it in one line and set the exit code.

The actuators of one command are a joint group (``Joints``): their
handshakes run at once, and every call goes to all of them before one wait
collects the answers, so an actuator that does not answer costs the others
nothing. ``Actuator`` drives one joint of the group alone, for commands whose
steps depend on the joint's previous answer.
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
        self.detail = ""
        super().__init__(self._message())

    def _message(self) -> str:
        message = f"{self.address}: {self.op} failed: {self.result}"
        if self.detail:
            message += f": {self.detail}"
        if self.errors:
            message += "; errors: " + ", ".join(f"{e['name']} ({e['code']})" for e in self.errors)
        return message

    def explain(self, detail: str) -> None:
        """Adds what is known beyond the result code (``nothing listening``)."""
        self.detail = detail
        self.args = (self._message(),)

    def as_dict(self) -> Dict[str, Any]:
        out: Dict[str, Any] = {"op": self.op, "code": self.code, "result": self.result.split(" ")[0]}
        if self.detail:
            out["detail"] = self.detail
        if self.errors is not None:
            out["errors"] = self.errors
        return out


def text_of(chars: List[str]) -> str:
    """A 33-byte text field (list of one-character strings) as a str."""
    return nq.text(chars)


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


def wait_mode(spin: bool) -> Any:
    return nq.net_recv_mode_e.SPIN_WAIT if spin else nq.net_recv_mode_e.YIELD_WAIT


class Actuator:
    """One actuator. ``timeout_ms`` and ``retry`` apply to every call; ``q`` is
    the library object it drives (its own, or a joint of a group)."""

    def __init__(self, address: str, timeout_ms: float, retry: int, spin: bool = False, q: Any = None) -> None:
        self.address = address
        self.timeout_ms = timeout_ms
        self.retry = retry
        self.mode = wait_mode(spin)
        self.q = q if q is not None else nq.QOR()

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


def _fill(records: List[Any], i: int, fields: Dict[str, str]) -> Dict[str, Any]:
    return {key: getattr(records[i], attr) for key, attr in fields.items()}


class Joints:
    """The actuators of one command, as one joint group.

    ``failed`` maps a joint's index to its first failure; a joint that failed
    takes no further part in what the command reports. Reads return a
    dictionary per joint that has not failed, by index.
    """

    def __init__(self, addresses: List[str], timeout_ms: float, retry: int, spin: bool = False) -> None:
        self.addresses = list(addresses)
        self.timeout_ms = timeout_ms
        self.retry = retry
        self.spin = spin
        self.group = nq.QORGroup(self.addresses, wait_mode(spin))
        self.failed: Dict[int, QorError] = {}

    def connect(self) -> "Joints":
        # All handshakes at once, each with the library's own wait (1 s per
        # attempt, 3 retries): a silent address costs 4 s for the whole command.
        self.group.Init()
        self._check("Init")
        return self

    @property
    def live(self) -> List[int]:
        return [i for i in range(len(self.addresses)) if i not in self.failed]

    def _check(self, op: str) -> None:
        for i, ret in enumerate(self.group.Results()):
            if i not in self.failed and ret != nq.ret_e.SUCCESS:
                self.failed[i] = QorError(self.addresses[i], op, ret)

    def call(self, op: str, *args: Any, name: Optional[str] = None) -> None:
        """A group call that waits for the answers; each joint's failure is
        kept (reported as ``name``, by default the call's own)."""
        getattr(self.group, op)(*args, self.timeout_ms, self.retry)
        self._check(name or op)

    def noack(self, op: str, *args: Any) -> None:
        getattr(self.group, op)(*args)
        self._check(op)

    def actuator(self, i: int) -> Actuator:
        """Joint i alone (the group's own connection)."""
        return Actuator(self.addresses[i], self.timeout_ms, self.retry, self.spin, q=self.group.Joint(i))

    def _read(self, op: str, record: Any, fields: Dict[str, str]) -> Dict[int, Dict[str, Any]]:
        out = [record() for _ in self.addresses]
        self.call(op, out)
        return {i: _fill(out, i, fields) for i in self.live}

    # Reads, as plain dictionaries ready for a table or JSON.

    def motion(self) -> Dict[int, Dict[str, float]]:
        return self._read("GetPVCTTe", nq.pvctte_t, {k: k for k in ("pos", "vel", "cur", "tor", "tor_e")})

    def temp_vbus(self) -> Dict[int, Dict[str, float]]:
        return self._read("GetTempVbus", nq.temp_vbus_t, {"temp_mos": "mos", "temp_coil": "coil", "vbus": "vbus"})

    def error_words(self) -> Dict[int, List[int]]:
        out = [nq.err_code_t() for _ in self.addresses]
        self.call("GetErrCode", out)
        return {i: list(out[i].arr) for i in self.live}

    def error_words_of(self, joints: List[int]) -> Dict[int, Optional[List[int]]]:
        """The error words of these joints, failed or not (None where the read
        failed), without counting a failed read as the joint's failure."""
        out = [nq.err_code_t() for _ in self.addresses]
        self.group.GetErrCode(out, self.timeout_ms, self.retry)
        results = self.group.Results()
        return {i: list(out[i].arr) if results[i] == nq.ret_e.SUCCESS else None for i in joints}

    def model(self) -> Dict[int, Dict[str, str]]:
        out = [nq.type_subversion_t() for _ in self.addresses]
        self.call("GetTypeSubversion", out)
        return {i: {"model": text_of(out[i].type), "sub_version": text_of(out[i].sub_version)} for i in self.live}

    def comm_config(self) -> Dict[int, Dict[str, Any]]:
        """Identity and network configuration; items a reply lacked are None."""
        req = nq.comm_req_get_t()
        for field, _ in COMM_ITEMS:
            setattr(req, field, True)
        out = [nq.comm_resp_get_t() for _ in self.addresses]
        self.call("GetCommConfig", req, out)
        return {
            i: {key: getattr(out[i], field) if getattr(out[i], field + "_valid") else None for field, key in COMM_ITEMS}
            for i in self.live
        }

    def gains(self) -> Dict[int, Dict[str, Any]]:
        pid = self._read("GetPIDParams", nq.pid_param_t, {k: k for k in ("pos_kp", "vel_kp", "vel_ki")})
        pd = self._read("GetPDParams", nq.pd_param_t, {k: k for k in ("pd_kp", "pd_kd")})
        # With every config_ flag false the protection call only reads back.
        prot = []
        for _ in self.addresses:
            p = nq.comm_timeout_protect_config_t()
            p.config_timeout_ms = False
            prot.append(p)
        self.call("CommTimeoutProtect", prot)
        return {
            i: {
                **pid[i],
                **pd[i],
                "comm_timeout_ms": prot[i].get_timeout_ms,
                "protect_pos_kp": prot[i].get_protect_pid.pos_kp,
                "protect_vel_kp": prot[i].get_protect_pid.vel_kp,
                "protect_vel_ki": prot[i].get_protect_pid.vel_ki,
            }
            for i in self.live
        }
