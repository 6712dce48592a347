"""Subresources that act: eviction and binding of pods, and the promise that every advertised
subresource answers."""

import pytest

from .test_kube_api import NS, pod


def test_every_advertised_subresource_is_routed(api):
    # A subresource in discovery must never answer 405 for a verb it advertises.
    method = {"get": "GET", "create": "POST", "update": "PUT", "patch": "PATCH"}
    _, core, _ = api("GET", "/api/v1")
    advertised = sorted(r["name"] for r in core["resources"] if "/" in r["name"])
    assert advertised == ["namespaces/finalize", "namespaces/status", "nodes/status", "persistentvolumeclaims/status",
                          "persistentvolumes/status", "pods/binding", "pods/ephemeralcontainers", "pods/eviction",
                          "pods/log", "pods/status", "replicationcontrollers/scale",
                          "replicationcontrollers/status", "resourcequotas/status", "serviceaccounts/token",
                          "services/status"]
    api("POST", NS + "/pods", pod("p"))
    api("POST", NS + "/serviceaccounts", {"metadata": {"name": "sa"}})
    for sub, target in (("binding", "/pods/p"), ("eviction", "/pods/p"), ("log", "/pods/p"), ("status", "/pods/p"),
                        ("token", "/serviceaccounts/sa")):
        verbs = next(r["verbs"] for r in core["resources"] if r["name"].endswith("/" + sub))
        for verb in verbs:
            code, body, _ = api(method[verb], NS + target + "/" + sub, {"metadata": {"name": "p"}}, ctype=(
                "application/merge-patch+json" if verb == "patch" else "application/json"))
            assert code != 405, (sub, verb, body)


@pytest.mark.parametrize("body,code,message", [
    ({"metadata": {"name": "p"}}, 201, None),
    ({"metadata": {"name": "p"}, "deleteOptions": {"dryRun": ["All"]}}, 201, None),
    ({"metadata": {"name": "other"}}, 400, "name in URL does not match name in Eviction object"),
])
def test_eviction(api, body, code, message):
    api("POST", NS + "/pods", pod("p"))
    got, status, _ = api("POST", NS + "/pods/p/eviction", dict(body, apiVersion="policy/v1", kind="Eviction"))
    assert got == code and status["kind"] == "Status", status
    if message:
        assert status["message"] == message
    else:
        assert status["status"] == "Success" and status["code"] == 201
        dry = "deleteOptions" in body
        assert (api("GET", NS + "/pods/p")[0] == 200) == dry


def test_binding_an_assigned_pod_conflicts(api):
    api("POST", NS + "/pods", pod("p"))
    code, status, _ = api("POST", NS + "/pods/p/binding", {"metadata": {"name": "p"},
                                                           "target": {"kind": "Node", "name": "n2"}})
    assert code == 409
    assert status["message"] == ('Operation cannot be fulfilled on pods/binding "p": pod p is already assigned '
                                 'to node "emu-node-1"')
