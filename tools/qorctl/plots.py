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
# What the demo writes: those and the target period (seconds). A recording
# without it is plotted with its median period as the target.
DEMO_RUN_COLUMNS = DEMO_COLUMNS + ["target_dt"]
# A period longer than this many target periods is late.
LATE_FACTOR = 1.5
# Up to this many joints a demo plot draws every joint's lines; beyond, the
# tracking error becomes a heat map and the positions of the worst joints
# are drawn on their own.
FEW_JOINTS = 8
WORST_POSITIONS = 4


# The smallest span a value axis shows, per quantity, in every plot qorctl
# draws (qorctl plot, monitor --plot, the ui page): a steady value's noise
# (5 mV on a 48 V bus, a micro-radian of encoder jitter) stays a flat line
# instead of filling the panel.
MIN_SPAN = {"pos": 0.02, "vel": 0.2, "cur": 0.2, "tor": 0.02, "temp": 2.0, "vbus": 2.0}

# One colour per joint, the same in every panel and every tool: matplotlib's
# default cycle (tab10), then two more, repeating beyond twelve joints.
JOINT_COLORS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
                "#bcbd22", "#17becf", "#393b79", "#e7ba52"]


def joint_color(i: int) -> str:
    return JOINT_COLORS[i % len(JOINT_COLORS)]


def span_limits(lo: float, hi: float, span: float) -> tuple:
    """The axis limits for data from lo to hi: widened about their middle to at least ``span``."""
    if hi - lo >= span:
        return lo, hi
    mid = 0.5 * (lo + hi)
    return mid - span / 2, mid + span / 2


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
            reader = csv.reader(f)
            header = next(reader, None)
            if not header:
                raise RecordingError("empty file, no header")
            width = len(header)
            # Blank lines are skipped; a short row's missing cells read None.
            rows = [r if len(r) >= width else r + [None] * (width - len(r)) for r in reader if r]
    except (csv.Error, UnicodeDecodeError) as e:
        raise RecordingError(f"not a CSV recording ({e})") from None
    if not rows:
        return {name: [] for name in header}
    return {name: list(values) for name, values in zip(header, zip(*rows))}


def wide_addresses(columns: Dict[str, List[str]]) -> List[str]:
    """The actuators of a wide monitor recording (columns ``ADDRESS/pos`` ...), in order."""
    return [name[: -len("/pos")] for name in columns if name.endswith("/pos")]


def wide_to_long(columns: Dict[str, List[str]]) -> Dict[str, List[str]]:
    """A wide monitor recording as the columns of a long one: one row per
    actuator and period that holds a frame, actuator after actuator."""
    fields = [name for name in MONITOR_COLUMNS if name not in ("t", "address", "latency_ns")]
    out: Dict[str, List[str]] = {name: [] for name in ("t", "address", *fields)}
    for address in wide_addresses(columns):
        present = [k for k, v in enumerate(columns[f"{address}/pos"]) if v not in ("", None)]
        out["t"] += [columns["t"][k] for k in present]
        out["address"] += [address] * len(present)
        for name in fields:
            cells = columns.get(f"{address}/{name}")
            if cells is not None:
                out[name] += [cells[k] for k in present]
    return {name: values for name, values in out.items() if len(values) == len(out["t"])}


def kind_of(columns: Dict[str, List[str]]) -> str:
    names = set(columns)
    if set(DEMO_COLUMNS) <= names:
        return "demo"
    if {"t", "address", "pos", "vel"} <= names:
        return "monitor"
    if "t" in names and wide_addresses(columns):
        return "monitor (wide)"
    raise RecordingError(
        "unknown recording: expected the columns of a qorctl monitor recording "
        f"({', '.join(MONITOR_COLUMNS[:6])}, ...; with --wide t, ADDRESS/pos, ...) "
        f"or of a demo run ({', '.join(DEMO_COLUMNS)})"
    )


def _groups(keys: List[Any]) -> "OrderedDict[Any, Any]":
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
    if kind == "monitor (wide)":
        columns = wide_to_long(columns)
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
        ax.set_ylim(*span_limits(lo, hi, span))


def _draw_position(ax, t, meas, cmd, color, label=None) -> None:
    """The measured position as a wide pale band and the commanded one as a
    thin dark dashed line on top, so that both stay visible where the joint
    tracks well (which is nearly everywhere)."""
    ax.plot(t, meas, "-", color=color, linewidth=4.0, alpha=0.35, solid_capstyle="butt", zorder=2, label=label)
    ax.plot(t, cmd, color="black", linewidth=1.1, linestyle=(0, (4, 3)), zorder=3)


def _position_key():
    from matplotlib.lines import Line2D

    return [
        Line2D([], [], color="gray", linewidth=4.0, alpha=0.35, label="measured"),
        Line2D([], [], color="black", linewidth=1.1, linestyle=(0, (4, 3)), label="commanded"),
    ]


def _legend_slot(ax, handles, title: str) -> None:
    """A legend in a panel of its own beside the plots, so that it hides no line."""
    ax.axis("off")
    ax.legend(handles=handles, loc="upper left", fontsize=8, title=title, title_fontsize=8, frameon=False,
              borderaxespad=0.0)


def _plot_timing(ax, ax_hist, t, period_ms, target_ms: float) -> None:
    """The loop period over time, and beside it (same scale) its histogram,
    with the target, the p99 and the late periods marked."""
    import numpy as np

    ok = period_ms > 0  # the first period has no length
    t, p = t[ok], period_ms[ok]
    late_ms = LATE_FACTOR * target_ms
    ax.set_ylabel("loop period [ms]")
    ax.set_xlabel("time [s]")
    ax_hist.set_xlabel("periods")
    ax_hist.tick_params(labelleft=False)
    if not p.size:
        ax.set_title("control loop period: no periods recorded")
        return
    p99 = float(np.percentile(p, 99))
    top = max(2.0 * target_ms, 1.25 * p99)
    late = p > late_ms
    above = p > top
    ax.set_ylim(0, top)
    for a in (ax, ax_hist):
        a.axhspan(late_ms, top, color="tab:red", alpha=0.06, linewidth=0)
        a.axhline(target_ms, color="tab:green", linewidth=1.2)
        a.axhline(p99, color="tab:red", linewidth=1.0, linestyle="--")
        a.axhline(late_ms, color="tab:red", linewidth=0.8, linestyle=":")
    ax.plot(t[~late], p[~late], ".", markersize=1.5, color="tab:gray")
    ax.plot(t[late & ~above], p[late & ~above], ".", markersize=4, color="tab:red")
    # Periods beyond the top of the panel: a mark at its edge, so none is hidden.
    ax.plot(t[above], np.full(int(above.sum()), top), "^", markersize=5, color="tab:red", clip_on=False)
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    ax.legend(handles=[
        Line2D([], [], color="tab:green", linewidth=1.2, label=f"target {target_ms:.3f} ms"),
        Line2D([], [], color="tab:red", linewidth=1.0, linestyle="--", label=f"p99 {p99:.3f} ms"),
        Patch(color="tab:red", alpha=0.15, label=f"late (> {late_ms:.2f} ms): {int(late.sum())}"),
    ], loc="upper center", bbox_to_anchor=(0.5, -0.2), fontsize=8, ncol=3, frameon=False)
    beyond = f" (▲: {int(above.sum())} beyond the panel)" if above.any() else ""
    ax.set_title(f"control loop period: {p.size} periods, mean {float(np.mean(p)):.3f} ms, "
                 f"max {float(np.max(p)):.2f} ms{beyond}")
    bins = np.linspace(0.0, top, 81)
    clipped = np.minimum(p, top)  # the longest ones land in the top bin
    ax_hist.hist(clipped[~late], bins=bins, orientation="horizontal", color="tab:gray", log=True)
    if late.any():
        ax_hist.hist(clipped[late], bins=bins, orientation="horizontal", color="tab:red", log=True)
    ax_hist.set_xlim(left=0.7)
    ax_hist.set_title(f"histogram; {int(late.sum())} late", fontsize=10)


def _heat_map(ax, cax, joints, t, err_mrad, idx_of, worst) -> None:
    """Tracking error as joints x time. Each column of the picture is a time
    bin holding the error of largest magnitude in it, so that a short spike
    survives the binning; colours beyond the scale's end saturate."""
    import numpy as np

    t0, t1 = float(t.min()), float(t.max())
    # About five periods per column: a missed period or two leaves no hairline gap.
    bins = int(min(1000, max(1, max(len(i) for i in idx_of) // 5)))
    grid = np.full((len(joints), bins), np.nan)
    for row, idx in enumerate(idx_of):
        b = np.minimum(((t[idx] - t0) / max(t1 - t0, 1e-12) * bins).astype(int), bins - 1)
        e = err_mrad[idx]
        order = np.argsort(np.abs(e), kind="stable")
        grid[row, b[order]] = e[order]  # the largest magnitude is written last
    mag = np.abs(err_mrad)
    lim = float(np.percentile(mag, 99.5)) if mag.size else 0.0
    peak = float(mag.max()) if mag.size else 0.0
    lim = max(lim, 1e-3)
    cmap = _pyplot().get_cmap("RdBu_r").copy()
    cmap.set_bad("white")
    im = ax.imshow(grid, aspect="auto", interpolation="nearest", cmap=cmap, vmin=-lim, vmax=lim,
                   extent=(t0, t1, len(joints) - 0.5, -0.5))
    clipped = peak > lim * 1.001
    cb = ax.figure.colorbar(im, cax=cax, extend="both" if clipped else "neither")
    cb.set_label("tracking error [mrad]")
    step = 1 if len(joints) <= 40 else 2
    ticks = sorted(set(range(0, len(joints), step)) | set(worst))
    ax.set_yticks(ticks)
    ax.set_yticklabels([joints[i] for i in ticks], fontsize=7 if len(joints) <= 40 else 6)
    for label, i in zip(ax.get_yticklabels(), ticks):
        if i in worst:
            label.set_color("tab:red")
            label.set_fontweight("bold")
    ax.set_ylabel("joint (red: shown below)")
    at = int(np.argmax(mag)) if mag.size else 0
    where = next(r for r, idx in enumerate(idx_of) if at in set(idx.tolist()))
    scale = f"colours saturate beyond ±{lim:.1f} mrad; " if clipped else ""
    gaps = "; white: no period" if np.isnan(grid).any() else ""
    ax.set_title(f"tracking error (commanded − measured) of every joint over time\n{scale}"
                 f"largest |error| {peak:.1f} mrad (joint {joints[where]} at {float(t[at]):.2f} s){gaps}",
                 fontsize=10)


def _plot_demo(columns: Dict[str, List[str]], title: str):
    import numpy as np

    plt = _pyplot()
    t = _floats(columns, "t")
    cmd = _floats(columns, "cmd_pos")
    meas = _floats(columns, "meas_pos")
    err = _floats(columns, "error")
    dt = _floats(columns, "loop_dt")
    groups = _groups(list(zip(columns["joint"], columns["address"])))
    joints = [j for j, _ in groups]
    labels = [f"joint {j} ({a})" for j, a in groups]
    idx_of = list(groups.values())

    # Loop timing: one sample per control period (the first joint's rows).
    first = idx_of[0]
    period_ms = dt[first] * 1e3
    positive = period_ms[period_ms > 0]
    if "target_dt" in columns:
        target = _floats(columns, "target_dt")[first]
        target_ms = float(target[0]) * 1e3 if target.size and target[0] > 0 else 0.0
    else:  # a recording without it: a loop that keeps up has its target as median
        target_ms = 0.0
    if target_ms <= 0:
        target_ms = float(np.median(positive)) if positive.size else 1.0

    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    if len(groups) <= FEW_JOINTS:
        fig = plt.figure(figsize=(12.5, 10.5))
        gs = fig.add_gridspec(3, 2, width_ratios=[5.2, 1], height_ratios=[1.25, 1, 1])
        ax_pos = fig.add_subplot(gs[0, 0])
        ax_err = fig.add_subplot(gs[1, 0], sharex=ax_pos)
        ax_dt = fig.add_subplot(gs[2, 0], sharex=ax_pos)
        ax_hist = fig.add_subplot(gs[2, 1], sharey=ax_dt)
        for n, (label, idx) in enumerate(zip(labels, idx_of)):
            c = colors[n % len(colors)]
            _draw_position(ax_pos, t[idx], meas[idx], cmd[idx], c, label)
            ax_err.plot(t[idx], err[idx] * 1e3, color=c, linewidth=0.9, label=label)
        ax_pos.set_ylabel("position [rad]")
        ax_pos.set_title("commanded (dashed, on top) and measured (wide band) position")
        _legend_slot(fig.add_subplot(gs[0, 1]), _position_key() + ax_pos.get_legend_handles_labels()[0],
                     "position")
        ax_err.set_ylabel("tracking error [mrad]")
        ax_err.set_title("tracking error (commanded - measured)")
        ax_err.axhline(0.0, color="black", linewidth=0.5)
        _legend_slot(fig.add_subplot(gs[1, 1]), ax_err.get_legend_handles_labels()[0], "joints")
        panels = (ax_pos, ax_err, ax_dt, ax_hist)
    else:
        # A robot: every joint's error in one heat map, the positions of the
        # joints that tracked worst, and the loop's timing.
        fig = plt.figure(figsize=(13, 12.5))
        gs = fig.add_gridspec(3, 2, width_ratios=[5.2, 1], height_ratios=[1.5, 0.9, 1])
        ax_heat = fig.add_subplot(gs[0, 0])
        slot = gs[0, 1].subgridspec(1, 2, width_ratios=[1, 5], wspace=0)
        cax = fig.add_subplot(slot[0, 0])
        fig.add_subplot(slot[0, 1]).axis("off")
        ax_dt = fig.add_subplot(gs[2, 0], sharex=ax_heat)
        ax_hist = fig.add_subplot(gs[2, 1], sharey=ax_dt)
        rms = np.array([float(np.sqrt(np.mean(err[idx] ** 2))) for idx in idx_of])
        worst = [int(i) for i in np.argsort(-rms, kind="stable")[:WORST_POSITIONS]]
        _heat_map(ax_heat, cax, joints, t, err * 1e3, idx_of, worst)
        ax_heat.set_xlabel("time [s]")
        row = gs[1, 0].subgridspec(1, len(worst), wspace=0.3)
        small = []
        for k, i in enumerate(worst):
            ax = fig.add_subplot(row[0, k], sharex=ax_heat)
            idx = idx_of[i]
            _draw_position(ax, t[idx], meas[idx], cmd[idx], colors[k % len(colors)])
            peak = float(np.max(np.abs(err[idx]))) * 1e3
            ax.set_title(f"{labels[i]}\nRMS {rms[i] * 1e3:.1f} mrad, max {peak:.1f} mrad", fontsize=9)
            ax.tick_params(labelsize=8)
            small.append(ax)
        small[0].set_ylabel("position [rad]")
        _legend_slot(fig.add_subplot(gs[1, 1]), _position_key(), f"the {len(worst)} joints with\nthe largest RMS error")
        panels = (*small, ax_dt, ax_hist)
    _plot_timing(ax_dt, ax_hist, t[first], period_ms, target_ms)
    for ax in panels:
        ax.grid(True, alpha=0.3)
        if ax is not ax_hist:
            _plain_numbers(ax)
    fig.suptitle(title or "qorv3 demo run")
    fig.tight_layout()
    return fig


# Panels of a monitor plot: (axis label, columns, smallest span shown).
MONITOR_PANELS = [
    ("position [rad]", ["pos"], MIN_SPAN["pos"]),
    ("velocity [rad/s]", ["vel"], MIN_SPAN["vel"]),
    ("current [A]", ["cur"], MIN_SPAN["cur"]),
    ("torque [N·m]", ["tor", "tor_e"], MIN_SPAN["tor"]),
    ("temperature [°C]", ["temp_mos", "temp_coil"], MIN_SPAN["temp"]),
    ("bus voltage [V]", ["vbus"], MIN_SPAN["vbus"]),
]
SERIES_LABEL = {"tor": "joint", "tor_e": "electromagnetic", "temp_mos": "MOS", "temp_coil": "coil"}


def _plot_monitor(columns: Dict[str, List[str]], title: str):
    plt = _pyplot()
    t = _floats(columns, "t")
    groups = _groups(columns["address"])
    panels = [(label, [n for n in names if n in columns], span) for label, names, span in MONITOR_PANELS]
    panels = [p for p in panels if p[1]]
    fig, axes = plt.subplots(len(panels), 1, figsize=(12.5, 2.1 * len(panels) + 1), sharex=True, squeeze=False)
    colors = JOINT_COLORS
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
