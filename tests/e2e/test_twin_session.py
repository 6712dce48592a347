"""delete, label, annotate and scale side by side with a stock kubectl on twin emulators: two
emulators started with the same seed get the same objects; tavorctl works on one through the
tunnel, kubectl on the other through its direct endpoint. Every command of a session must print
the same (times masked), end with the same status and leave the same objects."""
import json
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

from conftest import PYTHON, ROOT, _binary, list_objects

NS = "twin"
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z")

CRD = """
apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata: {name: crontabs.stable.example.com}
spec:
  group: stable.example.com
  scope: Namespaced
  names: {plural: crontabs, singular: crontab, kind: CronTab, shortNames: [ct]}
  versions:
  - name: v1
    served: true
    storage: true
    schema:
      openAPIV3Schema:
        type: object
        x-kubernetes-preserve-unknown-fields: true
    subresources:
      scale: {specReplicasPath: .spec.replicas, statusReplicasPath: .status.replicas}
"""

# Created (not applied, so no last-applied annotation) in both emulators, in this order.
SETUP = """
apiVersion: v1
kind: List
items:
- {apiVersion: v1, kind: ConfigMap, metadata: {name: a, labels: {tier: one}}}
- {apiVersion: v1, kind: ConfigMap, metadata: {name: b, labels: {tier: one}, annotations: {note: x}}}
- {apiVersion: v1, kind: ConfigMap, metadata: {name: c}}
- {apiVersion: v1, kind: ConfigMap, metadata: {name: d, annotations: {kubernetes.io/change-cause: old}}}
- {apiVersion: v1, kind: Pod, metadata: {name: p, labels: {run: p}}, spec: {containers: [{name: c, image: nginx}]}}
- apiVersion: apps/v1
  kind: Deployment
  metadata: {name: web}
  spec:
    replicas: 2
    selector: {matchLabels: {app: web}}
    template:
      metadata: {labels: {app: web}}
      spec: {containers: [{name: web, image: "nginx:1.25"}]}
- apiVersion: apps/v1
  kind: Deployment
  metadata: {name: api}
  spec:
    replicas: 1
    selector: {matchLabels: {app: api}}
    template:
      metadata: {labels: {app: api}}
      spec: {containers: [{name: api, image: "nginx:1.25"}]}
- apiVersion: apps/v1
  kind: StatefulSet
  metadata: {name: db}
  spec:
    replicas: 1
    serviceName: db
    selector: {matchLabels: {app: db}}
    template:
      metadata: {labels: {app: db}}
      spec: {containers: [{name: db, image: "postgres:16"}]}
- {apiVersion: stable.example.com/v1, kind: CronTab, metadata: {name: tick}, spec: {replicas: 1}}
"""

FILE_CM = "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: c\n  namespace: twin\n"

FILE_DEPLOY = """apiVersion: apps/v1
kind: Deployment
metadata: {name: api, namespace: twin}
spec:
  selector: {matchLabels: {app: api}}
  template:
    metadata: {labels: {app: api}}
    spec: {containers: [{name: api, image: "nginx:1.25"}]}
"""

SCALE = [
    ["scale", "deploy", "web", "--replicas=3"],
    ["scale", "deploy", "web", "--current-replicas=2", "--replicas=4"],
    ["scale", "deploy", "web", "--current-replicas=3", "--replicas=2"],
    ["scale", "deploy/web", "sts/db", "--replicas=2", "-o", "name"],
    ["scale", "deploy/web", "deploy/nope", "deploy/api", "--replicas=1"],
    ["scale", "deployment", "web", "api", "--replicas=2", "--timeout=30s"],
    ["scale", "ct", "tick", "--replicas=3"],
    ["scale", "ct", "tick", "--current-replicas=3", "--replicas=2"],
    ["scale", "pod", "p", "--replicas=2"],
    ["scale", "cm", "a", "--replicas=2", "--current-replicas=1"],
    ["scale", "deploy", "web", "--replicas=1", "-o", "jsonpath={.spec.replicas}"],
    ["scale", "deploy", "--all", "--replicas=1"],
    ["scale", "-f", "{dir}/deploy.yaml", "--replicas=2"],
    ["scale", "deploy", "web", "--replicas=-1"],
    ["scale", "deploy", "web", "--replicas=1", "--current-replicas=-2"],
    ["scale", "deploy", "--replicas=1"],
    ["scale", "--replicas=1"],
    ["scale", "deploy", "web", "--replicas=1", "-o", "wide"],
]

DELETE = [
    ["delete", "cm", "a", "--dry-run=client"],
    ["delete", "cm", "a", "--dry-run=server"],
    ["delete", "cm", "a", "b", "-o", "name"],
    ["delete", "cm", "a"],
    ["delete", "cm", "a", "--ignore-not-found"],
    ["delete", "cm", "-l", "tier=none"],
    ["delete", "cm", "c", "-o", "yaml"],
    ["delete", "cm", "c", "--now", "--force"],
    ["delete", "ct", "tick", "--now"],
    ["delete", "pod", "p", "--force"],
    ["delete", "cm", "--all", "--field-selector", "metadata.name=d"],
    ["delete", "deploy", "--all"],
    ["delete", "cm", "../x"],
]

LABEL = [
    ["label", "cm", "a", "color=red"],
    ["label", "cm", "a", "color=red"],
    ["label", "cm", "a", "color=blue"],
    ["label", "cm", "a", "color=blue", "--overwrite"],
    ["label", "cm", "a", "color-"],
    ["label", "cm", "a", "color-"],
    ["label", "cm", "c", "gone-"],
    ["label", "cm", "a", "b", "x=1", "-o", "name"],
    ["label", "cm", "a", "--list", "tier-", "x-"],
    ["label", "cm", "c", "--list"],
    ["label", "cm", "c", "b", "--list", "x-"],
    ["label", "cm", "--all", "team=t"],
    ["label", "cm", "-l", "tier=one", "team-"],
    ["label", "cm", "--field-selector", "metadata.name=b", "f=1"],
    ["label", "cm", "a", "k=v", "--dry-run=client"],
    ["label", "cm", "a", "k=v", "--dry-run=server"],
    ["label", "cm", "a", "k=v", "-o", "yaml"],
    ["label", "cm", "a", "k2=v", "-o", "jsonpath={.metadata.labels.k2}"],
    ["label", "cm", "a", "k3=v", "-o", "wide"],
    ["label", "cm", "a", "q=1", "--resource-version=1"],
    ["label", "cm", "a", "b", "q=1", "--resource-version=1"],
    ["label", "cm", "nope", "a", "n=1"],
    ["label", "cm", "a", "a=b=c"],
    ["label", "cm", "a", "a=" + "v" * 64],
    ["label", "cm", "a", "a=-x"],
    ["label", "cm", "a", "bad key=1"],
    ["label", "cm", "a=b", "a"],
    ["label", "cm", "a", "z=1", "z-"],
    ["label", "cm", "a"],
    ["label", "z=1"],
    ["label", "cm", "--all", "-l", "a=b", "z=1"],
    ["label", "cm", "a", "--list", "-o", "yaml"],
    ["label", "-f", "{dir}/cm.yaml", "file=1"],
    ["label", "--local", "-f", "{dir}/cm.yaml", "local=1", "-o", "yaml"],
    ["label", "--local", "cm", "a", "local=1"],
    ["label", "--local", "local=1"],
    ["label", "--local", "-f", "{dir}/cm.yaml", "local=1", "--dry-run=server"],
    ["label", "pod", "p", "run-", "app=p"],
    ["label", "deploy", "web", "svc=web"],
    ["label", "ct", "tick", "kind=cr"],
]

ANNOTATE = [
    ["annotate", "cm", "c", "note=one"],
    ["annotate", "cm", "c", "note=uno"],
    ["annotate", "cm", "c", "note=two", "--overwrite"],
    ["annotate", "cm", "c", "note=a=b c", "--overwrite", "-o", "yaml"],
    ["annotate", "cm", "d", "kubernetes.io/change-cause=new"],
    ["annotate", "cm", "c", "note-"],
    ["annotate", "cm", "c", "gone-"],
    ["annotate", "cm", "c", "--list"],
    ["annotate", "cm", "d", "b", "--list"],
    ["annotate", "cm", "c", "x=1", "x-", "y=2", "y-"],
    ["annotate", "cm", "c"],
    ["annotate", "cm", "x=1", "c"],
    ["annotate", "cm", "c", "m=1", "--dry-run=client"],
    ["annotate", "cm", "c", "m=1", "--dry-run=server", "-o", "name"],
    ["annotate", "cm", "c", "m=1", "-o", "foo"],
    ["annotate", "-o", "foo"],
    ["annotate", "cm", "c", "r=1", "--resource-version=1"],
    ["annotate", "cm", "--all", "all=1"],
    ["annotate", "cm", "-l", "tier=one", "sel=1"],
    ["annotate", "cm", "nope", "c", "n=2"],
    ["annotate", "-f", "{dir}/cm.yaml", "file=1"],
    ["annotate", "--local", "-f", "{dir}/cm.yaml", "local=1", "-o", "json"],
    ["annotate", "--local", "cm", "c", "local=1"],
    ["annotate", "--local", "local=1"],
    ["annotate", "deploy/web", "sts/db", "owner=me"],
    ["annotate", "cm", "c", "bad key=1"],
]


def _start(tmp_path, name):
    state = tmp_path / name
    log = open(tmp_path / f"{name}.log", "wb")
    proc = subprocess.Popen([PYTHON, "-m", "emulator", "serve", "--state", str(state), "--seed", "demo"],
                            cwd=ROOT, stdout=log, stderr=subprocess.STDOUT)
    log.close()
    deadline = time.time() + 30
    while not (state / "ready").exists():
        if proc.poll() is not None or time.time() > deadline:
            proc.kill()
            pytest.fail(f"emulator {name} did not start:\n" + (tmp_path / f"{name}.log").read_text())
        time.sleep(0.05)
    return proc, json.loads((state / "env.json").read_text())


class Twins:
    """Two emulators: ours (reached by tavorctl through the tunnel), theirs (kubectl, direct)."""

    def __init__(self, tmp_path):
        self.tmp = tmp_path
        self.procs = []
        self.ours = self.theirs = None

    def start(self):
        for name in ("ours", "theirs"):
            proc, env = _start(self.tmp, name)
            self.procs.append(proc)
            setattr(self, name, env)

    def stop(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()

    def kubectl(self, env, *args, stdin=None):
        return subprocess.run([shutil.which("kubectl"), "--kubeconfig", env["KUBECONFIG"],
                               "--cache-dir", str(self.tmp / ("kc-" + env["TAVOR_SERVER"])), *args],
                              input=stdin, capture_output=True, text=True, timeout=90)

    def tavorctl(self, *args, stdin=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISCLOUD_")}
        for key in ("ORBISCLOUD_ACCESS_KEY", "ORBISCLOUD_SECRET_KEY", "ORBISCLOUD_REGION",
                    "SSL_CERT_FILE", "ORBISCLOUD_API_DOMAIN", "ORBISCLOUD_LOCATION_ENDPOINT"):
            if key in self.ours:
                env[key] = self.ours[key]
        env["TAVORCACHEDIR"] = str(self.tmp / "tavor-cache")
        env["HOME"] = str(self.tmp)
        return subprocess.run([_binary(), "--server", self.ours["TAVOR_SERVER"], *args],
                              input=stdin, capture_output=True, text=True, env=env, timeout=90)


@pytest.fixture(scope="module")
def twins(tmp_path_factory):
    if shutil.which("kubectl") is None:
        pytest.skip("kubectl is not installed")
    t = Twins(tmp_path_factory.mktemp("twins"))
    try:
        t.start()
        for env in (t.ours, t.theirs):
            for args, stdin in ((["create", "-f", "-"], CRD),
                                (["create", "ns", NS], None),
                                (["create", "-n", NS, "-f", "-"], SETUP)):
                r = t.kubectl(env, *args, stdin=stdin)
                assert r.returncode == 0, r.stderr
        (t.tmp / "cm.yaml").write_text(FILE_CM)
        (t.tmp / "deploy.yaml").write_text(FILE_DEPLOY)
        yield t
    finally:
        t.stop()


def _mask(text):
    return TIME.sub("<time>", text)


def _state(twins, env, kinds):
    items = list_objects(env, kinds, NS)
    for item in items:
        # Each client names itself as the field manager; the rest must be the same.
        item["metadata"].pop("managedFields", None)
    return sorted((json.loads(_mask(json.dumps(i, sort_keys=True))) for i in items),
                  key=lambda i: (i["kind"], i["metadata"]["name"]))


def _run_session(twins, session, kinds):
    for args in session:
        args = [a.replace("{dir}", str(twins.tmp)) for a in args]
        ours = twins.tavorctl(*args, "-n", NS)
        theirs = twins.kubectl(twins.theirs, *args, "-n", NS)
        # Hints name the program by the name it was started with.
        ours_err = ours.stderr.replace("'tavorctl ", "'kubectl ")
        got = (ours.returncode, _mask(ours.stdout), _mask(ours_err))
        want = (theirs.returncode, _mask(theirs.stdout), _mask(theirs.stderr))
        assert got == want, f"{args}\ntavorctl: {got}\nkubectl:  {want}"
        assert _state(twins, twins.ours, kinds) == _state(twins, twins.theirs, kinds), args


def test_label_session(twins):
    _run_session(twins, LABEL, "cm,pods,deploy,crontabs")


def test_annotate_session(twins):
    _run_session(twins, ANNOTATE, "cm,deploy,sts")


# Where tavorctl follows its own rules rather than kubectl 1.32's: kubectl lets an annotation be
# set to the value it already has without --overwrite, ignores -o together with annotate --list,
# marks scale's dry runs in its lines, and words a scale of nothing but missing objects as
# "no objects passed to scale <errors>".
DEPARTURES = [
    (["annotate", "cm", "b", "note=x"], 1, "",
     "error: --overwrite is false but found the following declared annotation(s): "
     "'note' already has a value (x)\n"),
    (["annotate", "cm", "b", "--list", "-o", "json"], 1, "",
     "error: --list and --output may not be specified together\n"),
    (["scale", "deploy", "nope", "--replicas=1"], 1, "",
     'Error from server (NotFound): deployments.apps "nope" not found\n'),
    (["scale", "deploy", "web", "--replicas=5", "--dry-run=client"], 0,
     "deployment.apps/web scaled\n", ""),
    (["scale", "deploy", "web", "--replicas=5", "--dry-run=server", "--timeout=10s"], 0,
     "deployment.apps/web scaled\n", ""),
]


def test_departures_from_kubectl(twins):
    before = _state(twins, twins.ours, "cm,deploy")
    for args, code, out, err in DEPARTURES:
        r = twins.tavorctl(*args, "-n", NS)
        assert (r.returncode, _mask(r.stdout), _mask(r.stderr)) == (code, out, err), args
    # Dry runs and refusals leave everything as it was.
    assert _state(twins, twins.ours, "cm,deploy") == before


def test_scale_session(twins):
    _run_session(twins, SCALE, "deploy,sts,crontabs")


def test_delete_session(twins):
    _run_session(twins, DELETE, "cm,deploy,crontabs")
