"""The C example (examples/basic.c, built as C99 with every warning an error)
against qorsim: the power board, one actuator with its error words decoded and
its identity queried, a group recording every stream frame, and every joint
disabled at the end. Addresses: 127.16.3.0/24.
"""

import subprocess

from test_examples_demo import REPO, built_example  # also puts the checkout's qorctl on the path
from qorctl.sim import Qorsim, find_qorsim


def test_c_example_uses_every_feature_and_leaves_every_joint_disabled():
    qorsim = find_qorsim(repo=REPO)
    base = "127.16.3.1"
    exe = built_example(qorsim, "basic_c")
    extra = ["--power-board", base, "--errors", "0x2,0,0x1"]
    with Qorsim(qorsim, count=3, base=base, power_board=True, extra=extra) as sim:
        r = subprocess.run([exe, base, "3", base], capture_output=True, text=True, timeout=120)
        assert r.returncode == 0, r.stdout + r.stderr
        out = r.stdout
        for text in (f"power board {base}: relay on, it answered {{",
                     f"{base}: model QOR-V3-SIM",
                     "2 error bit(s) set",
                     "level 3  word 0 bit  1  0x3101  ERROR1_OVER_CURRENT",
                     "level 1  word 2 bit  0  0x3300  WARNING3_MOS_HIGH_TMP",
                     f"name qorsim-0  MAC 02:51:53:10:03:01  address {base}  DHCP off",
                     "every joint disabled"):
            assert text in out, out
        for addr in ("127.16.3.1", "127.16.3.2", "127.16.3.3"):
            line = next(line for line in out.splitlines() if line.startswith(f"{addr}: ") and "frames" in line)
            assert int(line.split()[1]) > 0, line
        status = sim.control({"cmd": "status"})
        assert status["power_board"]["relay"] in ("on", True)
        assert [a["enabled"] for a in status["actuators"]] == [False] * 3
        assert max(abs(a["pos"]) for a in status["actuators"]) > 0.01  # the group really moved

        # A failure is reported by name, and the exit status says so.
        r = subprocess.run([exe, "127.16.3.200", "1", base], capture_output=True, text=True, timeout=120)
        assert r.returncode == 1
        assert "qor_init failed: TIMEOUT (-302)" in r.stderr
