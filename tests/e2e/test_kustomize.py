"""Kustomization directories (-k) side by side with a stock kubectl on twin emulators: tavorctl
through the tunnel of one, kubectl on the direct endpoint of the other. The directories are the
engine's unit-test cases, which cover every kustomization field the engine knows; each must print
exactly what kubectl prints, errors included, and the commands that change the cluster must
leave the same objects behind."""
import difflib
import json
import pathlib
import re
import shutil

import pytest

from conftest import ROOT, kubectl_runner, start_emulator, tavorctl_runner

NS = "e2e-kustomize"
CASES = ROOT / "kube" / "kustomize" / "testdata"
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")
# The AGE column ends a table row; the twins create their objects a moment apart.
AGE = re.compile(r"\b\d+[smhd]$", re.M)
# kustomize prints the address of a generator in one error; nothing else differs.
POINTER = re.compile(r"merging from generator &\{0x[0-9a-f]+ <nil>\}")
# diff's file headers carry the temporary folders and the files' modification times.
DIFF_HEADER = re.compile(r"^((?:---|\+\+\+) \S*?)(LIVE|MERGED)-[^/]+(/\S*).*$", re.M)
TMP_FOLDER = re.compile(r"/(LIVE|MERGED)-[^/\s]+")

CRD = """
apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata: {name: widgets.example.com}
spec:
  group: example.com
  scope: Namespaced
  names: {plural: widgets, singular: widget, kind: Widget}
  versions:
  - name: v1
    served: true
    storage: true
    schema:
      openAPIV3Schema:
        type: object
        x-kubernetes-preserve-unknown-fields: true
"""


WORKLOADS = """apiVersion: apps/v1
kind: Deployment
metadata: {name: web}
spec:
  replicas: 1
  selector: {matchLabels: {app: web}}
  template:
    metadata: {labels: {app: web}}
    spec:
      containers:
      - name: web
        image: nginx
        envFrom: [{configMapRef: {name: cfg}}]
---
apiVersion: v1
kind: Service
metadata: {name: web}
spec:
  selector: {app: web}
  ports: [{port: 80}]
"""


def normalised(text):
    text = POINTER.sub("merging from generator", text)
    text = DIFF_HEADER.sub(r"\1\2-X\3", text)
    text = TMP_FOLDER.sub(r"/\1-X", text)
    text = AGE.sub("AGE", text)
    return TIME.sub("TIME", text.replace("See 'tavorctl ", "See 'kubectl "))


@pytest.fixture(scope="module")
def twins(tmp_path_factory):
    """(ours, theirs, ours_direct, work dir) with the cases copied into the work dir."""
    emus = [start_emulator(tmp_path_factory.mktemp(name)) for name in ("emu-ours", "emu-theirs")]
    try:
        cache = tmp_path_factory.mktemp("caches")
        ours = tavorctl_runner(emus[0], cache / "tavor")
        ours_direct = kubectl_runner(emus[0], cache / "direct-ours")
        theirs = kubectl_runner(emus[1], cache / "theirs")
        for direct in (ours_direct, theirs):
            assert direct("create", "ns", NS).code == 0
            assert direct("create", "-f", "-", stdin=CRD).code == 0
        work = tmp_path_factory.mktemp("work")
        shutil.copytree(CASES, work / "cases")
        yield ours, theirs, ours_direct, work / "cases"
    finally:
        for emu in emus:
            emu.stop()


def same(twins, monkeypatch, *args):
    ours, theirs, _, cases = twins
    monkeypatch.chdir(cases)
    got = ours(*args, "-n", NS)
    want = theirs(*args, "-n", NS)
    ours_seen = (got.code, normalised(got.out), normalised(got.err))
    theirs_seen = (want.code, normalised(want.out), normalised(want.err))
    assert ours_seen == theirs_seen, f"{args}\n" + "".join(difflib.unified_diff(
        repr(theirs_seen).replace("\\n", "\\n\n").splitlines(True),
        repr(ours_seen).replace("\\n", "\\n\n").splitlines(True), "kubectl", "tavorctl"))
    return got


def case_names():
    return sorted(p.name for p in CASES.iterdir() if p.is_dir())


@pytest.mark.parametrize("case", case_names())
def test_apply_dry_run_prints_what_kubectl_prints(twins, monkeypatch, case):
    same(twins, monkeypatch, "apply", "-k", case, "--dry-run=client", "-o", "yaml")


def test_missing_directory_and_mixed_flags(twins, monkeypatch):
    same(twins, monkeypatch, "apply", "-k", "no-such-dir", "--dry-run=client")
    same(twins, monkeypatch, "apply", "-k", "images", "-f", "images/pods.yaml")
    # Paths are named as written; -R is refused with -k, each conflict on its own line.
    same(twins, monkeypatch, "apply", "-k", "generators/over.env", "--dry-run=client")
    same(twins, monkeypatch, "apply", "-k", "./images/../no-such-dir", "--dry-run=client")
    same(twins, monkeypatch, "get", "-k", "images", "-R")
    same(twins, monkeypatch, "delete", "-k", "images", "-f", "images/pods.yaml", "-R")


def objects(direct):
    r = direct("get", "deploy,svc,cm,secret", "-n", NS, "-o", "json")
    assert r.code == 0, r
    items = json.loads(r.out)["items"]
    for item in items:
        item["metadata"].pop("managedFields", None)
    return json.loads(TIME.sub("TIME", json.dumps(items, sort_keys=True)))


def test_apply_get_delete_a_kustomization(twins, monkeypatch):
    _, theirs, ours_direct, _ = twins
    # A base and an overlay: generated names carry the content hash and the pod template of
    # the base points at them.
    live = pathlib.Path(twins[3]) / "live"
    (live / "base").mkdir(parents=True, exist_ok=True)
    (live / "base" / "kustomization.yaml").write_text("resources: [pods.yaml]\n")
    (live / "base" / "pods.yaml").write_text(WORKLOADS)
    (live / "kustomization.yaml").write_text(
        "resources: [base]\n"
        "namePrefix: live-\n"
        "labels:\n- pairs: {app.kubernetes.io/name: shop}\n  includeSelectors: true\n"
        "configMapGenerator:\n- name: cfg\n  literals: [mode=live]\n"
        "images:\n- name: nginx\n  newTag: '1.27'\n")
    same(twins, monkeypatch, "diff", "-k", "live")
    same(twins, monkeypatch, "apply", "-k", "live")
    assert objects(ours_direct) == objects(theirs)
    same(twins, monkeypatch, "diff", "-k", "live")
    same(twins, monkeypatch, "get", "-k", "live", "-o", "name")
    # A new literal: a new config map name, and the deployment follows it.
    text = (live / "kustomization.yaml").read_text()
    (live / "kustomization.yaml").write_text(text.replace("mode=live", "mode=next"))
    same(twins, monkeypatch, "diff", "-k", "live")
    same(twins, monkeypatch, "get", "-k", "live")
    same(twins, monkeypatch, "apply", "-k", "live")
    same(twins, monkeypatch, "delete", "-k", "live")
    assert objects(ours_direct) == objects(theirs)
    same(twins, monkeypatch, "get", "-k", "live")
