"""nq_qor_v3: the qorv3 client of the QOR networked servo actuator, for Python.

One QOR object drives one actuator over UDP; a QORGroup drives many joints in
about one round trip per command; a QORPowerBoard switches the robot's power
on its own. Every operation returns a ret_e (SUCCESS or a failure); only an
argument that cannot be converted raises. Records (pvctte_t, subs_data_t, ...)
are passed to the methods, which fill them in place.

Units everywhere: position rad, velocity rad/s, current A, torque N*m,
temperature degrees Celsius, voltage V, times in ms unless a name says ns.

The English text here is the reference (docs/python.md is made from it; at
run time nq_qor_v3.doc(obj) reads it). The runtime docstrings of QOR, its
records and its enumerations are the module's original texts, kept as they
are. The asyncio forms are in the package nq_qor_v3_asyncio.
"""

from __future__ import annotations

import types
from typing import Any, ClassVar, Literal, Sequence, SupportsIndex, SupportsInt, Union, overload

import numpy as np
import numpy.typing as npt

__all__: list[str] = ["EnabledScope", "GetSubsFrames", "GetSubsStats", "INTERRUPTED", "PeriodicLoop", "QOR", "QORError", "QORGroup", "QORPowerBoard",
                      "clear_interrupt", "comm_req_get_t", "comm_resp_get_t", "comm_timeout_protect_config_t",
                      "ctrl_mode_e", "doc", "enabled", "err_code_t", "interrupt_pending", "interrupt_waits",
                      "net_recv_mode_e", "parsed_err_code_item_t", "parsed_err_code_t",
                      "pd_param_t", "periodic_stats_t", "pid_param_t", "pvctte_t", "ret_e", "sdk_config_t", "set_trace_output",
                      "subs_config_t", "subs_data_t", "subs_frame_t", "subs_frames_array", "subs_stream_stats_t",
                      "temp_vbus_t", "text",
                      "type_subversion_t"]

__version__: str
"""The version of the SDK the module was built from, as "3.0.15"."""

# Values of a group's set-point or gain, one per joint: a float64 array (read
# in place, no copy), any sequence of numbers, or one number for every joint.
_Values = Union[float, Sequence[float], npt.NDArray[np.float64]]
# A group read's output when it is an array: one row per joint, filled in place.
_F64Rows = npt.NDArray[np.float64]
_U32Rows = npt.NDArray[np.uint32]
# Stream frames as numpy arrays: a structured array with the fields cnt,
# duplicate, late, restart, seq, rx_realtime_ns, pos, vel, cur, tor, tor_e, mos,
# coil, vbus and error.
_FrameArray = npt.NDArray[np.void]


# ---------------------------------------------------------------- enumerations


class ret_e:
    """The result of every operation: SUCCESS (0) or a negative failure code.

    A result compares equal only to a member of ret_e (``r == ret_e.SUCCESS``;
    ``r == 0`` is False, ``int(r) == 0`` is True). Every call returns a new
    object equal to the member, not the member itself. EnableControl with a
    mode it does not enable returns the value -1, which is no member (its name
    is "???").
    """

    SUCCESS: ClassVar[ret_e]
    """0: the operation succeeded."""
    SDK_VER_NOT_MATCH: ClassVar[ret_e]
    """-101: the actuator's firmware is older than the library accepts, or the
    library and the header it was built with disagree on their version."""
    CTRL_PARAM_ERR: ClassVar[ret_e]
    """-102: the actuator's model and version could not be read. Declared for
    callers; no operation returns it."""
    INTERFACE_HANDLE_ERR: ClassVar[ret_e]
    """-201: the object is not connected: Init has not been called or did not
    succeed (also: the handshake or configuration reply was no JSON object)."""
    ARG_ERR: ClassVar[ret_e]
    """-202: an argument is out of range (timeout_ms outside 0 to 60000,
    max_retry outside 0 to 1000, a NaN or infinite number, a value beyond
    float32, a bad Init argument); nothing was sent."""
    NET_ERR: ClassVar[ret_e]
    """-301: a socket could not be opened or a datagram could not be sent."""
    TIMEOUT: ClassVar[ret_e]
    """-302: no reply within max_retry + 1 attempts of timeout_ms each; for
    GetSubsData and GetSubsFrames: no new stream frame since the last call."""
    NET_RXBUF_DATA_ERR: ClassVar[ret_e]
    """-303: datagrams arrived but none answered the request (a reply without
    the values asked for, a cut or garbled frame), or the actuator refused a
    write."""
    __members__: ClassVar[dict[str, ret_e]]
    def __init__(self, value: SupportsInt | SupportsIndex) -> None:
        """The result of the given value (any integer; one that is no member
        is named "???")."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: SupportsInt | SupportsIndex) -> None: ...
    @property
    def name(self) -> str:
        """The member's name ("SUCCESS", "TIMEOUT", ...; "???" for no member)."""
    @property
    def value(self) -> int:
        """The numeric value (0, -101, ...)."""


class net_recv_mode_e:
    """How a call waits for the actuator's reply (Init's net_recv_mode)."""

    NONE: ClassVar[net_recv_mode_e]
    """0: no wait mode; Init refuses it with ARG_ERR."""
    YIELD_WAIT: ClassVar[net_recv_mode_e]
    """1: sleep in the kernel while waiting (millisecond resolution). Frees the
    processor; on a loaded machine a wait may end later than asked."""
    SPIN_WAIT: ClassVar[net_recv_mode_e]
    """2: poll in a loop against a monotonic deadline. Reacts fastest, keeps a
    processor core fully busy while waiting."""
    __members__: ClassVar[dict[str, net_recv_mode_e]]
    def __init__(self, value: SupportsInt | SupportsIndex) -> None:
        """The member of the given value."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: SupportsInt | SupportsIndex) -> None: ...
    @property
    def name(self) -> str:
        """The member's name."""
    @property
    def value(self) -> int:
        """The numeric value."""


class ctrl_mode_e:
    """The actuator's control mode (EnableControl's ctrl_mode). The value is
    what the actuator receives; 2 and 3 are no members."""

    NONE: ClassVar[ctrl_mode_e]
    """0: no control mode (EnableControl does not enable it: result -1)."""
    CURRENT_MODE: ClassVar[ctrl_mode_e]
    """1: current control (SetCurrent); torque control is recommended instead."""
    TORQUE_MODE: ClassVar[ctrl_mode_e]
    """4: torque control (SetTorque)."""
    VELOCITY_MODE: ClassVar[ctrl_mode_e]
    """5: velocity control through the torque loop (SetVelocity)."""
    POSITION_MODE: ClassVar[ctrl_mode_e]
    """6: position control through the torque loop (SetPosition); the
    present position is taken over as the target when it is enabled."""
    PD_MODE: ClassVar[ctrl_mode_e]
    """7: PD control through the torque loop (SetPDPositionVelocity, with the
    gains of SetPDParams)."""
    __members__: ClassVar[dict[str, ctrl_mode_e]]
    def __init__(self, value: SupportsInt | SupportsIndex) -> None:
        """The member of the given value."""
    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...
    def __index__(self) -> int: ...
    def __int__(self) -> int: ...
    def __getstate__(self) -> int: ...
    def __setstate__(self, state: SupportsInt | SupportsIndex) -> None: ...
    @property
    def name(self) -> str:
        """The member's name."""
    @property
    def value(self) -> int:
        """The numeric value."""


# --------------------------------------------------------------------- records


class sdk_config_t:
    """The SDK's version constants and the callers' defaults. It cannot be
    made (TypeError); its fields document the values."""

    @property
    def SDK_HEADER_VERSION(self) -> int:
        """Version of the SDK header, 0x0300000F (read-only)."""
    @property
    def MIN_M4_VER(self) -> int:
        """Lowest accepted firmware version of the actuator's M4 core, 212
        (read-only)."""
    @property
    def MIN_M7_VER(self) -> int:
        """Lowest accepted firmware version of the actuator's M7 core, 209
        (read-only)."""
    DEFAULT_TIMEOUT_MS: int
    """The callers' default reply time-out, 5 ms (every method's timeout_ms)."""
    DEFAULT_MAX_RETRY: int
    """The callers' default number of retries, 1 (every method's max_retry)."""


class pvctte_t:
    """Motion read-back: GetPVCTTe fills it; subs_data_t.pvct holds one. The
    values are the actuator's as reported (float32 on the wire)."""

    def __init__(self) -> None:
        """A record of zeros."""
    pos: float
    """Position, rad."""
    vel: float
    """Velocity, rad/s."""
    cur: float
    """Current, A."""
    tor: float
    """Torque, N*m."""
    tor_e: float
    """Electromagnetic torque, N*m."""


class temp_vbus_t:
    """Temperatures and supply voltage: GetTempVbus fills it; subs_data_t
    holds one."""

    def __init__(self) -> None:
        """A record of zeros."""
    mos: float
    """Temperature of the power stage (MOS transistors), degrees Celsius."""
    coil: float
    """Winding (coil) temperature, degrees Celsius."""
    vbus: float
    """Bus (supply) voltage, V."""


class pid_param_t:
    """Position-loop and velocity-loop gains (GetPIDParams; the protection
    gains of comm_timeout_protect_config_t)."""

    def __init__(self) -> None:
        """A record of zeros."""
    pos_kp: float
    """Position-loop proportional gain (the actuator's unit, no scaling)."""
    vel_kp: float
    """Velocity-loop proportional gain (the actuator's unit)."""
    vel_ki: float
    """Velocity-loop integral gain (the actuator's unit)."""


class pd_param_t:
    """PD-mode gains (GetPDParams)."""

    def __init__(self) -> None:
        """A record of zeros."""
    pd_kp: float
    """PD proportional gain (the actuator's unit, no scaling)."""
    pd_kd: float
    """PD derivative gain (the actuator's unit)."""


class err_code_t:
    """The actuator's eight raw error words (GetErrCode); QOR.ParseErrCode
    names their bits."""

    def __init__(self) -> None:
        """A record of zeros."""
    @property
    def arr(self) -> list[int]:
        """Error words 0 to 7 (unsigned 32-bit): word 0 is the basic error
        word, words 1 to 7 its extensions 2 to 8. Reading gives a new list (a
        copy); assigning needs exactly 8 integers and replaces all eight."""
    @arr.setter
    def arr(self, value: Sequence[int]) -> None: ...


class parsed_err_code_item_t:
    """One decoded error bit, an item of parsed_err_code_t.vec. It cannot be
    made (TypeError): ParseErrCode makes them."""

    err_level: int
    """Severity: 3 error, 2 warning that limits some functions, 1 warning,
    -1 and -2 information."""
    err_u32_index: int
    """The error word that holds the bit, 0 to 7."""
    err_bit_index: int
    """The bit within that word, 0 to 31."""
    parsed_code: int
    """The error's 16-bit code, as the actuator's documentation lists it."""
    @property
    def str_for_log(self) -> str | None:
        """The error's name for a log line, such as "ERROR1_OVER_CURRENT"
        (read-only)."""


class parsed_err_code_t:
    """The decoded error list: ParseErrCode fills it."""

    def __init__(self) -> None:
        """An empty list."""
    @property
    def vec(self) -> list[parsed_err_code_item_t]:
        """One item per error bit set, words in order, bits from low to high.
        Reading gives a new list of copies; assigning replaces the list."""
    @vec.setter
    def vec(self, value: Sequence[parsed_err_code_item_t]) -> None: ...


class comm_timeout_protect_config_t:
    """The communication time-out protection: the actuator enters its
    protection state when no command arrived for set_timeout_ms. The config_
    flags and set_ fields are sent; the get_ fields are read back
    (CommTimeoutProtect)."""

    def __init__(self) -> None:
        """config_timeout_ms True, everything else zero (so by default the
        protection is switched off)."""
    config_timeout_ms: bool
    """Whether to set the actuator's time-out to set_timeout_ms (default True)."""
    set_timeout_ms: int
    """The communication time-out to set, ms; 0 switches the protection off."""
    config_protect_pos_kp: bool
    """Whether to set the position-loop proportional gain used in the
    protection state (set_protect_pid.pos_kp)."""
    config_protect_vel_kp: bool
    """Whether to set the protection state's velocity-loop proportional gain."""
    config_protect_vel_ki: bool
    """Whether to set the protection state's velocity-loop integral gain."""
    set_protect_pid: pid_param_t
    """The protection state's gains to set; only those whose config_protect_
    flag is True are sent. Reading gives a view into this record."""
    get_timeout_ms: int
    """Out: the actuator's communication time-out, ms."""
    get_protect_pid: pid_param_t
    """Out: the actuator's protection-state gains."""


class subs_config_t:
    """A subscription: which values the actuator streams, how often, and how
    long it keeps streaming without a refresh (EnableSubscribe). Selection
    flags are 1 (streamed) or 0."""

    def __init__(self) -> None:
        """Every value selected, 2000 Hz, a keep-alive time of 10000 ms."""
    enable: int
    """1 streams, 0 switches the stream off (default 1)."""
    freq: int
    """Rate of the stream frames, Hz (unsigned 16-bit; default 2000)."""
    keepalive_time_ms: int
    """How long the actuator streams without a refresh, ms (default 10000).
    GetSubsData and GetSubsFrames refresh it every tenth of this time."""
    pos: int
    """Position selected (1) or not (0)."""
    vel: int
    """Velocity selected."""
    cur: int
    """Current selected."""
    tor: int
    """Torque selected."""
    tor_em: int
    """Electromagnetic torque selected."""
    error: int
    """Error word 0 selected."""
    error_ext2: int
    """Error word 1 (extension 2) selected."""
    error_ext3: int
    """Error word 2 (extension 3) selected."""
    error_ext4: int
    """Error word 3 (extension 4) selected."""
    error_ext5: int
    """Error word 4 (extension 5) selected."""
    error_ext6: int
    """Error word 5 (extension 6) selected."""
    error_ext7: int
    """Error word 6 (extension 7) selected."""
    error_ext8: int
    """Error word 7 (extension 8) selected."""
    temp_mos: int
    """Power-stage temperature selected."""
    temp_coil: int
    """Winding temperature selected."""
    vbus: int
    """Bus voltage selected."""


class subs_data_t:
    """The newest values of the stream (GetSubsData). Values a frame does not
    carry keep what an earlier frame carried."""

    def __init__(self) -> None:
        """A record of zeros."""
    cnt: int
    """Running count of stream frames, in and out: each successful
    GetSubsData adds how far the actuator's frame counter advanced (frames
    lost on the way included), so a record kept across calls counts them all."""
    pvct: pvctte_t
    """The newest position (rad), velocity (rad/s), current (A), torque and
    electromagnetic torque (N*m). Reading gives a view into this record."""
    temp_vbus: temp_vbus_t
    """The newest temperatures (degrees Celsius) and bus voltage (V); a view."""
    @property
    def error(self) -> list[int]:
        """The newest error words 0 to 7, as err_code_t.arr (a copy)."""
    @error.setter
    def error(self, value: Sequence[int]) -> None: ...
    latency_from_recv_ns: int
    """Age of the values when GetSubsData returned, ns: wall-clock time minus
    the kernel's receive time of the newest accepted frame (where the system
    gives none, the time the library read it); 2**63 - 1 before any frame."""


class type_subversion_t:
    """The actuator's model and sub-version texts (GetTypeSubversion), each
    33 characters: up to 32 of text, then NUL characters."""

    def __init__(self) -> None:
        """Two texts of 33 NUL characters."""
    @property
    def type(self) -> list[str]:
        """The model text as a list of 33 one-character strings (bytes read
        as Latin-1); nq_qor_v3.text(t.type) is the text as a str. Assigning
        needs 33 one-character strings below U+0100."""
    @type.setter
    def type(self, value: Sequence[str]) -> None: ...
    @property
    def sub_version(self) -> list[str]:
        """The sub-version text, in the same form as type."""
    @sub_version.setter
    def sub_version(self, value: Sequence[str]) -> None: ...


class comm_req_get_t:
    """Which items the configuration query asks for (GetCommConfig); each
    flag True asks for one. The names are the request's JSON keys."""

    def __init__(self) -> None:
        """Nothing asked for."""
    name: bool
    """The actuator's name."""
    type: bool
    """Its type text."""
    mcu_fw_version: bool
    """The firmware version of its controller."""
    mac_address: bool
    """Its MAC address."""
    uid: bool
    """Its unique identifier."""
    sn: bool
    """Its serial number."""
    PCBA_sn: bool
    """The serial number of its circuit board assembly."""
    gearbox_sn: bool
    """The serial number of its gearbox."""
    static_IP: bool
    """Its static IPv4 address."""
    gateway: bool
    """Its gateway."""
    subnet_mask: bool
    """Its subnet mask."""
    dns_1: bool
    """Its first DNS server."""
    dns_2: bool
    """Its second DNS server."""
    DHCP_enable: bool
    """Whether it uses DHCP."""


class comm_resp_get_t:
    """The configuration query's answer (GetCommConfig). Each text has a
    _valid flag: True when the reply carried that item as text; otherwise
    the text means nothing. Texts are decoded as UTF-8 (UnicodeDecodeError
    when the actuator sent other bytes)."""

    def __init__(self) -> None:
        """Every flag False, every text empty."""
    name_valid: bool
    """Whether name holds the actuator's answer."""
    name: str
    """The actuator's name."""
    type_valid: bool
    """Whether type holds the answer."""
    type: str
    """The type text."""
    mcu_fw_version_valid: bool
    """Whether mcu_fw_version holds the answer."""
    mcu_fw_version: str
    """The controller's firmware version."""
    mac_address_valid: bool
    """Whether mac_address holds the answer."""
    mac_address: str
    """The MAC address."""
    uid_valid: bool
    """Whether uid holds the answer."""
    uid: str
    """The unique identifier."""
    sn_valid: bool
    """Whether sn holds the answer."""
    sn: str
    """The serial number."""
    PCBA_sn_valid: bool
    """Whether PCBA_sn holds the answer."""
    PCBA_sn: str
    """The serial number of the circuit board assembly."""
    gearbox_sn_valid: bool
    """Whether gearbox_sn holds the answer."""
    gearbox_sn: str
    """The gearbox's serial number."""
    static_IP_valid: bool
    """Whether static_IP holds the answer."""
    static_IP: str
    """The static IPv4 address."""
    gateway_valid: bool
    """Whether gateway holds the answer."""
    gateway: str
    """The gateway."""
    subnet_mask_valid: bool
    """Whether subnet_mask holds the answer."""
    subnet_mask: str
    """The subnet mask."""
    dns_1_valid: bool
    """Whether dns_1 holds the answer."""
    dns_1: str
    """The first DNS server."""
    dns_2_valid: bool
    """Whether dns_2 holds the answer."""
    dns_2: str
    """The second DNS server."""
    DHCP_enable_valid: bool
    """Whether the reply carried the DHCP state."""
    DHCP_enable: bool
    """Whether the actuator uses DHCP."""


class subs_frame_t:
    """One stream frame, as GetSubsFrames hands it out (the list form).
    Values a frame does not carry hold what an earlier frame carried."""

    def __init__(self) -> None:
        """A record of zeros."""
    cnt: int
    """The actuator's 16-bit frame counter, as the frame carries it."""
    duplicate: int
    """1 for a frame received before (the network repeated it; its values are
    those of the first copy), else 0."""
    late: int
    """1 for a frame that arrived after a newer one (it fills the gap it left
    and takes back its count as lost), else 0."""
    restart: int
    """1 for the first frame of a restarted count (the actuator rebooted or
    restarted its counter), else 0."""
    seq: int
    """The counter unwrapped: it grows by the counter's advance from frame to
    frame (a gap of k lost frames adds k + 1), and by one step at a restart.
    A late frame or a duplicate has the seq of its place, behind the newest."""
    rx_realtime_ns: int
    """When the kernel received the frame, ns since 1970 (wall clock)."""
    pvct: pvctte_t
    """Position (rad), velocity (rad/s), current (A), torque and
    electromagnetic torque (N*m); a view into this record."""
    temp_vbus: temp_vbus_t
    """Temperatures (degrees Celsius) and bus voltage (V); a view."""
    @property
    def error(self) -> list[int]:
        """Error words 0 to 7 (a copy)."""
    @error.setter
    def error(self, value: Sequence[int]) -> None: ...


class subs_stream_stats_t:
    """What happened to a stream since the last report (by GetSubsFrames or
    GetSubsStats), added to by each of them: keep one for running totals, or
    make a new one per call. Counts are of frames (datagrams)."""

    def __init__(self) -> None:
        """All counts zero."""
    frames: int
    """Frames GetSubsFrames handed out (duplicates and late frames included)."""
    lost: int
    """Frames that never reached this host (gaps in the frame counter that the
    kernel's drops do not explain). A late frame takes its count back when it
    arrives, so one call's figure is negative when it hands out a late frame
    counted missing by an earlier call."""
    kernel_drops: int
    """Datagrams the kernel dropped because the stream's receive queue was
    full (the reader fell behind); 0 where the system does not tell."""
    taken_by_newest: int
    """Frames GetSubsData took off the queue in between."""
    invalid: int
    """Datagrams that were no whole stream frame, skipped."""
    duplicates: int
    """Frames received again (repeated by the network), by either read."""
    late: int
    """Frames that arrived after a newer one, by either read."""
    restarts: int
    """Times the actuator's count restarted (a reboot, or a counter set back)."""


# ---------------------------------------------------------------- the actuator


class QOR:
    """One actuator, driven over UDP: QOR(), then Init(address).

    Every method returns a ret_e. Those with timeout_ms and max_retry wait up
    to timeout_ms (ms, 0 to 60000) for the reply, for max_retry + 1 attempts
    (0 to 1000 retries), so at most about (max_retry + 1) * timeout_ms; the
    defaults are 5 ms and 1 retry. The NoAck forms send once and never wait.
    Records passed in are filled in place, only on SUCCESS unless a method
    says otherwise.

    Threads: the interpreter lock is released while a call runs, and each
    object serialises its own calls, so threads may share one. Objects share
    nothing. The object closes its sockets when it is collected; nothing is
    sent then (disable first: nq_qor_v3.enabled makes that automatic).
    """

    def __init__(self) -> None:
        """A new, unconnected actuator object: nothing opened, nothing sent.
        Every method but Init gives INTERFACE_HANDLE_ERR until Init succeeds."""
    def Init(self, ip: str | None, net_recv_mode: net_recv_mode_e = net_recv_mode_e.YIELD_WAIT,
             rtcko_path: str | None = "") -> ret_e:
        """Connects: opens the actuator's endpoints and performs the firmware
        handshake (1000 ms per attempt, 3 retries), refusing firmware below
        the minimums.

        Args:
            ip: the actuator's IPv4 address, as "192.168.1.10".
            net_recv_mode: how calls wait for replies: YIELD_WAIT (sleep) or
                SPIN_WAIT (poll; fastest, keeps a core busy).
            rtcko_path: must be "" or None.

        Returns:
            SUCCESS; ARG_ERR for a bad argument (no dot in ip, NONE, a path);
            NET_ERR when the address is no IPv4 address or a socket fails;
            TIMEOUT when the actuator does not answer; SDK_VER_NOT_MATCH for
            old firmware; INTERFACE_HANDLE_ERR when already connected (the
            connection stays) or when the reply is no JSON. After a failure
            Init may be called again.
        """
    def Reboot(self, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Reboots the actuator (it is silent for a moment; Init again after).

        Args:
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS when the actuator acknowledged; TIMEOUT; NET_ERR.
        """
    def OpenRelay(self, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Switches the robot's power-board relay on, through the board's
        address built into the library (QORPowerBoard takes any address and
        needs no actuator).

        Args:
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS when the board answered; TIMEOUT; NET_ERR.
        """
    def CloseRelay(self, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Switches the robot's power-board relay off (the actuators lose
        power).

        Args:
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS when the board answered; TIMEOUT; NET_ERR.
        """
    def EnableControl(self, ctrl_mode: ctrl_mode_e, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Enables the actuator in a control mode. In the position modes the
        present position becomes the target, so the joint holds still.

        Args:
            ctrl_mode: CURRENT_MODE, TORQUE_MODE, VELOCITY_MODE, POSITION_MODE
                or PD_MODE (NONE: result -1, nothing sent).
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS; TIMEOUT; NET_RXBUF_DATA_ERR when the actuator refused
            (for example while a fault holds).
        """
    def DisableControl(self, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Disables the actuator: the motor stops driving.

        Args:
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS; TIMEOUT; NET_RXBUF_DATA_ERR.
        """
    def SetPositionNoAck(self, p_rad: float, v_ff_radps: float = 0, t_ff_Nm: float = 0) -> ret_e:
        """Sends a position set-point with feed-forwards (POSITION_MODE) and
        returns at once: the actuator sends no reply.

        Args:
            p_rad: target position, rad.
            v_ff_radps: velocity feed-forward, rad/s.
            t_ff_Nm: torque feed-forward, N*m.

        Returns:
            SUCCESS when sent; ARG_ERR for a NaN, infinite or beyond-float32
            value (nothing sent); NET_ERR.
        """
    def SetPosition(self, p_rad: float, v_ff_radps: float = 0, t_ff_Nm: float = 0, timeout_ms: float = 5,
                    max_retry: int = 1) -> ret_e:
        """Sends a position set-point with feed-forwards (POSITION_MODE) and
        waits for the actuator's acknowledgement.

        Args:
            p_rad: target position, rad.
            v_ff_radps: velocity feed-forward, rad/s.
            t_ff_Nm: torque feed-forward, N*m.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS when acknowledged; TIMEOUT; ARG_ERR; NET_RXBUF_DATA_ERR.
        """
    def SetPDPositionVelocityNoAck(self, p_rad: float, v_radps: float = 0, t_ff_Nm: float = 0) -> ret_e:
        """Sends a PD set-point (PD_MODE) and returns at once: no reply.

        Args:
            p_rad: target position, rad.
            v_radps: target velocity, rad/s.
            t_ff_Nm: torque feed-forward, N*m.

        Returns:
            SUCCESS when sent; ARG_ERR; NET_ERR.
        """
    def SetPDPositionVelocity(self, p_rad: float, v_radps: float = 0, t_ff_Nm: float = 0, timeout_ms: float = 5,
                              max_retry: int = 1) -> ret_e:
        """Sends a PD set-point (PD_MODE) and waits for the acknowledgement.

        Args:
            p_rad: target position, rad.
            v_radps: target velocity, rad/s.
            t_ff_Nm: torque feed-forward, N*m.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS when acknowledged; TIMEOUT; ARG_ERR; NET_RXBUF_DATA_ERR.
        """
    def SetVelocityNoAck(self, v_radps: float, t_ff_Nm: float = 0) -> ret_e:
        """Sends a velocity set-point (VELOCITY_MODE) and returns at once.

        Args:
            v_radps: target velocity, rad/s.
            t_ff_Nm: torque feed-forward, N*m.

        Returns:
            SUCCESS when sent; ARG_ERR; NET_ERR.
        """
    def SetVelocity(self, v_radps: float, t_ff_Nm: float = 0, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Sends a velocity set-point (VELOCITY_MODE) and waits for the
        acknowledgement.

        Args:
            v_radps: target velocity, rad/s.
            t_ff_Nm: torque feed-forward, N*m.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS when acknowledged; TIMEOUT; ARG_ERR; NET_RXBUF_DATA_ERR.
        """
    def SetTorqueNoAck(self, t_Nm: float) -> ret_e:
        """Sends a torque set-point (TORQUE_MODE) and returns at once.

        Args:
            t_Nm: target torque, N*m.

        Returns:
            SUCCESS when sent; ARG_ERR; NET_ERR.
        """
    def SetTorque(self, t_Nm: float, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Sends a torque set-point (TORQUE_MODE) and waits for the
        acknowledgement.

        Args:
            t_Nm: target torque, N*m.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS when acknowledged; TIMEOUT; ARG_ERR; NET_RXBUF_DATA_ERR.
        """
    def SetCurrentNoAck(self, c_A: float) -> ret_e:
        """Sends a current set-point (CURRENT_MODE) and returns at once.

        Args:
            c_A: target current, A.

        Returns:
            SUCCESS when sent; ARG_ERR; NET_ERR.
        """
    def SetCurrent(self, c_A: float, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Sends a current set-point (CURRENT_MODE) and waits for the
        acknowledgement.

        Args:
            c_A: target current, A.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS when acknowledged; TIMEOUT; ARG_ERR; NET_RXBUF_DATA_ERR.
        """
    def GetPVCTTe(self, rx_PVCTTe: pvctte_t, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Reads position, velocity, current, torque and electromagnetic
        torque.

        Args:
            rx_PVCTTe: the record to fill (rad, rad/s, A, N*m, N*m).
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS (the record filled); TIMEOUT; NET_RXBUF_DATA_ERR.
        """
    def EnableSubscribe(self, subs_config: subs_config_t, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Tells the actuator which values to stream to this object, at what
        rate and for how long without a refresh; enable 0 stops the stream.
        Read the stream with GetSubsData (newest values) or GetSubsFrames
        (every frame).

        Args:
            subs_config: the subscription (at most twelve values are carried).
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS; TIMEOUT; NET_RXBUF_DATA_ERR when the actuator refused.
        """
    def GetSubsData(self, subs_data: subs_data_t) -> ret_e:
        """The newest values of the stream; never waits. Empties the stream's
        queue and keeps the subscription alive (call it more often than a
        tenth of the keep-alive time). The newest is the latest sent, by the
        frame counter: a frame behind the one handed out last (late, or
        repeated by the network) is dropped and counted (GetSubsStats).

        Args:
            subs_data: the record to fill; its cnt grows by the frame
                counter's advance (one step at a restart of the actuator's
                count).

        Returns:
            SUCCESS with new values; TIMEOUT when no frame arrived since the
            last call (the values held stay valid); NET_ERR when the keep-alive
            refresh could not be sent.
        """
    def GetTempVbus(self, rx_temp_vbus: temp_vbus_t, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Reads the two temperatures and the bus voltage.

        Args:
            rx_temp_vbus: the record to fill (degrees Celsius, V).
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS (the record filled); TIMEOUT; NET_RXBUF_DATA_ERR.
        """
    def GetErrCode(self, rx_errcode: err_code_t, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Reads the eight error words (ParseErrCode names them).

        Args:
            rx_errcode: the record to fill.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS (the record filled); TIMEOUT; NET_RXBUF_DATA_ERR.
        """
    @staticmethod
    def ParseErrCode(err_code: err_code_t, parsed_err_code: parsed_err_code_t) -> ret_e:
        """Decodes error words into one named item per error bit set; needs no
        actuator (call it on the class: QOR.ParseErrCode(words, parsed)).

        Args:
            err_code: the eight error words (GetErrCode, or subs_data_t.error
                copied into an err_code_t).
            parsed_err_code: the list to fill (emptied first).

        Returns:
            SUCCESS.
        """
    def SetPIDParams(self, p_kp: float, v_kp: float, v_ki: float, timeout_ms: float = 5,
                     max_retry: int = 1) -> ret_e:
        """Sets the position-loop and velocity-loop gains; they take effect at
        once.

        Args:
            p_kp: position-loop proportional gain.
            v_kp: velocity-loop proportional gain.
            v_ki: velocity-loop integral gain.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS; TIMEOUT; ARG_ERR; NET_RXBUF_DATA_ERR.
        """
    def GetPIDParams(self, rx_pid: pid_param_t, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Reads the position-loop and velocity-loop gains.

        Args:
            rx_pid: the record to fill.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS (the record filled); TIMEOUT; NET_RXBUF_DATA_ERR.
        """
    def SetPDParams(self, pd_kp: float, pd_kd: float, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Sets the PD-mode gains; they take effect at once.

        Args:
            pd_kp: PD proportional gain.
            pd_kd: PD derivative gain.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS; TIMEOUT; ARG_ERR; NET_RXBUF_DATA_ERR.
        """
    def GetPDParams(self, rx_pd: pd_param_t, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Reads the PD-mode gains in effect.

        Args:
            rx_pd: the record to fill.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS (the record filled); TIMEOUT; NET_RXBUF_DATA_ERR.
        """
    def CommTimeoutProtect(self, comm_timeout_protect_config: comm_timeout_protect_config_t, timeout_ms: float = 5,
                           max_retry: int = 1) -> ret_e:
        """Configures the communication time-out protection (the actuator's
        own stop when the host falls silent) and reads it back.

        Args:
            comm_timeout_protect_config: what to set (config_ flags, set_
                fields); its get_ fields are filled with the actuator's values.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS; TIMEOUT; NET_RXBUF_DATA_ERR.
        """
    def SetAbsEncoderZero(self, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Makes the present position the built-in absolute encoder's zero.

        Args:
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS; TIMEOUT; NET_RXBUF_DATA_ERR.
        """
    def GetTypeSubversion(self, type_subversion: type_subversion_t, timeout_ms: float = 5,
                          max_retry: int = 1) -> ret_e:
        """Reads the actuator's model and sub-version texts.

        Args:
            type_subversion: the record to fill.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS (the record filled); TIMEOUT; NET_RXBUF_DATA_ERR.
        """
    def GetCommConfig(self, comm_req_get: comm_req_get_t, comm_resp_get: comm_resp_get_t, timeout_ms: float = 5,
                      max_retry: int = 1) -> ret_e:
        """Queries the actuator's identity and network configuration.

        Args:
            comm_req_get: the items asked for.
            comm_resp_get: the record to fill; each item's _valid flag says
                whether the reply carried it.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            SUCCESS; TIMEOUT; INTERFACE_HANDLE_ERR when the reply was no JSON.
        """


# ------------------------------------------------------------------- the group


class QORGroup:
    """A group of joints: every command of QOR over all of them in about one
    round trip (every request sent first, then one wait on all the replies,
    each under the rules of the joint's own methods).

    Values go in as one per joint (a float64 array is read in place, any
    sequence of numbers is converted) or as one number for every joint; a
    NaN, infinite or beyond-float32 value refuses the whole call (ARG_ERR for
    every joint, nothing sent). Reads fill a list of records, or, for the
    records of plain numbers, a C-contiguous array of shape (joints, fields)
    in place (float64; uint32 for the error words); a joint's record is
    written only when its call succeeded.

    Every call returns SUCCESS when every joint succeeded, otherwise the
    result of the first joint that did not; Results() gives each joint's own.
    A joint that is not connected takes no part (INTERFACE_HANDLE_ERR).
    Threads: the interpreter lock is released for the whole call and calls on
    one group are serialised.

    Args:
        ips: the joints' IPv4 addresses, in order (1 to 1024).
        net_recv_mode: how the calls wait: YIELD_WAIT or SPIN_WAIT.

    Raises:
        ValueError: for no address, too many, a NUL character in one, or
            another wait mode. Nothing is opened or sent until Init.
    """

    def __init__(self, ips: Sequence[str], net_recv_mode: net_recv_mode_e = net_recv_mode_e.YIELD_WAIT) -> None:
        """Makes the group (nothing opened or sent).

        Args:
            ips: the joints' addresses, in order.
            net_recv_mode: YIELD_WAIT or SPIN_WAIT.
        """
    def __len__(self) -> int:
        """The number of joints."""
    def Size(self) -> int:
        """The number of joints."""
    def Address(self, i: int) -> str:
        """Joint i's address as given (IndexError out of range).

        Args:
            i: the joint's index, from 0.
        """
    def Joint(self, i: int) -> QOR:
        """Joint i as a QOR: the same connection, frame counter and record as
        the group's, for the calls only one joint needs (IndexError out of
        range). Its calls and the group's are serialised together.

        Args:
            i: the joint's index, from 0.
        """
    def Connected(self, i: int) -> bool:
        """Whether joint i is connected (its handshake succeeded).

        Args:
            i: the joint's index, from 0.
        """
    def Results(self) -> list[ret_e]:
        """Each joint's own result of the group's last call, in order."""
    def SetStreamSocket(self, shared: bool) -> ret_e:
        """Where the joints' streams go from their next EnableSubscribe on.

        Args:
            shared: True (the default): one socket of the group's, read with
                one system call per period for every joint; False: each
                joint's own socket (a deep queue per joint, for a recorder
                that may stall).

        Returns:
            SUCCESS.
        """
    def StreamSocketInfo(self) -> dict[str, Any]:
        """The group's stream socket, as a dict: result (ret_e), shared
        (bool), ip (the socket's IPv4 address as an integer in host order)
        and port (0: none), queue_bytes (the receive queue the system
        granted), and what it dropped since the group was made: foreign
        (datagrams from no joint), kernel_drops (the queue was full), overflow
        (datagrams of other joints dropped for room while joints were read
        alone)."""
    def enabled(self, ctrl_mode: ctrl_mode_e, timeout_ms: float = 20.0, max_retry: int = 3) -> EnabledScope:
        """A block in which every joint is enabled::

            with group.enabled(ctrl_mode_e.POSITION_MODE):
                ...

        Entering enables (QORError when that fails, after stopping every joint
        again); leaving stops every joint (StopAll) on every way out: the
        block's end, return, break, an exception, KeyboardInterrupt.

        Args:
            ctrl_mode: the control mode to enable.
            timeout_ms: wait per attempt of the enable and the stop, ms.
            max_retry: attempts after the first of the enable and the stop.
        """
    def Init(self, handshake_timeout_ms: float = 1000, handshake_max_retry: int = 3) -> ret_e:
        """Connects every joint that is not connected yet, all handshakes at
        once: a silent joint costs one handshake time-out for the whole group.
        Call it again to pick up joints that failed.

        Args:
            handshake_timeout_ms: wait per handshake attempt, ms.
            handshake_max_retry: handshake attempts after the first.

        Returns:
            SUCCESS when every joint is connected, else the first failure
            (Results() for each joint's).
        """
    def EnableControl(self, ctrl_mode: ctrl_mode_e | Sequence[ctrl_mode_e], timeout_ms: float = 5,
                      max_retry: int = 1) -> ret_e:
        """Enables every joint, in one mode or in one mode each.

        Args:
            ctrl_mode: a ctrl_mode_e for every joint, or a sequence of one per
                joint.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first (a retry goes only to the
                joints still without a reply).

        Returns:
            The group's summary (Results() for each joint's).
        """
    def DisableControl(self, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Disables every connected joint.

        Args:
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def StopAll(self, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Disables every joint in parallel, connected or not (a disable needs
        no handshake): the call for an emergency and for the end of a program.

        Args:
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def SetAbsEncoderZero(self, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Makes every joint's present position its encoder's zero.

        Args:
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def SetPosition(self, p_rad: _Values, v_ff_radps: _Values = 0, t_ff_Nm: _Values = 0, timeout_ms: float = 5,
                    max_retry: int = 1) -> ret_e:
        """Position set-points (POSITION_MODE), acknowledged.

        Args:
            p_rad: target positions, rad.
            v_ff_radps: velocity feed-forwards, rad/s.
            t_ff_Nm: torque feed-forwards, N*m.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def SetPositionNoAck(self, p_rad: _Values, v_ff_radps: _Values = 0, t_ff_Nm: _Values = 0) -> ret_e:
        """Position set-points (POSITION_MODE), sent without waiting.

        Args:
            p_rad: target positions, rad.
            v_ff_radps: velocity feed-forwards, rad/s.
            t_ff_Nm: torque feed-forwards, N*m.

        Returns:
            The group's summary.
        """
    def SetPDPositionVelocity(self, p_rad: _Values, v_radps: _Values = 0, t_ff_Nm: _Values = 0,
                              timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """PD set-points (PD_MODE), acknowledged.

        Args:
            p_rad: target positions, rad.
            v_radps: target velocities, rad/s.
            t_ff_Nm: torque feed-forwards, N*m.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def SetPDPositionVelocityNoAck(self, p_rad: _Values, v_radps: _Values = 0, t_ff_Nm: _Values = 0) -> ret_e:
        """PD set-points (PD_MODE), sent without waiting.

        Args:
            p_rad: target positions, rad.
            v_radps: target velocities, rad/s.
            t_ff_Nm: torque feed-forwards, N*m.

        Returns:
            The group's summary.
        """
    def SetVelocity(self, v_radps: _Values, t_ff_Nm: _Values = 0, timeout_ms: float = 5,
                    max_retry: int = 1) -> ret_e:
        """Velocity set-points (VELOCITY_MODE), acknowledged.

        Args:
            v_radps: target velocities, rad/s.
            t_ff_Nm: torque feed-forwards, N*m.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def SetVelocityNoAck(self, v_radps: _Values, t_ff_Nm: _Values = 0) -> ret_e:
        """Velocity set-points (VELOCITY_MODE), sent without waiting.

        Args:
            v_radps: target velocities, rad/s.
            t_ff_Nm: torque feed-forwards, N*m.

        Returns:
            The group's summary.
        """
    def SetTorque(self, t_Nm: _Values, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Torque set-points (TORQUE_MODE), acknowledged.

        Args:
            t_Nm: target torques, N*m.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def SetTorqueNoAck(self, t_Nm: _Values) -> ret_e:
        """Torque set-points (TORQUE_MODE), sent without waiting.

        Args:
            t_Nm: target torques, N*m.

        Returns:
            The group's summary.
        """
    def SetCurrent(self, c_A: _Values, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Current set-points (CURRENT_MODE), acknowledged.

        Args:
            c_A: target currents, A.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def SetCurrentNoAck(self, c_A: _Values) -> ret_e:
        """Current set-points (CURRENT_MODE), sent without waiting.

        Args:
            c_A: target currents, A.

        Returns:
            The group's summary.
        """
    def GetPVCTTe(self, rx_PVCTTe: list[pvctte_t] | _F64Rows, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Reads every joint's position, velocity, current, torque and
        electromagnetic torque.

        Args:
            rx_PVCTTe: a list of one pvctte_t per joint, or a float64 array of
                shape (joints, 5): columns pos (rad), vel (rad/s), cur (A),
                tor (N*m), tor_e (N*m).
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def GetTempVbus(self, rx_temp_vbus: list[temp_vbus_t] | _F64Rows, timeout_ms: float = 5,
                    max_retry: int = 1) -> ret_e:
        """Reads every joint's temperatures and bus voltage.

        Args:
            rx_temp_vbus: a list of one temp_vbus_t per joint, or a float64
                array of shape (joints, 3): mos, coil (degrees Celsius), vbus (V).
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def GetErrCode(self, rx_errcode: list[err_code_t] | _U32Rows, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Reads every joint's eight error words.

        Args:
            rx_errcode: a list of one err_code_t per joint, or a uint32 array
                of shape (joints, 8).
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def GetPIDParams(self, rx_pid: list[pid_param_t] | _F64Rows, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Reads every joint's position-loop and velocity-loop gains.

        Args:
            rx_pid: a list of one pid_param_t per joint, or a float64 array of
                shape (joints, 3): pos_kp, vel_kp, vel_ki.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def SetPIDParams(self, p_kp: _Values, v_kp: _Values, v_ki: _Values, timeout_ms: float = 5,
                     max_retry: int = 1) -> ret_e:
        """Sets every joint's position-loop and velocity-loop gains.

        Args:
            p_kp: position-loop proportional gains.
            v_kp: velocity-loop proportional gains.
            v_ki: velocity-loop integral gains.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def GetPDParams(self, rx_pd: list[pd_param_t] | _F64Rows, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Reads every joint's PD gains.

        Args:
            rx_pd: a list of one pd_param_t per joint, or a float64 array of
                shape (joints, 2): pd_kp, pd_kd.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def SetPDParams(self, pd_kp: _Values, pd_kd: _Values, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Sets every joint's PD gains.

        Args:
            pd_kp: PD proportional gains.
            pd_kd: PD derivative gains.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def CommTimeoutProtect(self, comm_timeout_protect_config: list[comm_timeout_protect_config_t],
                           timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Configures every joint's communication time-out protection and
        reads it back.

        Args:
            comm_timeout_protect_config: one record per joint; the get_ fields
                of each joint's record are filled when its call succeeded.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def GetTypeSubversion(self, type_subversion: list[type_subversion_t], timeout_ms: float = 5,
                          max_retry: int = 1) -> ret_e:
        """Reads every joint's model and sub-version texts.

        Args:
            type_subversion: one record per joint.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def EnableSubscribe(self, subs_config: subs_config_t | Sequence[subs_config_t], timeout_ms: float = 5,
                        max_retry: int = 1) -> ret_e:
        """Subscribes every joint to its stream.

        Args:
            subs_config: one subscription for every joint, or one per joint.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def GetSubsData(self, subs_data: list[subs_data_t]) -> ret_e:
        """Every joint's newest stream values; never waits.

        Args:
            subs_data: one record per joint (TIMEOUT in Results() for a joint
                with no new frame).

        Returns:
            The group's summary.
        """
    def GetCommConfig(self, comm_req_get: comm_req_get_t, comm_resp_get: list[comm_resp_get_t],
                      timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Queries every joint's identity and network configuration.

        Args:
            comm_req_get: the items asked for, the same for every joint.
            comm_resp_get: one record per joint.
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """
    def Reboot(self, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Reboots every connected joint.

        Args:
            timeout_ms: wait per attempt, ms.
            max_retry: attempts after the first.

        Returns:
            The group's summary.
        """


# -------------------------------------------------------------- the power board


class QORPowerBoard:
    """The robot's power board on its own: switches the relay that powers the
    actuators, with no actuator connected (a cold robot).

    Opens one UDP socket to the board's port 2333 and sends nothing until a
    relay request. Requests of one object are serialised; other threads run
    while one waits. The board's answer is kept, not interpreted (LastAnswer).

    Args:
        address: the board's IPv4 address as a.b.c.d; None for the one built
            into the library.

    Raises:
        ValueError: for a malformed address (short, hexadecimal or octal forms,
            spaces, a NUL character, 0.0.0.0, 255.255.255.255).
    """

    def __init__(self, address: str | None = None) -> None:
        """Opens the board's endpoint (nothing sent).

        Args:
            address: the board's IPv4 address; None for the built-in one.
        """
    def OpenRelay(self, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Switches the relay on: the robot's actuators get power.

        Args:
            timeout_ms: wait per attempt, ms (0 to 60000).
            max_retry: attempts after the first (0 to 1000).

        Returns:
            SUCCESS when the board answered; TIMEOUT when it stayed silent;
            ARG_ERR for arguments out of range (nothing sent); NET_ERR when
            the request cannot be sent.
        """
    def CloseRelay(self, timeout_ms: float = 5, max_retry: int = 1) -> ret_e:
        """Switches the relay off: the robot's actuators lose power.

        Args:
            timeout_ms: wait per attempt, ms (0 to 60000).
            max_retry: attempts after the first (0 to 1000).

        Returns:
            As OpenRelay.
        """
    def LastAnswer(self) -> str:
        """What the board answered to this object's last request (at most 1400
        bytes, bytes that are not UTF-8 replaced); "" before the first request
        and after one that failed."""
    def Status(self) -> ret_e:
        """SUCCESS when the board's endpoint is open; NET_ERR while the socket
        could not be opened (the next request tries again)."""
    def Address(self) -> str:
        """The board's address in dotted form."""
    @staticmethod
    def DefaultAddress() -> str:
        """The power board's address built into the library."""


# ------------------------------------------------------------- enabled blocks


class QORError(RuntimeError):
    """The enable or the disable of an enabled() block failed (a
    RuntimeError)."""

    result: ret_e
    """The failed call's ret_e."""
    results: list[ret_e] | None
    """A group's ret_e per joint, in order (None for one joint)."""


class EnabledScope:
    """What enabled() returns: a context manager that enables its target on
    entry and disables it on every way out."""

    def __enter__(self) -> Any:
        """Enables; returns the target. QORError when the enable fails (after
        disabling again)."""
    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 traceback: types.TracebackType | None) -> bool:
        """Disables (a group: StopAll). QORError when that fails and the block
        ended normally; after an exception the failure is noted on it
        (add_note) and the exception goes on. Never swallows an exception."""
    @property
    def enable_result(self) -> ret_e | None:
        """The enable's ret_e (None before the block was entered)."""
    @property
    def disable_result(self) -> ret_e | None:
        """The disable's ret_e (None before the block was left)."""


def enabled(target: QOR | QORGroup, ctrl_mode: ctrl_mode_e, timeout_ms: float = 20.0,
            max_retry: int = 3) -> EnabledScope:
    """A block in which the target is enabled::

        with nq_qor_v3.enabled(joint, ctrl_mode_e.POSITION_MODE):
            ...

    Entering enables (QORError when that fails, after disabling again);
    leaving disables on every way out: the block's end, return, break, an
    exception, KeyboardInterrupt. A group is disabled with StopAll. Ctrl-C
    during the enable or the disable does not cut it short: it arrives once
    the call is done; an interrupt_waits() in effect is cleared before the
    disable, which would otherwise send nothing.

    Args:
        target: a connected QOR, QORGroup or group's joint.
        ctrl_mode: the control mode to enable.
        timeout_ms: wait per attempt of the enable and the disable, ms (wider
            than the default 5: a lost disable leaves a joint moving).
        max_retry: attempts after the first of the enable and the disable.
    """


# ---------------------------------------------------------------- the stream


@overload
def GetSubsFrames(qor: QOR, stats: subs_stream_stats_t, max_frames: int = 256, *,
                  numpy: Literal[True]) -> tuple[ret_e, _FrameArray]: ...
@overload
def GetSubsFrames(qor: QOR, stats: subs_stream_stats_t, max_frames: int,
                  numpy: Literal[True]) -> tuple[ret_e, _FrameArray]: ...
@overload
def GetSubsFrames(qor: QOR, stats: subs_stream_stats_t, max_frames: int = 256, *,
                  numpy: Literal[False]) -> tuple[ret_e, list[subs_frame_t]]: ...
@overload
def GetSubsFrames(qor: QOR, stats: subs_stream_stats_t, max_frames: int,
                  numpy: Literal[False]) -> tuple[ret_e, list[subs_frame_t]]: ...
@overload
def GetSubsFrames(qor: QOR, stats: subs_stream_stats_t, max_frames: int = 256,
                  numpy: bool | None = None) -> tuple[ret_e, _FrameArray | list[subs_frame_t]]:
    """Every stream frame received since the last call, in the order of
    arrival, each marked duplicate, late or restart where it is one; never
    waits. Keeps the subscription alive as GetSubsData does.

    Args:
        qor: the actuator (a QOR, or a joint of a QORGroup).
        stats: added to by the call (keep one for running totals): frames
            handed out, lost, kernel_drops, taken_by_newest, invalid,
            duplicates, late, restarts.
        max_frames: the most frames one call hands out (1 to 1024); the rest
            wait for the next call.
        numpy: True: a numpy structured array (fields cnt, duplicate, late,
            restart, seq, rx_realtime_ns, pos, vel, cur, tor, tor_e, mos,
            coil, vbus, error); False: a list of subs_frame_t; None: the array
            where numpy is installed.

    Returns:
        (result, frames): SUCCESS with at least one frame, TIMEOUT with none.
    """
@overload
def GetSubsFrames(group: QORGroup, stats: list[subs_stream_stats_t], max_frames: int = 256, *,
                  numpy: Literal[True]) -> tuple[ret_e, list[_FrameArray]]: ...
@overload
def GetSubsFrames(group: QORGroup, stats: list[subs_stream_stats_t], max_frames: int,
                  numpy: Literal[True]) -> tuple[ret_e, list[_FrameArray]]: ...
@overload
def GetSubsFrames(group: QORGroup, stats: list[subs_stream_stats_t], max_frames: int = 256, *,
                  numpy: Literal[False]) -> tuple[ret_e, list[list[subs_frame_t]]]: ...
@overload
def GetSubsFrames(group: QORGroup, stats: list[subs_stream_stats_t], max_frames: int,
                  numpy: Literal[False]) -> tuple[ret_e, list[list[subs_frame_t]]]: ...
@overload
def GetSubsFrames(group: QORGroup, stats: list[subs_stream_stats_t], max_frames: int = 256,
                  numpy: bool | None = None) -> tuple[ret_e, list[_FrameArray] | list[list[subs_frame_t]]]:
    """Every stream frame of every joint received since the last call, in one
    call for the whole group; never waits.

    Args:
        group: the joints.
        stats: one subs_stream_stats_t per joint, each added to.
        max_frames: the most frames one call hands out per joint (1 to 1024).
        numpy: True: one structured array per joint, views into one array of
            shape (joints, max_frames) that the library writes in place (their
            .base); False: lists of subs_frame_t; None: arrays where numpy is
            installed.

    Returns:
        (result, frames): frames holds one entry per joint, in the order of
        arrival;
        SUCCESS when every joint handed out a frame, else the first joint's
        result (TIMEOUT for nothing new; Results() for each joint's).
    """
@overload
def GetSubsFrames(group: QORGroup, stats: list[subs_stream_stats_t] | npt.NDArray[np.int64],
                  frames: _FrameArray, counts: npt.NDArray[np.int64] | npt.NDArray[np.uint64]) -> ret_e:
    """Every stream frame of every joint received since the last call, into
    arrays the caller keeps from period to period (a control loop's form: no
    Python object is made per call); never waits.

    Args:
        group: the joints.
        stats: one subs_stream_stats_t per joint, or an int64 array of shape
            (joints, 8) whose row i holds joint i's counts in the order
            frames, lost, kernel_drops, taken_by_newest, invalid, duplicates,
            late, restarts; added to.
        frames: an array made by subs_frames_array(len(group), max_frames):
            row i receives joint i's frames, oldest first.
        counts: an int64 or uint64 array of one element per joint: how many
            frames row i received.

    Returns:
        SUCCESS when every joint handed out a frame, else the first joint's
        result (TIMEOUT for nothing new; Results() for each joint's).
    """
def GetSubsStats(qor: QOR, stats: subs_stream_stats_t) -> ret_e:
    """The stream's counts since the last report, added to stats, without
    reading the stream: for a program that reads with GetSubsData alone (it
    drops late and repeated frames and counts them, with gaps and restarts).

    Args:
        qor: the actuator (a QOR, or a joint of a QORGroup).
        stats: added to as by GetSubsFrames.

    Returns:
        SUCCESS; INTERFACE_HANDLE_ERR before a successful Init.
    """
def subs_frames_array(joints: int, max_frames: int) -> _FrameArray:
    """A new numpy structured array of shape (joints, max_frames) with the
    fields of GetSubsFrames' arrays, for the form of GetSubsFrames that reads
    into arrays the caller keeps.

    Args:
        joints: the group's size (1 or more).
        max_frames: the most frames one call hands out per joint (1 to 1024).

    Returns:
        The array (zeroed). Raises ValueError for a size out of range and
        TypeError when numpy is not installed.
    """


# ------------------------------------------------------------ the periodic loop


class periodic_stats_t:
    """A PeriodicLoop's accounting so far."""

    def __init__(self) -> None:
        """All counts zero."""
    @property
    def periods(self) -> int:
        """Periods begun (Wait calls that returned)."""
    @property
    def late(self) -> int:
        """Of them, periods begun more than late_s after their deadline."""
    @property
    def skipped(self) -> int:
        """Deadlines passed over because the loop was more than a whole
        period behind them (never run in a burst)."""
    @property
    def max_lateness_ns(self) -> int:
        """The latest start of a period after its deadline, in ns."""
    @property
    def last_lateness_ns(self) -> int:
        """The last period's start after its deadline, in ns."""


class PeriodicLoop:
    """The clock of a control loop: periods on absolute deadlines (start +
    k * period), slept to in the library without spinning (clock_nanosleep to
    an absolute time on Linux), so that a late period shortens the next wait
    instead of shifting every later one. A loop that fell more than a whole
    period behind skips the deadlines it missed (counted in Stats().skipped)
    instead of running them back to back.

    Real-time settings apply to the thread that makes the loop (make it and
    run it on the same thread) and are put back by Close() or the end of a
    with block. A setting the system refuses (no privilege, no such CPU) is
    left as it was and named by Refused(); the loop runs either way.

    Example::

        with nq_qor_v3.PeriodicLoop(0.001) as clock:   # 1 kHz
            while running:
                clock.Wait()
                ...  # set-points and the stream read of this period
    """

    def __init__(self, period_s: float, fifo_priority: int = 0, cpu: int = -1, lock_memory: bool = False,
                 timer_slack_ns: int = 1, late_s: float = 0.0) -> None:
        """Makes the loop and applies the settings to the calling thread.

        Args:
            period_s: the period in seconds (> 0).
            fifo_priority: 1 to 99 runs the thread under SCHED_FIFO at that
                priority (needs CAP_SYS_NICE or an rtprio limit); 0 leaves the
                scheduling as it is.
            cpu: the one CPU the thread may run on; -1 leaves its affinity.
            lock_memory: lock the process's pages into RAM (no page fault in
                the loop; needs a memlock limit or privilege).
            timer_slack_ns: how late Linux may end the loop's sleeps, in ns;
                -1 leaves it as it is.
            late_s: a period that begins more than this after its deadline
                is counted late (0: half a period).

        Raises ValueError for a period or late_s out of range.
        """
    def Wait(self) -> float:
        """Sleeps until the next period's deadline and begins that period:
        how late it began, in seconds. The first call begins period 0 at once
        and starts the clock. Ctrl-C during the sleep raises
        KeyboardInterrupt at once (on the main thread); interrupt_waits()
        does not end the sleep, which lasts at most a period."""
    def Next(self) -> int:
        """The number of the period the next Wait begins (its deadline is
        start + number * period), deciding now whether deadlines are passed
        over: compute that period's set-points before Wait."""
    def Index(self) -> int:
        """The number of the period begun last."""
    def Deadline(self) -> float:
        """The deadline of the period begun last, in seconds on the clock of
        time.monotonic()."""
    def Stats(self) -> periodic_stats_t:
        """The accounting so far."""
    def Refused(self) -> list[str]:
        """The names of the settings asked for that the system refused
        ("fifo_priority", "cpu", "lock_memory", "timer_slack_ns")."""
    def Close(self) -> None:
        """Puts back the settings the loop changed (call it on the loop's
        thread); idempotent. Other methods then raise ValueError."""
    def __enter__(self) -> PeriodicLoop:
        """Returns the loop itself."""
    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 traceback: types.TracebackType | None) -> None:
        """Close(); an exception goes on."""


# ----------------------------------------------------------------- the rest


def set_trace_output(target: str) -> None:
    """Where the library's diagnostic lines go. Process-wide: set it once at
    start-up.

    Args:
        target: "stdout" (the default), "stderr" or "off"; any other text
            raises ValueError.
    """


def text(field: Sequence[str]) -> str:
    """A 33-character text field (type_subversion_t.type, .sub_version) as a
    str: the characters up to the first NUL, read as UTF-8 (bytes that are
    not UTF-8 become U+FFFD).

    Args:
        field: the field as the record gives it (33 one-character strings).
    """


# ------------------------------------------------------- interrupting waits


INTERRUPTED: ret_e
"""-304: the result of a call whose wait was interrupted (interrupt_waits(),
or Ctrl-C during a call of the main thread, which then raises
KeyboardInterrupt). No member of ret_e: compare with ``r == INTERRUPTED``. A
request sent before the interrupt may still have taken effect, as with
TIMEOUT."""


def interrupt_waits() -> None:
    """Interrupts every wait of the library, in every thread, now and until
    clear_interrupt(): a call that waits for an answer returns INTERRUPTED at
    once and sends nothing more. Calls that do not wait (the NoAck
    set-points, GetSubsData, GetSubsFrames) go on working. Ctrl-C needs none
    of this in the main thread (its call raises KeyboardInterrupt); this
    stops the calls of other threads. An enabled() block clears it before
    its disable, so that the disable is sent."""


def clear_interrupt() -> None:
    """Ends what interrupt_waits() began: waits that begin afterwards wait as
    usual. Call it before the calls that bring the robot to rest."""


def interrupt_pending() -> bool:
    """Whether interrupt_waits() is in effect."""


def doc(obj: object) -> str | None:
    """The English documentation of a name of this module (the text of its
    type stubs), where help() shows the runtime docstrings.

    Args:
        obj: a class, method, function, property or enumeration member of
            nq_qor_v3 (nq_qor_v3.QOR.SetTorque, nq_qor_v3.ret_e.TIMEOUT), or
            its dotted name as text ("pvctte_t.pos").

    Returns:
        The text, or None when the name has none or the stubs are not
        installed.
    """
