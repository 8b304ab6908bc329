"""The smallest complete nq_qor_v3 program: connect, read the status, decode the
error words, send set-points in position mode inside an enabled() block, which
disables the joint on every way out (the block's end, an error, Ctrl-C).
    python examples/basic.py [ADDRESS]    (default 127.0.10.1, qorsim's first actuator)"""
import sys
import time

import nq_qor_v3 as q

TO, RETRY = 20.0, 2  # ms per attempt, attempts after the first
IP = sys.argv[1] if len(sys.argv) > 1 else "127.0.10.1"


def ok(what: str, ret: q.ret_e) -> bool:
    if ret != q.ret_e.SUCCESS:
        print(f"{IP}: {what} failed: {ret.name} ({int(ret)})", file=sys.stderr)
    return ret == q.ret_e.SUCCESS


def main(ip: str) -> int:
    joint = q.QOR()
    if not ok("Init", joint.Init(ip)):
        return 1
    model, s, tv, err = q.type_subversion_t(), q.pvctte_t(), q.temp_vbus_t(), q.err_code_t()
    if not (ok("GetTypeSubversion", joint.GetTypeSubversion(model, TO, RETRY))
            and ok("GetPVCTTe", joint.GetPVCTTe(s, TO, RETRY))
            and ok("GetTempVbus", joint.GetTempVbus(tv, TO, RETRY))
            and ok("GetErrCode", joint.GetErrCode(err, TO, RETRY))):
        return 1
    text = q.text(model.type)  # the 33-character field as a str
    print(f"{ip}: model {text}")
    print(f"pos {s.pos:.4f} rad  vel {s.vel:.4f} rad/s  cur {s.cur:.3f} A  "
          f"MOS {tv.mos:.1f} C  coil {tv.coil:.1f} C  vbus {tv.vbus:.2f} V")

    parsed = q.parsed_err_code_t()
    q.QOR.ParseErrCode(err, parsed)
    print(f"{len(parsed.vec)} error bit(s) set")
    for e in parsed.vec:
        print(f"  level {e.err_level}  word {e.err_u32_index} bit {e.err_bit_index:2}  "
              f"0x{e.parsed_code:04X}  {e.str_for_log}")

    # Position mode holds the present position; then move 0.2 rad in steps.
    target = s.pos + 0.2
    now = q.pvctte_t()
    try:
        with q.enabled(joint, q.ctrl_mode_e.POSITION_MODE):
            for i in range(1, 21):
                joint.SetPositionNoAck(s.pos + 0.01 * i)  # no reply awaited
            moved = ok("SetPosition", joint.SetPosition(target, 0, 0, TO, RETRY))
            for _ in range(200):  # read back until the joint arrives (at most 2 s)
                moved = moved and ok("GetPVCTTe", joint.GetPVCTTe(now, TO, RETRY))
                if not moved or abs(now.pos - target) < 0.005:
                    break
                time.sleep(0.01)
    except q.QORError as e:  # the enable or the disable failed
        print(f"{IP}: {e}", file=sys.stderr)
        return 1
    if moved:
        print(f"reached {now.pos:.4f} rad (target {target:.4f}), disabled")
    return 0 if moved else 1


if __name__ == "__main__":
    sys.exit(main(IP))
