"""qorctl ui and the recordings of the stream, against qorsim.

In a real browser (Debian's Chromium, headless, driven by Selenium with
Debian's chromedriver): the live plot moves, the controls do what they say
(checked through qorsim's control channel), the step test reports its
figures, a recording made from the page holds every frame qorsim sent, and
nothing the page enabled stays enabled after a stop, a closed page or a
stopped server. Without a browser: the token rule, ``monitor --mcap`` and
``--wide`` against qorsim's journal, and the tuning figures of known
responses.

One browser session serves the whole page test. Addresses: 127.15.0.x.
"""

import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))  # the checkout's qorctl, as the subprocesses use
from qorctl.sim import Qorsim, find_qorsim  # noqa: E402

pytest.importorskip("aiohttp")
pytest.importorskip("mcap")

BASE = "127.15.0.1"  # two actuators: .1 and .2
A1, A2 = "127.15.0.1", "127.15.0.2"
M1, M2 = "127.15.0.11", "127.15.0.12"  # the monitor's simulator
LISTEN = "127.15.0.100"
CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")
SCREENSHOT = REPO / "docs" / "ui.png"


def qorctl_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(REPO / "tools"), env.get("PYTHONPATH")]))
    env["PYTHONUNBUFFERED"] = "1"
    return env


class Server:
    """``qorctl ui`` as a child process; ``url`` is the address it printed."""

    def __init__(self, *args, cwd=None):
        self.proc = subprocess.Popen([sys.executable, "-m", "qorctl", "ui", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, env=qorctl_env(), cwd=cwd)
        self.lines = []
        deadline = time.monotonic() + 30
        self.url = None
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            self.lines.append(line.rstrip("\n"))
            m = re.search(r"open (http://\S+)", line)
            if m:
                self.url = m.group(1)
                break
        assert self.url, "\n".join(self.lines)

    def stop(self, sig=signal.SIGINT):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        out, _ = self.proc.communicate(timeout=30)
        self.lines += out.splitlines()
        return self.proc.returncode


def state(sim, index):
    return sim.control({"cmd": "status", "actuator": index})["actuators"][0]


def wait_for(predicate, seconds=10.0, what="condition"):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def stream_journal(sim, index):
    """Every stream frame qorsim built for actuator ``index`` since its
    journal was started: [(cnt, {register: word})]."""
    frames, start = [], 0
    while True:
        page = sim.control({"cmd": "journal", "actuator": index, "from": start, "stream": True})
        assert page["ok"] and page["first"] == 0, "the journal overflowed"
        frames += [(e["cnt"], dict(e["words"])) for e in page["entries"]]
        start = page["next"]
        if start >= page["total"]:
            return frames


def f32_word(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def mcap_frames(path):
    """{joint topic: [message dicts in log order]}, with the file's metadata."""
    from mcap.reader import make_reader

    with open(path, "rb") as f:
        reader = make_reader(f)
        by_topic = {}
        for _schema, channel, message in reader.iter_messages():
            by_topic.setdefault(channel.topic, []).append({**json.loads(message.data), "log_time": message.log_time})
        meta = {m.name: m.metadata for m in reader.iter_metadata()}
        schema = json.loads(next(iter(reader.get_summary().schemas.values())).data)
    return by_topic, meta, schema


def assert_holds_every_frame_sent(messages, journal, meta):
    """The recording holds an unbroken run of the actuator's frames, each
    one as qorsim built it (counter and the position's float32 word)."""
    seqs = [m["seq"] for m in messages]
    assert seqs == list(range(seqs[0], seqs[0] + len(seqs))), "a frame is missing"
    cnts = [c for c, _ in journal]
    start = cnts.index(messages[0]["cnt"])
    sent = journal[start: start + len(messages)]
    assert [m["cnt"] for m in messages] == [c for c, _ in sent]
    assert [f32_word(m["pos"]) for m in messages] == [w[1049] for _, w in sent]
    assert [m["vbus"] for m in messages] == pytest.approx([struct.unpack("<f", struct.pack("<I", w[1084]))[0]
                                                           for _, w in sent])
    assert int(meta["frames"]) == int(meta["recorded"]) == len(messages)
    assert meta["lost"] == "0" and meta["kernel_drops"] == "0"
    times = [m["log_time"] for m in messages]
    assert times == sorted(times) and abs(times[-1] / 1e9 - time.time()) < 120  # kernel receive times


@pytest.fixture(scope="module")
def sim():
    with Qorsim(find_qorsim(repo=REPO), count=2, base=BASE) as s:
        yield s


@pytest.fixture(scope="module")
def server(sim, tmp_path_factory):
    s = Server(f"{A1}-2", "--listen", LISTEN, "--port", "0", "--rate", "1000",
               "--record-dir", str(tmp_path_factory.mktemp("recordings")))
    yield s
    s.stop()


@pytest.fixture(scope="module")
def browser():
    if not (CHROMIUM and CHROMEDRIVER):
        pytest.skip("Debian's chromium and chromium-driver are not installed")
    webdriver = pytest.importorskip("selenium.webdriver")
    from selenium.webdriver.chrome.service import Service

    os.environ["SE_OFFLINE"] = "true"  # Selenium must not look for a driver on the internet
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1400,2000",
                "--force-device-scale-factor=1"):
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_script_timeout(30)
    yield driver
    driver.quit()


def page_stats(driver):
    return driver.execute_script("return {draws: qorStats.draws, xmax: qorStats.xmax, slots: qorStats.slots,"
                                 " connected: qorStats.connected, delays: qorStats.delays.slice(-50)}")


def click(driver, element_id):
    driver.find_element("id", element_id).click()


def set_value(driver, element_id, value):
    driver.execute_script("arguments[0].value = arguments[1]", driver.find_element("id", element_id), str(value))


def pick(driver, *joints):
    """Ticks exactly these joints in the joints table."""
    for box in driver.find_elements("css selector", "input.pick"):
        if box.is_selected() != (int(box.get_attribute("value")) in joints):
            box.click()


def test_the_page_watches_drives_tunes_and_records(sim, server, browser, tmp_path):
    d = browser
    d.get(server.url)
    # The live plot moves: slots keep coming and the time axis advances.
    first = wait_for(lambda: (lambda s: s if s["draws"] > 5 and s["xmax"] else None)(page_stats(d)),
                     what="the first points on screen")
    time.sleep(1.0)
    later = page_stats(d)
    assert later["connected"] and later["draws"] > first["draws"] and later["xmax"] > first["xmax"] + 0.5
    assert all(delay < 2000 for delay in later["delays"])  # frames reach the screen, not queue up
    table = d.find_element("id", "joints").text + d.find_element("id", "identity").text
    for text in (A1, A2, "1.2.212.209", "QOR-V3-SIM", "qorsim-0", "QSIM00000002", "live"):
        assert text in table

    # Enable joint 0 in position mode: qorsim's actuator 0 runs, with the
    # page's time-out protection armed; actuator 1 stays off.
    pick(d, 0)
    d.find_element("css selector", "#mode option[value=position]").click()
    click(d, "enable")
    s0 = wait_for(lambda: (lambda s: s if s["enabled"] else None)(state(sim, 0)), what="joint 0 enabled")
    assert s0["mode"] == "position" and s0["comm_timeout_ms"] == 500
    assert state(sim, 1)["enabled"] is False
    start = s0["pos"]

    # Jog: +0.2 rad twice, then the set-point field.
    set_value(d, "jog", 0.2)
    click(d, "jog-plus")
    click(d, "jog-plus")
    wait_for(lambda: abs(state(sim, 0)["pos"] - (start + 0.4)) < 0.01, what="the jog")
    set_value(d, "sp", 0.1)
    click(d, "send")
    wait_for(lambda: abs(state(sim, 0)["pos"] - 0.1) < 0.01, what="the set-point")

    # A step test of 0.3 rad: the actuator's own frames show it reached the
    # step, and the page reports the figures of the run.
    sim.control({"cmd": "set", "actuator": 0, "journal": 20000})
    set_value(d, "test-amp", 0.3)
    set_value(d, "test-dur", 0.6)
    click(d, "test-run")
    wait_for(lambda: "rise" in d.find_element("id", "run-title").text, what="the step test's figures")
    positions = [struct.unpack("<f", struct.pack("<I", w[1049]))[0] for _, w in stream_journal(sim, 0)]
    assert max(positions) > 0.1 + 0.29  # it went to the step (and came back)
    assert abs(state(sim, 0)["pos"] - 0.1) < 0.01
    title = d.find_element("id", "run-title").text
    figures = re.search(r"rise ([\d.]+) ms, overshoot ([\d.]+) %, settling ([\d.]+) ms", title)
    assert figures, title
    rise, overshoot, settling = map(float, figures.groups())
    assert 1 < rise < 300 and 0 <= overshoot < 100 and rise < settling < 600
    run = json.loads(urllib.request.urlopen(server.url.replace("/?", "/api/runs/1?")).read())
    assert run["t"][-1] > 0.6 + 0.25 and run["frames"] > 1000  # every frame, to the end of the test
    # A stiffer position loop, written from the gains box: the next run rises faster.
    set_value(d, "g-pos_kp", 40)
    click(d, "gains-write")
    wait_for(lambda: "gains written" in d.find_element("id", "events").text, what="the gains written")
    click(d, "test-run")
    wait_for(lambda: "Latest run: 2" in d.find_element("id", "run-title").text, what="the second run")
    faster = float(re.search(r"rise ([\d.]+) ms", d.find_element("id", "run-title").text).group(1))
    assert faster < 0.8 * rise
    runs = d.find_element("id", "runs").text
    assert "20.000" in runs and "40.000" in runs  # each run with its gains
    assert len(d.find_elements("css selector", "#runs input:checked")) == 2  # both on the comparison plot

    # A recording from the page: every frame qorsim sent while it ran.
    for i in (0, 1):
        sim.control({"cmd": "set", "actuator": i, "journal": 20000})
    click(d, "record")
    wait_for(lambda: "recording" in d.find_element("id", "rec-status").text, what="the recording")
    time.sleep(1.0)
    click(d, "record")
    link = wait_for(lambda: d.find_elements("css selector", "#rec-status a"), what="the finished recording")
    name = link[0].text
    path = Path(json.loads(urllib.request.urlopen(
        urllib.request.Request(server.url.replace("/?", "/api/state?"))).read())["last_recording"]["path"])
    assert path.name == name
    by_topic, meta, schema = mcap_frames(path)
    assert schema["properties"]["pos"]["unit"] == "rad" and schema["properties"]["vbus"]["unit"] == "V"
    assert meta["recording"]["source"] == "qorctl ui"
    for i, address in enumerate((A1, A2)):
        messages = by_topic[f"/joint/{i}"]
        assert meta[f"/joint/{i}"]["address"] == address and len(messages) > 500
        assert_holds_every_frame_sent(messages, stream_journal(sim, i), meta[f"/joint/{i}"])

    d.execute_script("document.getElementById('toast').className = 'toast'")
    time.sleep(0.3)
    d.save_screenshot(str(tmp_path / "ui.png"))
    if os.environ.get("QORV3_UPDATE_SCREENSHOT"):
        shutil.copy(tmp_path / "ui.png", SCREENSHOT)

    # Stop all, with its key: both joints off, the protection put back.
    pick(d, 0, 1)
    click(d, "enable")
    wait_for(lambda: state(sim, 1)["enabled"], what="joint 1 enabled")
    d.find_element("id", "sp").send_keys("\ue00c")  # Escape, with the focus in an input
    wait_for(lambda: not state(sim, 0)["enabled"] and not state(sim, 1)["enabled"], what="stop all")
    wait_for(lambda: state(sim, 0)["comm_timeout_ms"] == 0 == state(sim, 1)["comm_timeout_ms"],
             what="the protection time-out put back")

    # A closed page leaves nothing enabled.
    pick(d, 1)
    click(d, "enable")
    wait_for(lambda: state(sim, 1)["enabled"], what="joint 1 enabled")
    d.get("about:blank")
    wait_for(lambda: not state(sim, 1)["enabled"], what="the disable when the page closed")
    wait_for(lambda: f"qorctl ui: {A2}: disabled (the last page closed)" in read_more(server),
             what="the server's word on it")


def read_more(server):
    """Every line the server printed so far (reading what came since, without blocking)."""
    import select

    fd = server.proc.stdout.fileno()
    os.set_blocking(fd, False)
    try:
        while select.select([fd], [], [], 0.05)[0]:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            server.pending = getattr(server, "pending", b"") + chunk
            *done, server.pending = server.pending.split(b"\n")
            server.lines += [line.decode() for line in done]
    except BlockingIOError:
        pass
    finally:
        os.set_blocking(fd, True)
    return server.lines


def request(url, method="GET", body=None, headers=None):
    req = urllib.request.Request(url, method=method, data=body, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def test_every_request_needs_the_token_off_the_local_address(server):
    base, token = server.url.split("/?token=")
    json_type = {"Content-Type": "application/json"}
    cases = [
        ("GET", "/", None, {}, 403),
        ("GET", "/?token=wrong", None, {}, 403),
        ("GET", "/api/state", None, {}, 403),
        ("GET", "/static/app.js", None, {}, 403),
        ("POST", "/api/stop", b"{}", json_type, 403),
        ("GET", "/ws", None, {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
                             "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}, 403),
        ("GET", f"/?token={token}", None, {}, 200),
        ("GET", "/api/state", None, {"Cookie": f"qorctl_ui_token={token}"}, 200),
        ("GET", f"/uplot/uPlot.iife.js?token={token}", None, {}, 200),
        # With the token, still no commands from another site's page, nor as a form.
        ("POST", f"/api/gains?token={token}", b'{"joint": 0}', {**json_type, "Origin": "http://evil.example"}, 403),
        ("POST", f"/api/gains?token={token}", b'{"joint": 0}', {"Content-Type": "text/plain"}, 403),
        ("POST", f"/api/gains?token={token}", b'{"joint": 0}', json_type, 200),
    ]
    for method, path, body, headers, status in cases:
        assert request(base + path, method, body, headers) == status, (method, path, headers)


def test_a_stopped_server_leaves_nothing_enabled(sim, tmp_path):
    # The default: 127.0.0.1, no token. An enabled joint is disabled when the
    # server stops (SIGTERM as a service manager sends it).
    s = Server(A1, "--port", "0", cwd=tmp_path)
    try:
        assert s.url.startswith("http://127.0.0.1:") and "token" not in s.url
        assert request(s.url) == 200
        body = json.dumps({"joints": [0], "mode": "velocity"}).encode()
        assert request(s.url + "api/enable", "POST", body, {"Content-Type": "application/json"}) == 200
        assert state(sim, 0)["enabled"] and state(sim, 0)["mode"] == "velocity"
    finally:
        code = s.stop(signal.SIGTERM)
    assert code == 0, "\n".join(s.lines)
    assert state(sim, 0)["enabled"] is False and state(sim, 0)["comm_timeout_ms"] == 0
    assert f"qorctl ui: {A1}: disabled (the server stops)" in s.lines


def test_monitor_records_every_frame_to_mcap_and_wide_csv(tmp_path):
    import csv

    # A simulator of its own: the page's server holds the other one's streams.
    with Qorsim(find_qorsim(repo=REPO), count=2, base=M1, extra=["--journal", "20000"]) as sim:
        mcap_path, csv_path = tmp_path / "run.mcap", tmp_path / "run.csv"
        r = subprocess.run([sys.executable, "-m", "qorctl", "monitor", f"{M1}-12", "--rate", "1000", "--duration",
                            "1", "--mcap", str(mcap_path), "--csv", str(csv_path), "--wide"],
                           capture_output=True, text=True, env=qorctl_env(), timeout=60)
        assert r.returncode == 0, r.stderr
        journals = [stream_journal(sim, i) for i in (0, 1)]
    assert f"recorded to {mcap_path}" in r.stdout and f"recorded to {csv_path}" in r.stdout
    by_topic, meta, schema = mcap_frames(mcap_path)
    assert set(schema["required"]) >= {"cnt", "seq", "pos", "vel", "cur", "tor", "temp_mos", "vbus", "error"}
    assert all("unit" in schema["properties"][k] for k in ("pos", "vel", "cur", "tor", "temp_coil", "vbus"))
    assert meta["recording"]["source"] == "qorctl monitor" and meta["recording"]["rate_hz"] == "1000"
    for i in (0, 1):
        messages = by_topic[f"/joint/{i}"]
        # The monitor switched the stream on and off: the file holds all of it.
        assert len(messages) == len(journals[i]) > 800
        assert_holds_every_frame_sent(messages, journals[i], meta[f"/joint/{i}"])

    # The wide CSV: one row per 1 ms period, both joints' frames side by side.
    with open(csv_path, newline="") as f:
        rows = list(csv.DictReader(f))
    for i, address in enumerate((M1, M2)):
        cnts = [int(row[f"{address}/cnt"]) for row in rows if row[f"{address}/cnt"]]
        assert cnts == [c for c, _ in journals[i]]
    complete = [row for row in rows if row[f"{M1}/rx"] and row[f"{M2}/rx"]]
    assert len(complete) > 0.9 * len(rows)
    # A row is one period for both: their frames arrived together (but for
    # the simulator's own scheduling delays on a loaded machine).
    apart = sorted(abs(float(row[f"{M1}/rx"]) - float(row[f"{M2}/rx"])) for row in complete)
    assert apart[len(apart) // 2] < 0.0015, apart[-10:]
    ts = [float(row["t"]) for row in rows]
    assert all(abs(b - a - round(b - a, 3)) < 1e-6 and b > a for a, b in zip(ts, ts[1:]))
    r = subprocess.run([sys.executable, "-m", "qorctl", "plot", str(csv_path)], capture_output=True, text=True,
                       env=qorctl_env(), timeout=120)
    assert r.returncode == 0 and "monitor (wide) recording" in r.stdout, r.stderr


def first_order(t, tau):
    import numpy as np

    return 1 - np.exp(-t / tau)


def second_order(t, zeta, wn):
    import numpy as np

    wd = wn * np.sqrt(1 - zeta ** 2)
    phi = np.arccos(zeta)
    return 1 - np.exp(-zeta * wn * t) * np.sin(wd * t + phi) / np.sqrt(1 - zeta ** 2)


@pytest.mark.parametrize("response, rise, overshoot, settling", [
    # A first-order lag (tau 50 ms): rise tau ln 9, settling (2 %) tau ln 50.
    (lambda t: first_order(t, 0.05), 0.05 * 2.1972, 0.0, 0.05 * 3.9120),
    # Under-damped (zeta 0.5, wn 20 rad/s): overshoot exp(-pi zeta / sqrt(1 - zeta^2)).
    (lambda t: second_order(t, 0.5, 20.0), None, 16.303, None),
    # Too slow for the test: no 90 %, and never settled.
    (lambda t: first_order(t, 2.0), None, 0.0, "never"),
])
def test_step_figures_of_known_responses(response, rise, overshoot, settling):
    import numpy as np

    from qorctl.ui.tuning import step_figures

    t = np.arange(0, 1.0, 0.001)
    for y0, amplitude in ((0.3, 0.2), (0.3, -0.2)):  # a step down is measured the same way
        f = step_figures(t, y0 + amplitude * response(t), y0, amplitude)
        assert f["overshoot_pct"] == pytest.approx(overshoot, abs=0.05)
        if rise is not None:
            assert f["rise_s"] == pytest.approx(rise, abs=0.0015)
        if settling == "never":
            assert f["rise_s"] is None and f["settling_s"] is None
        elif settling is not None:
            assert f["settling_s"] == pytest.approx(settling, abs=0.0015)
        if settling is None:  # the under-damped one: rises fast, settles after ringing
            assert 0 < f["rise_s"] < f["settling_s"] < 1.0


def test_sine_figures_give_gain_and_lag():
    import numpy as np

    from qorctl.ui.tuning import sine_figures

    t = np.arange(0, 2.3, 0.001)  # 4.6 cycles: the fit takes the whole ones
    for amplitude in (0.1, -0.1):
        y = 0.5 + 0.8 * amplitude * np.sin(2 * np.pi * 2.0 * t - np.radians(30))
        f = sine_figures(t, y, amplitude, 2.0)
        assert f["gain"] == pytest.approx(0.8, abs=1e-6) and f["phase_deg"] == pytest.approx(-30.0, abs=1e-6)


def test_the_demo_records_its_run_as_mcap(tmp_path):
    path = tmp_path / "run.mcap"
    r = subprocess.run([sys.executable, "examples/demo.py", "--short", "--count", "2", "--base", "127.15.0.21",
                        "--out", str(tmp_path), "--mcap", str(path), "--qorsim", find_qorsim(repo=REPO)],
                       capture_output=True, text=True, timeout=120, env=qorctl_env(), cwd=REPO)
    assert r.returncode == 0, r.stdout + r.stderr
    assert f"wrote {path}" in r.stdout
    by_topic, meta, _ = mcap_frames(path)
    assert meta["recording"]["source"] == "examples/demo.py"
    for i in (0, 1):
        messages = by_topic[f"/joint/{i}"]
        seqs = [m["seq"] for m in messages]
        # Every frame the run read, in order: about 1.5 s at 1 kHz and no gap
        # but the kernel's drops, which the metadata counts.
        assert len(messages) > 1000 and seqs == sorted(seqs)
        assert meta[f"/joint/{i}"]["frames"] == meta[f"/joint/{i}"]["recorded"] == str(len(messages))
        drops = int(meta[f"/joint/{i}"]["kernel_drops"])
        assert seqs[-1] - seqs[0] + 1 == len(messages) + drops + int(meta[f"/joint/{i}"]["lost"])
