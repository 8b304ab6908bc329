"""The figures of a tuning test, from its recorded response.

Pure functions of arrays (numpy), so that they can be checked against
responses whose figures are known.

A step test commands ``y0 + amplitude`` at t = 0 and measures, on the
response normalised to the step (0 before, 1 at the target):

- rise time: from the first time it reaches 10 % to the first time after
  that it reaches 90 %;
- overshoot: how far past the target it went, in % of the step;
- settling time: from the command until it stays within ±2 % of the step
  around the target for the rest of the test;
- steady-state error: target minus the mean over the last tenth of the test.

A sine test commands ``y0 + amplitude sin(2π f t)``; the response's
component at f (a least-squares fit over the whole cycles recorded) gives
the gain (response amplitude / commanded amplitude) and the phase (negative:
the response lags).
"""

from __future__ import annotations

import math
from typing import Any, Dict, Optional

SETTLE_BAND = 0.02  # ±2 % of the step
RISE_FROM, RISE_TO = 0.1, 0.9


def _first(mask: Any) -> Optional[int]:
    import numpy as np

    idx = np.flatnonzero(mask)
    return int(idx[0]) if idx.size else None


def step_figures(t: Any, y: Any, y0: float, amplitude: float) -> Dict[str, Optional[float]]:
    """Figures of a step response: ``t`` (s, 0 = the command) and ``y`` from
    the command to the end of the test; ``y0`` the value before it."""
    import numpy as np

    t = np.asarray(t, dtype=float)
    y = np.asarray(y, dtype=float)
    out: Dict[str, Optional[float]] = {"rise_s": None, "overshoot_pct": None, "settling_s": None,
                                       "steady_error": None}
    if t.size < 2 or amplitude == 0 or not np.isfinite(y).all():
        return out
    s = (y - y0) / amplitude
    i10 = _first(s >= RISE_FROM)
    if i10 is not None:
        i90 = _first(s[i10:] >= RISE_TO)
        if i90 is not None:
            out["rise_s"] = float(t[i10 + i90] - t[i10])
    out["overshoot_pct"] = float(max(0.0, s.max() - 1.0) * 100.0)
    outside = np.flatnonzero(np.abs(s - 1.0) > SETTLE_BAND)
    if outside.size == 0:
        out["settling_s"] = float(t[0])
    elif outside[-1] + 1 < t.size:
        out["settling_s"] = float(t[outside[-1] + 1])
    # else: still outside the band at the end of the test: it did not settle.
    tail = y[int(t.size * 0.9):]
    out["steady_error"] = float(y0 + amplitude - tail.mean())
    return out


def sine_figures(t: Any, y: Any, amplitude: float, frequency: float) -> Dict[str, Optional[float]]:
    """Gain and phase of the response at the commanded frequency, fitted over
    the whole cycles recorded (``t`` in s from the start of the sine)."""
    import numpy as np

    t = np.asarray(t, dtype=float)
    y = np.asarray(y, dtype=float)
    out: Dict[str, Optional[float]] = {"gain": None, "phase_deg": None}
    if amplitude == 0 or frequency <= 0 or t.size < 8 or not np.isfinite(y).all():
        return out
    cycles = math.floor(t[-1] * frequency)
    if cycles < 1:
        return out
    keep = t <= cycles / frequency
    t, y = t[keep], y[keep]
    w = 2 * math.pi * frequency
    # y ≈ a sin(wt) + b cos(wt) + c
    basis = np.column_stack([np.sin(w * t), np.cos(w * t), np.ones_like(t)])
    (a, b, _), *_ = np.linalg.lstsq(basis, y, rcond=None)
    out["gain"] = float(math.hypot(a, b) / abs(amplitude))
    phase = math.degrees(math.atan2(b, a))
    if amplitude < 0:
        phase = (phase + 360.0) % 360.0 - 180.0
    out["phase_deg"] = float(phase)
    return out
