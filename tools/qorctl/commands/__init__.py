"""The qorctl commands, one module per group of commands.

Each module defines ``ORDER`` (its place in ``qorctl --help``) and
``register(sub)``, which declares its subcommands on the top-level
subparsers with ``core.add_command`` and binds them to their functions. The
modules are found here by listing the package, so a new group of commands is
one new file and a new command in a group touches only that group's module.
"""

from __future__ import annotations

import importlib
import pkgutil
from types import ModuleType
from typing import List


def modules() -> List[ModuleType]:
    found = [
        importlib.import_module(f"{__name__}.{info.name}")
        for info in pkgutil.iter_modules(__path__)
        if not info.name.startswith("_")
    ]
    return sorted(found, key=lambda m: (getattr(m, "ORDER", 1000), m.__name__))
