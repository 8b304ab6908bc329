"""The committed type stub python/nq_qor_v3.pyi matches the built module.

When a binding changes, regenerate the stub from the installed module with
    python tests/python/test_module_stubs.py
and commit it.
"""

import pathlib
import subprocess
import sys
import tempfile

import pytest

STUB = pathlib.Path(__file__).resolve().parents[2] / "python" / "nq_qor_v3.pyi"
# The enumeration member used as Init's default is printed by pybind11 as its
# repr; stubgen needs to be told where that enumeration lives.
COMMAND = ["-m", "pybind11_stubgen", "nq_qor_v3", "--enum-class-locations", "net_recv_mode_e:nq_qor_v3",
           "--exit-code"]


def generate():
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, *COMMAND, "-o", out], check=True, capture_output=True)
        return (pathlib.Path(out) / "nq_qor_v3.pyi").read_text(encoding="utf-8")


def test_committed_stub_is_what_stubgen_makes_of_the_module():
    pytest.importorskip("pybind11_stubgen")
    assert generate() == STUB.read_text(encoding="utf-8"), (
        "python/nq_qor_v3.pyi is out of date: run python tests/python/test_module_stubs.py")


def test_stub_declares_the_bindings_typed():
    text = STUB.read_text(encoding="utf-8")
    for line in (
        "    def Init(self, ip: str, net_recv_mode: net_recv_mode_e = net_recv_mode_e.YIELD_WAIT, "
        "rtcko_path: str = '') -> ret_e:",
        "    def ParseErrCode(err_code: err_code_t, parsed_err_code: parsed_err_code_t) -> ret_e:",
        '    def type(self) -> typing.Annotated[list[str], "FixedSize(33)"]:',
        "    def str_for_log(self) -> str | None:",
        "    def vec(self) -> list[parsed_err_code_item_t]:",
        "    def __init__(self, address: str | None = None) -> None:",
    ):
        assert line + "\n" in text, line


if __name__ == "__main__":
    STUB.write_text(generate(), encoding="utf-8")
    print("wrote", STUB)
