"""``plot``: a picture of a recording (``qorctl monitor --csv`` or a demo run)."""

from __future__ import annotations

import argparse
from pathlib import Path

from ..core import EXIT_FAILED, EXIT_OK, Context, add_command, output_file

ORDER = 60

FORMATS = (".png", ".pdf", ".svg")


def register(sub: argparse._SubParsersAction) -> None:
    p = add_command(sub, "plot", run, "PNG plot of a recording (qorctl monitor --csv, or a demo run)",
                    addresses=None, connection=False, extras=("matplotlib", "numpy"))
    p.add_argument("recording", type=Path, metavar="CSV")
    p.add_argument("-o", "--output", type=output_file(*FORMATS), metavar="FILE",
                   help="output file, .png, .pdf or .svg (default: the CSV's name with .png)")
    p.add_argument("--title", help="title of the figure")


def run(ctx: Context, args: argparse.Namespace) -> int:
    from ..plots import RecordingError, plot_recording

    out = args.output or args.recording.with_suffix(".png")
    try:
        kind = plot_recording(args.recording, out, title=args.title or "")
    except OSError as e:
        ctx.fail(f"plot: {e.filename or args.recording}: {e.strerror or e}")
        return EXIT_FAILED
    except RecordingError as e:
        ctx.fail(f"plot: {args.recording}: {e}")
        return EXIT_FAILED
    if ctx.json:
        ctx.emit_json({"recording": str(args.recording), "output": str(out), "kind": kind})
    else:
        ctx.say(f"wrote {out} ({kind} recording)")
    return EXIT_OK
