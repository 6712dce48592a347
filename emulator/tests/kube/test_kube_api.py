"""The API server through `handle`: discovery, error shapes, write semantics,
chunking, tables, subresources, deletion and custom resources."""

import json

import pytest

from .conftest import TABLE

NS = "/api/v1/namespaces/default"
DEPLOYS = "/apis/apps/v1/namespaces/default/deployments"


def pod(name, image="nginx:1.25", **labels):
    return {"apiVersion": "v1", "kind": "Pod", "metadata": {"name": name, "labels": labels},
            "spec": {"containers": [{"name": "c", "image": image}]}}


def deployment(name, replicas=2):
    return {"apiVersion": "apps/v1", "kind": "Deployment", "metadata": {"name": name},
            "spec": {"replicas": replicas, "selector": {"matchLabels": {"app": name}},
                     "template": {"metadata": {"labels": {"app": name}},
                                  "spec": {"containers": [{"name": "c", "image": "nginx:1.25"}]}}}}


def test_discovery_documents(api):
    code, core, _ = api("GET", "/api/v1")
    pods = next(r for r in core["resources"] if r["name"] == "pods")
    assert pods["shortNames"] == ["po"] and pods["categories"] == ["all"] and pods["namespaced"]
    assert pods["verbs"] == ["create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"]
    names = [r["name"] for r in core["resources"]]
    assert "pods/log" in names and names == sorted(names)
    _, apps, _ = api("GET", "/apis/apps/v1")
    scale = next(r for r in apps["resources"] if r["name"] == "deployments/scale")
    assert (scale["group"], scale["version"], scale["kind"]) == ("autoscaling", "v1", "Scale")
    _, groups, _ = api("GET", "/apis")
    autoscaling = next(g for g in groups["groups"] if g["name"] == "autoscaling")
    assert autoscaling["preferredVersion"]["version"] == "v2"
    accept = "application/json;g=apidiscovery.k8s.io;v=v2;as=APIGroupDiscoveryList,application/json"
    code, agg, headers = api("GET", "/apis", accept=accept)
    assert headers["Content-Type"][0].startswith("application/json;g=apidiscovery.k8s.io;v=v2")
    apps_item = next(i for i in agg["items"] if i["metadata"]["name"] == "apps")
    dep = next(r for r in apps_item["versions"][0]["resources"] if r["resource"] == "deployments")
    assert dep["scope"] == "Namespaced" and {"subresource": "scale", "responseKind": {
        "group": "autoscaling", "version": "v1", "kind": "Scale"}, "verbs": ["get", "patch", "update"]} \
        in dep["subresources"]


def test_openapi_v2_carries_gvk_patch_metadata_and_dry_run(api):
    code, doc, _ = api("GET", "/openapi/v2")
    assert code == 200
    d = doc["definitions"]["io.k8s.api.apps.v1.Deployment"]
    assert d["x-kubernetes-group-version-kind"] == [{"group": "apps", "kind": "Deployment", "version": "v1"}]
    spec = doc["definitions"]["io.k8s.api.core.v1.PodSpec"]["properties"]["containers"]
    assert spec["x-kubernetes-patch-merge-key"] == "name" and spec["x-kubernetes-patch-strategy"] == "merge"
    vols = doc["definitions"]["io.k8s.api.core.v1.PodSpec"]["properties"]["volumes"]
    assert vols["x-kubernetes-patch-strategy"] == "merge,retainKeys"
    op = doc["paths"]["/apis/apps/v1/namespaces/{namespace}/deployments/{name}"]["patch"]
    assert "application/strategic-merge-patch+json" in op["consumes"]
    assert any(p.get("name") == "dryRun" for p in op["parameters"])
    assert op["x-kubernetes-group-version-kind"] == {"group": "apps", "kind": "Deployment", "version": "v1"}


def test_error_shapes(api):
    code, st, _ = api("GET", NS + "/pods/x")
    assert code == 404 and st == {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
                                  "message": 'pods "x" not found', "reason": "NotFound",
                                  "details": {"name": "x", "kind": "pods"}, "code": 404}
    code, st, _ = api("GET", DEPLOYS + "/x")
    assert st["message"] == 'deployments.apps "x" not found' and st["details"]["group"] == "apps"
    assert api("POST", NS + "/pods", pod("a"))[0] == 201
    code, st, _ = api("POST", NS + "/pods", pod("a"))
    assert (code, st["reason"], st["message"]) == (409, "AlreadyExists", 'pods "a" already exists')
    code, st, _ = api("POST", NS + "/pods", pod("b", image=""))
    assert (code, st["reason"]) == (422, "Invalid")
    assert st["message"] == 'Pod "b" is invalid: spec.containers[0].image: Required value'
    assert st["details"]["kind"] == "Pod" and st["details"]["causes"] == [
        {"reason": "FieldValueRequired", "message": "Required value", "field": "spec.containers[0].image"}]
    code, st, _ = api("POST", NS + "/pods", pod("Bad_Name", image=""))
    assert st["message"].startswith('Pod "Bad_Name" is invalid: [metadata.name: Invalid value: "Bad_Name"')
    code, st, _ = api("GET", NS + "/pods?labelSelector=a+in+(b")
    assert (code, st["reason"]) == (400, "BadRequest")
    code, st, _ = api("GET", NS + "/pods?fieldSelector=spec.bogus%3D1")
    assert st["message"] == "field label not supported: spec.bogus"
    code, st, _ = api("POST", NS + "/pods/a")
    assert (code, st["reason"]) == (405, "MethodNotAllowed")
    code, st, _ = api("GET", NS + "/pods/a", accept="application/xml")
    assert (code, st["reason"]) == (406, "NotAcceptable")
    code, st, _ = api("PATCH", NS + "/pods/a", {"a": 1}, ctype="application/apply-patch+yaml")
    assert code == 415


def test_conflicts_on_stale_resource_version(api):
    _, created, _ = api("POST", NS + "/configmaps", {"metadata": {"name": "c"}, "data": {"a": "1"}})
    rv = created["metadata"]["resourceVersion"]
    code, updated, _ = api("PUT", NS + "/configmaps/c", dict(created, data={"a": "2"}))
    assert code == 200 and int(updated["metadata"]["resourceVersion"]) > int(rv)
    code, st, _ = api("PUT", NS + "/configmaps/c", dict(created, data={"a": "3"}))
    assert (code, st["reason"]) == (409, "Conflict")
    assert st["message"] == ('Operation cannot be fulfilled on configmaps "c": the object has been modified; '
                             'please apply your changes to the latest version and try again')
    code, st, _ = api("PATCH", NS + "/configmaps/c", {"metadata": {"resourceVersion": rv}, "data": {"a": "4"}},
                      ctype="application/merge-patch+json")
    assert code == 409
    code, out, _ = api("PATCH", NS + "/configmaps/c", [{"op": "replace", "path": "/data/a", "value": "5"}],
                       ctype="application/json-patch+json")
    assert code == 200 and out["data"] == {"a": "5"}


def test_dry_run_changes_nothing(api):
    code, out, _ = api("POST", NS + "/pods?dryRun=All", pod("dry"))
    assert code == 201 and out["metadata"]["uid"]
    assert api("GET", NS + "/pods/dry")[0] == 404
    api("POST", NS + "/pods", pod("p"))
    api("PATCH", NS + "/pods/p?dryRun=All", {"metadata": {"labels": {"x": "y"}}},
        ctype="application/strategic-merge-patch+json")
    api("DELETE", NS + "/pods/p?dryRun=All")
    _, live, _ = api("GET", NS + "/pods/p")
    assert "x" not in (live["metadata"].get("labels") or {})


def test_generate_name_and_selectors(api):
    for i, (app, tier) in enumerate([("web", "fe"), ("web", "be"), ("db", "be")]):
        api("POST", NS + "/pods", dict(pod("", app=app, tier=tier), metadata={
            "generateName": "gen-", "labels": {"app": app, "tier": tier}}))
    _, lst, _ = api("GET", NS + "/pods?labelSelector=app%3Dweb%2Ctier+notin+(fe)")
    assert [p["metadata"]["labels"] for p in lst["items"]] == [{"app": "web", "tier": "be"}]
    assert all(p["metadata"]["name"].startswith("gen-") and len(p["metadata"]["name"]) == 9 for p in lst["items"])
    assert "kind" not in lst["items"][0] and lst["kind"] == "PodList"
    _, lst, _ = api("GET", NS + "/pods?fieldSelector=status.phase%3DRunning,spec.nodeName%3Demu-node-1")
    assert len(lst["items"]) == 3


def test_chunked_list_and_table(api, clock):
    for i in range(5):
        api("POST", NS + "/configmaps", {"metadata": {"name": "cm%d" % i}, "data": {"k": str(i)}})
    clock.t += 3700
    names, token, pages = [], "", 0
    while True:
        _, page, _ = api("GET", NS + "/configmaps?limit=2" + ("&continue=" + token if token else ""), accept=TABLE)
        pages += 1
        assert page["kind"] == "Table"
        names += [r["cells"][0] for r in page["rows"]]
        token = page["metadata"].get("continue")
        if not token:
            break
    assert names == ["cm0", "cm1", "cm2", "cm3", "cm4", "kube-root-ca.crt"] and pages == 3
    _, table, _ = api("GET", NS + "/configmaps/cm1", accept=TABLE)
    assert [c["name"] for c in table["columnDefinitions"]] == ["Name", "Data", "Age"]
    assert table["rows"][0]["cells"] == ["cm1", 1, "61m"]
    assert table["rows"][0]["object"]["kind"] == "PartialObjectMetadata"
    _, table, _ = api("GET", NS + "/configmaps?includeObject=Object", accept=TABLE)
    assert table["rows"][0]["object"]["data"] == {"k": "0"}


def test_deployment_controller_tables_and_scale(api):
    api("POST", DEPLOYS, deployment("web", 2))
    _, table, _ = api("GET", DEPLOYS, accept=TABLE)
    cols = [(c["name"], c["priority"]) for c in table["columnDefinitions"]]
    assert cols == [("Name", 0), ("Ready", 0), ("Up-to-date", 0), ("Available", 0), ("Age", 0),
                    ("Containers", 1), ("Images", 1), ("Selector", 1)]
    assert table["rows"][0]["cells"][:4] == ["web", "2/2", 2, 2]
    _, pods, _ = api("GET", NS + "/pods?labelSelector=app%3Dweb", accept=TABLE)
    assert [c["name"] for c in pods["columnDefinitions"]] == [
        "Name", "Ready", "Status", "Restarts", "Age", "IP", "Node", "Nominated Node", "Readiness Gates"]
    assert [r["cells"][1:3] + [r["cells"][6]] for r in pods["rows"]] == [["1/1", "Running", "emu-node-1"]] * 2
    _, rs, _ = api("GET", "/apis/apps/v1/namespaces/default/replicasets")
    h = rs["items"][0]["metadata"]["labels"]["pod-template-hash"]
    assert rs["items"][0]["metadata"]["name"] == "web-" + h
    code, scale, _ = api("GET", DEPLOYS + "/web/scale")
    assert scale["spec"] == {"replicas": 2} and scale["status"] == {"replicas": 2, "selector": "app=web"}
    code, scale, _ = api("PATCH", DEPLOYS + "/web/scale", {"spec": {"replicas": 3}},
                         ctype="application/merge-patch+json")
    assert code == 200 and scale["status"]["replicas"] == 3
    stale = dict(scale, spec={"replicas": 1})
    stale["metadata"] = dict(scale["metadata"], resourceVersion="1")
    assert api("PUT", DEPLOYS + "/web/scale", stale)[0] == 409
    _, pods, _ = api("GET", NS + "/pods?labelSelector=app%3Dweb")
    assert len(pods["items"]) == 3


def test_delete_propagation_and_finalizers(api):
    api("POST", DEPLOYS, deployment("web", 1))
    code, _, _ = api("DELETE", DEPLOYS + "/web", {"propagationPolicy": "Background"})
    assert code == 200
    assert api("GET", NS + "/pods")[1]["items"] == []
    api("POST", DEPLOYS, deployment("kept", 1))
    api("DELETE", DEPLOYS + "/kept?propagationPolicy=Orphan")
    _, rs, _ = api("GET", "/apis/apps/v1/namespaces/default/replicasets")
    assert len(rs["items"]) == 1 and "ownerReferences" not in rs["items"][0]["metadata"]
    api("POST", NS + "/configmaps", {"metadata": {"name": "f", "finalizers": ["example.com/hold"]}})
    code, shown, _ = api("DELETE", NS + "/configmaps/f")
    assert code == 200 and shown["metadata"]["deletionTimestamp"]
    _, live, _ = api("GET", NS + "/configmaps/f")
    assert live["metadata"]["deletionTimestamp"]
    api("PATCH", NS + "/configmaps/f", {"metadata": {"finalizers": None}}, ctype="application/merge-patch+json")
    assert api("GET", NS + "/configmaps/f")[0] == 404


def test_pod_logs_options(api, clock):
    api.server.create_objects([dict(pod("l"), logs="one\ntwo\nthree\n")])
    log = lambda q="": api("GET", NS + "/pods/l/log" + q)[1]
    assert log() == b"one\ntwo\nthree\n"
    assert log("?tailLines=2") == b"two\nthree\n"
    assert log("?limitBytes=5") == b"one\nt"
    assert log("?timestamps=true").split(b"\n")[0].endswith(b"Z one")
    assert log("?sinceSeconds=1") == b""
    code, st, _ = api("GET", NS + "/pods/l/log?container=nope")
    assert (code, st["message"]) == (400, "container nope is not valid for pod l")
    code, st, _ = api("GET", NS + "/pods/l/log?previous=true")
    assert code == 400 and "previous terminated container" in st["message"]


def test_custom_resources_are_served_once_defined(api):
    crd = {"apiVersion": "apiextensions.k8s.io/v1", "kind": "CustomResourceDefinition",
           "metadata": {"name": "widgets.example.com"},
           "spec": {"group": "example.com", "scope": "Namespaced",
                    "names": {"plural": "widgets", "kind": "Widget", "shortNames": ["wd"]},
                    "versions": [{"name": "v1", "served": True, "storage": True,
                                  "additionalPrinterColumns": [{"name": "Size", "type": "integer",
                                                                "jsonPath": ".spec.size"}]}]}}
    assert api("POST", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions", crd)[0] == 201
    _, rl, _ = api("GET", "/apis/example.com/v1")
    assert rl["resources"][0]["name"] == "widgets" and rl["resources"][0]["shortNames"] == ["wd"]
    base = "/apis/example.com/v1/namespaces/default/widgets"
    assert api("POST", base, {"apiVersion": "example.com/v1", "kind": "Widget", "metadata": {"name": "w"},
                              "spec": {"size": 3}})[0] == 201
    _, table, _ = api("GET", base, accept=TABLE)
    assert [c["name"] for c in table["columnDefinitions"]] == ["Name", "Size"]
    assert table["rows"][0]["cells"] == ["w", 3]
    code, _, _ = api("PATCH", base + "/w", {"spec": {"size": 4}}, ctype="application/strategic-merge-patch+json")
    assert code == 415
    api("DELETE", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/widgets.example.com")
    assert api("GET", base)[0] == 404


def test_deprecated_version_warns(api):
    # policy/v1beta1 went away in 1.25; a deprecated custom resource version still warns.
    assert api("GET", "/apis/policy/v1beta1")[0] == 404
    crd = {"apiVersion": "apiextensions.k8s.io/v1", "kind": "CustomResourceDefinition",
           "metadata": {"name": "gadgets.example.com"},
           "spec": {"group": "example.com", "scope": "Namespaced", "names": {"plural": "gadgets", "kind": "Gadget"},
                    "versions": [{"name": "v1", "served": True, "storage": True},
                                 {"name": "v1beta1", "served": True, "storage": False, "deprecated": True}]}}
    assert api("POST", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions", crd)[0] == 201
    gadget = {"apiVersion": "example.com/v1beta1", "kind": "Gadget", "metadata": {"name": "g"}}
    code, _, headers = api("POST", "/apis/example.com/v1beta1/namespaces/default/gadgets", gadget)
    assert code == 201 and headers["Warning"] == ['299 - "example.com/v1beta1 Gadget is deprecated"']
    _, got, headers = api("GET", "/apis/example.com/v1/namespaces/default/gadgets/g")
    assert got["apiVersion"] == "example.com/v1" and "Warning" not in headers


def test_statefulset_pods_are_ordered(api):
    sts = deployment("db", 3)
    sts["kind"] = "StatefulSet"
    api("POST", "/apis/apps/v1/namespaces/default/statefulsets", sts)
    _, pods, _ = api("GET", NS + "/pods")
    assert [p["metadata"]["name"] for p in pods["items"]] == ["db-0", "db-1", "db-2"]
    api("PATCH", "/apis/apps/v1/namespaces/default/statefulsets/db", {"spec": {"replicas": 1}},
        ctype="application/merge-patch+json")
    _, pods, _ = api("GET", NS + "/pods")
    assert [p["metadata"]["name"] for p in pods["items"]] == ["db-0"]


def test_listing_many_pods_returns_every_one(api):
    # How fast this goes is measured by bench/list_pods.sh, not here: a wall-clock limit fails
    # on a loaded machine and proves nothing on an idle one.
    api.server.create_objects([pod("p%04d" % i) for i in range(2000)])
    code, table, _ = api("GET", NS + "/pods", accept=TABLE)
    code, lst, _ = api("GET", "/api/v1/pods")
    assert len(table["rows"]) == 2000 and len(lst["items"]) == 2000


def test_field_validation_modes(api):
    typo = deployment("t")
    typo["spec"]["replica"] = 2
    typo["spec"]["template"]["spec"]["containers"][0]["imagee"] = "x"
    code, st, _ = api("POST", DEPLOYS + "?fieldValidation=Strict", typo)
    assert (code, st["reason"]) == (400, "BadRequest")
    # Unknown fields are reported in document order ("replica" was added to the spec after its template).
    assert st["message"] == ('Deployment in version "v1" cannot be handled as a Deployment: strict decoding error: '
                             'unknown field "spec.template.spec.containers[0].imagee", unknown field "spec.replica"')
    code, _, headers = api("POST", DEPLOYS, typo)
    assert code == 201 and headers["Warning"] == ['299 - "unknown field \\"spec.template.spec.containers[0].imagee\\""',
                                                  '299 - "unknown field \\"spec.replica\\""']
    code, _, headers = api("PATCH", NS + "/pods/none?fieldValidation=Ignore", {}, ctype="application/merge-patch+json")
    assert code == 404
