"""The Python side of bench/perf_table: nq_qor_v3 calls and their hand-written
socket equivalents, timed in blocks that perf_table asks for one at a time, so
that they interleave with its C++ blocks against the same in-process peer.

Protocol (one line each way): "ready" -> "ready"; "<op> <iterations>" -> the
nanoseconds per operation of that block; "quit" ends. Ops:
  pvctte     QOR.GetPVCTTe(record) on a YIELD_WAIT object (Init's default)
  noack      QOR.SetTorqueNoAck(1.5)
  noack_raw  socket.send(struct.pack(...)) of the same ten bytes, with the
             frame counter counted up as the library does

Run by perf_table (python bench/perf_python.py --ip 127.0.31.1); it only talks
to the loopback address it is given.
"""

import argparse
import socket
import struct
import sys
import time

import nq_qor_v3 as m


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--ip", required=True)
    ip = ap.parse_args().ip
    if not ip.startswith("127."):
        print("loopback addresses only", file=sys.stderr)
        return 2

    reader = m.QOR()
    noack = m.QOR()
    if reader.Init(ip, m.net_recv_mode_e.YIELD_WAIT) != m.ret_e.SUCCESS:
        return 1
    if noack.Init(ip, m.net_recv_mode_e.YIELD_WAIT) != m.ret_e.SUCCESS:
        return 1
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.connect((ip, 2340))
    record = m.pvctte_t()
    counter = [0]

    def pvctte(n: int) -> int:
        f = reader.GetPVCTTe
        t0 = time.perf_counter_ns()
        for _ in range(n):
            f(record)
        return time.perf_counter_ns() - t0

    # Sends never wait: timed with the thread's processor time, as perf_table
    # times them, so that the shared machine's other work does not count.
    def noack_lib(n: int) -> int:
        f = noack.SetTorqueNoAck
        t0 = time.thread_time_ns()
        for _ in range(n):
            f(1.5)
        return time.thread_time_ns() - t0

    # What a program would write by hand: the frame head (version 0, type 0,
    # direct write, no response, atomic wait 3), the counter, one write-only
    # data head for register 1037 (the target torque) and the float32 torque.
    def noack_raw(n: int) -> int:
        send, pack = sock.send, struct.pack
        cnt = counter[0]
        t0 = time.thread_time_ns()
        for _ in range(n):
            send(pack("<BBHHf", 0x00, 0xD8, cnt, 0x81A1, 1.5))
            cnt = (cnt + 1) & 0xFFFF
        elapsed = time.thread_time_ns() - t0
        counter[0] = cnt
        return elapsed

    ops = {"pvctte": pvctte, "noack": noack_lib, "noack_raw": noack_raw}
    for line in sys.stdin:
        words = line.split()
        if not words or words[0] == "quit":
            break
        if words[0] == "ready":
            reply = "ready"
        else:
            n = int(words[1])
            reply = "%.1f" % (ops[words[0]](n) / n)
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
