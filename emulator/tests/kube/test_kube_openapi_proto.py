"""/openapi/v2 as protobuf: kubectl validates manifests on its side against gnostic's
openapi.v2.Document (a `kind: List`, several objects at once), so the message must parse and its
types must know every field of the kinds it lists."""

import json

import pytest

from emulator.kube import protobuf

PROTO_ACCEPT = "application/com.github.proto-openapi.spec.v2@v1.0+protobuf"

LIST = """\
apiVersion: v1
kind: List
items:
- apiVersion: v1
  kind: ConfigMap
  metadata: {name: listed}
  data: {a: b}
- apiVersion: apps/v1
  kind: Deployment
  metadata: {name: listed}
  spec:
    selector: {matchLabels: {app: listed}}
    template:
      metadata: {labels: {app: listed}}
      spec:
        containers:
        - {name: c, image: nginx, ports: [{containerPort: 80}], resources: {limits: {cpu: "1"}}}
- apiVersion: apps/v1
  kind: ReplicaSet
  metadata: {name: listed-rs}
  spec:
    selector: {matchLabels: {app: rs}}
    template:
      metadata: {labels: {app: rs}}
      spec: {containers: [{name: c, image: nginx}]}
"""


def _fields(buf):
    """(field number, value) pairs of one message; enough to walk the document."""
    return [(num, val) for num, _, val in protobuf._records(buf)]


def _named(buf, num):
    return {dict(_fields(v))[1].decode(): dict(_fields(v)).get(2, b"") for n, v in _fields(buf) if n == num}


def test_document_parses_as_gnostic_message(api):
    code, body, headers = api("GET", "/openapi/v2", accept=PROTO_ACCEPT)
    assert code == 200 and headers["Content-Type"] == ["application/com.github.proto-openapi.spec.v2.v1.0+protobuf"]
    doc = dict(_fields(body))
    assert doc[1] == b"2.0" and dict(_fields(doc[2]))[2] == b"v1.32.4"
    definitions = _named(doc[9], 1)
    deployment = definitions["io.k8s.api.apps.v1.Deployment"]
    props = _named(dict(_fields(deployment))[25], 1)
    assert set(props) == {"apiVersion", "kind", "metadata", "spec", "status"}
    extensions = {dict(_fields(v))[1].decode(): json.loads(dict(_fields(dict(_fields(v))[2]))[2])
                  for n, v in _fields(deployment) if n == 31}
    assert extensions["x-kubernetes-group-version-kind"] == [{"group": "apps", "kind": "Deployment", "version": "v1"}]
    containers = _named(dict(_fields(definitions["io.k8s.api.core.v1.PodSpec"]))[25], 1)["containers"]
    patch = {dict(_fields(v))[1].decode(): dict(_fields(dict(_fields(v))[2]))[2].decode()
             for n, v in _fields(containers) if n == 31}
    assert patch["x-kubernetes-patch-merge-key"] == '"name"' and patch["x-kubernetes-patch-strategy"] == '"merge"'
    paths = _named(doc[8], 2)
    assert "/apis/apps/v1/namespaces/{namespace}/deployments/{name}" in paths
    assert api("GET", "/openapi/v2")[2]["Content-Type"] == ["application/json"]


@pytest.mark.parametrize("edit,out,err", [
    (None, "configmap/listed created\ndeployment.apps/listed created\nreplicaset.apps/listed-rs created\n", ""),
    (None, "configmap/listed unchanged\ndeployment.apps/listed unchanged\nreplicaset.apps/listed-rs unchanged\n",
     ""),
    (("data: {a: b}", "datum: {a: b}"), "",
     'error: error validating "STDIN": error validating data: ValidationError(ConfigMap): unknown field "datum" in '
     'io.k8s.api.core.v1.ConfigMap; if you choose to ignore these errors, turn validation off with '
     '--validate=false\n'),
])
def test_kubectl_applies_a_list_after_validating_it(kubectl, edit, out, err):
    text = LIST.replace(*edit) if edit else LIST
    proc = kubectl("apply", "-f", "-", stdin=text, check=False)
    assert (proc.stdout, proc.stderr) == (out, err)
