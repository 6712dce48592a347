"""The API groups a 1.32 server serves besides the workload ones, consistent across discovery,
OpenAPI and server-side Tables, and the controllers and seed objects behind them."""

import json

import pytest

from .conftest import TABLE
from .test_kube_api import DEPLOYS, NS, deployment

AGGREGATED = "application/json;g=apidiscovery.k8s.io;v=v2;as=APIGroupDiscoveryList,application/json"

NEW_RESOURCES = [
    ("rbac.authorization.k8s.io", "roles", True), ("rbac.authorization.k8s.io", "rolebindings", True),
    ("rbac.authorization.k8s.io", "clusterroles", False), ("rbac.authorization.k8s.io", "clusterrolebindings", False),
    ("coordination.k8s.io", "leases", True), ("discovery.k8s.io", "endpointslices", True),
    ("events.k8s.io", "events", True), ("storage.k8s.io", "storageclasses", False),
    ("storage.k8s.io", "csidrivers", False), ("storage.k8s.io", "volumeattachments", False),
    ("scheduling.k8s.io", "priorityclasses", False),
]


def test_every_served_resource_is_in_discovery_openapi_and_tables(api):
    _, agg, _ = api("GET", "/apis", accept=AGGREGATED)
    advertised = {(g["metadata"]["name"], r["resource"]) for g in agg["items"] for v in g["versions"]
                  for r in v["resources"]}
    _, v2, _ = api("GET", "/openapi/v2")
    gvks = {(x["group"], x["kind"]) for d in v2["definitions"].values()
            for x in d.get("x-kubernetes-group-version-kind") or []}
    _, v3_index, _ = api("GET", "/openapi/v3")
    for group, plural, namespaced in NEW_RESOURCES:
        assert (group, plural) in advertised
        _, rl, _ = api("GET", "/apis/%s/v1" % group)
        entry = next(r for r in rl["resources"] if r["name"] == plural)
        assert entry["namespaced"] == namespaced and (group, entry["kind"]) in gvks
        assert "apis/%s/v1" % group in v3_index["paths"]
        path = "/apis/%s/v1/%s%s" % (group, "namespaces/default/" if namespaced else "", plural)
        code, table, _ = api("GET", path, accept=TABLE)
        assert code == 200 and table["kind"] == "Table" and table["columnDefinitions"][0]["name"] in (
            "Name", "Last Seen"), path
    assert not any(g == "policy" and "v1beta1" in [v["version"] for v in x["versions"]]
                   for x in agg["items"] for g in [x["metadata"]["name"]])


@pytest.mark.parametrize("path,cells", [
    ("/apis/storage.k8s.io/v1/storageclasses",
     [["standard (default)", "rancher.io/local-path", "Delete", "WaitForFirstConsumer", False]]),
    ("/apis/coordination.k8s.io/v1/namespaces/kube-node-lease/leases", [["emu-node-1", "emu-node-1"]]),
    ("/apis/scheduling.k8s.io/v1/priorityclasses",
     [["system-cluster-critical", 2000000000, False], ["system-node-critical", 2000001000, False]]),
    ("/apis/rbac.authorization.k8s.io/v1/clusterrolebindings",
     [["cluster-admin", "ClusterRole/cluster-admin"]]),
])
def test_seeded_cluster_objects_print_like_a_real_server(api, path, cells):
    _, table, _ = api("GET", path, accept=TABLE)
    assert [r["cells"][:len(cells[0])] for r in table["rows"]] == cells


def test_endpointslices_follow_services_and_pods(api):
    slices = "/apis/discovery.k8s.io/v1/namespaces/default/endpointslices"
    api("POST", DEPLOYS, deployment("web", replicas=2))
    api("POST", NS + "/services", {"metadata": {"name": "web"}, "spec": {
        "selector": {"app": "web"}, "ports": [{"name": "http", "port": 80, "targetPort": 8080}]}})
    _, found, _ = api("GET", slices + "?labelSelector=kubernetes.io/service-name=web")
    [s] = found["items"]
    assert s["metadata"]["name"].startswith("web-") and s["addressType"] == "IPv4"
    assert s["metadata"]["labels"]["endpointslice.kubernetes.io/managed-by"] == "endpointslice-controller.k8s.io"
    assert s["metadata"]["ownerReferences"][0]["kind"] == "Service"
    assert s["ports"] == [{"name": "http", "port": 8080, "protocol": "TCP"}]
    assert [e["conditions"] for e in s["endpoints"]] == [{"ready": True, "serving": True, "terminating": False}] * 2
    assert {e["targetRef"]["kind"] for e in s["endpoints"]} == {"Pod"}
    api("PATCH", DEPLOYS + "/web", {"spec": {"replicas": 0}}, ctype="application/merge-patch+json")
    _, found, _ = api("GET", slices + "?labelSelector=kubernetes.io/service-name=web")
    assert found["items"][0]["endpoints"] is None
    api("DELETE", NS + "/services/web")
    _, found, _ = api("GET", slices + "?labelSelector=kubernetes.io/service-name=web")
    assert found["items"] == []


def test_events_group_serves_the_core_events_converted(api):
    event = {"apiVersion": "events.k8s.io/v1", "kind": "Event", "metadata": {"name": "e1"},
             "eventTime": "2026-01-01T00:00:00.000000Z", "reportingController": "me", "reportingInstance": "me-1",
             "action": "Poke", "reason": "Poked", "note": "hello", "type": "Normal",
             "regarding": {"kind": "Pod", "name": "p", "namespace": "default"}}
    code, made, _ = api("POST", "/apis/events.k8s.io/v1/namespaces/default/events", event)
    assert code == 201 and made["note"] == "hello" and made["regarding"]["name"] == "p", made
    _, core, _ = api("GET", NS + "/events/e1")
    assert core["apiVersion"] == "v1" and core["message"] == "hello" and core["involvedObject"]["name"] == "p"
    assert core["reportingComponent"] == "me" and "note" not in core
    code, patched, _ = api("PATCH", "/apis/events.k8s.io/v1/namespaces/default/events/e1", {"note": "bye"},
                           ctype="application/merge-patch+json")
    assert code == 200 and patched["note"] == "bye"
    _, listed, _ = api("GET", "/apis/events.k8s.io/v1/namespaces/default/events?fieldSelector=regarding.name=p")
    assert [e["note"] for e in listed["items"]] == ["bye"]


def test_kubectl_describe_shows_lease_and_slice_endpoints(kubectl):
    node = kubectl("describe", "node", "emu-node-1").stdout
    assert "Lease:\n  HolderIdentity:  emu-node-1\n  AcquireTime:     <unset>\n  RenewTime:" in node
    svc = kubectl("describe", "svc", "web", "-n", "demo").stdout
    pods = json.loads(kubectl("get", "pods", "-n", "demo", "-l", "app=web", "-o", "json").stdout)["items"]
    ips = sorted(p["status"]["podIP"] + ":80" for p in pods)
    assert "Endpoints:                %s\n" % ",".join(ips) in svc
    assert kubectl("get", "sc").stdout.splitlines()[1].split()[:3] == ["standard", "(default)",
                                                                       "rancher.io/local-path"]
