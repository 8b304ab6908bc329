"""Where qorctl.sim looks for the simulator, and what it says when there is
none: only ways that exist (QORSIM, PATH, the installed command)."""

import importlib.util
import stat
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
if importlib.util.find_spec("qorctl") is None:  # not installed: the checkout's copy
    sys.path.insert(0, str(REPO / "tools"))
from qorctl import sim  # noqa: E402


def executable(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\n")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


@pytest.fixture
def nowhere(tmp_path, monkeypatch):
    """No QORSIM, nothing on PATH, no installed binary, an empty checkout."""
    monkeypatch.delenv("QORSIM", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path / "empty-path"))
    monkeypatch.setattr(sim, "BUNDLED", tmp_path / "site" / "qorctl" / "bin" / "qorsim")
    (tmp_path / "repo").mkdir()
    return tmp_path


def test_order_explicit_env_checkout_installed_path(nowhere, monkeypatch):
    repo = nowhere / "repo"
    on_path = executable(nowhere / "empty-path" / "qorsim")
    assert sim.find_qorsim(repo=repo) == str(on_path)
    bundled = executable(sim.BUNDLED)
    assert sim.find_qorsim(repo=repo) == str(bundled)
    built = executable(repo / "build" / "tools" / "qorsim" / "qorsim")
    assert sim.find_qorsim(repo=repo) == str(built)
    env = executable(nowhere / "env" / "qorsim")
    monkeypatch.setenv("QORSIM", str(env))
    assert sim.find_qorsim(repo=repo) == str(env)
    explicit = executable(nowhere / "explicit" / "qorsim")
    assert sim.find_qorsim(str(explicit), repo=repo) == str(explicit)


def test_nothing_found_names_only_real_ways(nowhere):
    with pytest.raises(sim.SimulatorError) as e:
        sim.find_qorsim(repo=nowhere / "repo")
    text = str(e.value)
    assert "QORSIM" in text and "PATH" in text and "pip install nq_qor_v3" in text
    assert "--qorsim" not in text


def test_bad_qorsim_variable_is_reported_not_skipped(nowhere, monkeypatch):
    executable(sim.BUNDLED)
    monkeypatch.setenv("QORSIM", str(nowhere / "missing"))
    with pytest.raises(sim.SimulatorError, match="QORSIM=.*missing is not an executable file"):
        sim.find_qorsim(repo=nowhere / "repo")


def test_qorsim_command_without_the_binary_says_so(nowhere, capsys):
    with pytest.raises(SystemExit) as e:
        sim.qorsim_main()
    assert e.value.code == 127
    assert "built without qorsim" in capsys.readouterr().err
