"""metadata.managedFields as a real server records kubectl's writes: manager names from the
fieldManager parameter (or the user agent), operation Update, subresources for status and scale,
and ownership that moves to whoever changed a field last."""

import json

from emulator.kube import managedfields


def _entries(kubectl, *target):
    obj = json.loads(kubectl("get", *target, "-o", "json", "--show-managed-fields").stdout)
    return {(e["manager"], e.get("subresource")): e for e in obj["metadata"]["managedFields"]}


def test_kubectl_session_ownership(kubectl):
    kubectl("create", "deployment", "owned", "--image=nginx:1.25")
    entries = _entries(kubectl, "deploy", "owned")
    create = entries[("kubectl-create", None)]
    assert create["operation"] == "Update" and create["apiVersion"] == "apps/v1"
    spec = create["fieldsV1"]["f:spec"]
    assert spec["f:replicas"] == {} and spec["f:strategy"]["f:rollingUpdate"]["."] == {}
    assert spec["f:template"]["f:spec"]["f:containers"]['k:{"name":"nginx"}']["f:image"] == {}
    assert create["fieldsV1"]["f:metadata"]["f:labels"] == {".": {}, "f:app": {}}
    assert "f:status" in entries[("kube-controller-manager", "status")]["fieldsV1"]

    kubectl("scale", "deployment", "owned", "--replicas=3")
    kubectl("label", "deployment", "owned", "tier=web")
    entries = _entries(kubectl, "deploy", "owned")
    assert entries[("kubectl", "scale")]["fieldsV1"] == {"f:spec": {"f:replicas": {}}}
    assert "f:replicas" not in entries[("kubectl-create", None)]["fieldsV1"]["f:spec"]
    assert entries[("kubectl-label", None)]["fieldsV1"] == {"f:metadata": {"f:labels": {"f:tier": {}}}}

    pods = json.loads(kubectl("get", "pods", "-l", "app=owned", "-o", "json", "--show-managed-fields").stdout)
    managers = {(e["manager"], e.get("subresource")) for e in pods["items"][0]["metadata"]["managedFields"]}
    assert managers == {("kube-controller-manager", None), ("kubelet", "status")}


def test_client_side_apply_manager(kubectl):
    manifest = {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "applied"}, "data": {"a": "1"}}
    kubectl("apply", "-f", "-", stdin=json.dumps(manifest))
    entry = _entries(kubectl, "cm", "applied")[("kubectl-client-side-apply", None)]
    assert entry["fieldsV1"] == {"f:data": {".": {}, "f:a": {}}, "f:metadata": {"f:annotations": {
        ".": {}, "f:kubectl.kubernetes.io/last-applied-configuration": {}}}}


def test_paths_of_sets_keyed_lists_and_ports():
    obj = {"metadata": {"name": "x", "finalizers": ["a/b"]},
           "spec": {"ports": [{"port": 80, "protocol": "TCP"}], "selector": {"app": "x"},
                    "containers": [{"name": "c", "args": ["-v"]}]}}
    managedfields.record(None, obj, "m", "v1", "t")
    [entry] = obj["metadata"]["managedFields"]
    assert entry["fieldsV1"] == {
        "f:metadata": {"f:finalizers": {".": {}, 'v:"a/b"': {}}},
        "f:spec": {"f:containers": {'k:{"name":"c"}': {".": {}, "f:args": {}, "f:name": {}}},
                   "f:ports": {'k:{"port":80,"protocol":"TCP"}': {".": {}, "f:port": {}, "f:protocol": {}}},
                   "f:selector": {}}}
