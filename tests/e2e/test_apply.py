"""apply (and diff) side by side with a stock kubectl on twin emulators: two emulators seeded
alike, tavorctl through the tunnel of one and kubectl on the direct endpoint of the other. Both
run the same session of commands over the same manifest files; after every command they must
have printed the same (timestamps and temporary folder names aside) and hold the same objects."""
import difflib
import json
import re

import pytest

from conftest import kubectl_runner, list_objects, start_emulator, tavorctl_runner

NS = "e2e-apply"
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")
# diff's file headers carry the temporary folders and the files' modification times.
DIFF_HEADER = re.compile(r"^((?:---|\+\+\+) \S*?)(LIVE|MERGED)-[^/]+(/\S*).*$", re.M)
TMP_FOLDER = re.compile(r"/(LIVE|MERGED)-[^/\s]+")
# Log lines carry a time, the process id and the source line.
LOG_HEADER = re.compile(r"^([IWEF])\d{4} \d\d:\d\d:\d\d\.\d+ +\d+ \S+:\d+\] ", re.M)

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
        properties:
          spec:
            type: object
            x-kubernetes-preserve-unknown-fields: true
"""

APP = """apiVersion: v1
kind: ConfigMap
metadata:
  name: cfg
  labels: {app: shop}
data:
  color: blue
  size: "3"
  html: "<b>&</b>"
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
  labels: {app: shop}
spec:
  replicas: 2
  selector:
    matchLabels: {app: web}
  template:
    metadata:
      labels: {app: web}
    spec:
      containers:
      - name: nginx
        image: nginx:1.25
        args: ["--a", "--b"]
        env:
        - {name: A, value: "1"}
        - {name: B, value: "2"}
        ports:
        - {containerPort: 80}
        - {containerPort: 443}
      - name: side
        image: busybox
---
apiVersion: v1
kind: Service
metadata:
  name: web
spec:
  selector: {app: web}
  ports:
  - {name: http, port: 80}
  - {name: https, port: 443}
"""

# The next version: a new image, env B, a port, a container and a data key removed, a label
# dropped, a data key added.
APP2 = (APP.replace("nginx:1.25", "nginx:1.26")
        .replace('        - {name: B, value: "2"}\n', "")
        .replace("        - {containerPort: 443}\n", "")
        .replace("      - name: side\n        image: busybox\n", "")
        .replace('  size: "3"\n', '  shape: round\n')
        .replace("  - {name: https, port: 443}\n", "")
        .replace("  labels: {app: shop}\ndata", "data"))

SECRET = """apiVersion: v1
kind: Secret
metadata: {name: creds}
stringData:
  user: admin
  password: s3cret
"""

WIDGET = """apiVersion: example.com/v1
kind: Widget
metadata: {name: w1}
spec:
  color: red
  tags: [a, b]
  extra: {x: 1}
"""

FILES = {
    "app.yaml": APP,
    "dir/a.yaml": "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: dir-a}\ndata: {k: v}\n",
    "dir/sub/b.json": json.dumps({"apiVersion": "v1", "kind": "ConfigMap",
                                  "metadata": {"name": "dir-b"}, "data": {"k": "v"}}),
    "secret.yaml": SECRET,
    "widget.yaml": WIDGET,
    "other-ns.yaml": "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: elsewhere, namespace: other}\n",
    "bad.yaml": ("apiVersion: v1\nkind: ConfigMap\nmetadata: {name: good}\n---\n"
                 "apiVersion: v1\nmetadata: {name: nokind}\n---\n"
                 "apiVersion: v1\nkind: Nothing\nmetadata: {name: x}\n"),
    "generated.yaml": "apiVersion: v1\nkind: ConfigMap\nmetadata: {generateName: gen-}\n",
    "empty.yaml": "# nothing here\n",
    "syntax.yaml": "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: s\ndata: [\n",
    "noname.yaml": "apiVersion: v1\nkind: ConfigMap\nmetadata: {labels: {a: b}}\n",
    "nogroup.yaml": "apiVersion: nope.example.com/v1\nkind: Thing\nmetadata: {name: t}\n",
    # The server refuses a container without an image.
    "invalid-pod.yaml": "apiVersion: v1\nkind: Pod\nmetadata: {name: p}\nspec: {containers: [{name: c}]}\n",
    "list.yaml": ("apiVersion: v1\nkind: List\nitems:\n"
                  "- {apiVersion: v1, kind: ConfigMap, metadata: {name: l1}, data: {k: v}}\n"
                  "- {apiVersion: v1, kind: ConfigMap, metadata: {name: l2}}\n"),
}

STDIN_CM = "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: piped}\ndata: {k: v}\n"

class Run:
    """One command for both sides (with "-n e2e-apply" appended). kubectl validates manifests
    against the schema on its own side, a check tavorctl's apply does not make: where a manifest
    is invalid on purpose, kubectl gets --validate=false so that both meet the same server."""

    def __init__(self, *args, stdin=None, env=None, kubectl_args=()):
        self.args, self.stdin, self.env, self.kubectl_args = list(args), stdin, env, list(kubectl_args)


# The session: ("write", file, text) changes a manifest for both sides; ("direct", args...) runs
# the same kubectl command on both emulators' direct endpoints (changes made by others, or objects
# made without apply); a list is a Run.
SESSION = [
    ["diff", "-f", "app.yaml"],
    ["apply", "-f", "app.yaml"],
    ["apply", "-f", "app.yaml"],
    ["diff", "-f", "app.yaml"],
    ("write", "app.yaml", APP2),
    ["diff", "-f", "app.yaml"],
    Run("diff", "-f", "app.yaml", env={"KUBECTL_EXTERNAL_DIFF": "diff -q"}),
    Run("diff", "-f", "app.yaml", env={"KUBECTL_EXTERNAL_DIFF": "diff -r /etc/passwd --brief"}),
    Run("diff", "-f", "app.yaml", env={"KUBECTL_EXTERNAL_DIFF": "no-such-diff-program"}),
    Run("diff", "-f", "app.yaml", env={"KUBECTL_EXTERNAL_DIFF": "false"}),
    ["diff", "-f", "dir", "-R"],
    ["diff", "-f", "other-ns.yaml"],
    ["diff", "-f", "app.yaml", "extra"],
    ["diff"],
    ["diff", "--no-such-flag"],
    ["diff", "-f", "missing.yaml"],
    ["diff", "-f", "app.yaml", "--prune-allowlist", "v1/ConfigMap", "--prune"],
    ["apply", "-f", "app.yaml", "--dry-run=client"],
    ["apply", "-f", "app.yaml", "--dry-run=server"],
    ["apply", "-f", "app.yaml", "--dry-run=server", "-o", "yaml"],
    ["apply", "-f", "app.yaml", "-o", "name"],
    ["apply", "-f", "app.yaml", "-o", "yaml"],
    ["apply", "-f", "app.yaml", "-o", "jsonpath={.items[*].metadata.name}"],
    ["apply", "-f", "app.yaml", "-o", "json", "--dry-run=client"],
    ["apply", "-f", "app.yaml", "--dry-run"],
    ["apply", "-f", "app.yaml", "--dry-run=true"],
    ["apply", "-f", "app.yaml", "--dry-run=bogus"],
    ["apply", "-f", "app.yaml", "--cascade=bogus"],
    ["apply", "-f", "dir", "-R", "--dry-run=client"],
    ["apply", "-f", "dir", "-R", "--dry-run=server", "-o", "name"],
    ["apply", "-f", "dir"],
    ["apply", "-f", "dir", "-R"],
    Run("diff", "-f", "-", stdin=STDIN_CM),
    Run("apply", "-f", "-", stdin=STDIN_CM),
    Run("apply", "-f", "-", "-o", "name", stdin=STDIN_CM),
    ["apply", "-f", "other-ns.yaml"],
    Run("apply", "-f", "bad.yaml", kubectl_args=["--validate=false"]),
    ["apply", "-f", "syntax.yaml"],
    ["diff", "-f", "syntax.yaml"],
    ["apply", "-f", "noname.yaml"],
    ["apply", "-f", "nogroup.yaml"],
    ["diff", "-f", "nogroup.yaml"],
    Run("apply", "-f", "invalid-pod.yaml", kubectl_args=["--validate=false"]),
    ["diff", "-f", "invalid-pod.yaml"],
    ["apply", "-f", "list.yaml"],
    ["apply", "-f", "list.yaml", "-o", "yaml"],
    ["apply", "-f", "list.yaml", "-o", "jsonpath={.metadata.name}"],
    ["apply", "-f", "generated.yaml"],
    ["apply", "-f", "empty.yaml"],
    ["apply", "-f", "missing.yaml"],
    ["apply", "-f", "app.yaml", "extra"],
    ["apply"],
    ["apply", "-f", "app.yaml", "--dry-run=server", "--force"],
    ["apply", "-f", "app.yaml", "--all", "-l", "app=shop"],
    ["apply", "-f", "app.yaml", "-l", "app in (shop"],
    ["apply", "-f", "app.yaml", "-l", "app=none"],
    ["diff", "-f", "app.yaml", "-l", "app=none"],
    # Changes made by others since the last apply: a label apply never set stays, a replica
    # count the manifest names goes back; with --overwrite=false a value changed on both sides
    # is a conflict.
    ("direct", "label", "cm", "cfg", "extra=x"),
    ("direct", "scale", "deploy", "web", "--replicas=5"),
    ["diff", "-f", "app.yaml"],
    ["apply", "-f", "app.yaml"],
    ("direct", "patch", "cm", "cfg", "-p", '{"data": {"color": "green"}}'),
    ("write", "app.yaml", APP2.replace("color: blue", "color: red")),
    ["apply", "-f", "app.yaml", "--overwrite=false"],
    # Only the labelled objects of the file: the Deployment; the ConfigMap lost its label in APP2.
    ("write", "app.yaml", APP2.replace("color: blue", "color: red").replace("nginx:1.26", "nginx:1.27")),
    ["diff", "-f", "app.yaml", "-l", "app=shop"],
    ["apply", "-f", "app.yaml", "-l", "app=shop"],
    ["apply", "-f", "app.yaml", "--openapi-patch=false"],
    ["diff", "-f", "secret.yaml"],
    ["apply", "-f", "secret.yaml"],
    ("write", "secret.yaml", SECRET.replace("s3cret", "n3w").replace("  user: admin\n", "  token: t\n")),
    ["diff", "-f", "secret.yaml"],
    ["apply", "-f", "secret.yaml"],
    ["apply", "-f", "widget.yaml"],
    ("write", "widget.yaml", WIDGET.replace("red", "blue").replace("  extra: {x: 1}\n", "")),
    ["diff", "-f", "widget.yaml"],
    ["apply", "-f", "widget.yaml"],
    ["apply", "-f", "widget.yaml"],
    ("write", "widget.yaml", WIDGET.replace("name: w1", "name: w2")),
    ["apply", "-f", "widget.yaml", "--dry-run=server"],
    # A new selector is refused (immutable); --force replaces the object.
    ("write", "app.yaml", APP2.replace("matchLabels: {app: web}", "matchLabels: {app: web, v: '2'}")
     .replace("labels: {app: web}\n    spec", "labels: {app: web, v: '2'}\n    spec")),
    ["apply", "-f", "app.yaml"],
    ["diff", "-f", "app.yaml"],
    ["apply", "-f", "app.yaml", "--force"],
    # kubectl shows the values of a Secret that pruning would delete, tavorctl masks them (the
    # diff unit tests hold that case): the Secret goes first so that the rest still compares.
    ("direct", "delete", "secret", "creds"),
    ["diff", "-f", "app.yaml", "-f", "dir", "-R", "--prune"],
    ["apply", "-f", "app.yaml"],
]

KINDS = "cm,secret,deploy,svc,widgets"


def normalised(text):
    text = DIFF_HEADER.sub(r"\1\2-X\3", text)
    text = TMP_FOLDER.sub(r"/\1-X", text)
    text = LOG_HEADER.sub(r"\1] ", text)
    return TIME.sub("TIME", text)


def objects(direct):
    """The namespace's objects as JSON, without what legitimately differs between the twins."""
    items = list_objects(direct.env, KINDS, NS)
    for item in items:
        item["metadata"].pop("managedFields", None)
    return json.loads(normalised(json.dumps(items, sort_keys=True)))


@pytest.fixture(scope="module")
def twins(tmp_path_factory):
    """(ours, theirs, ours_direct, theirs_direct, work dir)."""
    emus = [start_emulator(tmp_path_factory.mktemp(name)) for name in ("emu-ours", "emu-theirs")]
    try:
        cache = tmp_path_factory.mktemp("caches")
        ours = tavorctl_runner(emus[0], cache / "tavor")
        ours_direct = kubectl_runner(emus[0], cache / "direct-ours")
        theirs = kubectl_runner(emus[1], cache / "theirs")
        for direct in (ours_direct, theirs):
            assert direct("create", "ns", NS).code == 0
            assert direct("create", "-f", "-", stdin=CRD).code == 0
        yield ours, theirs, ours_direct, theirs, tmp_path_factory.mktemp("work")
    finally:
        for emu in emus:
            emu.stop()


def run_session(twins, session, monkeypatch):
    ours, theirs, ours_direct, theirs_direct, work = twins
    monkeypatch.chdir(work)
    for step in session:
        if isinstance(step, tuple) and step[0] == "write":
            path = work / step[1]
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(step[2])
            continue
        if isinstance(step, tuple) and step[0] == "direct":
            for direct in (ours_direct, theirs_direct):
                r = direct(*step[1:], "-n", NS)
                assert r.code == 0, r
            continue
        step = step if isinstance(step, Run) else Run(*step)
        args = step.args
        got = ours(*args, "-n", NS, stdin=step.stdin, env=step.env)
        want = theirs(*args, *step.kubectl_args, "-n", NS, stdin=step.stdin, env=step.env)
        # Help hints name each program's own command; apply names no field manager, so the
        # server files its changes under the program's name (printed objects, and the live
        # object quoted in a patch error).
        ours_seen = (got.code,
                     normalised(got.out.replace("manager: tavorctl", "manager: kubectl-client-side-apply")),
                     normalised(got.err.replace("See 'tavorctl ", "See 'kubectl ")
                                .replace("manager: tavorctl", "manager: kubectl-client-side-apply")
                                .replace('"manager":"tavorctl"', '"manager":"kubectl-client-side-apply"')))
        theirs_seen = (want.code, normalised(want.out), normalised(want.err))
        assert ours_seen == theirs_seen, f"{args}\n" + "".join(difflib.unified_diff(
            repr(theirs_seen).replace("\\n", "\\n\n").splitlines(True),
            repr(ours_seen).replace("\\n", "\\n\n").splitlines(True), "kubectl", "tavorctl"))
        assert objects(ours_direct) == objects(theirs_direct), args


def test_apply_session_prints_and_leaves_what_kubectl_does(twins, monkeypatch):
    _, _, _, _, work = twins
    for name, text in FILES.items():
        (work / name).parent.mkdir(parents=True, exist_ok=True)
        (work / name).write_text(text)
    run_session(twins, SESSION, monkeypatch)
