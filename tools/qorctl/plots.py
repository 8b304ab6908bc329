"""PNG plots of recordings: ``qorctl monitor --csv`` files and demo runs.

Matplotlib runs on its Agg backend, so no display is needed.
"""

from __future__ import annotations

import csv
from collections import OrderedDict
from pathlib import Path
from typing import Dict, List

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

# Columns of a monitor recording, in file order.
MONITOR_COLUMNS = (
    ["t", "address", "cnt", "pos", "vel", "cur", "tor", "tor_e", "temp_mos", "temp_coil", "vbus"]
    + [f"error{i}" for i in range(8)]
    + ["latency_ns"]
)
# Columns of a demo run: one row per control period and joint.
DEMO_COLUMNS = ["t", "joint", "address", "cmd_pos", "meas_pos", "error", "loop_dt"]


class RecordingError(ValueError):
    pass


def read_columns(path: Path) -> Dict[str, List[str]]:
    with open(path, newline="") as f:
        reader = csv.DictReader(f)
        if not reader.fieldnames:
            raise RecordingError(f"{path}: empty file, no header")
        cols: Dict[str, List[str]] = {name: [] for name in reader.fieldnames}
        for row in reader:
            for name in reader.fieldnames:
                cols[name].append(row[name])
    return cols


def kind_of(columns: Dict[str, List[str]]) -> str:
    names = set(columns)
    if set(DEMO_COLUMNS) <= names:
        return "demo"
    if {"t", "address", "pos", "vel"} <= names:
        return "monitor"
    raise RecordingError(
        "unknown recording: expected the columns of a qorctl monitor recording "
        f"({', '.join(MONITOR_COLUMNS[:6])}, ...) or of a demo run ({', '.join(DEMO_COLUMNS)})"
    )


def _groups(keys: List[str]) -> "OrderedDict[str, np.ndarray]":
    """Row indices per distinct key, in order of first appearance."""
    out: "OrderedDict[str, list]" = OrderedDict()
    for i, k in enumerate(keys):
        out.setdefault(k, []).append(i)
    return OrderedDict((k, np.asarray(v)) for k, v in out.items())


def _floats(columns: Dict[str, List[str]], name: str) -> np.ndarray:
    try:
        return np.asarray([float(v) for v in columns[name]], dtype=float)
    except ValueError as e:
        raise RecordingError(f"column {name}: {e}") from None


def plot_recording(csv_path: Path, png_path: Path, title: str = "") -> str:
    """Writes the PNG for a recording; returns the recording's kind."""
    columns = read_columns(Path(csv_path))
    kind = kind_of(columns)
    if not columns["t"]:
        raise RecordingError(f"{csv_path}: the recording holds no rows")
    if kind == "demo":
        fig = _plot_demo(columns, title)
    else:
        fig = _plot_monitor(columns, title)
    fig.savefig(png_path, dpi=110)
    plt.close(fig)
    return kind


def _plot_demo(columns: Dict[str, List[str]], title: str):
    t = _floats(columns, "t")
    cmd = _floats(columns, "cmd_pos")
    meas = _floats(columns, "meas_pos")
    err = _floats(columns, "error")
    dt = _floats(columns, "loop_dt")
    labels = [f"joint {j} ({a})" for j, a in zip(columns["joint"], columns["address"])]
    groups = _groups(labels)

    fig, (ax_pos, ax_err, ax_dt) = plt.subplots(3, 1, figsize=(11, 9.5), sharex=True)
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for n, (label, idx) in enumerate(groups.items()):
        c = colors[n % len(colors)]
        ax_pos.plot(t[idx], cmd[idx], "--", color=c, linewidth=1.0)
        ax_pos.plot(t[idx], meas[idx], "-", color=c, linewidth=1.2, label=label)
        ax_err.plot(t[idx], err[idx] * 1e3, color=c, linewidth=0.9, label=label)
    ax_pos.set_ylabel("position [rad]")
    ax_pos.set_title("commanded (dashed) and measured (solid) position")
    ax_pos.legend(loc="upper right", fontsize=8)
    ax_err.set_ylabel("tracking error [mrad]")
    ax_err.set_title("tracking error (commanded - measured)")
    ax_err.axhline(0.0, color="black", linewidth=0.5)

    # Loop timing: one sample per control period (the first joint's rows).
    first = next(iter(groups.values()))
    period_ms = dt[first] * 1e3
    tt = t[first]
    ok = period_ms > 0
    ax_dt.plot(tt[ok], period_ms[ok], ".", markersize=1.5, color="tab:gray")
    if ok.any():
        mean = float(np.mean(period_ms[ok]))
        p99 = float(np.percentile(period_ms[ok], 99))
        ax_dt.axhline(mean, color="tab:blue", linewidth=1, label=f"mean {mean:.3f} ms")
        ax_dt.axhline(p99, color="tab:red", linewidth=1, linestyle="--", label=f"p99 {p99:.3f} ms")
        top = max(p99 * 1.5, mean * 2)
        ax_dt.set_ylim(0, top)
        ax_dt.legend(loc="upper right", fontsize=8)
    ax_dt.set_ylabel("loop period [ms]")
    ax_dt.set_xlabel("time [s]")
    ax_dt.set_title("control loop period (points above the plot are clipped)")
    for ax in (ax_pos, ax_err, ax_dt):
        ax.grid(True, alpha=0.3)
    fig.suptitle(title or "qorv3 demo run")
    fig.tight_layout()
    return fig


def _plot_monitor(columns: Dict[str, List[str]], title: str):
    t = _floats(columns, "t")
    groups = _groups(columns["address"])
    panels = [
        ("position [rad]", ["pos"]),
        ("velocity [rad/s]", ["vel"]),
        ("current [A] / torque [N·m]", ["cur", "tor"]),
        ("temperature [°C]", ["temp_mos", "temp_coil"]),
        ("bus voltage [V]", ["vbus"]),
    ]
    panels = [(label, [n for n in names if n in columns]) for label, names in panels]
    panels = [(label, names) for label, names in panels if names]
    fig, axes = plt.subplots(len(panels), 1, figsize=(11, 2.3 * len(panels) + 1), sharex=True, squeeze=False)
    styles = ["-", "--", ":"]
    for ax, (label, names) in zip(axes[:, 0], panels):
        for addr, idx in groups.items():
            for k, name in enumerate(names):
                y = _floats(columns, name)
                suffix = f" {name}" if len(names) > 1 else ""
                ax.plot(t[idx], y[idx], styles[k % len(styles)], linewidth=1.0, label=f"{addr}{suffix}")
        ax.set_ylabel(label)
        ax.grid(True, alpha=0.3)
        if len(groups) * len(names) <= 12:
            ax.legend(loc="upper right", fontsize=7)
    axes[-1, 0].set_xlabel("time [s]")
    fig.suptitle(title or "qorctl monitor recording")
    fig.tight_layout()
    return fig
