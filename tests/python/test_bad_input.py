"""No argument crashes the interpreter, and qorctl shows texts from the
network that are not UTF-8 (the module reads them with U+FFFD:
test_module_qor.py).

The argument table runs in a child interpreter, one case after another, so
that a crash fails this test and names the case instead of ending the run.
Addresses: 127.14.3.x.
"""

import subprocess
import sys

import pytest

from conftest import ScriptedPeer
from test_qorctl import qorctl_env

A, B = "127.14.3.1", "127.14.3.2"

# (expression, the exception it raises). `g` is a connected group of two,
# `q` a connected QOR, `m` the module.
CASES = [
    ("g.Joint(-1)", "IndexError"),
    ("g.Joint(2)", "IndexError"),
    ("g.Joint(2**64)", "IndexError"),
    ("g.Joint(-2**64)", "IndexError"),
    ("g.Joint(None)", "TypeError"),
    ("g.Joint(1.5)", "TypeError"),
    ("g.Joint('0')", "TypeError"),
    ("g.Joint([0])", "TypeError"),
    ("g.Address(-1)", "IndexError"),
    ("g.Address(None)", "TypeError"),
    ("g.Connected(2**64)", "IndexError"),
    ("g.Connected(0.0)", "TypeError"),
    ("g.SetTorque(None)", "TypeError"),
    ("g.SetTorque(['x', 'y'])", "TypeError"),
    ("g.SetTorque([1.0])", "ValueError"),  # one value for two joints
    ("g.GetPVCTTe([m.pvctte_t()])", "ValueError"),
    ("g.GetPVCTTe([m.pvctte_t(), None])", "TypeError"),
    ("g.GetPVCTTe(None)", "TypeError"),
    ("g.EnableControl([m.ctrl_mode_e.NONE, 7])", "TypeError"),
    ("g.GetCommConfig(None, [m.comm_resp_get_t()] * 2)", "TypeError"),
    ("m.GetSubsFrames(g, [m.subs_stream_stats_t()], 4)", "ValueError"),
    ("m.GetSubsFrames(g, None)", "TypeError"),
    ("m.GetSubsFrames(q, m.subs_stream_stats_t(), -1)", "TypeError"),
    ("m.GetSubsFrames(q, m.subs_stream_stats_t(), 2**64)", "TypeError"),
    ("q.GetPVCTTe(None)", "RuntimeError"),
    ("q.GetPVCTTe([m.pvctte_t()])", "TypeError"),
    ("q.SetTorque(1.0, 5, 2**31)", "TypeError"),
    ("m.QORGroup([None])", "TypeError"),
    ("m.QORGroup([])", "ValueError"),
    ("m.QORPowerBoard(1)", "TypeError"),
    ("setattr(m.err_code_t(), 'arr', [1] * 7)", "TypeError"),
    ("setattr(m.err_code_t(), 'arr', None)", "TypeError"),
    ("setattr(m.type_subversion_t(), 'type', [0] * 33)", "TypeError"),
    ("setattr(m.subs_frame_t(), 'error', [2**32] * 8)", "TypeError"),
    ("setattr(m.parsed_err_code_t(), 'vec', [None])", "TypeError"),
]

CHILD = r"""
import sys
import nq_qor_v3 as m
g = m.QORGroup(sys.argv[1:3]); assert g.Init() == m.ret_e.SUCCESS
q = m.QOR(); assert q.Init(sys.argv[1]) == m.ret_e.SUCCESS
for line in sys.stdin:
    try:
        eval(line)
        print("no exception", flush=True)
    except Exception as e:
        print(type(e).__name__, flush=True)
"""


def test_wrong_arguments_raise_and_never_crash():
    peers = [ScriptedPeer(A), ScriptedPeer(B)]
    try:
        proc = subprocess.run([sys.executable, "-c", CHILD, A, B], input="".join(c + "\n" for c, _ in CASES),
                              capture_output=True, text=True, timeout=120)
    finally:
        for p in peers:
            p.close()
    got = proc.stdout.split()
    assert proc.returncode == 0, f"crashed at {CASES[len(got)][0]}: {proc.stderr}"
    assert list(zip((c for c, _ in CASES), got)) == CASES


BAD_UTF8 = b'{"name": "arm\xff\xfe-1", "sn": "\xc3(", "DHCP_enable": true}'


@pytest.fixture
def garbled():
    p = ScriptedPeer("127.14.3.5")
    p.comm_config = BAD_UTF8
    yield p
    p.close()


@pytest.mark.parametrize("json", [False, True])
def test_qorctl_info_shows_texts_that_are_not_utf8(garbled, json):
    args = [sys.executable, "-m", "qorctl", "info", garbled.ip] + (["--json"] if json else [])
    r = subprocess.run(args, capture_output=True, text=True, timeout=60, env=qorctl_env())
    assert r.returncode == 0, r.stderr
    assert "arm\ufffd\ufffd-1" in r.stdout
