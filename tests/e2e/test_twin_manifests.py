"""How commands read manifest files, side by side with a stock kubectl on twin emulators: invalid
documents among valid ones, directories with links that point nowhere, and the failures of several
files at once (how they are grouped, in which order, with which prefix). Each command must print
the same, end with the same status and leave the same objects."""
import difflib
import json
import re

import pytest

from conftest import kubectl_runner, list_objects, start_emulator, tavorctl_runner

NS = "files"
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")
AGE = re.compile(r"\b\d+[smhd]$", re.M)

CM = "apiVersion: v1\nkind: ConfigMap\nmetadata: {{name: {name}{ns}}}\n"


def cm(name, ns=None):
    return CM.format(name=name, ns=f", namespace: {ns}" if ns else "")


FILES = {
    # A document without a kind between two good ones, and a file after it.
    "multi.yaml": cm("first") + "---\napiVersion: v1\nmetadata: {name: nokind}\n---\n" + cm("third"),
    "other.yaml": cm("other"),
    "nothing.yaml": "apiVersion: v1\nkind: List\nitems:\n- {apiVersion: v1, kind: ConfigMap, metadata: {name: l1}}\n"
                    "- {metadata: {name: l2}}\n",
    # Failures of several kinds, one per file.
    "unknown.yaml": "apiVersion: example.com/v1\nkind: Nope\nmetadata: {name: w}\n",
    "broken.yaml": "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: x\n",
    "elsewhere.yaml": cm("kept", "elsewhere"),
    "nowhere.yaml": cm("lost", "nowhere"),
    # A directory whose manifests include links that point nowhere.
    "dir/a.yaml": cm("dir-a"),
    "dir/c.yaml": cm("dir-c"),
    "dir/sub/e.yaml": cm("dir-e"),
    "one/only.yaml": cm("first"),
}
LINKS = {"dir/b.yaml": "missing", "dir/sub/d.yaml": "missing"}

SESSION = [
    ["create", "-f", "multi.yaml", "-f", "other.yaml"],
    ["create", "-f", "multi.yaml", "--validate=false"],
    ["create", "-f", "nothing.yaml"],
    ["create", "-f", "dir"],
    ["create", "-f", "dir", "-R", "--dry-run=client", "-o", "name"],
    ["get", "-f", "dir", "-o", "name"],
    ["get", "-f", "elsewhere.yaml"],
    ["get", "-f", "elsewhere.yaml", "-o", "name"],
    ["get", "-f", "nowhere.yaml"],
    ["get", "-f", "one", "-o", "jsonpath={.kind}"],
    ["get", "-f", "unknown.yaml"],
    ["get", "-f", "unknown.yaml", "-f", "broken.yaml", "-f", "elsewhere.yaml"],
    ["get", "-f", "unknown.yaml", "-f", "broken.yaml", "-f", "nowhere.yaml"],
    ["get", "-f", "elsewhere.yaml", "-f", "unknown.yaml"],
    ["create", "-f", "unknown.yaml"],
    ["create", "-f", "unknown.yaml", "-f", "broken.yaml", "-f", "elsewhere.yaml"],
    ["apply", "-f", "unknown.yaml", "-f", "broken.yaml", "-f", "elsewhere.yaml"],
    ["delete", "-f", "unknown.yaml", "-f", "broken.yaml", "-f", "elsewhere.yaml"],
    ["label", "-f", "elsewhere.yaml", "-f", "unknown.yaml", "x=1"],
    ["delete", "-f", "dir", "-R"],
]


@pytest.fixture(scope="module")
def twins(tmp_path_factory):
    emus = [start_emulator(tmp_path_factory.mktemp(name)) for name in ("ours", "theirs")]
    try:
        cache = tmp_path_factory.mktemp("caches")
        ours = tavorctl_runner(emus[0], cache / "tavor")
        theirs = kubectl_runner(emus[1], cache / "theirs")
        for emu in emus:
            direct = kubectl_runner(emu, cache / ("direct-" + emu.server.replace(":", "_")))
            for ns in (NS, "elsewhere"):
                assert direct("create", "ns", ns).code == 0
            assert direct("create", "-f", "-", stdin=cm("kept", "elsewhere")).code == 0
        work = tmp_path_factory.mktemp("work")
        for name, text in FILES.items():
            (work / name).parent.mkdir(parents=True, exist_ok=True)
            (work / name).write_text(text)
        for name, target in LINKS.items():
            (work / name).symlink_to(work / target)
        yield ours, theirs, emus, work
    finally:
        for emu in emus:
            emu.stop()


def normalised(text):
    return AGE.sub("AGE", TIME.sub("TIME", text))


def state(emu):
    items = [item for ns in (NS, "elsewhere") for item in list_objects(emu.env, "cm", ns)]
    return sorted((item["metadata"]["namespace"], item["metadata"]["name"],
                   item["metadata"].get("labels")) for item in items)


def test_reading_files_session(twins, monkeypatch):
    ours, theirs, emus, work = twins
    monkeypatch.chdir(work)
    for args in SESSION:
        got, want = ours(*args, "-n", NS), theirs(*args, "-n", NS)
        seen = [(r.code, normalised(r.out), normalised(r.err)) for r in (got, want)]
        assert seen[0] == seen[1], f"{args}\n" + "".join(difflib.unified_diff(
            repr(seen[1]).replace("\\n", "\\n\n").splitlines(True),
            repr(seen[0]).replace("\\n", "\\n\n").splitlines(True), "kubectl", "tavorctl"))
        assert state(emus[0]) == state(emus[1]), args
