"""A stock kubectl against the direct endpoint must see a believable cluster:
each command exits 0 and prints what it prints against a real one."""

import json

import pytest

MANIFEST = """\
apiVersion: apps/v1
kind: Deployment
metadata:
  name: shop
  labels: {app: shop}
spec:
  replicas: 2
  selector:
    matchLabels: {app: shop}
  template:
    metadata:
      labels: {app: shop}
    spec:
      containers:
      - name: shop
        image: IMAGE
        ports:
        - containerPort: 80
        env:
        - {name: MODE, value: "prod"}
"""


def manifest(image):
    return MANIFEST.replace("IMAGE", image)


def test_apply_created_unchanged_configured_and_diff(kubectl):
    out = kubectl("apply", "-f", "-", stdin=manifest("nginx:1.25"))
    assert out.stdout == "deployment.apps/shop created\n" and out.stderr == ""
    assert kubectl("apply", "-f", "-", stdin=manifest("nginx:1.25")).stdout == "deployment.apps/shop unchanged\n"
    diff = kubectl("diff", "-f", "-", stdin=manifest("nginx:1.26"), check=False)
    assert diff.returncode == 1, diff.stderr
    assert "-        image: nginx:1.25\n+        image: nginx:1.26\n" in diff.stdout
    assert kubectl("get", "deploy", "shop", "-o", "jsonpath={.spec.template.spec.containers[0].image}"
                   ).stdout == "nginx:1.25"
    out = kubectl("apply", "-f", "-", stdin=manifest("nginx:1.26"))
    assert out.stdout == "deployment.apps/shop configured\n" and out.stderr == ""
    live = json.loads(kubectl("get", "deploy", "shop", "-o", "json").stdout)
    container = live["spec"]["template"]["spec"]["containers"][0]
    assert container["image"] == "nginx:1.26" and container["env"] == [{"name": "MODE", "value": "prod"}]
    assert kubectl("diff", "-f", "-", stdin=manifest("nginx:1.26")).stdout == ""


def test_get_output_forms(kubectl):
    table = kubectl("get", "deploy", "-n", "demo").stdout.splitlines()
    assert table[0].split() == ["NAME", "READY", "UP-TO-DATE", "AVAILABLE", "AGE"]
    assert table[1].split()[:4] == ["web", "2/2", "2", "2"]
    wide = kubectl("get", "pods", "-n", "demo", "-l", "app=web", "-o", "wide").stdout.splitlines()
    assert wide[0].split() == ["NAME", "READY", "STATUS", "RESTARTS", "AGE", "IP", "NODE", "NOMINATED", "NODE",
                               "READINESS", "GATES"]
    assert len(wide) == 3 and all(line.split()[1:3] == ["1/1", "Running"] and "emu-node-1" in line
                                  for line in wide[1:])
    svc = kubectl("get", "svc", "web", "-n", "demo", "-o", "wide").stdout.splitlines()
    assert svc[0].split() == ["NAME", "TYPE", "CLUSTER-IP", "EXTERNAL-IP", "PORT(S)", "AGE", "SELECTOR"]
    assert svc[1].split()[1] == "ClusterIP" and svc[1].split()[4] == "80/TCP" and svc[1].endswith("app=web")
    doc = kubectl("get", "cm", "web-config", "-n", "demo", "-o", "yaml").stdout
    assert "kind: ConfigMap\n" in doc and "  greeting: hello\n" in doc
    obj = json.loads(kubectl("get", "secret", "web-secret", "-n", "demo", "-o", "json").stdout)
    assert obj["kind"] == "Secret" and obj["type"] == "Opaque"
    assert kubectl("get", "deploy", "-n", "demo", "-o", "name").stdout == "deployment.apps/web\n"
    cc = kubectl("get", "pods", "-n", "demo", "-l", "app=web", "-o",
                 "custom-columns=NAME:.metadata.name,IMAGE:.spec.containers[0].image").stdout.splitlines()
    assert cc[0].split() == ["NAME", "IMAGE"] and all(line.split()[1] == "nginx:1.25" for line in cc[1:])
    everything = kubectl("get", "all", "-n", "demo").stdout
    for expected in ("pod/standalone", "service/web", "deployment.apps/web", "replicaset.apps/web-"):
        assert expected in everything


def test_describe_pod_and_deployment(kubectl):
    text = kubectl("describe", "deploy", "web", "-n", "demo").stdout
    for line in ("Name:                   web", "Replicas:               2 desired | 2 updated | 2 total | "
                 "2 available | 0 unavailable", "StrategyType:           RollingUpdate", "NewReplicaSet:   web-"):
        assert line in text
    assert "ScalingReplicaSet" in text
    text = kubectl("describe", "pod", "standalone", "-n", "demo").stdout
    for line in ("Name:             standalone", "Node:             emu-node-1/172.18.0.2",
                 "Status:           Running", "    State:          Running", "Successfully assigned "
                 "demo/standalone to emu-node-1"):
        assert line in text


def test_scale_logs_label_annotate_delete(kubectl):
    kubectl("apply", "-f", "-", stdin=manifest("nginx:1.25").replace("name: shop\n", "name: cart\n", 1)
            .replace("app: shop", "app: cart"))
    assert kubectl("scale", "deploy", "cart", "--replicas=3", "--current-replicas=2").stdout == \
        "deployment.apps/cart scaled\n"
    bad = kubectl("scale", "deploy", "cart", "--replicas=1", "--current-replicas=2", check=False)
    assert bad.returncode == 1 and "Expected replicas to be 2, was 3" in bad.stderr
    assert len(kubectl("get", "pods", "-l", "app=cart", "-o", "name").stdout.splitlines()) == 3
    logs = kubectl("logs", "deploy/web", "-n", "demo", "--tail=2").stdout
    assert logs.count("\n") == 2 and "start worker processes" in logs
    assert kubectl("label", "deploy", "cart", "tier=fe").stdout == "deployment.apps/cart labeled\n"
    clash = kubectl("label", "deploy", "cart", "tier=be", check=False)
    assert clash.returncode == 1 and "already has a value (fe)" in clash.stderr
    kubectl("label", "deploy", "cart", "tier=be", "--overwrite")
    assert kubectl("annotate", "deploy", "cart", "owner=team").stdout == "deployment.apps/cart annotated\n"
    kubectl("annotate", "deploy", "cart", "owner=other", "--overwrite")
    live = json.loads(kubectl("get", "deploy", "cart", "-o", "json").stdout)["metadata"]
    assert live["labels"]["tier"] == "be" and live["annotations"]["owner"] == "other"
    assert kubectl("delete", "deploy", "cart").stdout == 'deployment.apps "cart" deleted\n'
    assert kubectl("get", "pods", "-l", "app=cart", "-o", "name").stdout == ""
    missing = kubectl("get", "pod", "nope", check=False)
    assert missing.returncode == 1 and missing.stderr == 'Error from server (NotFound): pods "nope" not found\n'


def test_json_patches_as_the_server_applies_them(kubectl):
    kubectl("create", "configmap", "jp", "--from-literal=a=1")
    refused = [
        ([{"op": "replace", "path": "/nope/x", "value": "1"}],
         "replace operation does not apply: doc is missing path: /nope/x: missing value"),
        ([{"op": "remove", "path": "/data/nope"}],
         "error in remove for path: '/data/nope': Unable to remove nonexistent key: nope: missing value"),
        ([{"op": "test", "path": "/data/a", "value": "2"}], "testing value /data/a failed: test failed"),
        ([{"op": "add", "path": "x", "value": "1"}], 'add operation does not apply: doc is missing path: "x": missing value'),
        ([{"op": "move", "from": "/data/nope", "path": "/data/y"}],
         "error in move for path: 'nope': Unable to remove nonexistent key: nope: missing value"),
    ]
    for ops, message in refused:
        out = kubectl("patch", "configmap", "jp", "--type=json", "-p", json.dumps(ops), check=False)
        assert (out.returncode, out.stdout, out.stderr) == (1, "", "The request is invalid: : " + message + "\n")
    # The server's patch library lets "replace" add a member the object lacks.
    out = kubectl("patch", "configmap", "jp", "--type=json", "-p", '[{"op": "replace", "path": "/data/b", "value": "2"}]')
    assert out.stdout == "configmap/jp patched\n"
    assert json.loads(kubectl("get", "configmap", "jp", "-o", "json").stdout)["data"] == {"a": "1", "b": "2"}
