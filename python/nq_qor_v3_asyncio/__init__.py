"""asyncio forms of the actuator (QOR), the joint group (QORGroup) and the
power board (QORPowerBoard) of nq_qor_v3.

Every method of the blocking classes is here as a coroutine method of the
same name, taking the same arguments (the records and enumerations are
nq_qor_v3's) and giving the same results::

    import asyncio
    import nq_qor_v3 as q
    import nq_qor_v3_asyncio as aq

    async def main() -> None:
        joint = aq.QOR()
        if await joint.Init("127.0.10.1") != q.ret_e.SUCCESS:
            return
        async with joint.enabled(q.ctrl_mode_e.POSITION_MODE):
            await joint.SetPosition(0.5, 0, 0, 20, 2)
        joint.close()

    asyncio.run(main())

How calls run. Each object owns one worker thread (started at its first call
that waits for the network). A call that waits for the actuator's reply runs
on that worker with the interpreter lock released, and its result reaches the
event loop through ``loop.call_soon_threadsafe``, which completes the future
the coroutine awaits: the loop never blocks, and there is never a thread per
call, only one per object. Calls that never wait (the NoAck set-points,
GetSubsData, GetSubsFrames, ParseErrCode) run at once on the loop's own thread
when the object has nothing queued: they take microseconds, less than a hand
over to a thread would cost, and a 1 kHz loop over a dozen joints pays almost
nothing for being asynchronous. When the object has calls queued, they queue
behind them instead, so that one object's calls always run in the order they
were made.

Why a worker and not the sockets watched by the event loop: the library's
exchange (drain, send, the rules that pick the reply, retries, one deadline
per attempt) stays written once, in C++, and is the same for the blocking
and the asyncio forms; the group's wait on all its joints at once and
SPIN_WAIT work unchanged; and any event loop serves (one without
``add_reader``, as Windows' proactor loop, too).

Cancellation. ``task.cancel()`` on a task that awaits a call returns at once:
the awaiting coroutine gets CancelledError and the object stays usable. A call
that had not started yet is dropped; one already running on the worker runs
to its end (at most its time-out times its attempts), its result is dropped,
and the object's next call runs after it. A record passed to a call that was
cancelled while running may still be written until that call ends.

Stopping. ``async with joint.enabled(mode):`` (and the same on a group)
enables on entry and disables on every way out: the block's end, an
exception, cancellation, and KeyboardInterrupt (which asyncio.run turns into
cancellation); an interrupt_waits() in effect is cleared before the disable,
which would otherwise send nothing. The enable and the disable are never
dropped once asked for,
even when the task is cancelled while they wait: a cancelled entry is followed
by a disable, and the interpreter's exit waits for every disable still
queued.

Threads. Each object is used from one event loop. ``close()`` ends its worker
(it also ends when the object is collected); the blocking object underneath
is ``.sync``, for the few calls that need it, and is shared, not copied.
"""

from __future__ import annotations

import asyncio
import queue
import threading
import weakref
from typing import TYPE_CHECKING, Any, Callable, Literal, Optional, Sequence, TypeVar, Union, overload

import nq_qor_v3 as _q
from nq_qor_v3 import ctrl_mode_e, net_recv_mode_e, ret_e

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

    #: Values, one per joint, of a group's set-point or gain: a float64 array
    #: (read in place), any sequence of numbers, or one number for every joint.
    Values = Union[float, Sequence[float], npt.NDArray[np.float64]]
    #: A group read's output: a list of records, or a float64 array (uint32
    #: for the error words) of shape (joints, fields) filled in place.
    F64Rows = npt.NDArray[np.float64]
    U32Rows = npt.NDArray[np.uint32]
    #: The stream frames as numpy gives them (a structured array).
    FrameArray = npt.NDArray[np.void]

__all__ = ["QOR", "QORGroup", "QORPowerBoard", "EnabledScope", "GetSubsFrames"]

_T = TypeVar("_T")

# Defaults of the blocking classes (the public header's callers' defaults).
_TIMEOUT_MS = 5
_MAX_RETRY = 1
# The enable scope's: a lost disable leaves a joint moving.
_SCOPE_TIMEOUT_MS = 20.0
_SCOPE_MAX_RETRY = 3


class _Job:
    __slots__ = ("worker", "fn", "args", "loop", "future", "must_run")

    def __init__(self, worker: _Worker, fn: Callable[..., Any], args: tuple[Any, ...],
                 loop: asyncio.AbstractEventLoop, future: asyncio.Future[Any], must_run: bool) -> None:
        self.worker = worker
        self.fn = fn
        self.args = args
        self.loop = loop
        self.future = future
        self.must_run = must_run


class _Worker:
    """The thread of one object: runs its waiting calls one after the other.

    `pending` is touched on the event loop's thread only (the thread reports
    each call's end through call_soon_threadsafe), so it needs no lock.
    """

    def __init__(self, name: str) -> None:
        self.name = name
        self.pending = 0  # calls handed over whose end the loop has not seen yet
        self._queue: queue.SimpleQueue[Optional[_Job]] = queue.SimpleQueue()
        self._thread: Optional[threading.Thread] = None
        self._closed = False

    def submit(self, fn: Callable[..., _T], args: tuple[Any, ...], must_run: bool = False) -> asyncio.Future[_T]:
        if self._closed:
            raise RuntimeError(f"{self.name} is closed")
        loop = asyncio.get_running_loop()
        future: asyncio.Future[_T] = loop.create_future()
        if self._thread is None:
            # The thread holds the queue alone, not this object, so that an
            # idle object can be collected; the finaliser then ends the thread.
            self._thread = threading.Thread(target=_run, args=(self._queue,), name=self.name, daemon=True)
            self._thread.start()
            _live_workers.add(self)
            weakref.finalize(self, self._queue.put, None)
        self.pending += 1
        self._queue.put(_Job(self, fn, args, loop, future, must_run))
        return future

    def close(self, wait: bool = False) -> None:
        """Ends the thread after the calls already queued (a call whose task
        was cancelled before it started is dropped, unless it must run)."""
        if self._closed:
            return
        self._closed = True
        if self._thread is not None:
            self._queue.put(None)
            if wait and self._thread is not threading.current_thread():
                self._thread.join()


def _run(jobs: queue.SimpleQueue[Optional[_Job]]) -> None:
    while True:
        job = jobs.get()
        if job is None:
            return
        result: Any = None
        error: Optional[BaseException] = None
        # cancelled() reads one attribute of the future: safe from this
        # thread. A call cancelled before it starts is dropped.
        if job.must_run or not job.future.cancelled():
            try:
                result = job.fn(*job.args)  # the library releases the interpreter lock while it waits
            except BaseException as e:  # handed to the awaiting coroutine
                error = e
        try:
            job.loop.call_soon_threadsafe(_finish, job, result, error)
        except RuntimeError:
            pass  # the loop is closed: nobody awaits the result any more


def _finish(job: _Job, result: Any, error: Optional[BaseException]) -> None:
    job.worker.pending -= 1
    if job.future.done():
        return  # cancelled: the result is dropped
    if error is not None:
        job.future.set_exception(error)
    else:
        job.future.set_result(result)


_live_workers: weakref.WeakSet[_Worker] = weakref.WeakSet()


def _drain_at_exit() -> None:
    # Before the interpreter stops: every worker runs what must run (the
    # enables and disables of enabled() blocks) and ends.
    for worker in list(_live_workers):
        worker.close(wait=True)


try:  # runs before the interpreter stops its threads, as concurrent.futures' own hook
    threading._register_atexit(_drain_at_exit)  # type: ignore[attr-defined]
except AttributeError:  # Python 3.8: no such hook
    import atexit

    atexit.register(_drain_at_exit)


class _Async:
    """What the three classes share: the worker, and the two ways a call runs."""

    _worker: _Worker

    def close(self) -> None:
        """Ends this object's worker thread once the calls already made have
        run (the object's later calls raise RuntimeError). The blocking object
        underneath (``.sync``) stays usable."""
        self._worker.close()

    def _now(self, fn: Callable[..., _T], *args: Any) -> Union[_T, asyncio.Future[_T]]:
        # A call that never waits: at once, unless calls are queued (then
        # behind them, so that the object's calls keep their order). The
        # methods below write this out in place: one frame less per call.
        if self._worker.pending:
            return self._worker.submit(fn, args)
        return fn(*args)


async def _resolve(value: Union[_T, asyncio.Future[_T]]) -> _T:
    if isinstance(value, asyncio.Future):
        return await value
    return value


class EnabledScope:
    """What ``enabled()`` returns: an asynchronous context manager that
    enables its target on entry and disables it on every way out.

    Attributes:
        enable_result: the enable's ret_e (None before the block was entered).
        disable_result: the disable's ret_e (None before the block was left).
    """

    def __init__(self, target: Union[QOR, QORGroup], ctrl_mode: ctrl_mode_e, timeout_ms: float,
                 max_retry: int) -> None:
        """Made by the targets' enabled(), with its arguments.

        Args:
            target: the asyncio QOR or QORGroup.
            ctrl_mode: the control mode to enable.
            timeout_ms: wait per attempt of the enable and the disable, ms.
            max_retry: attempts after the first of the enable and the disable.
        """
        self._worker = target._worker
        self._sync: Union[_q.QOR, _q.QORGroup] = target.sync
        self._target = target
        self._mode = ctrl_mode
        self._timeout_ms = timeout_ms
        self._max_retry = max_retry
        self._group = isinstance(target, QORGroup)
        self.enable_result: Optional[ret_e] = None
        self.disable_result: Optional[ret_e] = None

    def _disable(self) -> asyncio.Future[ret_e]:
        # An interrupt_waits() in effect would make the disable send nothing:
        # it ends here, before the call that brings the robot to rest.
        if _q.interrupt_pending():
            _q.clear_interrupt()
        # A group: StopAll, every joint in parallel, connected or not.
        fn = self._sync.StopAll if isinstance(self._sync, _q.QORGroup) else self._sync.DisableControl
        return self._worker.submit(fn, (self._timeout_ms, self._max_retry), must_run=True)

    def _results(self) -> Optional[list[ret_e]]:
        return self._sync.Results() if isinstance(self._sync, _q.QORGroup) else None

    async def __aenter__(self) -> Any:
        enable = self._worker.submit(self._sync.EnableControl, (self._mode, self._timeout_ms, self._max_retry),
                                     must_run=True)
        try:
            self.enable_result = await enable
        except BaseException:
            # Cancelled (or interrupted) while the enable waited: it still
            # goes out, so a disable follows it, whatever happens next.
            self._disable()
            raise
        if self.enable_result != ret_e.SUCCESS:
            per_joint = self._results()
            self.disable_result = off = await asyncio.shield(self._disable())
            note = "disabled again" if off == ret_e.SUCCESS else f"the disable failed too: {_describe(off)}"
            raise _error(f"EnableControl failed: {_describe(self.enable_result)}; {note}", self.enable_result,
                         per_joint)
        return self._target

    async def __aexit__(self, exc_type: Optional[type[BaseException]], exc: Optional[BaseException],
                        traceback: Any) -> Literal[False]:
        # Shielded: a second cancellation while the disable waits cannot
        # drop it (the disable runs on the worker in any case).
        self.disable_result = off = await asyncio.shield(self._disable())
        if off != ret_e.SUCCESS:
            message = f"{'StopAll' if self._group else 'DisableControl'} on leaving the block failed: " \
                      f"{_describe(off)}"
            if exc is None:
                raise _error(message, off, self._results())
            if hasattr(exc, "add_note"):
                exc.add_note(message)
        return False


def _describe(r: ret_e) -> str:
    return f"{r.name} ({int(r)})"


def _error(message: str, result: ret_e, results: Optional[list[ret_e]]) -> BaseException:
    e = _q.QORError(message)
    e.result = result
    e.results = results
    return e


class QOR(_Async):
    """asyncio form of nq_qor_v3.QOR: one actuator.

    Every method is the coroutine form of the QOR method of the same name,
    with the same arguments, defaults and results (see nq_qor_v3.QOR).
    Calls that wait for the actuator run on this object's worker thread;
    the NoAck set-points and GetSubsData run at once (see the module's
    documentation).

    Args:
        qor: the blocking object to drive (a QOR, or a group's joint); None
            makes a new QOR.
    """

    def __init__(self, qor: Optional[_q.QOR] = None, *, _worker: Optional[_Worker] = None) -> None:
        self.sync: _q.QOR = qor if qor is not None else _q.QOR()
        self._worker = _worker if _worker is not None else _Worker("nq_qor_v3_asyncio.QOR")

    def enabled(self, ctrl_mode: ctrl_mode_e, timeout_ms: float = _SCOPE_TIMEOUT_MS,
                max_retry: int = _SCOPE_MAX_RETRY) -> EnabledScope:
        """``async with joint.enabled(mode):`` enables the joint for the
        block and disables it on every way out (QORError when the enable
        fails, after disabling again, or when the disable fails).

        Args:
            ctrl_mode: the control mode to enable.
            timeout_ms: wait per attempt of the enable and the disable, ms.
            max_retry: attempts after the first of the enable and the disable.
        """
        return EnabledScope(self, ctrl_mode, timeout_ms, max_retry)

    async def Init(self, ip: str, net_recv_mode: net_recv_mode_e = net_recv_mode_e.YIELD_WAIT,
                   rtcko_path: str = "") -> ret_e:
        """Connects (QOR.Init): up to four handshake attempts of 1000 ms."""
        return await self._worker.submit(self.sync.Init, (ip, net_recv_mode, rtcko_path))

    async def Reboot(self, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.Reboot."""
        return await self._worker.submit(self.sync.Reboot, (timeout_ms, max_retry))

    async def OpenRelay(self, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.OpenRelay."""
        return await self._worker.submit(self.sync.OpenRelay, (timeout_ms, max_retry))

    async def CloseRelay(self, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.CloseRelay."""
        return await self._worker.submit(self.sync.CloseRelay, (timeout_ms, max_retry))

    async def EnableControl(self, ctrl_mode: ctrl_mode_e, timeout_ms: float = _TIMEOUT_MS,
                            max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.EnableControl (``enabled()`` disables again on every way out)."""
        return await self._worker.submit(self.sync.EnableControl, (ctrl_mode, timeout_ms, max_retry))

    async def DisableControl(self, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.DisableControl."""
        return await self._worker.submit(self.sync.DisableControl, (timeout_ms, max_retry))

    async def SetPositionNoAck(self, p_rad: float, v_ff_radps: float = 0, t_ff_Nm: float = 0) -> ret_e:
        """QOR.SetPositionNoAck; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.SetPositionNoAck, (p_rad, v_ff_radps, t_ff_Nm))
        return self.sync.SetPositionNoAck(p_rad, v_ff_radps, t_ff_Nm)

    async def SetPosition(self, p_rad: float, v_ff_radps: float = 0, t_ff_Nm: float = 0,
                          timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.SetPosition."""
        return await self._worker.submit(self.sync.SetPosition, (p_rad, v_ff_radps, t_ff_Nm, timeout_ms, max_retry))

    async def SetPDPositionVelocityNoAck(self, p_rad: float, v_radps: float = 0, t_ff_Nm: float = 0) -> ret_e:
        """QOR.SetPDPositionVelocityNoAck; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.SetPDPositionVelocityNoAck, (p_rad, v_radps, t_ff_Nm))
        return self.sync.SetPDPositionVelocityNoAck(p_rad, v_radps, t_ff_Nm)

    async def SetPDPositionVelocity(self, p_rad: float, v_radps: float = 0, t_ff_Nm: float = 0,
                                    timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.SetPDPositionVelocity."""
        return await self._worker.submit(self.sync.SetPDPositionVelocity,
                                         (p_rad, v_radps, t_ff_Nm, timeout_ms, max_retry))

    async def SetVelocityNoAck(self, v_radps: float, t_ff_Nm: float = 0) -> ret_e:
        """QOR.SetVelocityNoAck; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.SetVelocityNoAck, (v_radps, t_ff_Nm))
        return self.sync.SetVelocityNoAck(v_radps, t_ff_Nm)

    async def SetVelocity(self, v_radps: float, t_ff_Nm: float = 0, timeout_ms: float = _TIMEOUT_MS,
                          max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.SetVelocity."""
        return await self._worker.submit(self.sync.SetVelocity, (v_radps, t_ff_Nm, timeout_ms, max_retry))

    async def SetTorqueNoAck(self, t_Nm: float) -> ret_e:
        """QOR.SetTorqueNoAck; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.SetTorqueNoAck, (t_Nm,))
        return self.sync.SetTorqueNoAck(t_Nm)

    async def SetTorque(self, t_Nm: float, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.SetTorque."""
        return await self._worker.submit(self.sync.SetTorque, (t_Nm, timeout_ms, max_retry))

    async def SetCurrentNoAck(self, c_A: float) -> ret_e:
        """QOR.SetCurrentNoAck; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.SetCurrentNoAck, (c_A,))
        return self.sync.SetCurrentNoAck(c_A)

    async def SetCurrent(self, c_A: float, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.SetCurrent."""
        return await self._worker.submit(self.sync.SetCurrent, (c_A, timeout_ms, max_retry))

    async def GetPVCTTe(self, rx_PVCTTe: _q.pvctte_t, timeout_ms: float = _TIMEOUT_MS,
                        max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.GetPVCTTe: fills rx_PVCTTe."""
        return await self._worker.submit(self.sync.GetPVCTTe, (rx_PVCTTe, timeout_ms, max_retry))

    async def EnableSubscribe(self, subs_config: _q.subs_config_t, timeout_ms: float = _TIMEOUT_MS,
                              max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.EnableSubscribe."""
        return await self._worker.submit(self.sync.EnableSubscribe, (subs_config, timeout_ms, max_retry))

    async def GetSubsData(self, subs_data: _q.subs_data_t) -> ret_e:
        """QOR.GetSubsData: fills subs_data; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.GetSubsData, (subs_data,))
        return self.sync.GetSubsData(subs_data)

    async def GetTempVbus(self, rx_temp_vbus: _q.temp_vbus_t, timeout_ms: float = _TIMEOUT_MS,
                          max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.GetTempVbus: fills rx_temp_vbus."""
        return await self._worker.submit(self.sync.GetTempVbus, (rx_temp_vbus, timeout_ms, max_retry))

    async def GetErrCode(self, rx_errcode: _q.err_code_t, timeout_ms: float = _TIMEOUT_MS,
                         max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.GetErrCode: fills rx_errcode."""
        return await self._worker.submit(self.sync.GetErrCode, (rx_errcode, timeout_ms, max_retry))

    @staticmethod
    def ParseErrCode(err_code: _q.err_code_t, parsed_err_code: _q.parsed_err_code_t) -> ret_e:
        """QOR.ParseErrCode, as it is: pure decoding, nothing to await."""
        return _q.QOR.ParseErrCode(err_code, parsed_err_code)

    async def SetPIDParams(self, p_kp: float, v_kp: float, v_ki: float, timeout_ms: float = _TIMEOUT_MS,
                           max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.SetPIDParams."""
        return await self._worker.submit(self.sync.SetPIDParams, (p_kp, v_kp, v_ki, timeout_ms, max_retry))

    async def GetPIDParams(self, rx_pid: _q.pid_param_t, timeout_ms: float = _TIMEOUT_MS,
                           max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.GetPIDParams: fills rx_pid."""
        return await self._worker.submit(self.sync.GetPIDParams, (rx_pid, timeout_ms, max_retry))

    async def SetPDParams(self, pd_kp: float, pd_kd: float, timeout_ms: float = _TIMEOUT_MS,
                          max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.SetPDParams."""
        return await self._worker.submit(self.sync.SetPDParams, (pd_kp, pd_kd, timeout_ms, max_retry))

    async def GetPDParams(self, rx_pd: _q.pd_param_t, timeout_ms: float = _TIMEOUT_MS,
                          max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.GetPDParams: fills rx_pd."""
        return await self._worker.submit(self.sync.GetPDParams, (rx_pd, timeout_ms, max_retry))

    async def CommTimeoutProtect(self, comm_timeout_protect_config: _q.comm_timeout_protect_config_t,
                                 timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.CommTimeoutProtect: fills the get_ fields of the record."""
        return await self._worker.submit(self.sync.CommTimeoutProtect,
                                         (comm_timeout_protect_config, timeout_ms, max_retry))

    async def SetAbsEncoderZero(self, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.SetAbsEncoderZero."""
        return await self._worker.submit(self.sync.SetAbsEncoderZero, (timeout_ms, max_retry))

    async def GetTypeSubversion(self, type_subversion: _q.type_subversion_t, timeout_ms: float = _TIMEOUT_MS,
                                max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.GetTypeSubversion: fills type_subversion."""
        return await self._worker.submit(self.sync.GetTypeSubversion, (type_subversion, timeout_ms, max_retry))

    async def GetCommConfig(self, comm_req_get: _q.comm_req_get_t, comm_resp_get: _q.comm_resp_get_t,
                            timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QOR.GetCommConfig: fills comm_resp_get."""
        return await self._worker.submit(self.sync.GetCommConfig, (comm_req_get, comm_resp_get, timeout_ms, max_retry))


class QORGroup(_Async):
    """asyncio form of nq_qor_v3.QORGroup: a group of joints.

    Every method is the coroutine form of the QORGroup method of the same
    name, with the same arguments, defaults and results. Calls that wait for
    the joints run on the group's worker thread (one for the whole group);
    the NoAck set-points and the stream reads run at once.

    Args:
        ips: the joints' addresses, in order (1 to 1024).
        net_recv_mode: how the calls wait, YIELD_WAIT or SPIN_WAIT.
        group: the blocking group to drive instead of making one (ips and
            net_recv_mode are then not used).
    """

    def __init__(self, ips: Sequence[str] = (), net_recv_mode: net_recv_mode_e = net_recv_mode_e.YIELD_WAIT, *,
                 group: Optional[_q.QORGroup] = None) -> None:
        self.sync: _q.QORGroup = group if group is not None else _q.QORGroup(list(ips), net_recv_mode)
        self._worker = _Worker("nq_qor_v3_asyncio.QORGroup")

    def enabled(self, ctrl_mode: ctrl_mode_e, timeout_ms: float = _SCOPE_TIMEOUT_MS,
                max_retry: int = _SCOPE_MAX_RETRY) -> EnabledScope:
        """``async with group.enabled(mode):`` enables every joint for the
        block and stops them all (StopAll) on every way out.

        Args:
            ctrl_mode: the control mode to enable.
            timeout_ms: wait per attempt of the enable and the disable, ms.
            max_retry: attempts after the first of the enable and the disable.
        """
        return EnabledScope(self, ctrl_mode, timeout_ms, max_retry)

    def Size(self) -> int:
        """The number of joints."""
        return self.sync.Size()

    def __len__(self) -> int:
        """The number of joints."""
        return self.sync.Size()

    def Address(self, i: int) -> str:
        """Joint i's address as given.

        Args:
            i: the joint's index, from 0.
        """
        return self.sync.Address(i)

    def Joint(self, i: int) -> QOR:
        """Joint i as an asyncio QOR: the group's joint, served by the
        group's worker, so that its calls and the group's keep their order.

        Args:
            i: the joint's index, from 0.
        """
        return QOR(self.sync.Joint(i), _worker=self._worker)

    async def Connected(self, i: int) -> bool:
        """Whether joint i is connected.

        Args:
            i: the joint's index, from 0.
        """
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.Connected, (i,))
        return self.sync.Connected(i)

    async def Results(self) -> list[ret_e]:
        """Each joint's result of the group's last call."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.Results, ())
        return self.sync.Results()

    async def Init(self, handshake_timeout_ms: float = 1000, handshake_max_retry: int = 3) -> ret_e:
        """QORGroup.Init: connects every joint not connected yet."""
        return await self._worker.submit(self.sync.Init, (handshake_timeout_ms, handshake_max_retry))

    async def EnableControl(self, ctrl_mode: Union[ctrl_mode_e, Sequence[ctrl_mode_e]],
                            timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.EnableControl (``enabled()`` stops every joint on every way out)."""
        return await self._worker.submit(self.sync.EnableControl, (ctrl_mode, timeout_ms, max_retry))

    async def DisableControl(self, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.DisableControl."""
        return await self._worker.submit(self.sync.DisableControl, (timeout_ms, max_retry))

    async def StopAll(self, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.StopAll: disables every joint, connected or not."""
        return await self._worker.submit(self.sync.StopAll, (timeout_ms, max_retry))

    async def SetAbsEncoderZero(self, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.SetAbsEncoderZero."""
        return await self._worker.submit(self.sync.SetAbsEncoderZero, (timeout_ms, max_retry))

    async def SetPosition(self, p_rad: Values, v_ff_radps: Values = 0, t_ff_Nm: Values = 0,
                          timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.SetPosition."""
        return await self._worker.submit(self.sync.SetPosition, (p_rad, v_ff_radps, t_ff_Nm, timeout_ms, max_retry))

    async def SetPositionNoAck(self, p_rad: Values, v_ff_radps: Values = 0, t_ff_Nm: Values = 0) -> ret_e:
        """QORGroup.SetPositionNoAck; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.SetPositionNoAck, (p_rad, v_ff_radps, t_ff_Nm))
        return self.sync.SetPositionNoAck(p_rad, v_ff_radps, t_ff_Nm)

    async def SetPDPositionVelocity(self, p_rad: Values, v_radps: Values = 0, t_ff_Nm: Values = 0,
                                    timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.SetPDPositionVelocity."""
        return await self._worker.submit(self.sync.SetPDPositionVelocity,
                                         (p_rad, v_radps, t_ff_Nm, timeout_ms, max_retry))

    async def SetPDPositionVelocityNoAck(self, p_rad: Values, v_radps: Values = 0, t_ff_Nm: Values = 0) -> ret_e:
        """QORGroup.SetPDPositionVelocityNoAck; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.SetPDPositionVelocityNoAck, (p_rad, v_radps, t_ff_Nm))
        return self.sync.SetPDPositionVelocityNoAck(p_rad, v_radps, t_ff_Nm)

    async def SetVelocity(self, v_radps: Values, t_ff_Nm: Values = 0, timeout_ms: float = _TIMEOUT_MS,
                          max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.SetVelocity."""
        return await self._worker.submit(self.sync.SetVelocity, (v_radps, t_ff_Nm, timeout_ms, max_retry))

    async def SetVelocityNoAck(self, v_radps: Values, t_ff_Nm: Values = 0) -> ret_e:
        """QORGroup.SetVelocityNoAck; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.SetVelocityNoAck, (v_radps, t_ff_Nm))
        return self.sync.SetVelocityNoAck(v_radps, t_ff_Nm)

    async def SetTorque(self, t_Nm: Values, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.SetTorque."""
        return await self._worker.submit(self.sync.SetTorque, (t_Nm, timeout_ms, max_retry))

    async def SetTorqueNoAck(self, t_Nm: Values) -> ret_e:
        """QORGroup.SetTorqueNoAck; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.SetTorqueNoAck, (t_Nm,))
        return self.sync.SetTorqueNoAck(t_Nm)

    async def SetCurrent(self, c_A: Values, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.SetCurrent."""
        return await self._worker.submit(self.sync.SetCurrent, (c_A, timeout_ms, max_retry))

    async def SetCurrentNoAck(self, c_A: Values) -> ret_e:
        """QORGroup.SetCurrentNoAck; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.SetCurrentNoAck, (c_A,))
        return self.sync.SetCurrentNoAck(c_A)

    async def GetPVCTTe(self, rx_PVCTTe: Union[list[_q.pvctte_t], F64Rows], timeout_ms: float = _TIMEOUT_MS,
                        max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.GetPVCTTe: fills a list of pvctte_t or a (joints, 5) float64 array."""
        return await self._worker.submit(self.sync.GetPVCTTe, (rx_PVCTTe, timeout_ms, max_retry))

    async def GetTempVbus(self, rx_temp_vbus: Union[list[_q.temp_vbus_t], F64Rows], timeout_ms: float = _TIMEOUT_MS,
                          max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.GetTempVbus: fills a list of temp_vbus_t or a (joints, 3) float64 array."""
        return await self._worker.submit(self.sync.GetTempVbus, (rx_temp_vbus, timeout_ms, max_retry))

    async def GetErrCode(self, rx_errcode: Union[list[_q.err_code_t], U32Rows], timeout_ms: float = _TIMEOUT_MS,
                         max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.GetErrCode: fills a list of err_code_t or a (joints, 8) uint32 array."""
        return await self._worker.submit(self.sync.GetErrCode, (rx_errcode, timeout_ms, max_retry))

    async def GetPIDParams(self, rx_pid: Union[list[_q.pid_param_t], F64Rows], timeout_ms: float = _TIMEOUT_MS,
                           max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.GetPIDParams: fills a list of pid_param_t or a (joints, 3) float64 array."""
        return await self._worker.submit(self.sync.GetPIDParams, (rx_pid, timeout_ms, max_retry))

    async def SetPIDParams(self, p_kp: Values, v_kp: Values, v_ki: Values, timeout_ms: float = _TIMEOUT_MS,
                           max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.SetPIDParams."""
        return await self._worker.submit(self.sync.SetPIDParams, (p_kp, v_kp, v_ki, timeout_ms, max_retry))

    async def GetPDParams(self, rx_pd: Union[list[_q.pd_param_t], F64Rows], timeout_ms: float = _TIMEOUT_MS,
                          max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.GetPDParams: fills a list of pd_param_t or a (joints, 2) float64 array."""
        return await self._worker.submit(self.sync.GetPDParams, (rx_pd, timeout_ms, max_retry))

    async def SetPDParams(self, pd_kp: Values, pd_kd: Values, timeout_ms: float = _TIMEOUT_MS,
                          max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.SetPDParams."""
        return await self._worker.submit(self.sync.SetPDParams, (pd_kp, pd_kd, timeout_ms, max_retry))

    async def CommTimeoutProtect(self, comm_timeout_protect_config: list[_q.comm_timeout_protect_config_t],
                                 timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.CommTimeoutProtect."""
        return await self._worker.submit(self.sync.CommTimeoutProtect,
                                         (comm_timeout_protect_config, timeout_ms, max_retry))

    async def GetTypeSubversion(self, type_subversion: list[_q.type_subversion_t], timeout_ms: float = _TIMEOUT_MS,
                                max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.GetTypeSubversion."""
        return await self._worker.submit(self.sync.GetTypeSubversion, (type_subversion, timeout_ms, max_retry))

    async def EnableSubscribe(self, subs_config: Union[_q.subs_config_t, Sequence[_q.subs_config_t]],
                              timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.EnableSubscribe: one configuration for every joint, or one each."""
        return await self._worker.submit(self.sync.EnableSubscribe, (subs_config, timeout_ms, max_retry))

    async def GetSubsData(self, subs_data: list[_q.subs_data_t]) -> ret_e:
        """QORGroup.GetSubsData; never waits."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.GetSubsData, (subs_data,))
        return self.sync.GetSubsData(subs_data)

    async def GetCommConfig(self, comm_req_get: _q.comm_req_get_t, comm_resp_get: list[_q.comm_resp_get_t],
                            timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.GetCommConfig."""
        return await self._worker.submit(self.sync.GetCommConfig, (comm_req_get, comm_resp_get, timeout_ms, max_retry))

    async def Reboot(self, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORGroup.Reboot."""
        return await self._worker.submit(self.sync.Reboot, (timeout_ms, max_retry))


class QORPowerBoard(_Async):
    """asyncio form of nq_qor_v3.QORPowerBoard: the robot's power board.

    Args:
        address: the board's IPv4 address; None for the one built into the
            library. ValueError for a malformed address.
    """

    def __init__(self, address: Optional[str] = None) -> None:
        self.sync: _q.QORPowerBoard = _q.QORPowerBoard(address)
        self._worker = _Worker("nq_qor_v3_asyncio.QORPowerBoard")

    async def OpenRelay(self, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORPowerBoard.OpenRelay: the robot's actuators get power."""
        return await self._worker.submit(self.sync.OpenRelay, (timeout_ms, max_retry))

    async def CloseRelay(self, timeout_ms: float = _TIMEOUT_MS, max_retry: int = _MAX_RETRY) -> ret_e:
        """QORPowerBoard.CloseRelay: the robot's actuators lose power."""
        return await self._worker.submit(self.sync.CloseRelay, (timeout_ms, max_retry))

    async def LastAnswer(self) -> str:
        """QORPowerBoard.LastAnswer."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.LastAnswer, ())
        return self.sync.LastAnswer()

    async def Status(self) -> ret_e:
        """QORPowerBoard.Status."""
        if self._worker.pending:  # queued behind the calls before it
            return await self._worker.submit(self.sync.Status, ())
        return self.sync.Status()

    def Address(self) -> str:
        """The board's address in dotted form."""
        return self.sync.Address()

    @staticmethod
    def DefaultAddress() -> str:
        """The power board's address built into the library."""
        return _q.QORPowerBoard.DefaultAddress()


@overload
async def GetSubsFrames(target: QOR, stats: _q.subs_stream_stats_t, max_frames: int = ..., *,
                        numpy: Literal[True]) -> tuple[ret_e, FrameArray]: ...
@overload
async def GetSubsFrames(target: QOR, stats: _q.subs_stream_stats_t, max_frames: int = ..., *,
                        numpy: Literal[False]) -> tuple[ret_e, list[_q.subs_frame_t]]: ...
@overload
async def GetSubsFrames(target: QOR, stats: _q.subs_stream_stats_t, max_frames: int = ...,
                        numpy: Optional[bool] = ...) -> tuple[ret_e, Union[FrameArray, list[_q.subs_frame_t]]]: ...
@overload
async def GetSubsFrames(target: QORGroup, stats: list[_q.subs_stream_stats_t], max_frames: int = ..., *,
                        numpy: Literal[True]) -> tuple[ret_e, list[FrameArray]]: ...
@overload
async def GetSubsFrames(target: QORGroup, stats: list[_q.subs_stream_stats_t], max_frames: int = ..., *,
                        numpy: Literal[False]) -> tuple[ret_e, list[list[_q.subs_frame_t]]]: ...
@overload
async def GetSubsFrames(target: QORGroup, stats: list[_q.subs_stream_stats_t], max_frames: int = ...,
                        numpy: Optional[bool] = ...
                        ) -> tuple[ret_e, Union[list[FrameArray], list[list[_q.subs_frame_t]]]]: ...
async def GetSubsFrames(target: Union[QOR, QORGroup], stats: Any, max_frames: int = 256,
                        numpy: Optional[bool] = None) -> tuple[ret_e, Any]:
    """nq_qor_v3.GetSubsFrames for an asyncio QOR or QORGroup: every stream
    frame received since the last call; never waits, runs at once."""
    return await _resolve(target._now(_q.GetSubsFrames, target.sync, stats, max_frames, numpy))
