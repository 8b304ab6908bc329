"""Plots of recordings: ``qorctl monitor --csv`` files and demo runs.

matplotlib and numpy come with the package's "cli" extra, so they are only
imported when a plot is drawn: the column lists below serve without them.
Matplotlib runs on its Agg backend, so no display is needed.
"""

from __future__ import annotations

import csv
from collections import OrderedDict
from pathlib import Path
from typing import Any, Dict, List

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


def _pyplot():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def read_columns(path: Path) -> Dict[str, List[str]]:
    try:
        with open(path, newline="") as f:
            reader = csv.DictReader(f)
            if not reader.fieldnames:
                raise RecordingError("empty file, no header")
            cols: Dict[str, List[str]] = {name: [] for name in reader.fieldnames}
            for row in reader:
                for name in reader.fieldnames:
                    cols[name].append(row[name])
    except (csv.Error, UnicodeDecodeError) as e:
        raise RecordingError(f"not a CSV recording ({e})") from None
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


def _groups(keys: List[str]) -> "OrderedDict[str, Any]":
    """Row indices per distinct key, in order of first appearance."""
    import numpy as np

    out: "OrderedDict[str, list]" = OrderedDict()
    for i, k in enumerate(keys):
        out.setdefault(k, []).append(i)
    return OrderedDict((k, np.asarray(v)) for k, v in out.items())


def _floats(columns: Dict[str, List[str]], name: str):
    import numpy as np

    try:
        return np.asarray([float(v) for v in columns[name]], dtype=float)
    except (TypeError, ValueError):
        # TypeError: a row shorter than the header leaves its cells empty (None).
        bad = next((i for i, v in enumerate(columns[name]) if not _is_float(v)), 0)
        value = columns[name][bad]
        what = "missing (the row is shorter than the header)" if value is None else f"not a number: {value!r}"
        raise RecordingError(f"column {name}, line {bad + 2}: {what}") from None


def _is_float(v: Any) -> bool:
    try:
        float(v)
    except (TypeError, ValueError):
        return False
    return True


def plot_recording(csv_path: Path, png_path: Path, title: str = "") -> str:
    """Writes the picture of a recording (format from the file name); returns its kind."""
    columns = read_columns(Path(csv_path))
    kind = kind_of(columns)
    if not columns["t"]:
        raise RecordingError("the recording holds no rows")
    plt = _pyplot()
    fig = _plot_demo(columns, title) if kind == "demo" else _plot_monitor(columns, title)
    try:
        fig.savefig(png_path, dpi=110)
    finally:
        plt.close(fig)
    return kind


def _plain_numbers(ax) -> None:
    """Tick labels as the values themselves: no offset ("+4.8e1") and no scientific notation."""
    ax.ticklabel_format(axis="y", style="plain", useOffset=False)


def _min_span(ax, span: float) -> None:
    """Widens a nearly flat axis (a steady bus voltage) so that noise does not fill the panel."""
    lo, hi = ax.get_ylim()
    if hi - lo < span:
        mid = 0.5 * (lo + hi)
        ax.set_ylim(mid - span / 2, mid + span / 2)


def _plot_demo(columns: Dict[str, List[str]], title: str):
    import numpy as np
    from matplotlib.lines import Line2D

    plt = _pyplot()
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
        # The measured position is a wide pale band; the commanded one a thin
        # dark dashed line drawn on top, so that both stay visible where the
        # joint tracks well (which is nearly everywhere).
        ax_pos.plot(t[idx], meas[idx], "-", color=c, linewidth=4.0, alpha=0.35, solid_capstyle="butt",
                    zorder=2, label=label)
        ax_pos.plot(t[idx], cmd[idx], color="black", linewidth=1.1, linestyle=(0, (4, 3)), zorder=3)
        ax_err.plot(t[idx], err[idx] * 1e3, color=c, linewidth=0.9, label=label)
    ax_pos.set_ylabel("position [rad]")
    ax_pos.set_title("commanded (dashed, on top) and measured (wide band) position")
    joints = ax_pos.legend(loc="upper right", fontsize=8, title="joints", title_fontsize=8)
    ax_pos.add_artist(joints)
    ax_pos.legend(
        handles=[
            Line2D([], [], color="gray", linewidth=4.0, alpha=0.35, label="measured"),
            Line2D([], [], color="black", linewidth=1.1, linestyle=(0, (4, 3)), label="commanded"),
        ],
        loc="upper left",
        fontsize=8,
    )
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
        _plain_numbers(ax)
    fig.suptitle(title or "qorv3 demo run")
    fig.tight_layout()
    return fig


# Panels of a monitor plot: (axis label, columns, smallest span shown).
MONITOR_PANELS = [
    ("position [rad]", ["pos"], 0.0),
    ("velocity [rad/s]", ["vel"], 0.0),
    ("current [A]", ["cur"], 0.0),
    ("torque [N·m]", ["tor", "tor_e"], 0.0),
    ("temperature [°C]", ["temp_mos", "temp_coil"], 2.0),
    ("bus voltage [V]", ["vbus"], 2.0),
]
SERIES_LABEL = {"tor": "joint", "tor_e": "electromagnetic", "temp_mos": "MOS", "temp_coil": "coil"}


def _plot_monitor(columns: Dict[str, List[str]], title: str):
    plt = _pyplot()
    t = _floats(columns, "t")
    groups = _groups(columns["address"])
    panels = [(label, [n for n in names if n in columns], span) for label, names, span in MONITOR_PANELS]
    panels = [p for p in panels if p[1]]
    fig, axes = plt.subplots(len(panels), 1, figsize=(12.5, 2.1 * len(panels) + 1), sharex=True, squeeze=False)
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    styles = ["-", "--", ":"]
    for ax, (label, names, span) in zip(axes[:, 0], panels):
        series = {name: _floats(columns, name) for name in names}
        for n, (addr, idx) in enumerate(groups.items()):
            for k, (name, y) in enumerate(series.items()):
                suffix = f" {SERIES_LABEL.get(name, name)}" if len(names) > 1 else ""
                ax.plot(t[idx], y[idx], styles[k % len(styles)], color=colors[n % len(colors)], linewidth=1.0,
                        label=f"{addr}{suffix}")
        ax.set_ylabel(label)
        ax.grid(True, alpha=0.3)
        _plain_numbers(ax)
        if span:
            _min_span(ax, span)
        if len(groups) * len(names) <= 12:
            # Beside the panel, so that it never hides a line.
            ax.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), fontsize=7, borderaxespad=0.0)
    axes[-1, 0].set_xlabel("time [s]")
    fig.suptitle(title or "qorctl monitor recording")
    fig.tight_layout()
    return fig
