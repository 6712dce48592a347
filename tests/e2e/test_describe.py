"""describe against the seeded emulator, side by side with a stock kubectl on the direct endpoint.

Descriptions must match byte for byte, ages aside: the two commands run a moment apart, so ages
are normalised, and when an age changed width the columns after it are compared loosely.
"""
import re

import pytest

from conftest import kubectl_runner, start_emulator, tavorctl_runner
from test_get import AGE, assert_same

SAME_AS_KUBECTL = [
    # One object of each kind the shop namespace fills, every section shown.
    ["describe", "pod", "api-7d9f", "-n", "shop"],
    ["describe", "deploy", "web", "-n", "shop"],
    ["describe", "rs", "-n", "shop"],
    ["describe", "sts", "db", "-n", "shop"],
    ["describe", "ds", "agent", "-n", "shop"],
    ["describe", "job", "seed-catalog", "-n", "shop"],
    ["describe", "cronjob", "nightly-report", "-n", "shop"],
    ["describe", "svc", "-n", "shop"],
    ["describe", "ep", "-n", "shop"],
    ["describe", "cm", "app-config", "-n", "shop"],
    ["describe", "secret", "app-secret", "-n", "shop"],
    ["describe", "ns", "shop"],
    ["describe", "quota,limits", "-n", "shop"],
    ["describe", "sa", "builder", "-n", "shop"],
    ["describe", "pvc", "data", "-n", "shop"],
    ["describe", "nodes"],
    ["describe", "pv", "pv-data"],
    ["describe", "ingress", "web", "-n", "shop"],
    ["describe", "hpa", "web", "-n", "shop"],
    ["describe", "role,rolebinding", "-n", "shop"],
    ["describe", "clusterrole", "cluster-admin", "view"],
    ["describe", "clusterrolebinding", "cluster-admin"],
    ["describe", "storageclass,priorityclass"],
    # Kinds without a describer of their own: the generic one.
    ["describe", "events", "-n", "demo"],
    # The demo namespace: a pod, a deployment, a service, a namespace without quotas.
    ["describe", "pods", "-n", "demo"],
    ["describe", "deploy,svc", "-n", "demo"],
    ["describe", "ns", "demo"],
    ["describe", "svc", "kubernetes"],
    # Selection: type/name pairs, labels, all namespaces, events off, small pages.
    ["describe", "deploy/web", "svc/web", "-n", "demo"],
    ["describe", "pods", "-l", "app=web", "-n", "shop"],
    ["describe", "deploy", "-A"],
    ["describe", "pods", "-n", "shop", "--show-events=false"],
    ["describe", "pods", "-n", "shop", "--chunk-size=1"],
    # The name-prefix fallback, and names that match neither way.
    ["describe", "pods", "web", "-n", "shop"],
    ["describe", "pods", "nosuch", "-n", "shop"],
    ["describe", "pod", "nope", "standalone", "-n", "demo"],
    ["describe", "pods", "-l", "tavor-e2e=none"],
    ["describe", "pods", "-A", "-l", "tavor-e2e=none"],
    ["describe", "nosuchtype"],
]


# Kinds the demo seed does not hold, each in the forms that take different branches of its
# describer. They live on an emulator of their own, so the listings other tests compare stay as
# seeded.
KINDS = """
apiVersion: v1
kind: Namespace
metadata:
  name: kinds
---
apiVersion: v1
kind: ReplicationController
metadata:
  name: legacy
  namespace: kinds
  labels: {app: legacy}
  annotations: {note: old-style}
spec:
  replicas: 2
  selector: {app: legacy}
  template:
    metadata:
      labels: {app: legacy}
    spec:
      containers:
      - name: web
        image: nginx:1.27
        ports: [{containerPort: 80}]
        env: [{name: MODE, value: legacy}]
        volumeMounts: [{name: cache, mountPath: /cache}]
      volumes:
      - name: cache
        emptyDir: {}
---
apiVersion: networking.k8s.io/v1
kind: NetworkPolicy
metadata:
  name: db-access
  namespace: kinds
spec:
  podSelector:
    matchLabels: {role: db}
  policyTypes: [Ingress, Egress]
  ingress:
  - from:
    - ipBlock:
        cidr: 172.17.0.0/16
        except: [172.17.1.0/24]
    - namespaceSelector:
        matchLabels: {project: myproject}
    - podSelector:
        matchLabels: {role: frontend}
    - namespaceSelector:
        matchLabels: {team: a}
      podSelector:
        matchExpressions: [{key: tier, operator: In, values: [web, api]}]
    ports:
    - protocol: TCP
      port: 6379
    - protocol: TCP
      port: 8000
      endPort: 9000
  - {}
  egress:
  - to:
    - ipBlock:
        cidr: 10.0.0.0/24
    ports:
    - protocol: TCP
      port: 5978
  - ports:
    - port: dns
      protocol: UDP
---
apiVersion: networking.k8s.io/v1
kind: NetworkPolicy
metadata:
  name: deny-all
  namespace: kinds
spec:
  podSelector: {}
---
apiVersion: networking.k8s.io/v1
kind: NetworkPolicy
metadata:
  name: egress-only
  namespace: kinds
spec:
  podSelector: {}
  policyTypes: [Egress]
---
apiVersion: policy/v1
kind: PodDisruptionBudget
metadata:
  name: legacy-pdb
  namespace: kinds
spec:
  minAvailable: 1
  selector:
    matchLabels: {app: legacy}
---
apiVersion: policy/v1
kind: PodDisruptionBudget
metadata:
  name: pct-pdb
  namespace: kinds
spec:
  maxUnavailable: 50%
  unhealthyPodEvictionPolicy: AlwaysAllow
  selector:
    matchExpressions: [{key: app, operator: Exists}]
---
apiVersion: policy/v1
kind: PodDisruptionBudget
metadata:
  name: all-pdb
  namespace: kinds
spec:
  maxUnavailable: 0
---
apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: widgets.example.com
spec:
  group: example.com
  names: {plural: widgets, singular: widget, kind: Widget, shortNames: [wd], listKind: WidgetList}
  scope: Namespaced
  versions:
  - name: v1
    served: true
    storage: true
    additionalPrinterColumns:
    - {name: Size, type: integer, jsonPath: .spec.size}
    schema:
      openAPIV3Schema:
        type: object
        properties:
          spec:
            type: object
            properties:
              size: {type: integer}
              color: {type: string}
              parts: {type: array, items: {type: object, properties: {name: {type: string}, count: {type: integer}}}}
---
apiVersion: storage.k8s.io/v1
kind: CSIDriver
metadata:
  name: csi.example.com
spec:
  attachRequired: true
  podInfoOnMount: false
  volumeLifecycleModes: [Persistent]
---
apiVersion: v1
kind: PodTemplate
metadata:
  name: tpl
  namespace: kinds
template:
  metadata:
    labels: {app: tpl}
  spec:
    containers:
    - name: c
      image: busybox
---
apiVersion: storage.k8s.io/v1
kind: CSINode
metadata:
  name: emu-node-1
  labels: {kubernetes.io/hostname: emu-node-1}
spec:
  drivers:
  - name: csi.example.com
    nodeID: node-1
    allocatable: {count: 16}
    topologyKeys: [topology.kubernetes.io/zone, kubernetes.io/hostname]
  - name: ebs.csi.example.com
    nodeID: i-0123
---
apiVersion: storage.k8s.io/v1
kind: CSINode
metadata:
  name: bare
spec:
  drivers: []
---
apiVersion: discovery.k8s.io/v1
kind: EndpointSlice
metadata:
  name: manual
  namespace: kinds
  labels: {kubernetes.io/service-name: manual}
addressType: IPv6
endpoints:
- addresses: ["fd00::1", "fd00::2"]
  conditions: {ready: false, serving: true, terminating: true}
  hostname: pod-a
  nodeName: n1
  zone: z1
- addresses: ["fd00::3"]
  conditions: {}
  hostname: ""
---
apiVersion: discovery.k8s.io/v1
kind: EndpointSlice
metadata:
  name: empty
  namespace: kinds
addressType: FQDN
ports:
- port: 53
  protocol: UDP
- name: ""
  protocol: TCP
---
apiVersion: networking.k8s.io/v1
kind: NetworkPolicy
metadata:
  name: ports-only
  namespace: kinds
  labels: {team: a}
spec:
  podSelector:
    matchExpressions: [{key: app, operator: NotIn, values: [x]}]
  policyTypes: [Egress, Ingress]
  ingress:
  - ports:
    - protocol: SCTP
      port: 7000
    - endPort: 9000
      port: 8000
    from:
    - podSelector: {}
    - namespaceSelector: {}
      podSelector: {}
  egress: []
---
apiVersion: storage.k8s.io/v1
kind: VolumeAttachment
metadata:
  name: va-1
spec:
  attacher: csi.example.com
  nodeName: emu-node-1
  source:
    persistentVolumeName: pv-data
---
apiVersion: storage.k8s.io/v1
kind: CSIStorageCapacity
metadata:
  name: cap-1
  namespace: kinds
storageClassName: standard
capacity: 1536Mi
maximumVolumeSize: 1Gi
nodeTopology:
  matchLabels: {topology.kubernetes.io/zone: z1}
---
apiVersion: coordination.k8s.io/v1
kind: Lease
metadata:
  name: my-lock
  namespace: kinds
spec:
  holderIdentity: pod-a_1234
  leaseDurationSeconds: 15
  acquireTime: "2026-12-15T10:00:00.000000Z"
  renewTime: "2026-12-15T10:01:00.123456Z"
  leaseTransitions: 2
---
apiVersion: v1
kind: ReplicationController
metadata:
  name: empty-sel
  namespace: kinds
spec:
  replicas: 0
  template:
    metadata:
      labels: {app: e}
      annotations: {a: b}
    spec:
      serviceAccountName: default
      priorityClassName: system-node-critical
      nodeSelector: {disk: ssd}
      tolerations: [{key: k, operator: Exists, effect: NoSchedule}]
      initContainers: [{name: init, image: busybox, command: [sh, -c, "true"]}]
      containers: [{name: c, image: nginx, resources: {limits: {cpu: "1"}}}]
"""

CUSTOM_RESOURCE = """
apiVersion: example.com/v1
kind: Widget
metadata:
  name: gizmo
  namespace: kinds
  labels: {color: red}
spec:
  size: 3
  color: red
  parts:
  - {name: bolt, count: 4}
  - {name: nut, count: 4}
"""

KINDS_SAME_AS_KUBECTL = [
    ["describe", "rc", "-n", "kinds"],
    ["describe", "netpol", "-n", "kinds"],
    ["describe", "pdb", "-n", "kinds"],
    ["describe", "endpointslices", "-A"],
    ["describe", "csinode"],
    # No describer of their own in kubectl either: the generic one.
    ["describe", "crd", "widgets.example.com"],
    ["describe", "widgets", "-n", "kinds"],
    ["describe", "widget.example.com/gizmo", "-n", "kinds", "--show-events=false"],
    ["describe", "csidriver,podtemplates,csistoragecapacities", "-n", "kinds"],
    ["describe", "volumeattachments"],
    ["describe", "leases", "-A"],
]


@pytest.fixture(scope="module")
def kinds(tmp_path_factory):
    """(tavorctl, kubectl) on an emulator that holds KINDS and a custom resource."""
    emu = start_emulator(tmp_path_factory.mktemp("describe-kinds"))
    try:
        cache = tmp_path_factory.mktemp("describe-kinds-caches")
        kubectl = kubectl_runner(emu, cache / "kubectl")
        for manifest in (KINDS, CUSTOM_RESOURCE):
            created = kubectl("create", "-f", "-", stdin=manifest)
            assert created.code == 0, created
        yield tavorctl_runner(emu, cache / "tavorctl"), kubectl
    finally:
        emu.stop()


@pytest.mark.parametrize("args", KINDS_SAME_AS_KUBECTL, ids=lambda a: " ".join(a))
def test_describes_other_kinds_as_kubectl_does(kinds, args):
    tavorctl, kubectl = kinds
    ours, theirs = tavorctl(*args), kubectl(*args)
    assert ours.code == 0 and ours.out, ours
    assert_same(ours, theirs)


LIMIT_ROW = re.compile(r"^ *(Container|Pod|PersistentVolumeClaim) ")


def limit_rows_sorted(result):
    """kubectl prints a limit range's resources in Go map order, which changes from run to run;
    sort each run of limit rows so that only their content is compared."""
    lines, run, out = result.out.split("\n"), [], []
    for line in lines + [None]:
        if line is not None and LIMIT_ROW.match(line):
            run.append(line)
            continue
        out += sorted(run)
        run = []
        if line is not None:
            out.append(line)
    result.out = "\n".join(out)
    return result


@pytest.mark.parametrize("args", SAME_AS_KUBECTL, ids=lambda a: " ".join(a))
def test_describes_what_kubectl_describes(tavorctl, kubectl, args):
    compare = lambda: assert_same(limit_rows_sorted(tavorctl(*args)), limit_rows_sorted(kubectl(*args)))
    try:
        compare()
    except AssertionError:
        # Live status (a quota's usage) may change between the two runs; compare a second pair.
        compare()


def test_describe_from_a_manifest(tavorctl, kubectl, tmp_path):
    manifest = kubectl("get", "deploy", "web", "-n", "shop", "-o", "yaml").out
    (tmp_path / "deploy.yaml").write_text(manifest)
    assert_same(tavorctl("describe", "-f", str(tmp_path / "deploy.yaml")),
                kubectl("describe", "-f", str(tmp_path / "deploy.yaml")))


def test_descriptions_are_separated_by_a_blank_line(tavorctl):
    r = tavorctl("describe", "pods", "-n", "shop", "-l", "app=web")
    assert r.code == 0, r
    blocks = r.out.split("\n\n\nName:")
    assert len(blocks) == 3
    assert not r.out.endswith("\n\n")


def test_prefix_matches_end_with_one_line_feed_each(tavorctl):
    r = tavorctl("describe", "pods", "web", "-n", "shop")
    assert r.code == 0, r
    assert r.out.count("\nName:") + r.out.startswith("Name:") == 3
    assert r.out.endswith("\n\n")


@pytest.mark.parametrize("args, err", [
    ([], 'error: You must specify the type of resource to describe. Use "tavorctl api-resources" for a complete '
         "list of supported resources.\n"),
    (["pods", "nosuch", "-n", "shop"], 'Error from server (NotFound): pods "nosuch" not found\n'),
])
def test_failures_print_their_text_and_exit_1(tavorctl, args, err):
    r = tavorctl("describe", *args)
    assert (r.code, r.out, r.err) == (1, "", err)


def test_no_resources_found(tavorctl):
    r = tavorctl("describe", "pods", "-n", "shop", "-l", "tavor-e2e=none")
    assert (r.code, r.out, r.err) == (0, "", "No resources found in shop namespace.\n")
    r = tavorctl("describe", "pods", "-A", "-l", "tavor-e2e=none")
    assert (r.code, r.out, r.err) == (0, "", "No resources found\n")


def test_events_are_found_by_the_objects_reference(tavorctl, emulator):
    journal = emulator.control("GET", "/journal")
    since = journal[-1]["seq"] if journal else 0
    assert tavorctl("describe", "deploy", "web", "-n", "shop", "--chunk-size=7").code == 0
    paths = [e["inner"]["path"] for e in emulator.control("GET", f"/journal?since={since}")
             if e.get("inner") and "/events" in e["inner"]["path"]]
    assert len(paths) == 1, paths
    assert paths[0].startswith("/api/v1/namespaces/shop/events?")
    query = paths[0].split("?", 1)[1]
    assert "limit=7" in query
    assert "involvedObject.name%3Dweb" in query and "involvedObject.kind%3DDeployment" in query


def test_show_events_false_leaves_the_section_out(tavorctl):
    r = tavorctl("describe", "pod", "api-7d9f", "-n", "shop", "--show-events=false")
    assert r.code == 0, r
    assert "Events:" not in r.out
    assert "Events:" in tavorctl("describe", "pod", "api-7d9f", "-n", "shop").out
