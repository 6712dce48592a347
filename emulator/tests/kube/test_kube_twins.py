"""Twin emulators: started with the same seed and fed the same kubectl session, two servers must
hold the same objects.  They run as separate processes with different hash seeds, so anything
taken from the clock-independent but process-dependent `hash()` or a random source shows up.
Timestamps come from each process's clock and are masked before comparing."""

import json
import os
import re
import subprocess
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
KUBECTL = "/usr/bin/kubectl"
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$")
KINDS = "ns,deploy,rs,pods,svc,ep,cm,secrets,sa,jobs,events"

MANIFEST = """\
apiVersion: apps/v1
kind: Deployment
metadata: {name: shop}
spec:
  replicas: 2
  selector: {matchLabels: {app: shop}}
  template:
    metadata: {labels: {app: shop}}
    spec: {containers: [{name: shop, image: "nginx:1.25"}]}
"""

SESSION = [
    ["create", "deployment", "twin", "--image=nginx:1.25", "--replicas=3"],
    ["expose", "deployment", "twin", "--port=80", "--type=NodePort"],
    ["create", "configmap", "settings", "--from-literal=mode=a"],
    ["apply", "-f", "-"],
    ["scale", "deployment", "shop", "--replicas=4"],
    ["set", "image", "deployment/shop", "shop=nginx:1.26"],
    ["create", "service", "clusterip", "plain", "--tcp=81:8081"],
    ["patch", "service", "plain", "-p", '{"spec":{"type":"NodePort"}}'],
    ["create", "job", "once", "--image=busybox"],
    ["delete", "pod", "-l", "app=twin", "--wait=false"],
    ["label", "cm", "settings", "tier=gold"],
]


def _mask(value):
    if isinstance(value, dict):
        return {k: _mask(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_mask(v) for v in value]
    if isinstance(value, str) and TIMESTAMP.match(value):
        return "<time>"
    return value


def _start(tmp_path, name, hash_seed):
    state = tmp_path / name
    env = dict(os.environ, PYTHONHASHSEED=str(hash_seed))
    # Started from outside the repository through the launcher, as a user would.
    proc = subprocess.Popen([os.path.join(ROOT, "scripts", "emulator"), "serve", "--state", str(state),
                             "--seed", "demo"], cwd=str(tmp_path), env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not (state / "ready").exists():
        assert proc.poll() is None and time.monotonic() < deadline, "emulator %s did not start" % name
        time.sleep(0.05)
    return proc, str(state / "kubeconfig")


def _kubectl(kubeconfig, tmp_path, args, stdin=None):
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "KUBECONFIG": kubeconfig}
    proc = subprocess.run([KUBECTL] + args, input=stdin, capture_output=True, text=True, env=env, timeout=60)
    assert proc.returncode == 0, (args, proc.stderr)
    return proc.stdout


def test_same_seed_and_writes_give_the_same_objects(tmp_path):
    if not os.path.exists(KUBECTL):
        pytest.skip("no stock kubectl on this machine")
    twins = [_start(tmp_path, "a", 1), _start(tmp_path, "b", 2)]
    try:
        dumps = []
        for _, kubeconfig in twins:
            for args in SESSION:
                _kubectl(kubeconfig, tmp_path, args, MANIFEST if args[0] == "apply" else None)
            dumps.append(json.loads(_kubectl(kubeconfig, tmp_path, ["get", KINDS, "-A", "-o", "json"]))["items"])
    finally:
        for proc, _ in twins:
            proc.terminate()
            proc.wait(timeout=10)
    a, b = (_mask(d) for d in dumps)
    names = lambda items: [(o["kind"], o["metadata"].get("namespace"), o["metadata"]["name"]) for o in items]  # noqa
    assert names(a) == names(b)
    for left, right in zip(a, b):
        assert left == right
    ports = [p["nodePort"] for o in a if o["kind"] == "Service" for p in o["spec"]["ports"] if "nodePort" in p]
    assert len(ports) == 2 and all(30000 <= p <= 32767 for p in ports)
