"""nq_qor_v3_asyncio against qorsim, and the blocking module's enabled() blocks.

What matters: calls run in order and give the blocking calls' results; a
cancelled call returns at once, a cancelled call that had not started never
reaches the actuator, and the object goes on working; every way out of an
enabled() block (an exception, cancellation, KeyboardInterrupt) leaves every
joint disabled, as qorsim's control channel reports; no thread per call.
Addresses: 127.16.6.0/24.
"""

import asyncio
import importlib.util
import subprocess
import sys
import threading
from pathlib import Path

import pytest

import nq_qor_v3 as q
import nq_qor_v3_asyncio as aq

REPO = Path(__file__).resolve().parents[2]
if importlib.util.find_spec("qorctl") is None:  # not installed: the checkout's copy
    sys.path.insert(0, str(REPO / "tools"))
from qorctl.sim import Qorsim, find_qorsim  # noqa: E402

T, R = 50, 3  # generous on a loaded machine


@pytest.fixture
def sim(request):
    base, count = request.param
    with Qorsim(find_qorsim(repo=REPO), count=count, base=base) as s:
        yield s


def enabled(sim):
    return [a["enabled"] for a in sim.control({"cmd": "status"})["actuators"]]


def addresses(sim):
    return [a["address"] for a in sim.control({"cmd": "status"})["actuators"]]


@pytest.mark.parametrize("sim", [("127.16.6.1", 3)], indirect=True)
def test_a_control_loop_of_joints_and_a_group(sim):
    ips = addresses(sim)

    async def main():
        joints = [aq.QOR() for _ in ips]
        assert await asyncio.gather(*(j.Init(ip) for j, ip in zip(joints, ips))) == [q.ret_e.SUCCESS] * 3
        config = q.subs_config_t()
        config.freq = 1000
        for j in joints:
            assert await j.EnableSubscribe(config, T, R) == q.ret_e.SUCCESS
        data = [q.subs_data_t() for _ in ips]
        group = aq.QORGroup(group=q.QORGroup(ips))  # a group of its own, over the same joints
        assert await group.Init() == q.ret_e.SUCCESS
        async with group.enabled(q.ctrl_mode_e.TORQUE_MODE) as same:
            assert same is group and enabled(sim) == [True] * 3
        group.close()
        for j in joints:
            assert await j.EnableControl(q.ctrl_mode_e.VELOCITY_MODE, T, R) == q.ret_e.SUCCESS
        fresh = 0
        for _ in range(200):  # 1 kHz: set-points and the stream per period
            await asyncio.gather(*(j.SetVelocityNoAck(2.0) for j in joints))
            got = await asyncio.gather(*(j.GetSubsData(d) for j, d in zip(joints, data)))
            fresh += got.count(q.ret_e.SUCCESS)
            await asyncio.sleep(0.001)
        assert fresh > 0 and all(d.cnt > 0 for d in data)
        # A waiting call, then one that never waits: the second queues behind
        # the first instead of passing it (or blocking the loop).
        sim.control({"cmd": "set", "actuator": 0, "turnaround_us": 1000000})
        s = q.pvctte_t()
        read = asyncio.ensure_future(joints[0].GetPVCTTe(s, 3000, 0))
        await asyncio.sleep(0.05)
        stop = asyncio.ensure_future(joints[0].SetVelocityNoAck(0.0))
        await asyncio.sleep(0.05)
        assert joints[0]._worker.pending == 2
        assert await read == q.ret_e.SUCCESS and await stop == q.ret_e.SUCCESS
        assert s.vel > 0.5  # read before the stop was sent
        sim.control({"cmd": "set", "actuator": 0, "turnaround_us": 0})
        assert await asyncio.gather(*(j.DisableControl(T, R) for j in joints)) == [q.ret_e.SUCCESS] * 3
        for j in joints:
            j.close()

    asyncio.run(main())
    assert enabled(sim) == [False] * 3


@pytest.mark.parametrize("sim", [("127.16.6.11", 1)], indirect=True)
def test_cancel_returns_at_once_drops_what_had_not_started_and_leaves_the_joint_usable(sim):
    ip = addresses(sim)[0]

    async def main():
        joint = aq.QOR()
        assert await joint.Init(ip) == q.ret_e.SUCCESS
        sim.control({"cmd": "set", "silent": True})
        s = q.pvctte_t()
        waiting = asyncio.ensure_future(joint.GetPVCTTe(s, 2000, 0))  # runs on the worker, no answer
        queued = asyncio.ensure_future(joint.EnableControl(q.ctrl_mode_e.TORQUE_MODE, T, R))  # behind it
        await asyncio.sleep(0.05)
        waiting.cancel()
        queued.cancel()
        done, _ = await asyncio.wait([waiting, queued])
        assert waiting.cancelled() and queued.cancelled()
        assert joint._worker.pending >= 1  # the read still waits on the worker: the cancel did not
        sim.control({"cmd": "set", "silent": False})
        assert await joint.GetPVCTTe(s, T, R) == q.ret_e.SUCCESS  # usable: runs once the abandoned read ends
        assert joint._worker.pending == 0
        joint.close()

    asyncio.run(main())
    assert enabled(sim) == [False]  # the cancelled enable never reached the actuator
    assert sim.control({"cmd": "status"})["actuators"][0]["counters"]["reg_rx"] > 0


@pytest.mark.parametrize("sim", [("127.16.6.21", 3)], indirect=True)
@pytest.mark.parametrize("how", ["exception", "cancel", "keyboard"])
def test_leaving_an_async_enabled_block_disables_every_joint(sim, how):
    ips = addresses(sim)
    inside = []

    async def robot(group):
        async with group.enabled(q.ctrl_mode_e.VELOCITY_MODE):
            inside.append(enabled(sim))
            await group.SetVelocityNoAck([1.0, 2.0, 3.0])
            if how == "exception":
                raise ValueError("the robot program failed")
            await asyncio.sleep(60)

    async def main():
        group = aq.QORGroup(ips)
        assert await group.Init() == q.ret_e.SUCCESS
        task = asyncio.ensure_future(robot(group))
        if how == "exception":
            with pytest.raises(ValueError):
                await task
        else:
            await asyncio.sleep(0.2)
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
        group.close()

    if how == "keyboard":
        # What Ctrl-C does to asyncio.run: the main task is cancelled (3.11+)
        # or the loop stops and the remaining tasks are cancelled (3.9, 3.10).
        async def interrupted():
            group = aq.QORGroup(ips)
            assert await group.Init() == q.ret_e.SUCCESS
            task = asyncio.ensure_future(robot(group))
            await asyncio.sleep(0.2)
            raise KeyboardInterrupt

        with pytest.raises(KeyboardInterrupt):
            asyncio.run(interrupted())
    else:
        asyncio.run(main())
    assert inside == [[True] * 3]
    assert enabled(sim) == [False] * 3


@pytest.mark.parametrize("sim", [("127.16.6.31", 2)], indirect=True)
def test_blocking_enabled_blocks_disable_on_exceptions_and_keyboard_interrupt(sim):
    ips = addresses(sim)
    joint = q.QOR()
    assert joint.Init(ips[0]) == q.ret_e.SUCCESS
    for error in (RuntimeError("failed"), KeyboardInterrupt()):
        with pytest.raises(type(error)):
            with q.enabled(joint, q.ctrl_mode_e.TORQUE_MODE) as same:
                assert same is joint and enabled(sim) == [True, False]
                raise error
        assert enabled(sim) == [False, False]

    group = q.QORGroup(ips)
    assert group.Init() == q.ret_e.SUCCESS
    scope = group.enabled(q.ctrl_mode_e.PD_MODE)
    with pytest.raises(KeyboardInterrupt):
        with scope:
            assert enabled(sim) == [True, True]
            raise KeyboardInterrupt
    assert enabled(sim) == [False, False]
    assert scope.enable_result == q.ret_e.SUCCESS and scope.disable_result == q.ret_e.SUCCESS

    # interrupt_waits() would make the disable send nothing: the block ends it.
    with group.enabled(q.ctrl_mode_e.PD_MODE):
        q.interrupt_waits()
    assert not q.interrupt_pending() and enabled(sim) == [False, False]

    # An enable that fails raises, after disabling what it reached.
    sim.control({"cmd": "set", "actuator": 1, "silent": True})
    with pytest.raises(q.QORError) as failed:
        with group.enabled(q.ctrl_mode_e.PD_MODE, 20, 1):
            pytest.fail("the block ran although the enable failed")
    assert failed.value.result == q.ret_e.TIMEOUT
    assert failed.value.results == [q.ret_e.SUCCESS, q.ret_e.TIMEOUT]
    assert enabled(sim) == [False, False]


@pytest.mark.parametrize("sim", [("127.16.6.41", 5)], indirect=True)
def test_concurrent_calls_take_one_thread_per_object_at_most(sim):
    ips = addresses(sim)
    before = threading.active_count()

    async def main():
        joints = [aq.QOR() for _ in ips]
        assert await asyncio.gather(*(j.Init(ip) for j, ip in zip(joints, ips))) == [q.ret_e.SUCCESS] * 5
        records = [q.pvctte_t() for _ in range(4)]
        for _ in range(3):  # four calls at once on every joint
            results = await asyncio.gather(*(j.GetPVCTTe(s, T, R) for j in joints for s in records))
            assert results == [q.ret_e.SUCCESS] * 20
            assert threading.active_count() - before <= len(joints)
        for j in joints:
            j.close()

    asyncio.run(main())


@pytest.mark.parametrize("sim", [("127.16.6.51", 3)], indirect=True)
def test_the_asyncio_example_records_every_joint_and_stops_them(sim):
    r = subprocess.run([sys.executable, str(REPO / "examples" / "basic_async.py"), "127.16.6.51", "3"],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "every joint stopped" in r.stdout
    for i in range(3):
        line = next(line for line in r.stdout.splitlines() if line.startswith(f"127.16.6.{51 + i}: "))
        assert int(line.split()[1]) > 0, line
    assert enabled(sim) == [False] * 3
