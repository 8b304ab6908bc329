"""``qorctl ui``: a page in the browser to watch, drive, tune and record the
joints of a robot (see docs/ui.md). Needs the package's "ui" extra
(aiohttp, uplot-python, mcap, numpy)."""
