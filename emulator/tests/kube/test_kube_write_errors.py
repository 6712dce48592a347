"""Failed writes answer with the API server's codes and texts: patch failures by
patch type, values of the wrong type, unknown fields (rejected, reported or
dropped, never stored), Invalid messages naming the group with Go-syntax
values, and quantities stored in canonical form."""

import json

import pytest

from emulator.kube import quantity

DEPLOY = "/apis/apps/v1/namespaces/default/deployments"
JSON_PATCH, MERGE, SMP = ("application/json-patch+json", "application/merge-patch+json",
                          "application/strategic-merge-patch+json")


def deployment(name, image="nginx:1.25", **spec):
    d = {"apiVersion": "apps/v1", "kind": "Deployment", "metadata": {"name": name},
         "spec": {"replicas": 1, "selector": {"matchLabels": {"app": name}},
                  "template": {"metadata": {"labels": {"app": name}},
                               "spec": {"containers": [{"name": "web", "image": image}]}}}}
    d["spec"].update(spec)
    return d


@pytest.fixture
def web(api):
    assert api("POST", DEPLOY, deployment("web"))[0] == 201
    return api


def rejected(message):
    return {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": "the server rejected our request due to an error in our request", "reason": "Invalid",
            "details": {"causes": [{"reason": "UnexpectedServerResponse", "message": message}]}, "code": 422}


def on_patch(value, detail):
    message = "Invalid value: %s: %s" % (json.dumps(value), detail)
    return {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
            "message": ' "" is invalid: patch: ' + message, "reason": "Invalid",
            "details": {"causes": [{"reason": "FieldValueInvalid", "message": message, "field": "patch"}]},
            "code": 422}


def unclassified(message):
    return {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure", "message": message,
            "code": 500}


@pytest.mark.parametrize("ctype,doc,code,status", [
    (JSON_PATCH, [{"op": "add", "path": "/spec/foo/bar", "value": 1}], 422,
     rejected('add operation does not apply: doc is missing path: "/spec/foo/bar": missing value')),
    (JSON_PATCH, [{"op": "remove", "path": "/metadata/labels/zz"}], 422,
     rejected("remove operation does not apply: doc is missing path: \"/metadata/labels/zz\": missing value")),
    (JSON_PATCH, [{"op": "remove", "path": "/spec/zz"}], 422,
     rejected("error in remove for path: '/spec/zz': Unable to remove nonexistent key: zz: missing value")),
    (JSON_PATCH, [{"op": "test", "path": "/spec/replicas", "value": 5}], 422,
     rejected("testing value /spec/replicas failed: test failed")),
    (JSON_PATCH, [{"op": "frobnicate", "path": "/spec"}], 422, rejected("Unexpected kind: frobnicate")),
    # Strategic merge failures are 500s without a reason, the values printed as Go prints them.
    (SMP, {"spec": {"template": {"spec": {"containers": [{"image": "x"}]}}}}, 500,
     unclassified("map: map[image:x] does not contain declared merge key: name")),
    (SMP, {"spec": {"template": {"spec": {"containers": [{"name": "web", "$patch": "bogus"}]}}}}, 500,
     unclassified("unknown patch type: bogus in map: map[$patch:bogus name:web]")),
    # A value of the wrong type: one cause on `patch`, worded by the decoder that met it.
    (SMP, {"spec": {"replicas": "abc"}}, 422,
     on_patch("map[spec:map[replicas:abc]]", "unrecognized type: int32")),
    (SMP, {"spec": {"template": {"spec": {"containers": [{"name": "web", "image": 5}]}}}}, 422,
     on_patch("map[spec:map[template:map[spec:map[containers:[map[image:5 name:web]]]]]]",
              "cannot convert int64 to string")),
    (SMP, {"spec": {"template": {"spec": {"containers": "web"}}}}, 422,
     on_patch("map[spec:map[template:map[spec:map[containers:web]]]]", "cannot restore slice from string")),
])
def test_patch_failures(web, ctype, doc, code, status):
    got, st, _ = web("PATCH", DEPLOY + "/web", doc, ctype=ctype)
    assert (got, st) == (code, status)


def test_merge_patch_type_mismatch_quotes_the_patched_object(web):
    code, st, _ = web("PATCH", DEPLOY + "/web", {"spec": {"replicas": "abc"}}, ctype=MERGE)
    cause = st["details"]["causes"]
    assert code == 422 and len(cause) == 1 and cause[0]["field"] == "patch"
    assert cause[0]["message"].startswith('Invalid value: "{\\"apiVersion\\":\\"apps/v1\\",')
    assert cause[0]["message"].endswith('": json: cannot unmarshal string into Go struct field '
                                        'DeploymentSpec.spec.replicas of type int32')


def test_unknown_fields_on_patch_are_rejected_reported_or_dropped(web):
    doc = {"spec": {"foo": 1, "template": {"spec": {"containers": [{"name": "web", "bar": {"x": 1}}]}}}}
    code, st, _ = web("PATCH", DEPLOY + "/web?fieldValidation=Strict", doc, ctype=SMP)
    assert (code, st["details"]["causes"][0]["field"]) == (422, "patch")
    assert st["message"].endswith(': strict decoding error: unknown field "spec.template.spec.containers[0].bar", '
                                  'unknown field "spec.foo"')
    for mode, warnings in (("Warn", ['299 - "unknown field \\"spec.template.spec.containers[0].bar\\""',
                                     '299 - "unknown field \\"spec.foo\\""']), ("Ignore", None)):
        code, live, headers = web("PATCH", DEPLOY + "/web?fieldValidation=" + mode, doc, ctype=SMP)
        assert (code, headers.get("Warning")) == (200, warnings)
        assert "foo" not in live["spec"] and "bar" not in live["spec"]["template"]["spec"]["containers"][0]
    assert "foo" not in web("GET", DEPLOY + "/web")[1]["spec"]


@pytest.mark.parametrize("change,message", [
    ({"replicas": "2"}, "json: cannot unmarshal string into Go struct field DeploymentSpec.spec.replicas of type int32"),
    ({"replicas": 1.5}, "json: cannot unmarshal number 1.5 into Go struct field DeploymentSpec.spec.replicas of "
                        "type int32"),
    ({"template": {"metadata": {"labels": ["a"]}, "spec": {"containers": [{"name": "c", "image": "x"}]}}},
     "json: cannot unmarshal array into Go struct field ObjectMeta.spec.template.metadata.labels of type "
     "map[string]string"),
    ({"template": {"spec": {"containers": [{"name": "c", "image": 5}]}}},
     "json: cannot unmarshal number into Go struct field Container.spec.template.spec.containers.image of type "
     "string"),
    ({"template": {"spec": {"containers": [{"name": "c", "image": "x", "resources": {"limits": {"cpu": "lots"}}}]}}},
     "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'"),
])
def test_create_with_a_value_of_the_wrong_type(api, change, message):
    code, st, _ = api("POST", DEPLOY, deployment("bad", **change))
    assert (code, st["reason"], st["message"]) == (
        400, "BadRequest", 'Deployment in version "v1" cannot be handled as a Deployment: ' + message)


@pytest.mark.parametrize("given,stored", [
    ("0.5", "500m"), (0.5, "500m"), ("1000m", "1"), ("2000", "2k"), ("1500", "1500"), ("1024Mi", "1Gi"),
    ("1.5Gi", "1536Mi"), ("0.5Ki", "512"), ("129e6", "129e6"), ("1.5k", "1500"), ("0.0000000001", "1n"),
])
def test_quantities_are_canonical(given, stored):
    assert quantity.canonical(given) == stored


def test_stored_quantities_are_canonical(api):
    d = deployment("q")
    d["spec"]["template"]["spec"]["containers"][0]["resources"] = {"limits": {"cpu": 0.5, "memory": "1024Mi"},
                                                                   "requests": {"cpu": "250m"}}
    code, live, _ = api("POST", DEPLOY, d)
    assert code == 201
    # The memory request comes from its limit, as the server defaults it.
    assert live["spec"]["template"]["spec"]["containers"][0]["resources"] == {
        "limits": {"cpu": "500m", "memory": "1Gi"}, "requests": {"cpu": "250m", "memory": "1Gi"}}


def test_invalid_names_the_group_and_prints_go_values(web):
    bad = deployment("mismatch")
    bad["spec"]["template"]["metadata"]["labels"] = {"app": "yy"}
    code, st, _ = web("POST", DEPLOY, bad)
    assert (code, st["message"]) == (422, 'Deployment.apps "mismatch" is invalid: spec.template.metadata.labels: '
                                          'Invalid value: map[string]string{"app":"yy"}: `selector` does not match '
                                          'template `labels`')
    assert (st["details"]["group"], st["details"]["kind"]) == ("apps", "Deployment")
    code, st, _ = web("PUT", DEPLOY + "/web/scale", {"apiVersion": "autoscaling/v1", "kind": "Scale",
                                                      "metadata": {"name": "web"}, "spec": {"replicas": -1}})
    assert (code, st["message"]) == (422, 'Scale.autoscaling "web" is invalid: spec.replicas: Invalid value: -1: '
                                          'must be greater than or equal to 0')


def sts(name):
    d = deployment(name)
    d["kind"], d["spec"]["serviceName"] = "StatefulSet", name
    return d


NS = "/api/v1/namespaces/default"
IMMUTABLE_CASES = [
    # (collection, object, patch, message)
    (DEPLOY, deployment("d"), {"spec": {"selector": {"matchLabels": {"app": "d2"}},
                                        "template": {"metadata": {"labels": {"app": "d2"}}}}},
     'Deployment.apps "d" is invalid: spec.selector: Invalid value: v1.LabelSelector{MatchLabels:map[string]string'
     '{"app":"d2"}, MatchExpressions:[]v1.LabelSelectorRequirement(nil)}: field is immutable'),
    ("/apis/apps/v1/namespaces/default/statefulsets", sts("s"), {"spec": {"serviceName": "other"}},
     'StatefulSet.apps "s" is invalid: spec: Forbidden: updates to statefulset spec for fields other than '
     "'replicas', 'ordinals', 'template', 'updateStrategy', 'revisionHistoryLimit', "
     "'persistentVolumeClaimRetentionPolicy' and 'minReadySeconds' are forbidden"),
    (NS + "/configmaps", {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "c"}, "data": {"a": "1"},
                          "immutable": True},
     {"data": {"a": "2"}}, 'ConfigMap "c" is invalid: data: Forbidden: field is immutable when `immutable` is set'),
    (NS + "/configmaps", {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "c"}, "immutable": True},
     {"immutable": False}, 'ConfigMap "c" is invalid: immutable: Forbidden: field is immutable when `immutable` '
                           'is set'),
    (NS + "/secrets", {"apiVersion": "v1", "kind": "Secret", "metadata": {"name": "s"}, "type": "Opaque"},
     {"type": "kubernetes.io/basic-auth"},
     'Secret "s" is invalid: type: Invalid value: "kubernetes.io/basic-auth": field is immutable'),
    (NS + "/services", {"apiVersion": "v1", "kind": "Service", "metadata": {"name": "v"},
                        "spec": {"ports": [{"port": 80}]}},
     {"spec": {"clusterIP": "10.96.200.200"}},
     'Service "v" is invalid: spec.clusterIPs[0]: Invalid value: []string{"10.96.200.200"}: may not change once set'),
]


@pytest.mark.parametrize("collection,obj,doc,message", IMMUTABLE_CASES)
def test_immutable_fields(api, collection, obj, doc, message):
    assert api("POST", collection, obj)[0] == 201
    code, st, _ = api("PATCH", collection + "/" + obj["metadata"]["name"], doc, ctype=MERGE)
    assert (code, st["reason"], st["message"]) == (422, "Invalid", message)


def test_pod_update_error_carries_the_spec_diff(api):
    pod = {"apiVersion": "v1", "kind": "Pod", "metadata": {"name": "p"},
           "spec": {"containers": [{"name": "c", "image": "busybox:1.36", "command": ["sleep", "1"]}]}}
    assert api("POST", NS + "/pods", pod)[0] == 201
    # The image may change; the command may not.
    assert api("PATCH", NS + "/pods/p", {"spec": {"containers": [{"name": "c", "image": "busybox:1.37"}]}},
               ctype=SMP)[0] == 200
    code, st, _ = api("PATCH", NS + "/pods/p", {"spec": {"containers": [{"name": "c", "command": ["true"]}]}},
                      ctype=SMP)
    head, _, diff = st["message"].partition("\n")
    assert (code, head) == (422, 'Pod "p" is invalid: spec: Forbidden: pod updates may not change fields other '
                                 'than `spec.containers[*].image`,`spec.initContainers[*].image`,'
                                 '`spec.activeDeadlineSeconds`,`spec.tolerations` (only additions to existing '
                                 'tolerations),`spec.terminationGracePeriodSeconds` (allow it to be set to 1 if it '
                                 'was previously negative)')
    assert diff.startswith("  core.PodSpec{\n  \tContainers: []core.Container{\n")
    assert '- \t\t\tCommand: []string{"sleep", "1"},\n+ \t\t\tCommand: []string{"true"},\n' in diff


CRD = {"apiVersion": "apiextensions.k8s.io/v1", "kind": "CustomResourceDefinition",
       "metadata": {"name": "widgets.example.com"},
       "spec": {"group": "example.com", "scope": "Namespaced", "names": {"plural": "widgets", "kind": "Widget"},
                "versions": [{"name": "v1", "served": True, "storage": True, "schema": {"openAPIV3Schema": {
                    "type": "object", "properties": {"spec": {
                        "type": "object", "required": ["size"],
                        "properties": {"size": {"type": "integer", "minimum": 1},
                                       "mode": {"type": "string", "enum": ["fast", "slow"]},
                                       "extra": {"type": "object", "x-kubernetes-preserve-unknown-fields": True}}}}}}}]}}
WIDGETS = "/apis/example.com/v1/namespaces/default/widgets"


def widget(**spec):
    return {"apiVersion": "example.com/v1", "kind": "Widget", "metadata": {"name": "w"}, "spec": spec}


def test_custom_resources_are_pruned_and_validated_against_their_schema(api):
    assert api("POST", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions", CRD)[0] == 201
    code, st, _ = api("POST", WIDGETS + "?fieldValidation=Strict", widget(size=1, colour="red"))
    assert (code, st["message"]) == (400, 'Widget in version "v1" cannot be handled as a Widget: strict decoding '
                                          'error: unknown field "spec.colour"')
    code, live, headers = api("POST", WIDGETS, widget(size=1, colour="red", extra={"kept": True}))
    assert (code, headers["Warning"]) == (201, ['299 - "unknown field \\"spec.colour\\""'])
    assert live["spec"] == {"size": 1, "extra": {"kept": True}}
    code, st, _ = api("PATCH", WIDGETS + "/w", {"spec": {"size": "big", "mode": "odd"}}, ctype=MERGE)
    assert (code, st["message"]) == (422, 'Widget.example.com "w" is invalid: [spec.size: Invalid value: "string": '
                                          'spec.size in body must be of type integer: "string", spec.mode: '
                                          'Unsupported value: "odd": supported values: "fast", "slow"]')
    code, st, _ = api("PATCH", WIDGETS + "/w", {"spec": {"size": None}}, ctype=MERGE)
    assert (code, st["message"]) == (422, 'Widget.example.com "w" is invalid: spec.size: Required value')
    code, st, _ = api("PATCH", WIDGETS + "/w", {"spec": {"size": 0}}, ctype=MERGE)
    assert (code, st["message"]) == (422, 'Widget.example.com "w" is invalid: spec.size: Invalid value: 0: '
                                          'spec.size in body should be greater than or equal to 1')


@pytest.mark.parametrize("collection,obj,path", [
    (NS + "/configmaps", {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "x", "colour": "red"}},
     "metadata.colour"),
    (NS + "/endpoints", {"apiVersion": "v1", "kind": "Endpoints", "metadata": {"name": "x"}, "colour": "red"},
     "colour"),
    ("/apis/apps/v1/namespaces/default/daemonsets",
     dict(deployment("x"), kind="DaemonSet", spec=dict(deployment("x")["spec"], replicas=None, colour="red")),
     "spec.colour"),
])
def test_unknown_fields_are_never_stored(api, collection, obj, path):
    code, live, headers = api("POST", collection + "?fieldValidation=Ignore", obj)
    assert (code, headers.get("Warning")) == (201, None)
    stored = api("GET", collection + "/x")[1]
    for o in (live, stored):
        holder = o
        for step in path.split(".")[:-1]:
            holder = holder[step]
        assert path.split(".")[-1] not in holder
