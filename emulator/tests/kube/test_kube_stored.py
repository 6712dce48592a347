"""Objects as a real server stores them: admission and defaulting on pods, namespace finalizers,
node ports, adoption of orphans, what a delete answers and the size limits."""

import pytest

from .test_kube_api import DEPLOYS, NS, deployment, pod

SA_PATH = "/var/run/secrets/kubernetes.io/serviceaccount"


def test_pod_defaults_admission_and_status(api):
    body = pod("p", image="registry.example.com/team/api:2")
    body["spec"]["initContainers"] = [{"name": "init", "image": "busybox",
                                       "resources": {"limits": {"cpu": "1", "memory": "8Mi"}}}]
    c = body["spec"]["containers"][0]
    c["resources"] = {"limits": {"cpu": "500m", "memory": "64Mi"}}
    c["readinessProbe"] = {"httpGet": {"port": 80}}
    code, made, _ = api("POST", NS + "/pods", body)
    assert code == 201, made
    spec = made["spec"]
    [volume] = spec["volumes"]
    assert volume["name"].startswith("kube-api-access-") and volume["projected"]["defaultMode"] == 420
    assert [s.popitem()[0] for s in volume["projected"]["sources"]] == ["serviceAccountToken", "configMap",
                                                                         "downwardAPI"]
    mount = {"name": volume["name"], "readOnly": True, "mountPath": SA_PATH}
    assert spec["containers"][0]["volumeMounts"] == [mount] and spec["initContainers"][0]["volumeMounts"] == [mount]
    c = spec["containers"][0]
    assert c["resources"]["requests"] == {"cpu": "500m", "memory": "64Mi"}
    assert c["readinessProbe"] == {"httpGet": {"port": 80, "path": "/", "scheme": "HTTP"}, "timeoutSeconds": 1,
                                   "periodSeconds": 10, "successThreshold": 1, "failureThreshold": 3}
    _, got, _ = api("GET", NS + "/pods/p")
    status = got["status"]
    assert status["qosClass"] == "Guaranteed"
    [init] = status["initContainerStatuses"]
    assert init["state"]["terminated"]["reason"] == "Completed" and init["ready"] is True
    assert status["containerStatuses"][0]["imageID"].startswith("registry.example.com/team/api@sha256:")
    assert init["imageID"].startswith("docker.io/library/busybox@sha256:")


def test_no_token_volume_when_automount_is_off(api):
    api("POST", NS + "/serviceaccounts", {"metadata": {"name": "quiet"}, "automountServiceAccountToken": False})
    body = pod("q")
    body["spec"]["serviceAccountName"] = "quiet"
    _, made, _ = api("POST", NS + "/pods", body)
    assert "volumes" not in made["spec"] and "volumeMounts" not in made["spec"]["containers"][0]


def test_namespace_gets_its_finalizer(api):
    _, ns, _ = api("POST", "/api/v1/namespaces", {"metadata": {"name": "fresh"}, "spec": {}})
    assert ns["spec"] == {"finalizers": ["kubernetes"]}



@pytest.mark.parametrize("spec, types", [
    ({"podSelector": {}}, ["Ingress"]),
    ({"podSelector": {}, "egress": [{}]}, ["Ingress", "Egress"]),
    ({"podSelector": {}, "egress": [{}], "policyTypes": ["Egress"]}, ["Egress"]),
])
def test_network_policy_types_and_port_protocols_are_defaulted(api, spec, types):
    spec = dict(spec, ingress=[{"ports": [{"port": 80}, {"port": 53, "protocol": "UDP"}]}])
    code, made, _ = api("POST", "/apis/networking.k8s.io/v1/namespaces/default/networkpolicies",
                        {"metadata": {"name": "np"}, "spec": spec})
    assert code == 201, made
    assert made["spec"]["policyTypes"] == types
    assert [p["protocol"] for p in made["spec"]["ingress"][0]["ports"]] == ["TCP", "UDP"]

def test_node_ports_allocated_on_create_and_on_turning_nodeport(api):
    svc = {"metadata": {"name": "s"}, "spec": {"selector": {"app": "x"}, "ports": [{"port": 80}]}}
    _, made, _ = api("POST", NS + "/services", svc)
    assert "nodePort" not in made["spec"]["ports"][0]
    _, turned, _ = api("PATCH", NS + "/services/s", {"spec": {"type": "NodePort"}},
                       ctype="application/strategic-merge-patch+json")
    port = turned["spec"]["ports"][0]["nodePort"]
    assert 30000 <= port <= 32767 and turned["spec"]["externalTrafficPolicy"] == "Cluster"
    _, again, _ = api("PATCH", NS + "/services/s", {"metadata": {"labels": {"a": "b"}}},
                      ctype="application/merge-patch+json")
    assert again["spec"]["ports"][0]["nodePort"] == port


def test_orphaned_replica_set_is_adopted_again(api):
    api("POST", DEPLOYS, deployment("web", replicas=2))
    rs_path = "/apis/apps/v1/namespaces/default/replicasets"
    [rs] = api("GET", rs_path)[1]["items"]
    pods = sorted(p["metadata"]["name"] for p in api("GET", NS + "/pods")[1]["items"])
    api("DELETE", DEPLOYS + "/web?propagationPolicy=Orphan")
    assert "ownerReferences" not in api("GET", rs_path + "/" + rs["metadata"]["name"])[1]["metadata"]
    api("POST", DEPLOYS, deployment("web", replicas=2))
    [again] = api("GET", rs_path)[1]["items"]
    assert again["metadata"]["uid"] == rs["metadata"]["uid"]
    assert again["metadata"]["ownerReferences"][0]["kind"] == "Deployment"
    assert sorted(p["metadata"]["name"] for p in api("GET", NS + "/pods")[1]["items"]) == pods


@pytest.mark.parametrize("path,body,answer", [
    (NS + "/configmaps", {"metadata": {"name": "x"}}, "Status"),
    (NS + "/secrets", {"metadata": {"name": "x"}}, "Status"),
    (DEPLOYS, deployment("x"), "Status"),
    (NS + "/pods", pod("x"), "Pod"),
    (NS + "/services", {"metadata": {"name": "x"}, "spec": {"ports": [{"port": 80}]}}, "Service"),
    (NS + "/serviceaccounts", {"metadata": {"name": "x"}}, "ServiceAccount"),
    (NS + "/configmaps", {"metadata": {"name": "x", "finalizers": ["example.com/hold"]}}, "ConfigMap"),
])
def test_what_a_delete_answers(api, path, body, answer):
    assert api("POST", path, body)[0] == 201
    code, got, _ = api("DELETE", path + "/x")
    assert code == 200 and got["kind"] == answer
    if answer == "Status":
        group = "apps" if "apps" in path else None
        expected = {"name": "x", "kind": path.rsplit("/", 1)[1], "uid": got["details"]["uid"]}
        if group:
            expected["group"] = group
        assert got["status"] == "Success" and got["details"] == expected


@pytest.mark.parametrize("body,field,limit", [
    ({"metadata": {"name": "big", "annotations": {"a": "x" * 262144}}}, "metadata.annotations", 262144),
    ({"metadata": {"name": "big"}, "data": {"k": "x" * (1024 * 1024)}}, "", 1048576),
])
def test_size_limits(api, body, field, limit):
    code, status, _ = api("POST", NS + "/configmaps", body)
    assert code == 422
    cause = {"reason": "FieldValueTooLong", "message": "Too long: may not be more than %d bytes" % limit}
    if field:  # a cause on the whole object names no field
        cause["field"] = field
    assert status["details"]["causes"] == [cause]
    body["metadata"]["annotations" if field else "labels"] = {"a": "x" * 10}
    body.pop("data", None)
    assert api("POST", NS + "/configmaps", body)[0] == 201


@pytest.mark.parametrize("text,query,out", [
    ("one\ntwo", "", b"one\ntwo"),
    ("one\ntwo\n", "", b"one\ntwo\n"),
    ("one\ntwo", "?tailLines=1", b"two"),
])
def test_seeded_logs_keep_a_missing_final_line_feed(api, text, query, out):
    body = dict(pod("logged"), logs=text)
    api.server.create_objects([dict(body, metadata={"name": "logged", "namespace": "default"})])
    code, got, _ = api("GET", NS + "/pods/logged/log" + query)
    assert code == 200 and got == out


@pytest.mark.parametrize("patch,gone", [
    ({"metadata": {"annotations": {"a": None}}}, ["annotations"]),
    ({"metadata": {"labels": None}, "data": {"k": None}}, ["labels", "data"]),
])
def test_emptied_maps_are_not_stored(api, patch, gone):
    api("POST", NS + "/configmaps", {"metadata": {"name": "c", "annotations": {"a": "1"}, "labels": {"l": "1"}},
                                     "data": {"k": "v"}})
    _, got, _ = api("PATCH", NS + "/configmaps/c", patch, ctype="application/merge-patch+json")
    flat = dict(got, **got["metadata"])
    assert all(k not in flat for k in gone), got


def test_empty_structs_stay_and_empty_lists_go(api):
    body = pod("e")
    body["spec"]["containers"][0].update({"env": [], "resources": {}})
    body["spec"]["nodeSelector"] = {}
    _, made, _ = api("POST", NS + "/pods", body)
    c = made["spec"]["containers"][0]
    assert "env" not in c and c["resources"] == {} and "nodeSelector" not in made["spec"]
