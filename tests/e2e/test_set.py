"""set image, set resources and set env side by side with a stock kubectl on twin emulators
seeded alike: tavorctl works on one through the tunnel, kubectl on the other through its direct
endpoint. Every command must print the same (times masked), end with the same status and leave
the same objects."""
import json

import pytest

from conftest import list_objects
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
    # kubectl takes a config map's keys in Go's random map order: one key keeps the case stable.
    (["set", "env", "deploy/web", "-c", "side", "--from=configmap/cfg", "--keys=db-host", "--list", "--resolve"], None),
    (["set", "env", "deploy/web", "-c", "side", "--from=configmap/cfg", "--keys=mode", "-o", "yaml", "--dry-run=client"], None),
    (["set", "env", "deploy/web", "1X=a"], None),
    (["set", "env", "deploy/web", "X=1", "X-"], None),
    (["set", "env", "X=1", "deploy/web"], None),
    (["set", "env", "deploy/web", "--keys=a"], None),
    (["set", "env", "deploy/web", "--list", "-o", "yaml"], None),
    (["set", "env", "deploy/web"], None),
    (["set", "env", "-f", "{dir}/local.yaml", "E-", "N=1", "--local", "-o", "yaml"], None),
    (["set", "env", "cj/tick", "T=1", "-o", "name"], None),
    # kubectl prints the typed objects: -o json lists fields in the API types' order.
    (["set", "image", "cj/tick", "tick=busybox:1.35", "-o", "json"], None),
    (["set", "image", "pod/p", "c=nginx:1.26", "-o", "json"], None),
    (["set", "env", "deploy/web", "-c", "side", "G=7", "-o", "json", "--dry-run=server"], None),
    (["set", "resources", "sts/db", "--limits=cpu=2", "-o", "json", "--dry-run=client"], None),
    (["set", "image", "-f", "{dir}/local.yaml", "app=nginx:1.24", "--local", "-o", "json"], None),
]

# Every kind set works on, each using much of its API type, for -o json in typed order.
JSON_NS = "setjson"
POD_SPEC = """
        securityContext: {runAsNonRoot: true, fsGroup: 2000, runAsUser: 1000}
        affinity:
          nodeAffinity:
            requiredDuringSchedulingIgnoredDuringExecution:
              nodeSelectorTerms: [{matchExpressions: [{values: [linux], operator: In, key: kubernetes.io/os}]}]
        tolerations: [{effect: NoSchedule, operator: Exists, key: dedicated}]
        topologySpreadConstraints:
        - {whenUnsatisfiable: ScheduleAnyway, topologyKey: zone, maxSkew: 1, labelSelector: {matchLabels: {app: x}}}
        volumes:
        - {name: data, emptyDir: {sizeLimit: 1Gi, medium: Memory}}
        - {name: conf, configMap: {name: cfg, items: [{path: a.conf, key: a}], defaultMode: 420}}
        - name: proj
          projected:
            sources:
            - downwardAPI: {items: [{path: labels, fieldRef: {fieldPath: metadata.labels}}]}
            - serviceAccountToken: {path: token, expirationSeconds: 3600}
        initContainers: [{name: init, image: busybox, command: [sh, -c, "true"]}]
        containers:
        - name: app
          image: nginx
          ports: [{protocol: TCP, name: http, containerPort: 80}]
          envFrom: [{prefix: CFG_, configMapRef: {name: cfg}}]
          env:
          - {name: A, value: "1"}
          - {name: CPU, valueFrom: {resourceFieldRef: {resource: limits.cpu, divisor: 1m}}}
          - {name: K, valueFrom: {configMapKeyRef: {optional: true, key: k, name: cfg}}}
          resources: {requests: {memory: 64Mi, cpu: 100m}, limits: {memory: 128Mi, cpu: 500m}}
          volumeMounts: [{readOnly: true, mountPath: /etc/conf, name: conf}, {mountPath: /data, name: data}]
          livenessProbe: {periodSeconds: 10, httpGet: {scheme: HTTP, port: 80, path: /healthz, httpHeaders: [{value: b, name: a}]}, initialDelaySeconds: 3}
          readinessProbe: {tcpSocket: {port: http}, timeoutSeconds: 2}
          startupProbe: {exec: {command: [cat, /tmp/ok]}, failureThreshold: 30}
          lifecycle: {preStop: {exec: {command: [sleep, "1"]}}}
          securityContext: {readOnlyRootFilesystem: true, capabilities: {drop: [ALL]}, allowPrivilegeEscalation: false}
"""
JSON_SETUP = f"""
apiVersion: v1
kind: List
items:
- {{apiVersion: v1, kind: ConfigMap, metadata: {{name: cfg}}, data: {{a: "1", k: v}}}}
- apiVersion: apps/v1
  kind: Deployment
  metadata: {{name: full, labels: {{tier: back, app: x}}, annotations: {{z: "1", a: "2"}}}}
  spec:
    replicas: 0
    strategy: {{rollingUpdate: {{maxUnavailable: 0, maxSurge: 1}}, type: RollingUpdate}}
    selector: {{matchLabels: {{app: x}}}}
    template:
      metadata: {{labels: {{app: x}}}}
      spec:{POD_SPEC}
- apiVersion: apps/v1
  kind: DaemonSet
  metadata: {{name: agent}}
  spec:
    updateStrategy: {{rollingUpdate: {{maxUnavailable: 1}}, type: RollingUpdate}}
    selector: {{matchLabels: {{app: agent}}}}
    template:
      metadata: {{labels: {{app: agent}}}}
      spec: {{nodeSelector: {{role: none, disk: ssd}}, containers: [{{name: agent, image: busybox}}]}}
- apiVersion: apps/v1
  kind: ReplicaSet
  metadata: {{name: rs}}
  spec:
    replicas: 0
    selector: {{matchExpressions: [{{values: [rs], operator: In, key: app}}]}}
    template:
      metadata: {{labels: {{app: rs}}}}
      spec: {{containers: [{{name: rs, image: busybox}}]}}
- apiVersion: v1
  kind: ReplicationController
  metadata: {{name: rc}}
  spec:
    replicas: 0
    selector: {{app: rc}}
    template:
      metadata: {{labels: {{app: rc}}}}
      spec: {{containers: [{{name: rc, image: busybox}}]}}
- apiVersion: batch/v1
  kind: Job
  metadata: {{name: once}}
  spec:
    suspend: true
    backoffLimit: 2
    template:
      spec:
        restartPolicy: Never
        containers: [{{name: once, image: busybox, args: [echo, hi]}}]
"""

JSON_SESSION = [
    (["set", "image", "deploy/full", "app=nginx:1.26", "-o", "json"], None),
    (["set", "resources", "deploy/full", "-c", "init", "--requests=cpu=50m", "-o", "json", "--dry-run=server"], None),
    (["set", "env", "deploy/full", "-c", "app", "B=2", "-o", "json", "--dry-run=client"], None),
    (["set", "image", "ds/agent", "rs/rs", "rc/rc", "*=busybox:1.36", "-o", "json"], None),
    (["set", "env", "job/once", "X=1", "-o", "json", "--dry-run=server"], None),
    (["set", "image", "-f", "{dir}/full.json", "app=nginx:1.27", "--local", "-o", "json"], None),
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
        for env in (t.ours, t.theirs):
            for args, stdin in ((["create", "ns", JSON_NS], None),
                                (["create", "-n", JSON_NS, "-f", "-"], JSON_SETUP)):
                r = t.kubectl(env, *args, stdin=stdin)
                assert r.returncode == 0, r.stderr
        (t.tmp / "local.yaml").write_text(FILE_DEPLOY)
        r = t.kubectl(t.theirs, "get", "deploy/full", "-n", JSON_NS, "-o", "json")
        assert r.returncode == 0, r.stderr
        (t.tmp / "full.json").write_text(r.stdout)
        yield t
    finally:
        t.stop()


def _state(twins, env, ns):
    kept = []
    for item in list_objects(env, "deploy,sts,ds,rs,rc,jobs,cronjobs,pods", ns):
        if item["metadata"].get("ownerReferences"):
            continue  # the workloads' pods and replica sets carry random names
        item["metadata"].pop("managedFields", None)
        kept.append(json.loads(_mask(json.dumps(item, sort_keys=True))))
    return sorted(kept, key=lambda i: (i["kind"], i["metadata"]["name"]))


def _run_session(twins, session, ns):
    for args, stdin in session:
        args = [a.replace("{dir}", str(twins.tmp)) for a in args]
        ours = twins.tavorctl(*args, "-n", ns, stdin=stdin)
        theirs = twins.kubectl(twins.theirs, *args, "-n", ns, stdin=stdin)
        # The usage error names the program.
        ours_err = ours.stderr.replace("See 'tavorctl ", "See 'kubectl ")
        got = (ours.returncode, _mask(ours.stdout), _mask(ours_err))
        want = (theirs.returncode, _mask(theirs.stdout), _mask(theirs.stderr))
        assert got == want, f"{args}\ntavorctl: {got}\nkubectl:  {want}"
        assert _state(twins, twins.ours, ns) == _state(twins, twins.theirs, ns), args


def test_a_set_session_prints_and_leaves_what_kubectl_does(twins):
    _run_session(twins, SESSION, NS)


def test_json_output_of_every_kind_lists_fields_as_kubectl_does(twins):
    _run_session(twins, JSON_SESSION, JSON_NS)
