"""The C example (examples/basic.c, C99 with every warning an error) and the
C++ one over the C functions (examples/basic_cxx.cpp, qorv3_cxx.h: what a
Visual Studio program builds) against qorsim: the power board, one actuator
with its error words decoded and its identity queried, a group recording
every stream frame, and every joint disabled at the end. Addresses:
127.16.3.0/24.
"""

import subprocess

import pytest

from test_examples_demo import REPO, built_example  # also puts the checkout's qorctl on the path
from qorctl.sim import Qorsim, find_qorsim

DECODED = {"basic_c": ["level 3  word 0 bit  1  0x3101  ERROR1_OVER_CURRENT",
                       "level 1  word 2 bit  0  0x3300  WARNING3_MOS_HIGH_TMP",
                       "name qorsim-0  MAC 02:51:53:10:03:{last:02X}  address {base}  DHCP off"],
           "basic_cxx": ["word 0 bit  1  0x3101  ERROR1_OVER_CURRENT", "word 2 bit  0  0x3300  WARNING3_MOS_HIGH_TMP",
                         "name qorsim-0  address {base}"]}


@pytest.mark.parametrize("program, last", [("basic_c", 1), ("basic_cxx", 11)])
def test_example_uses_every_feature_and_leaves_every_joint_disabled(program, last):
    qorsim = find_qorsim(repo=REPO)
    base = f"127.16.3.{last}"
    exe = built_example(qorsim, program)
    extra = ["--power-board", base, "--errors", "0x2,0,0x1"]
    with Qorsim(qorsim, count=3, base=base, power_board=True, extra=extra) as sim:
        r = subprocess.run([exe, base, "3", base], capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stdout + r.stderr
        out = r.stdout
        expected = [f"power board {base}: relay on, it answered {{", "2 error bit(s) set", "every joint disabled"]
        expected += [t.format(base=base, last=last) for t in DECODED[program]]
        for text in expected:
            assert text in out, out
        for i in range(3):
            addr = f"127.16.3.{last + i}"
            line = next(line for line in out.splitlines() if line.startswith(f"{addr}: ") and "frames" in line)
            assert int(line.split()[1]) > 0, line
        status = sim.control({"cmd": "status"})
        assert status["power_board"]["relay"] in ("on", True)
        assert [a["enabled"] for a in status["actuators"]] == [False] * 3
        assert max(abs(a["pos"]) for a in status["actuators"]) > 0.01  # the group really moved

        # A failure is reported by name, and the exit status says so.
        r = subprocess.run([exe, "127.16.3.200", "1", base], capture_output=True, text=True, timeout=120)
        assert r.returncode == 1
        assert "failed: TIMEOUT (-302)" in r.stderr
