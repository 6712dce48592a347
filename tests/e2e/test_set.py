"""set image, set resources and set env side by side with a stock kubectl on twin emulators
seeded alike: tavorctl works on one through the tunnel, kubectl on the other through its direct
endpoint. Every command must print the same (times masked), end with the same status and leave
the same objects."""
import json

import pytest

from test_twin_session import Twins, _mask

NS = "setns"

SETUP = """
apiVersion: v1
kind: List
items:
- {apiVersion: v1, kind: ConfigMap, metadata: {name: cfg}, data: {db-host: db, mode: fast}}
- {apiVersion: v1, kind: Secret, metadata: {name: pw}, stringData: {pass: s3cr3t}}
- {apiVersion: v1, kind: Pod, metadata: {name: p}, spec: {containers: [{name: c, image: nginx}]}}
- {apiVersion: v1, kind: Service, metadata: {name: svc}, spec: {ports: [{port: 80}]}}
- apiVersion: apps/v1
  kind: Deployment
  metadata: {name: web, labels: {tier: front}}
  spec:
    replicas: 1
    selector: {matchLabels: {app: web}}
    template:
      metadata: {labels: {app: web}}
      spec:
        initContainers: [{name: init, image: busybox}]
        containers:
        - {name: web, image: "nginx:1.25", env: [{name: A, value: "1"}, {name: B, value: "2"}]}
        - name: side
          image: busybox
          env:
          - {name: POD, valueFrom: {fieldRef: {fieldPath: metadata.name}}}
          - {name: PASS, valueFrom: {secretKeyRef: {name: pw, key: pass}}}
          - {name: GONE, valueFrom: {configMapKeyRef: {name: nope, key: k}}}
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
- apiVersion: batch/v1
  kind: CronJob
  metadata: {name: tick}
  spec:
    schedule: "*/5 * * * *"
    jobTemplate:
      spec:
        template:
          spec:
            restartPolicy: Never
            containers: [{name: tick, image: busybox}]
"""

FILE_DEPLOY = """apiVersion: apps/v1
kind: Deployment
metadata: {name: local}
spec:
  selector: {matchLabels: {app: local}}
  template:
    metadata: {labels: {app: local}}
    spec:
      containers:
      - {name: app, image: nginx, env: [{name: E, value: ""}], ports: [{containerPort: 80}]}
"""

# (arguments, standard input)
SESSION = [
    (["set", "foo"], None),
    (["set", "image", "deploy/web", "web=nginx:1.26"], None),
    (["set", "image", "deploy/web", "web=nginx:1.26"], None),
    (["set", "image", "deploy/web", "*=redis:7", "-o", "name"], None),
    (["set", "image", "deploy", "web", "init=alpine", "nope=x"], None),
    (["set", "image", "sts/db", "cj/tick", "pod/p", "*=busybox:1.36"], None),
    (["set", "image", "deploy/web", "web=a", "--dry-run=client", "-o", "yaml"], None),
    (["set", "image", "deploy/web", "web=b", "--dry-run=server", "-o", "name"], None),
    (["set", "image", "deploy", "-l", "tier=front", "side=busybox:1.37"], None),
    (["set", "image", "deploy", "--all", "web=nginx:1.27", "-o", "jsonpath={.spec.template.spec.containers[0].image}"], None),
    (["set", "image", "svc/svc", "a=b"], None),
    (["set", "image", "deploy/nope", "a=b"], None),
    (["set", "image", "deploy/web"], None),
    (["set", "image", "deploy/web", "a=b", "*=c"], None),
    (["set", "image", "deploy/web", "web-"], None),
    (["set", "image", "deploy/web", "a=b", "deploy/x"], None),
    (["set", "image", "deploy/web", "a=b", "--local"], None),
    (["set", "image", "-f", "{dir}/local.yaml", "app=nginx:1.25", "--local", "-o", "yaml"], None),
    (["set", "image", "deploy/web", "web=x", "--all", "-l", "a=b"], None),
    (["set", "resources", "deploy/web", "-c", "web", "--limits=cpu=200m,memory=512Mi"], None),
    (["set", "resources", "deploy/web", "--requests=cpu=0.1,memory=0.5Gi", "-o", "yaml"], None),
    (["set", "resources", "deploy/web", "-c", "s*", "--limits=cpu=1", "--dry-run=client", "-o", "name"], None),
    (["set", "resources", "sts/db", "--limits=memory=1Gi", "--dry-run=server"], None),
    (["set", "resources", "deploy/web", "-c", "nope", "--limits=cpu=1"], None),
    (["set", "resources", "deploy/web"], None),
    (["set", "resources", "deploy/web", "--limits=cpu"], None),
    (["set", "resources", "deploy/web", "--limits=cpu=lots"], None),
    (["set", "resources", "-f", "{dir}/local.yaml", "--limits=cpu=0.5", "--local", "-o", "yaml"], None),
    # Refused by the server: a request above its limit, and a change to a running pod.
    (["set", "resources", "deploy/web", "--requests=memory=1Gi", "--limits=memory=512Mi"], None),
    (["set", "resources", "pod/p", "--limits=cpu=1"], None),
    (["set", "env", "pod/p", "A=1"], None),
    (["set", "env", "deploy/web", "--from=configmap/nope"], None),
    (["set", "env", "deploy/web", "-c", "web", "C=3", "B-"], None),
    (["set", "env", "deploy/web", "-c", "web", "C=3"], None),
    (["set", "env", "deploy/web", "-c", "web", "C=4", "--overwrite=false"], None),
    (["set", "env", "deploy/web", "--list"], None),
    (["set", "env", "deploy/web", "--list", "--resolve"], None),
    (["set", "env", "deploy/web", "-c", "web", "-e", "-", "D=5"], "# from a file\nX=1\nY=two words # note\n"),
    (["set", "env", "deploy/web", "-c", "web", "--from=configmap/cfg", "--keys=db-host", "--prefix=CFG_"], None),
    (["set", "env", "deploy/web", "-c", "web", "--from=secret/pw"], None),
    (["set", "env", "deploy/web", "-c", "web", "--from=svc/svc"], None),
    (["set", "env", "deploy/web", "-c", "nope", "Z=1"], None),
    (["set", "env", "deploy/web", "-c", "web", "E=", "-o", "yaml"], None),
    (["set", "env", "deploy/web", "-c", "web", "F=6", "--dry-run=client", "-o", "name"], None),
    (["set", "env", "deploy/web", "-c", "web", "F=6", "--dry-run=server"], None),
    (["set", "env", "pods", "--all", "--list"], None),
    (["set", "env", "deploy/web", "-c", "side", "--from=configmap/cfg", "--list", "--resolve"], None),
    (["set", "env", "deploy/web", "-c", "side", "--from=configmap/cfg", "--keys=mode", "-o", "yaml", "--dry-run=client"], None),
    (["set", "env", "deploy/web", "1X=a"], None),
    (["set", "env", "deploy/web", "X=1", "X-"], None),
    (["set", "env", "X=1", "deploy/web"], None),
    (["set", "env", "deploy/web", "--keys=a"], None),
    (["set", "env", "deploy/web", "--list", "-o", "yaml"], None),
    (["set", "env", "deploy/web"], None),
    (["set", "env", "-f", "{dir}/local.yaml", "E-", "N=1", "--local", "-o", "yaml"], None),
    (["set", "env", "cj/tick", "T=1", "-o", "name"], None),
]


@pytest.fixture(scope="module")
def twins(tmp_path_factory):
    t = Twins(tmp_path_factory.mktemp("set-twins"))
    try:
        t.start()
        for env in (t.ours, t.theirs):
            for args, stdin in ((["create", "ns", NS], None),
                                (["create", "-n", NS, "-f", "-"], SETUP)):
                r = t.kubectl(env, *args, stdin=stdin)
                assert r.returncode == 0, r.stderr
        (t.tmp / "local.yaml").write_text(FILE_DEPLOY)
        yield t
    finally:
        t.stop()


def _state(twins, env):
    r = twins.kubectl(env, "get", "deploy,sts,cronjobs,pods", "-n", NS, "-o", "json")
    assert r.returncode == 0, r.stderr
    kept = []
    for item in json.loads(r.stdout)["items"]:
        if item["kind"] == "Pod" and item["metadata"]["name"] != "p":
            continue  # the workloads' pods carry random names
        item["metadata"].pop("managedFields", None)
        kept.append(json.loads(_mask(json.dumps(item, sort_keys=True))))
    return sorted(kept, key=lambda i: (i["kind"], i["metadata"]["name"]))


def test_a_set_session_prints_and_leaves_what_kubectl_does(twins):
    for args, stdin in SESSION:
        args = [a.replace("{dir}", str(twins.tmp)) for a in args]
        ours = twins.tavorctl(*args, "-n", NS, stdin=stdin)
        theirs = twins.kubectl(twins.theirs, *args, "-n", NS, stdin=stdin)
        # The usage error names the program.
        ours_err = ours.stderr.replace("See 'tavorctl ", "See 'kubectl ")
        got = (ours.returncode, _mask(ours.stdout), _mask(ours_err))
        want = (theirs.returncode, _mask(theirs.stdout), _mask(theirs.stderr))
        assert got == want, f"{args}\ntavorctl: {got}\nkubectl:  {want}"
        assert _state(twins, twins.ours) == _state(twins, twins.theirs), args
