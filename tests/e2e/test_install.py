"""`make install`, and shell completion as a user meets it: a real bash completes `kubectl tavor`
through kubectl's own completion and the installed kubectl_complete-tavor, and through the
script `tavorctl completion bash` prints, against the emulator for namespaces and names."""
import os
import pathlib
import shlex
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
KUBECTL = shutil.which("kubectl")


def build_dir():
    binary = pathlib.Path(os.environ.get("TAVORCTL", ROOT / "build" / "tavorctl")).resolve()
    return binary.parent


def make(target, *variables):
    """Runs a make target of the repository on the build folder of the binary under test."""
    env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
    proc = subprocess.run(["make", "--no-print-directory", target, f"BUILD_DIR={build_dir()}", "JOBS=1",
                           *variables], cwd=ROOT, env=env, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr


INSTALLED = ["kubectl-tavor", "kubectl_complete-tavor", "tavorctl"]


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """A `make install PREFIX=...` of the binary under test."""
    if not (build_dir() / "build.ninja").exists():
        pytest.skip(f"{build_dir()} is not a build folder that make install can use")
    prefix = tmp_path_factory.mktemp("prefix")
    make("install", f"PREFIX={prefix}")
    return prefix


def test_install_and_uninstall(prefix, tmp_path):
    bindir = prefix / "bin"
    assert sorted(p.name for p in bindir.iterdir()) == INSTALLED
    for name in INSTALLED:
        assert os.access(bindir / name, os.X_OK), name
    sections = subprocess.run(["readelf", "-S", "-W", str(bindir / "tavorctl")],
                              capture_output=True, text=True).stdout
    assert ".text" in sections and ".debug_info" not in sections and ".symtab" not in sections
    # Under the plugin name the program names itself as kubectl's plugin.
    help_text = subprocess.run([str(bindir / "kubectl-tavor"), "version", "--help"],
                               capture_output=True, text=True).stdout
    assert "kubectl-tavor version [flags]" in help_text

    # DESTDIR stages under another root; uninstall removes exactly what install added.
    stage = tmp_path / "stage"
    make("install", "PREFIX=/opt/t", f"DESTDIR={stage}")
    assert sorted(p.name for p in (stage / "opt" / "t" / "bin").iterdir()) == INSTALLED
    make("uninstall", "PREFIX=/opt/t", f"DESTDIR={stage}")
    assert list((stage / "opt" / "t" / "bin").iterdir()) == []
    assert (build_dir() / "tavorctl").exists()


def complete(prefix, emulator, tmp_path, line, setup):
    """Completes `line` as bash does on TAB, with the completion `setup` loaded, and returns the
    candidates bash would offer."""
    script = f"""
{setup}
COMP_LINE={shlex.quote(line)}
COMP_POINT=${{#COMP_LINE}}
read -r -a COMP_WORDS <<< "$COMP_LINE"
[[ "$COMP_LINE" == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$(( ${{#COMP_WORDS[@]}} - 1 ))
fn=$(complete -p "${{COMP_WORDS[0]}}" | sed -E 's/.* -F ([^ ]+) .*/\\1/')
"$fn" "${{COMP_WORDS[0]}}" "${{COMP_WORDS[COMP_CWORD]}}" "${{COMP_WORDS[COMP_CWORD-1]}}"
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    env = {
        "PATH": f"{prefix / 'bin'}:/usr/bin:/bin",
        "HOME": str(tmp_path),
        "KUBECONFIG": str(tmp_path / "no-kubeconfig"),
        "TAVORCACHEDIR": str(tmp_path / "cache"),
        "SERVER": emulator.server,
    }
    for key in ("ORBISCLOUD_ACCESS_KEY", "ORBISCLOUD_SECRET_KEY", "ORBISCLOUD_REGION", "ORBISCLOUD_API_DOMAIN",
                "ORBISCLOUD_LOCATION_ENDPOINT", "SSL_CERT_FILE"):
        if key in emulator.env:
            env[key] = emulator.env[key]
    proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return [c for c in proc.stdout.split("\n") if c]


# kubectl's script needs the bash-completion package's helpers, as in any interactive Debian shell.
BASH_COMPLETION = pathlib.Path("/usr/share/bash-completion/bash_completion")
KUBECTL_COMPLETION = f"source {BASH_COMPLETION}\nsource <(kubectl completion bash)"
OUR_PLUGIN_COMPLETION = "source <(kubectl-tavor completion bash)"


@pytest.mark.parametrize("setup", [KUBECTL_COMPLETION, OUR_PLUGIN_COMPLETION], ids=["kubectl's", "ours"])
@pytest.mark.parametrize("line, includes, excludes", [
    ("kubectl tavor ", {"get", "api-resources", "version"}, {"__complete"}),
    ("kubectl tavor g", {"get"}, {"version"}),
    ("kubectl tavor get po", {"pods"}, {"services"}),
    ("kubectl tavor get pods -n demo ", {"standalone"}, set()),
    ("kubectl tavor get pods -n ", {"default", "demo", "kube-system"}, set()),
    ("kubectl tavor -n d", {"default", "demo"}, {"kube-system"}),
    # Words typed with variables are evaluated before the program is asked.
    ('kubectl tavor -s "$SERVER" get pods -n demo st', {"standalone"}, set()),
    ("kubectl tavor get -o ", {"json", "yaml", "wide"}, set()),
])
def test_kubectl_tavor_completes_commands_types_names_and_namespaces(
        prefix, emulator, tmp_path, setup, line, includes, excludes):
    if KUBECTL is None:
        pytest.skip("kubectl is not installed")
    if setup == KUBECTL_COMPLETION and not BASH_COMPLETION.exists():
        pytest.skip("bash-completion is not installed")
    got = set(complete(prefix, emulator, tmp_path, line, setup))
    assert includes <= got and not (excludes & got), got


def test_plugin_script_leaves_other_kubectl_lines_to_kubectl(prefix, emulator, tmp_path):
    if KUBECTL is None or not BASH_COMPLETION.exists():
        pytest.skip("kubectl or bash-completion is not installed")
    both = KUBECTL_COMPLETION + "\n" + OUR_PLUGIN_COMPLETION
    assert "config" in complete(prefix, emulator, tmp_path, "kubectl con", both)
    assert "standalone" in complete(prefix, emulator, tmp_path, "kubectl tavor get pod -n demo s", both)


def test_filename_offers_manifests_and_folders(prefix, emulator, tmp_path):
    for name in ("app.yaml", "app.yml", "app.json", "notes.txt", "yaml"):
        (tmp_path / name).write_text("")
    (tmp_path / "manifests").mkdir()
    setup = "source <(tavorctl completion bash)"
    assert sorted(complete(prefix, emulator, tmp_path, "tavorctl get -f ", setup)) == \
        ["app.json", "app.yaml", "app.yml", "manifests"]
    assert sorted(complete(prefix, emulator, tmp_path, "tavorctl get -f app.y", setup)) == ["app.yaml", "app.yml"]
