#!/usr/bin/env python3
"""What ``qorctl ui`` costs: the page server's processor time and the delay
from a frame's arrival to its point on screen, with N joints streaming.

Starts qorsim with N actuators (default 12, streaming at 1 kHz), the page
server for them, and Debian's Chromium (headless) on the page; after a
warm-up, measures for a while with the page open, then again while the page
records to MCAP. Prints one Markdown table (docs/performance.md, "The page
of qorctl ui").

The server's processor time is read from /proc (user + system time of its
process, all its threads; qorsim and the browser are not counted). The delay
is what the page measures itself: for every batch of points it draws, the
wall clock just after the draw minus the kernel receive time of the oldest
frame in the batch (and of the newest); both clocks are this machine's.

    python bench/ui_page.py [--joints 12] [--rate 1000] [--seconds 20]

It binds 127.15.200.1 and up (ports 2334, 2340, 2342) and a free TCP port
on 127.0.0.1: run it in a network namespace of its own, or where those are
free.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))
from qorctl.sim import Qorsim, find_qorsim  # noqa: E402

BASE = "127.15.200.1"


def cpu_seconds(pid: int) -> float:
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def browser_cpu() -> float:
    """Processor time of every Chromium process so far."""
    total = 0.0
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue
        if "(chromium" in text or "(chrome" in text:
            fields = text.rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float("nan")


def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    os.environ["SE_OFFLINE"] = "true"
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1400,1000"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def measure(driver, pid: int, seconds: float) -> dict:
    driver.execute_script("qorStats.delays.length = 0; qorStats.delayNewest.length = 0;")
    draws0, ms0 = driver.execute_script("return [qorStats.draws, qorStats.drawMs]")
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    browser0 = browser_cpu()
    time.sleep(seconds)
    cpu1, t1 = cpu_seconds(pid), time.monotonic()
    browser1 = browser_cpu()
    page = driver.execute_script("return {draws: qorStats.draws, ms: qorStats.drawMs, delays: qorStats.delays.slice(),"
                                 " newest: qorStats.delayNewest.slice()}")
    draws = page["draws"] - draws0
    return {
        "cpu": 100.0 * (cpu1 - cpu0) / (t1 - t0),
        "browser": 100.0 * (browser1 - browser0) / (t1 - t0),
        "fps": draws / (t1 - t0),
        "draw_ms": (page["ms"] - ms0) / max(1, draws),
        "oldest": page["delays"],
        "newest": page["newest"],
    }


def post(url: str, name: str, body: dict) -> dict:
    req = urllib.request.Request(url + "api/" + name, data=json.dumps(body).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    return json.loads(urllib.request.urlopen(req, timeout=10).read())


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--joints", type=int, default=12)
    p.add_argument("--rate", type=int, default=1000)
    p.add_argument("--seconds", type=float, default=20.0)
    p.add_argument("--warmup", type=float, default=5.0)
    args = p.parse_args()
    env = dict(os.environ, PYTHONPATH=str(REPO / "tools"), PYTHONUNBUFFERED="1")
    rows = []
    with Qorsim(find_qorsim(repo=REPO), count=args.joints, base=BASE) as sim:
        last = sim.addresses()[-1].rsplit(".", 1)[1]
        record_dir = Path(os.environ.get("TMPDIR", "/tmp"))
        server = subprocess.Popen([sys.executable, "-m", "qorctl", "ui", f"{BASE}-{last}", "--port", "0", "--rate",
                                   str(args.rate), "--record-dir", str(record_dir)],
                                  stdout=subprocess.PIPE, text=True, env=env)
        url = None
        for line in server.stdout:
            m = re.search(r"open (http://\S+)", line)
            if m:
                url = m.group(1)
                break
        if url is None:
            server.kill()
            print("qorctl ui did not start", file=sys.stderr)
            return 1
        driver = browser()
        try:
            driver.get(url)
            time.sleep(args.warmup)
            rows.append(("page open", measure(driver, server.pid, args.seconds)))
            post(url, "record", {"on": True})
            rows.append(("page open, recording MCAP", measure(driver, server.pid, args.seconds)))
            done = post(url, "record", {"on": False})["result"]
            Path(done["path"]).unlink()
        finally:
            driver.quit()
            server.terminate()
            server.wait(30)
    load = os.getloadavg()[0]
    print(f"{args.joints} joints streaming at {args.rate} Hz, {args.seconds:g} s per row, "
          f"{os.cpu_count()} cores, load average {load:.1f} at the end\n")
    print("| case | server CPU [% of a core] | browser CPU [% of a core] | screen [frames/s] | draw [ms/frame] "
          "| delay, oldest frame of a batch: p50 / p99 / max [ms] | delay, newest frame: p50 / p99 [ms] |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, m in rows:
        print(f"| {name} | {m['cpu']:.1f} | {m['browser']:.0f} | {m['fps']:.0f} | {m['draw_ms']:.1f} | "
              f"{percentile(m['oldest'], 0.5):.0f} / "
              f"{percentile(m['oldest'], 0.99):.0f} / {max(m['oldest'], default=float('nan')):.0f} | "
              f"{percentile(m['newest'], 0.5):.0f} / {percentile(m['newest'], 0.99):.0f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
