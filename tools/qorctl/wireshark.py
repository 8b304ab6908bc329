"""Where the Wireshark dissector of the actuator's protocols is.

``python -m qorctl.wireshark`` prints the path of ``qorv3.lua``, for
``wireshark -X lua_script:$(python -m qorctl.wireshark)`` or to copy it into
Wireshark's plugins folder (docs/wireshark.md).
"""

from __future__ import annotations

import sys
from pathlib import Path

_HERE = Path(__file__).resolve().parent
CANDIDATES = (
    _HERE / "share" / "wireshark" / "qorv3.lua",  # installed with the package (the wheel)
    _HERE.parent / "wireshark" / "qorv3.lua",  # a checkout: tools/wireshark/
)


def dissector_path() -> Path:
    """Path of qorv3.lua; FileNotFoundError when this installation has none."""
    for path in CANDIDATES:
        if path.is_file():
            return path
    raise FileNotFoundError("qorv3.lua is not installed with this package (built with QORV3_BUILD_TOOLS=OFF?)")


def main() -> int:
    try:
        print(dissector_path())
    except FileNotFoundError as e:
        print(f"qorctl.wireshark: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
