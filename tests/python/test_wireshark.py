"""The Wireshark dissector (tools/wireshark/qorv3.lua) and `qorsim --pcap`.

A short session driven by the library against qorsim (every request kind of
the four services, a refused write, a damaged reply, an illegal access and a
cut frame) is recorded with `qorsim --pcap`, and Debian's tshark decodes the
file with the dissector: each kind of message must come out with its fields.
The pcap file itself is checked byte by byte as well (whole records, valid
IPv4 headers), also after qorsim was killed.

tshark is part of the set-up (scripts/common.sh); the tests that need it are
skipped only where it is missing outside CI. Addresses: 127.0.120.0/24.
"""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest

import nq_qor_v3 as m
from qorctl.sim import Qorsim, find_qorsim

REPO = Path(__file__).resolve().parents[2]
LUA = REPO / "tools" / "wireshark" / "qorv3.lua"
BASE, BOARD = "127.0.120.1", "127.0.120.100"
R = m.ret_e
T, N = 200, 3  # generous: the machine is shared


def need_tshark():
    path = shutil.which("tshark")
    if path is None:
        if os.environ.get("CI") == "true":
            pytest.fail("tshark is missing: scripts/common.sh installs it (apt package tshark)")
        pytest.skip("tshark is not installed (bash scripts/test.sh installs it)")
    return path


def raw_request(payload):
    """Sends one register datagram of our own and returns the reply, if any."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(1.0)
        s.connect((BASE, 2340))
        s.send(payload)
        try:
            return s.recv(2048)
        except socket.timeout:
            return None


@pytest.fixture(scope="module")
def session(tmp_path_factory):
    """Records a session of every message kind; returns the pcap file and
    what the test knows about it."""
    pcap = tmp_path_factory.mktemp("pcap") / "session.pcap"
    facts = {}
    with Qorsim(find_qorsim(), count=1, base=BASE, power_board=True,
                extra=["--power-board", BOARD, "--pcap", str(pcap)]) as sim:
        q = m.QOR()
        assert q.Init(BASE) == R.SUCCESS
        ts = m.type_subversion_t()
        assert q.GetTypeSubversion(ts, T, N) == R.SUCCESS
        pv = m.pvctte_t()
        assert q.GetPVCTTe(pv, T, N) == R.SUCCESS
        assert q.SetPIDParams(20.0, 2.5, 0.5, T, N) == R.SUCCESS
        assert q.EnableControl(m.ctrl_mode_e.TORQUE_MODE, T, N) == R.SUCCESS
        assert q.SetTorqueNoAck(0.25) == R.SUCCESS
        ct = m.comm_timeout_protect_config_t()
        ct.set_timeout_ms = 500
        ct.config_protect_vel_kp = True
        ct.set_protect_pid.vel_kp = 0.75
        assert q.CommTimeoutProtect(ct, T, N) == R.SUCCESS

        # The actuator refuses the next write; then it damages its next reply
        # (the library retries the read and gets a good one).
        sim.control({"cmd": "set", "actuator": 0, "refuse_write_next": 1})
        assert q.SetPDParams(10.0, 1.0, T, N) != R.SUCCESS
        sim.control({"cmd": "set", "actuator": 0, "malformed_next": 1, "malformed_kind": "version"})
        assert q.GetPVCTTe(pv, T, N) == R.SUCCESS

        sc = m.subs_config_t()
        sc.freq = 200
        sc.keepalive_time_ms = 1000
        assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
        sd = m.subs_data_t()
        reads, deadline = 0, time.monotonic() + 10
        while reads < 3:
            assert time.monotonic() < deadline, "no stream frames"
            time.sleep(0.12)  # more than a tenth of the keep-alive: each read refreshes it
            reads += q.GetSubsData(sd) == R.SUCCESS
        sc.enable = 0
        assert q.EnableSubscribe(sc, T, N) == R.SUCCESS
        facts["stream_frames"] = sim.control({"cmd": "status"})["actuators"][0]["subs"]["frames"]
        assert q.DisableControl(T, N) == R.SUCCESS

        req, resp = m.comm_req_get_t(), m.comm_resp_get_t()
        req.name = req.DHCP_enable = True
        assert q.GetCommConfig(req, resp, T, N) == R.SUCCESS
        board = m.QORPowerBoard(BOARD)
        assert board.OpenRelay(T, N) == R.SUCCESS
        assert board.CloseRelay(T, N) == R.SUCCESS

        # A read of registers the actuator lacks, and a request with a stray byte.
        assert raw_request(struct.pack("<HHH", 3 << 11, 901, 0 << 5 | 1 << 2)) is not None
        raw_request(struct.pack("<HHHB", 3 << 11, 902, 1049 << 5, 0))
        assert q.Reboot(T, N) == R.SUCCESS
        assert sim.stop() == 0
    return pcap, facts


FIELDS = ["frame.number", "udp.srcport", "udp.dstport", "qorv3.service", "qorv3.direction", "qorv3.kind",
          "qorv3.version", "qorv3.type", "qorv3.encrypt", "qorv3.atomic_wait_time", "qorv3.direct_write",
          "qorv3.no_response", "qorv3.atomic_warning", "qorv3.cnt", "qorv3.cmd", "qorv3.count", "qorv3.reg.name",
          "qorv3.reg.index", "qorv3.reg.value", "qorv3.text", "qorv3.status", "qorv3.request_in",
          "qorv3.json.method", "qorv3.json.target", "qorv3.json.firmware", "_ws.expert.message"]


def tshark(pcap, *args):
    r = subprocess.run([need_tshark(), "-n", "-X", f"lua_script:{LUA}", "-r", str(pcap), *args],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and "Lua" not in r.stderr, r.stderr
    return r.stdout


@pytest.fixture(scope="module")
def frames(session):
    """Every decoded frame: field name -> list of its values."""
    pcap, _ = session
    out = tshark(pcap, "-T", "fields", "-E", "separator=\t", "-E", "aggregator=\x1f",
                 *[a for name in FIELDS for a in ("-e", name)])
    rows = []
    for line in out.splitlines():
        values = line.split("\t")
        assert len(values) == len(FIELDS), line
        rows.append({k: (v.split("\x1f") if v else []) for k, v in zip(FIELDS, values)})
    messages = [msg for row in rows for msg in row["_ws.expert.message"]]
    assert not [msg for msg in messages if msg.startswith("Lua Error")], messages
    return rows


def one(rows, **want):
    """The rows whose first value of each field equals the wanted one
    (keyword names use _ for . in field names)."""
    return [r for r in rows if all(r[k.replace("__", ".")][:1] == [v] for k, v in want.items())]


def numbers(row, field="qorv3.reg.value"):
    return [float(v) for v in row[field]]


def paired(rows, request):
    """The reply whose request is the given frame."""
    (reply,) = [r for r in rows if r["qorv3.request_in"] == request["frame.number"]]
    return reply


def test_every_datagram_is_decoded_by_the_dissector(frames):
    services = {r["qorv3.service"][0] if r["qorv3.service"] else None for r in frames
                if {r["udp.srcport"][0], r["udp.dstport"][0]} & {"2333", "2334", "2340", "2342"}}
    assert services == {"json", "register", "stream", "power"}
    for r in frames:
        if r["udp.dstport"][0] in ("2334", "2340", "2333"):
            assert r["qorv3.direction"] == ["request"], r
        elif r["udp.srcport"][0] in ("2334", "2340", "2333"):
            assert r["qorv3.direction"] == ["reply"], r


def test_json_service_and_power_board_requests_are_named_and_paired(frames):
    cases = [("json", "firmware version query", "GET", "/"),
             ("json", "configuration query", "GET", "/custom"),
             ("json", "reboot", "SET", "/reboot"),
             ("power", "relay on", "SET", "open_relay"),
             ("power", "relay off", "SET", "close_relay")]
    for service, kind, method, target in cases:
        (request,) = one(frames, qorv3__service=service, qorv3__kind=kind)
        assert (request["qorv3.json.method"], request["qorv3.json.target"]) == ([method], [target])
        reply = paired(frames, request)
        assert reply["qorv3.kind"] == ["reply to " + kind] and reply["qorv3.service"] == [service]
    (handshake,) = one(frames, qorv3__kind="reply to firmware version query")
    assert handshake["qorv3.json.firmware"] == ["1.2.212.209"]


def test_register_reads_show_names_and_values_as_the_map_types_them(frames):
    (text_read,) = [r for r in one(frames, qorv3__kind="read") if "reg_type_text" in r["qorv3.reg.name"]]
    assert (text_read["qorv3.version"], text_read["qorv3.type"], text_read["qorv3.encrypt"]) == (["0"], ["0"], ["0"])
    assert (text_read["qorv3.atomic_wait_time"], text_read["qorv3.direct_write"], text_read["qorv3.no_response"]) \
        == (["3"], ["0"], ["0"])
    assert text_read["qorv3.cmd"] == ["0", "0"] and text_read["qorv3.count"] == ["8", "8"]
    reply = paired(frames, text_read)
    assert reply["qorv3.text"][0] == "QOR-V3-SIM" and reply["qorv3.text"][1].startswith("qorsim-")
    assert reply["qorv3.cnt"] == text_read["qorv3.cnt"] and reply["qorv3.atomic_warning"] == ["0"]

    pv_reads = [r for r in one(frames, qorv3__kind="read") if r["qorv3.reg.name"][:1] == ["reg_pos"]]
    assert pv_reads and pv_reads[0]["qorv3.reg.name"] == ["reg_pos", "reg_vel", "reg_cur", "reg_tor", "reg_tor_e"]
    assert pv_reads[0]["qorv3.reg.value"] == []  # a read request carries no values
    values = numbers(paired(frames, pv_reads[0]))
    assert len(values) == 5 and values[4] == pytest.approx(0.0)  # disabled: no electromagnetic torque


def test_writes_with_reply_show_values_and_status_nibbles_by_register(frames):
    writes = one(frames, qorv3__kind="write with reply")
    (pid,) = [r for r in writes if r["qorv3.reg.name"][:1] == ["reg_pid_pos_kp"]]
    assert (pid["qorv3.direct_write"], pid["qorv3.no_response"], pid["qorv3.cmd"]) == (["1"], ["0"], ["2"])
    assert numbers(pid) == [20.0, 2.5, 0.5]
    reply = paired(frames, pid)
    assert reply["qorv3.reg.name"][:3] == ["reg_pid_pos_kp", "reg_pid_vel_kp", "reg_pid_vel_ki"]
    assert [int(s, 16) for s in reply["qorv3.status"]] == [0, 0, 0] + [15] * 5

    (enable,) = [r for r in writes if "reg_ctrl_cmd" in r["qorv3.reg.name"] and numbers(r)[-1] == 0xF002]
    assert enable["qorv3.reg.name"] == ["reg_target_tor", "reg_ctrl_mode", "reg_ctrl_cmd"]
    assert numbers(enable) == [0.0, 4.0, 61442.0]  # integers as integers, not float bit patterns


def test_write_without_reply_and_keepalive_refresh(frames):
    (noack,) = one(frames, qorv3__kind="write without reply")
    assert (noack["qorv3.direct_write"], noack["qorv3.no_response"], noack["qorv3.cmd"]) == (["1"], ["1"], ["1"])
    assert noack["qorv3.reg.name"] == ["reg_target_tor"] and numbers(noack) == [0.25]
    assert not [r for r in frames if r["qorv3.request_in"] == noack["frame.number"]]

    refreshes = one(frames, qorv3__kind="keep-alive refresh")
    assert len(refreshes) >= 3
    for r in refreshes:
        assert (r["qorv3.cnt"], r["qorv3.direct_write"], r["qorv3.no_response"]) == (["0"], ["0"], ["1"])
        assert r["qorv3.reg.name"] == ["reg_subs_keepalive_ms"] and numbers(r) == [1000.0]


def test_timeout_protection_writes_then_reads_back(frames):
    (request,) = one(frames, qorv3__kind="write and read")
    assert request["qorv3.cmd"] == ["2", "2", "0"]
    reply = paired(frames, request)
    assert reply["qorv3.kind"] == ["reply to write and read"]
    names, values = reply["qorv3.reg.name"], numbers(reply)
    # Two status words (their registers named), then the read-back values.
    assert names[-4:] == ["reg_comm_timeout_ms", "reg_protect_pos_kp", "reg_protect_vel_kp", "reg_protect_vel_ki"]
    assert values == [500.0, 0.0, 0.75, 0.0]


def test_subscription_configuration_and_stream_frames(frames, session):
    configs = [r for r in one(frames, qorv3__kind="write with reply") if "reg_subs_item_count" in r["qorv3.reg.name"]]
    assert len(configs) == 2
    on, off = configs
    assert on["qorv3.reg.name"][:3] == ["reg_subs_item"] * 3 and on["qorv3.reg.index"][:3] == ["0", "1", "2"]
    items = [int(v) for v in numbers(on)[:3]]
    assert items == [200 << 16 | 0x8330, 200 << 16 | 0x865C, 200 << 16 | 0x8748]
    assert numbers(on)[-1] == 3.0 and off["qorv3.reg.name"] == ["reg_subs_item_count"] and numbers(off) == [0.0]

    stream = one(frames, qorv3__service="stream", qorv3__direction="stream")
    assert len(stream) >= 3
    cnts = [int(r["qorv3.cnt"][0]) for r in stream]
    # Every frame qorsim built is in the file, in order.
    assert cnts == list(range(1, session[1]["stream_frames"] + 1))
    first = stream[0]
    assert (first["qorv3.version"], first["qorv3.type"]) == (["0"], ["3"]) and first["qorv3.count"] == ["5", "8", "3"]
    assert first["qorv3.reg.name"] == (["reg_pos", "reg_vel", "reg_cur", "reg_tor", "reg_tor_e"] + ["reg_err_code"] * 8
                                       + ["reg_temp_mos", "reg_temp_coil", "reg_vbus"])
    assert numbers(first)[-1] == pytest.approx(48.0, abs=1.0)  # the bus voltage, read as a float32
    assert first["_ws.expert.message"] == []


def test_refused_damaged_illegal_and_cut_frames_raise_expert_info(frames):
    (refused,) = [r for r in one(frames, qorv3__kind="reply to write with reply")
                  if r["qorv3.reg.name"][:2] == ["reg_pd_kp", "reg_pd_kd"]]
    assert [int(s, 16) for s in refused["qorv3.status"][:3]] == [3, 3, 15]
    assert refused["_ws.expert.message"] == ["Write of reg_pd_kp not applied: status 0x3",
                                             "Write of reg_pd_kd not applied: status 0x3"]

    (damaged,) = [r for r in frames if r["qorv3.version"] == ["1"]]
    assert damaged["qorv3.direction"] == ["reply"]
    assert any(msg.startswith("Frame head not accepted: version 1") for msg in damaged["_ws.expert.message"])

    (illegal,) = one(frames, qorv3__cnt="901", qorv3__direction="reply")
    assert illegal["qorv3.cmd"] == ["3"]
    assert any(msg.startswith("Illegal access") for msg in illegal["_ws.expert.message"])

    (cut,) = one(frames, qorv3__cnt="902")
    assert "Data head cut short: one byte left" in cut["_ws.expert.message"]


def test_display_filters_select_by_register_and_value(session):
    pcap, _ = session
    out = tshark(pcap, "-Y", 'qorv3.reg.name == "reg_ctrl_cmd" && qorv3.reg.value == 61441', "-T", "fields",
                 "-e", "qorv3.kind")
    assert out.split() == ["write", "with", "reply"]  # the one disable request
    out = tshark(pcap, "-Y", "qorv3.status == 3", "-T", "fields", "-e", "qorv3.cnt")
    assert len(out.split()) == 1


def test_installed_package_names_its_dissector():
    from qorctl.wireshark import dissector_path

    r = subprocess.run([sys.executable, "-m", "qorctl.wireshark"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and Path(r.stdout.strip()) == dissector_path()
    assert dissector_path().read_bytes() == LUA.read_bytes(), \
        "the installed dissector is not this checkout's: reinstall the package (bash scripts/test.sh)"


def test_pairing_can_be_switched_off(session):
    pcap, _ = session
    out = tshark(pcap, "-o", "qorv3.pairing:FALSE", "-Y", "qorv3.direction == \"reply\"", "-T", "fields",
                 "-e", "qorv3.kind", "-e", "qorv3.request_in")
    assert set(out.splitlines()) == {"reply\t"}


# The pcap file itself.

def pcap_records(path):
    """(seconds, nanoseconds, IPv4 packet) of each record; checks the header
    and that every record is whole."""
    data = path.read_bytes()
    magic, major, minor, _, _, snaplen, linktype = struct.unpack_from("<IHHiIII", data)
    assert (magic, major, minor, linktype) == (0xA1B23C4D, 2, 4, 228)
    pos, out = 24, []
    while pos < len(data):
        sec, nsec, incl, orig = struct.unpack_from("<IIII", data, pos)
        assert incl == orig <= snaplen and pos + 16 + incl <= len(data), "a record cut short"
        out.append((sec, nsec, data[pos + 16:pos + 16 + incl]))
        pos += 16 + incl
    return out


def udp_of(packet):
    """(source, source port, destination, destination port, payload) of a
    synthesized IPv4/UDP packet, checking its headers."""
    assert packet[0] == 0x45 and packet[9] == 17
    assert struct.unpack_from(">H", packet, 2)[0] == len(packet)
    total = sum(struct.unpack(">10H", packet[:20]))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    assert total == 0xFFFF, "IPv4 header checksum"
    sport, dport, length = struct.unpack_from(">HHH", packet, 20)
    assert length == len(packet) - 20
    return (socket.inet_ntoa(packet[12:16]), sport, socket.inet_ntoa(packet[16:20]), dport, packet[28:])


def test_pcap_holds_every_datagram_with_valid_headers(session):
    pcap, _ = session
    records = pcap_records(pcap)
    datagrams = [udp_of(p) for _, _, p in records]
    # The first exchange is the handshake: request and answer, in that order.
    src, sport, dst, dport, payload = datagrams[0]
    assert (dst, dport, payload) == (BASE, 2334, b'{"method":"GET","reqTarget":"/","property":""}')
    assert datagrams[1][:2] == (BASE, 2334) and datagrams[1][2:4] == (src, sport)
    # The control channel is recorded too.
    assert any(d[3] == 2399 for d in datagrams) and any(d[1] == 2399 for d in datagrams)
    stamps = [s * 10**9 + ns for s, ns, _ in records]
    assert abs(stamps[0] / 1e9 - time.time()) < 3600


def test_killed_qorsim_leaves_a_readable_file(tmp_path):
    pcap = tmp_path / "killed.pcap"
    sim = Qorsim(find_qorsim(), count=1, base="127.0.120.21", extra=["--pcap", str(pcap)])
    try:
        q = m.QOR()
        assert q.Init("127.0.120.21") == R.SUCCESS
        pv = m.pvctte_t()
        assert q.GetPVCTTe(pv, T, N) == R.SUCCESS
        # Written once per pass of the event loop: already on disk.
        deadline = time.monotonic() + 10
        while len(pcap_records(pcap)) < 4:
            assert time.monotonic() < deadline
            time.sleep(0.01)
        os.kill(sim.proc.pid, signal.SIGKILL)
    finally:
        sim.stop()
    datagrams = [udp_of(p) for _, _, p in pcap_records(pcap)]
    seen = [("to", d[3]) if d[2] == "127.0.120.21" else ("from", d[1]) for d in datagrams]
    assert seen == [("to", 2334), ("from", 2334), ("to", 2340), ("from", 2340)]
    assert [len(d[4]) for d in datagrams[2:]] == [6, 26]  # read of five registers, and their values


def test_pcap_file_that_cannot_be_created_is_a_start_up_error(tmp_path):
    r = subprocess.run([find_qorsim(), "--base", "127.0.120.31", "--no-power-board", "--pcap",
                        str(tmp_path / "missing" / "x.pcap")], capture_output=True, text=True, timeout=30)
    assert r.returncode == 1 and "--pcap: cannot create" in r.stderr and r.stdout == ""


def test_the_dissectors_register_map_is_the_librarys():
    """tools/wireshark/qorv3.lua keeps its own copy of the register map; it
    must match src/rmaio/reg_map.h (names, addresses, words, value types)."""
    header = (REPO / "src" / "rmaio" / "reg_map.h").read_text(encoding="utf-8")
    library, kind = [], None
    for line in header.splitlines():
        single = re.match(r"\s*inline constexpr uint16_t (reg_\w+) = (\d+);(.*)", line)
        run = re.match(r"\s*inline constexpr run (reg_\w+)\{(\d+), (\d+)\};(.*)", line)
        if not (single or run):
            continue  # constants, and runs named after another register (reg_pvctte{reg_pos, 5})
        name, addr, words, comment = ((single[1], int(single[2]), 1, single[3]) if single
                                      else (run[1], int(run[2]), int(run[3]), run[4]))
        # A register without a type comment has the type of the one above it.
        found = re.search(r"\b(float32|integer|text)\b", comment)
        kind = found[1] if found else kind
        library.append((name, addr, words, kind))
    lua = LUA.read_text(encoding="utf-8")
    table = lua[lua.index("local REGISTER_MAP = {"):lua.index("\n}\n", lua.index("local REGISTER_MAP = {"))]
    dissector = [(n, int(a), int(w), k) for n, a, w, k in
                 re.findall(r'\{ "(\w+)",\s*(\d+),\s*(\d+),\s*"(\w+)"', table)]
    assert len(library) == 33 and dissector == library


# Captures made here, frame by frame: stream frames with chosen values.

def stream_frame(cnt, pvct=(0.0,) * 5, errors=(0,) * 8, temps=(25.0, 25.0, 48.0)):
    """A stream frame as an actuator sends it: blocks of registers 1049-1053,
    1074-1081 and 1082-1084."""
    def block(addr, count, words):
        return struct.pack("<H", addr << 5 | (count - 1) << 2) + words
    return (struct.pack("<HH", 3 << 4, cnt)
            + block(1049, 5, struct.pack("<5f", *pvct))
            + block(1074, 8, struct.pack("<8I", *errors))
            + block(1082, 3, struct.pack("<3f", *temps)))


def write_pcap(path, payloads, src="127.0.120.50", dst="127.0.0.1", sport=2342, dport=40000):
    """A classic pcap file (raw IPv4) of UDP datagrams, 1 ms apart."""
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 228)]
    for k, payload in enumerate(payloads):
        udp = struct.pack(">HHHH", sport, dport, 8 + len(payload), 0) + payload
        ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), k, 0, 64, 17, 0,
                         socket.inet_aton(src), socket.inet_aton(dst))
        out.append(struct.pack("<IIII", 1700000000, 1000 * k, len(ip + udp), len(ip + udp)) + ip + udp)
    path.write_bytes(b"".join(out))
    return path


# The docs' example of a filter on one register's value.
VBUS_FILTER = "qorv3.reg_vbus < 40"


def test_each_register_has_a_field_of_its_own_and_measured_values_their_units(tmp_path):
    doc = (REPO / "docs" / "wireshark.md").read_text(encoding="utf-8")
    assert f"`{VBUS_FILTER}`" in doc
    # Frame 1 at 47.5 V, frame 2 at 35 V; in both the temperatures (25 °C)
    # are below 40 too, which a filter on any register's value would match.
    pcap = write_pcap(tmp_path / "vbus.pcap", [stream_frame(1, temps=(25.0, 25.0, 47.5)),
                                               stream_frame(2, temps=(25.0, 25.0, 35.0))])
    assert tshark(pcap, "-Y", VBUS_FILTER, "-T", "fields", "-e", "qorv3.cnt").split() == ["2"]
    assert tshark(pcap, "-Y", "qorv3.reg.value < 40", "-T", "fields", "-e", "qorv3.cnt").split() == ["1", "2"]
    out = tshark(pcap, "-T", "fields", "-E", "separator=|", "-e", "qorv3.reg_vbus", "-e", "qorv3.reg_pos",
                 "-e", "_ws.col.Info")
    first = out.splitlines()[0].split("|")
    assert float(first[0]) == 47.5 and float(first[1]) == 0.0
    assert "reg_temp_mos=25 °C, reg_temp_coil=25 °C, reg_vbus=47.5 V" in first[2]
    tree = tshark(pcap, "-O", "qorv3", "-c", "1")
    for label in ("reg_pos (1049): 0 rad", "reg_vel (1050): 0 rad/s", "reg_cur (1051): 0 A",
                  "reg_tor_e (1053): 0 N·m", "reg_vbus (1084): 47.5 V"):
        assert label in tree, tree


def test_error_words_are_named_as_the_library_decodes_them(tmp_path):
    """Every bit of every table (word 1 under each of its four selectors,
    and words 3-6, which carry none) through the dissector and through the
    library's ParseErrCode: the same names, codes and levels."""
    frames = []
    for selector in range(4):
        words = [0xFFFFFFFF] * 8
        words[1] = 0xFFFFFFFC | selector
        frames.append(words)
    pcap = write_pcap(tmp_path / "errors.pcap", [stream_frame(k + 1, errors=w) for k, w in enumerate(frames)])
    out = tshark(pcap, "-T", "fields", "-E", "separator=|", "-E", "aggregator=,", "-e", "qorv3.error.name",
                 "-e", "qorv3.error.code", "-e", "qorv3.error.level")
    rows = out.splitlines()
    assert len(rows) == 4
    for words, row in zip(frames, rows):
        names, codes, levels = (col.split(",") for col in row.split("|"))
        dissector = [(n, int(c, 16), int(lv)) for n, c, lv in zip(names, codes, levels)]
        err = m.err_code_t()
        err.arr = words
        parsed = m.parsed_err_code_t()
        m.QOR.ParseErrCode(err, parsed)
        library = [(i.str_for_log, i.parsed_code, i.err_level) for i in parsed.vec]
        assert len(library) == 32 + 30 + 32 + 32 and dissector == library
    assert "ERROR1_OVER_CURRENT" in tshark(pcap, "-T", "fields", "-e", "_ws.col.Info", "-c", "1")
