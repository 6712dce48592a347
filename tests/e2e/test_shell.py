"""The command shell as a new user meets it: help, version, options, naming, flag errors."""
import os
import shutil
import subprocess

import pytest

from conftest import _binary


def run(argv0_path, *args, env=None):
    full_env = dict(os.environ)
    full_env.update(env or {})
    proc = subprocess.run([argv0_path, *args], capture_output=True, text=True, env=full_env,
                          timeout=30)
    return proc


@pytest.fixture
def cache_home(tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    return home


def test_no_arguments_prints_root_help(cache_home):
    proc = run(_binary(), env={"HOME": str(cache_home), "TAVORCACHEDIR": ""})
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    assert out.startswith("tavorctl controls the Tavor manager.")
    assert "Basic Commands (Intermediate):" in out
    assert "System Commands:" in out
    assert "Other Commands:" in out
    assert "\n  version " in out
    assert 'Use "tavorctl <command> --help" for more information about a given command.' in out
    # Help must not create the cache directory.
    assert not (cache_home / ".tavor").exists()


def test_version_and_options(cache_home):
    proc = run(_binary(), "version", env={"HOME": str(cache_home)})
    assert proc.returncode == 0
    assert proc.stdout == "kubectl-tavor version: v0.1.3\n"

    proc = run(_binary(), "options", env={"HOME": str(cache_home)})
    assert proc.returncode == 0
    out = proc.stdout
    assert out.startswith("The following options can be passed to any command:\n\n")
    flags = [line.strip().split("=")[0] for line in out.splitlines() if line.startswith("    -")]
    assert flags == ["--access-key-id", "--access-key-secret", "--log-flush-frequency",
                     "-n, --namespace", "--region", "-s, --server", "--sts-token", "-v, --v",
                     "--vmodule", "--warnings-as-errors"]
    assert not (cache_home / ".tavor").exists()


def test_underscore_flag_names_are_silently_accepted():
    proc = run(_binary(), "--access_key_id", "X", "version")
    assert proc.returncode == 0
    assert proc.stdout == "kubectl-tavor version: v0.1.3\n"
    assert proc.stderr == ""


def test_unknown_flag_prints_hint_and_fails():
    proc = run(_binary(), "version", "--bogus")
    assert proc.returncode == 1
    assert proc.stdout == ""
    assert proc.stderr == "error: unknown flag: --bogus\nSee 'tavorctl version --help' for usage.\n"


@pytest.mark.parametrize("name, plugin", [
    ("kubectl-tavor", True),
    ("kubectl-", True),
    ("Kubectl-tavor", False),
    ("kubectl", False),
])
def test_plugin_naming_follows_the_executable_name(tmp_path, name, plugin):
    link = tmp_path / name
    shutil.copy(_binary(), link)
    proc = run(str(link), "version", "--help")
    assert proc.returncode == 0
    if plugin:
        assert "Prints kubectl tavor build version information" in proc.stdout
        assert "kubectl-tavor version [flags] [options]" in proc.stdout
    else:
        assert "Prints tavorctl build version information" in proc.stdout
        assert "tavorctl version [flags] [options]" in proc.stdout
