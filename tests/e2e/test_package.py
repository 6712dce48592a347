"""The Debian package, built with Debian's tools from the binary under test: what it holds, and an
install, use and purge with dpkg in a scratch root that must leave no file behind."""
import os
import pathlib
import re
import shutil
import subprocess

import pytest

from conftest import ROOT, _binary
from test_install import BASH_COMPLETION, KUBECTL, KUBECTL_COMPLETION, complete

pytestmark = pytest.mark.skipif(shutil.which("dpkg-shlibdeps") is None, reason="dpkg-dev is not installed")

MAN1 = "usr/share/man/man1"
# Everything but the per-command manual pages; a link maps to its target.
FILES = {
    "usr/bin/tavorctl": None,
    "usr/bin/kubectl-tavor": "tavorctl",
    "usr/bin/kubectl_complete-tavor": None,
    "usr/share/bash-completion/completions/tavorctl": None,
    "usr/share/bash-completion/completions/kubectl-tavor": None,
    "usr/share/zsh/vendor-completions/_tavorctl": None,
    "usr/share/zsh/vendor-completions/_kubectl_tavor": None,
    "usr/share/fish/vendor_completions.d/tavorctl.fish": None,
    "usr/share/fish/vendor_completions.d/kubectl-tavor.fish": None,
    "usr/share/doc/tavorctl/README.md.gz": None,
    "usr/share/doc/tavorctl/changelog.gz": None,
    "usr/share/doc/tavorctl/copyright": None,
    f"{MAN1}/kubectl-tavor.1.gz": "tavorctl.1.gz",
}
EXECUTABLES = {"usr/bin/tavorctl", "usr/bin/kubectl_complete-tavor"}
# Sub-commands whose pages the root help does not lead to directly.
NESTED_PAGES = {"tavorctl-create-configmap", "tavorctl-create-service-nodeport", "tavorctl-set-image",
                "tavorctl-completion-bash", "tavorctl-options"}


def run(*argv, **kwargs):
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=300, **kwargs)


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    proc = run(ROOT / "scripts" / "build-deb.sh", _binary(), tmp_path_factory.mktemp("deb"))
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return pathlib.Path(proc.stdout.splitlines()[-1])


def contents(deb):
    """Each entry of the archive: path -> (permissions, owner, link target or None)."""
    entries = {}
    for line in run("dpkg-deb", "--contents", deb).stdout.splitlines():
        perms, owner, _size, _date, _time, name = line.split(None, 5)
        path, _, target = name.partition(" -> ")
        entries[path.removeprefix("./").rstrip("/")] = (perms, owner, target or None)
    return entries


def root_help_commands():
    """The commands the root help lists under its groups."""
    text = run(_binary(), "--help").stdout
    return set(re.findall(r"^  ([a-z][a-z-]*)  +\S", text, re.M))


def test_package_holds_program_links_completions_pages_and_docs(deb):
    entries = contents(deb)
    assert {owner for _, owner, _ in entries.values()} == {"root/root"}
    files = {path: target for path, (perms, _, target) in entries.items() if not perms.startswith("d")}
    pages = {path for path, target in files.items() if path.startswith(MAN1) and target is None}
    assert {path: target for path, target in files.items() if path not in pages} == FILES

    names = {pathlib.PurePath(p).name.removesuffix(".1.gz") for p in pages}
    wanted = {"tavorctl"} | {f"tavorctl-{c}" for c in root_help_commands()} | NESTED_PAGES
    assert wanted <= names, sorted(wanted - names)
    assert len(root_help_commands()) >= 10

    for path, (perms, _, target) in entries.items():
        if perms.startswith("d"):
            assert perms == "drwxr-xr-x", path
        elif target is None:
            assert perms == ("-rwxr-xr-x" if path in EXECUTABLES else "-rw-r--r--"), path

    fields = {f: run("dpkg-deb", "--field", deb, f).stdout.strip() for f in ("Package", "Version", "Depends")}
    version = run(_binary(), "version").stdout.split("version: v")[1].strip()
    assert fields["Package"] == "tavorctl" and fields["Version"] == version
    # From dpkg-shlibdeps, plus libcurl, which the program opens at run time.
    depends = {d.split()[0] for d in fields["Depends"].split(", ")}
    assert {"libc6", "libcurl4"} <= depends, fields["Depends"]


def dpkg(root, *args):
    proc = run("dpkg", f"--root={root}", "--force-not-root", "--log=/dev/null", *args,
               env=dict(os.environ, PATH="/usr/sbin:/usr/bin:/sbin:/bin"))
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc


def test_install_use_and_purge_in_a_scratch_root(deb, emulator, tmp_path):
    root = tmp_path / "root"
    admin = root / "var" / "lib" / "dpkg"
    for folder in ("info", "updates", "triggers"):
        (admin / folder).mkdir(parents=True)
    (admin / "status").touch()
    # The scratch root has none of the libraries the package depends on.
    dpkg(root, "--force-depends", "--install", deb)
    dpkg(root, "--verify", "tavorctl")
    usr = root / "usr"

    assert run(usr / "bin" / "tavorctl", "version").stdout.startswith("kubectl-tavor version: v")
    assert "kubectl-tavor version [flags]" in run(usr / "bin" / "kubectl-tavor", "version", "--help").stdout
    sections = run("readelf", "-S", "-W", usr / "bin" / "tavorctl").stdout
    assert ".text" in sections and ".symtab" not in sections and ".debug_info" not in sections

    # Every page reads without a roff warning (what lintian checks too); one is read in full.
    for page in sorted((usr / "share" / "man" / "man1").iterdir()):
        shown = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page)
        assert shown.returncode == 0 and shown.stderr == "", (page.name, shown.stderr)
    apply = run("man", "-l", usr / MAN1.removeprefix("usr/") / "tavorctl-apply.1.gz",
                env=dict(os.environ, MANWIDTH="100", MAN_KEEP_FORMATTING="")).stdout
    for text in ("tavorctl-apply - Apply a configuration to a resource by file name or stdin",
                 "--filename=[]", "tavorctl apply -f ./pod.json", "GLOBAL OPTIONS", "--region=''"):
        assert text in apply, apply

    # A new shell finds the completion by the command's name; kubectl's own completion finds
    # kubectl_complete-tavor on the PATH.
    completions = usr / "share" / "bash-completion" / "completions"
    for line, setup in [("tavorctl get po", f"source {completions / 'tavorctl'}"),
                        ("kubectl-tavor get po", f"source {completions / 'kubectl-tavor'}"),
                        ("kubectl tavor get po", KUBECTL_COMPLETION)]:
        if line.startswith("kubectl ") and (KUBECTL is None or not BASH_COMPLETION.exists()):
            continue
        assert "pods" in complete(usr, emulator, tmp_path, line, setup), line

    dpkg(root, "--purge", "tavorctl")
    left = [p.relative_to(root) for p in root.rglob("*") if not p.is_relative_to(admin)]
    assert sorted(map(str, left)) == ["var", "var/lib"], left
    assert "tavorctl" not in (admin / "status").read_text()
