"""The installed wheel is self-contained: the module finds libqorv3 (and the
cJSON it needs) in the package's library folder beside it, not on the system
library path."""

import pathlib

import pytest

import nq_qor_v3

HERE = pathlib.Path(nq_qor_v3.__file__).resolve().parent
LIBS = HERE / "nq_qor_v3.libs"


def _mapped():
    with open("/proc/self/maps") as maps:
        return {pathlib.Path(line[line.index("/"):].rstrip("\n")).resolve() for line in maps if "/" in line}


# Read when the suite is collected: a later test may reinstall the package
# (the README's demo command does when the sources changed), which moves the
# mapped files away.
MAPPED = _mapped()


def _loaded(name):
    return {p for p in MAPPED if name in p.name}


def test_library_and_stubs_come_from_beside_the_module():
    if not (LIBS / "libqorv3.so.3").exists():
        pytest.skip("module not installed from the wheel (a build tree)")
    assert _loaded("libqorv3") == {LIBS / "libqorv3.so.3"}
    if (LIBS / "libcjson.so.1").exists():
        assert _loaded("libcjson") == {LIBS / "libcjson.so.1"}
    # The stubs once, as the stub-only package, and the asyncio package typed.
    assert not (HERE / "nq_qor_v3.pyi").exists()
    assert "class QOR:" in (HERE / "nq_qor_v3-stubs" / "__init__.pyi").read_text(encoding="utf-8")
    assert (HERE / "nq_qor_v3_asyncio" / "py.typed").exists()
