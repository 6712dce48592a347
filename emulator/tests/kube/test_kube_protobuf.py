"""Protobuf request bodies: kubectl's typed clients send them for `create <generator>` and
`create token`; the server must store what the same object sent as JSON would give."""

import json

import pytest

from emulator.kube import protobuf

PROTOBUF = "application/vnd.kubernetes.protobuf"


# A tiny encoder written from the wire rules, independent of the decoder under test.
def varint(v):
    v &= (1 << 64) - 1
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field(num, value):
    if isinstance(value, bool) or isinstance(value, int):
        return varint(num << 3) + varint(int(value))
    data = value.encode() if isinstance(value, str) else value
    return varint(num << 3 | 2) + varint(len(data)) + data


def envelope(api_version, kind, raw):
    unknown = field(1, field(1, api_version) + field(2, kind)) + field(2, raw) + field(3, "") + field(4, "")
    return b"k8s\x00" + unknown


def meta(name, **extra):
    out = field(1, name) + field(2, "") + field(3, "") + field(7, 0) + field(8, b"")
    for key, value in extra.get("labels", {}).items():
        out += field(11, field(1, key) + field(2, value))
    return out


def test_configmap_with_maps_bytes_and_zero_values(api):
    raw = field(1, meta("cm1", labels={"app": "x"})) + field(2, field(1, "a") + field(2, "b")) \
        + field(2, field(1, "empty") + field(2, "")) + field(3, field(1, "bin") + field(2, b"\x00\xff"))
    code, obj, _ = api("POST", "/api/v1/namespaces/default/configmaps", envelope("v1", "ConfigMap", raw), PROTOBUF)
    assert code == 201, obj
    assert obj["data"] == {"a": "b", "empty": ""} and obj["binaryData"] == {"bin": "AP8="}
    assert obj["metadata"]["labels"] == {"app": "x"}
    assert "generation" not in obj["metadata"] and "immutable" not in obj


def test_deployment_keeps_pointer_zeros_and_drops_omitempty_zeros(api):
    container = field(1, "c") + field(2, "nginx") + field(6, field(1, "80") + field(3, 80) + field(4, "TCP"))
    template = field(1, meta("", labels={"app": "d"})) + field(2, field(2, container))
    selector = field(1, field(1, "app") + field(2, "d"))
    spec = field(1, 0) + field(2, selector) + field(3, template) + field(5, 0) + field(7, False)
    raw = field(1, meta("d1")) + field(2, spec) + field(3, b"")
    code, obj, _ = api("POST", "/apis/apps/v1/namespaces/default/deployments",
                       envelope("apps/v1", "Deployment", raw), PROTOBUF)
    assert code == 201, obj
    assert obj["spec"]["replicas"] == 0  # a pointer: zero is meant, not defaulted to 1
    assert "minReadySeconds" not in obj["spec"] and "paused" not in obj["spec"]
    assert obj["spec"]["template"]["metadata"]["creationTimestamp"] is None
    c = obj["spec"]["template"]["spec"]["containers"][0]
    assert c["ports"] == [{"name": "80", "containerPort": 80, "protocol": "TCP"}]


@pytest.mark.parametrize("typ,wire,expected", [
    ("k8s.io.apimachinery.pkg.util.intstr.IntOrString", field(1, 1) + field(3, "http"), "http"),
    ("k8s.io.apimachinery.pkg.util.intstr.IntOrString", field(1, 0) + field(2, -1), -1),
    ("k8s.io.apimachinery.pkg.apis.meta.v1.Time", field(1, 1714557600), "2024-05-01T10:00:00Z"),
    ("k8s.io.apimachinery.pkg.apis.meta.v1.Time", b"", None),
    ("k8s.io.apimachinery.pkg.api.resource.Quantity", field(1, "500m"), "500m"),
    ("k8s.io.apimachinery.pkg.apis.meta.v1.FieldsV1", field(1, b'{"f:a":{}}'), {"f:a": {}}),
])
def test_special_messages(typ, wire, expected):
    holder = "test.Holder"
    protobuf._tables()[holder] = {1: [1, "v", typ, False]}
    try:
        assert protobuf.decode_message(holder, field(1, wire)) == {"v": expected}
    finally:
        del protobuf._tables()[holder]


def test_packed_and_unpacked_repeated_and_unknown_fields():
    # PodFailurePolicyOnExitCodesRequirement.values is repeated int32.
    msg = "k8s.io.api.batch.v1.PodFailurePolicyOnExitCodesRequirement"
    packed = field(3, varint(1) + varint(2) + varint(-3 & 0xFFFFFFFFFFFFFFFF))
    unpacked = field(3, 4) + field(3, 5)
    unknown = field(99, "from a newer client")
    got = protobuf.decode_message(msg, field(1, "c") + field(2, "In") + packed + unpacked + unknown)
    assert got == {"containerName": "c", "operator": "In", "values": [1, 2, -3, 4, 5]}


@pytest.mark.parametrize("body,status", [
    (b"\x00\x01\x02", 400),                                          # no magic prefix
    (b"k8s\x00" + b"\x0a\x05\x0a", 400),                             # truncated
    (envelope("v1", "Frobnicator", b""), 415),                      # no message for this kind
])
def test_unreadable_bodies(api, body, status):
    code, obj, _ = api("POST", "/api/v1/namespaces/default/configmaps", body, PROTOBUF)
    assert code == status and obj["kind"] == "Status", obj


KUBECTL_CREATES = [
    (["create", "namespace", "pb-ns"], "namespace/pb-ns created\n"),
    (["create", "configmap", "pb-cm", "--from-literal=a=b", "--from-literal=e="], "configmap/pb-cm created\n"),
    (["create", "secret", "generic", "pb-s", "--from-literal=k=v"], "secret/pb-s created\n"),
    (["create", "service", "clusterip", "pb-svc", "--tcp=80:8080"], "service/pb-svc created\n"),
    (["create", "deployment", "pb-d", "--image=nginx:1.25", "--replicas=0"], "deployment.apps/pb-d created\n"),
    (["create", "job", "pb-j", "--image=busybox"], "job.batch/pb-j created\n"),
    (["create", "cronjob", "pb-cj", "--image=busybox", "--schedule=*/5 * * * *"], "cronjob.batch/pb-cj created\n"),
    (["create", "serviceaccount", "pb-sa"], "serviceaccount/pb-sa created\n"),
]


def test_kubectl_typed_creates(kubectl):
    for args, out in KUBECTL_CREATES:
        assert kubectl(*args).stdout == out
    get = lambda *a: json.loads(kubectl("get", *a, "-o", "json").stdout)  # noqa: E731
    assert get("cm", "pb-cm")["data"] == {"a": "b", "e": ""}
    assert get("secret", "pb-s")["data"] == {"k": "dg=="}
    svc = get("svc", "pb-svc")["spec"]
    assert svc["ports"] == [{"name": "80-8080", "port": 80, "protocol": "TCP", "targetPort": 8080}]
    deploy = get("deploy", "pb-d")["spec"]
    assert deploy["replicas"] == 0 and deploy["template"]["spec"]["containers"][0]["image"] == "nginx:1.25"
    assert get("cronjob", "pb-cj")["spec"]["schedule"] == "*/5 * * * *"


def test_kubectl_create_token(kubectl):
    kubectl("create", "serviceaccount", "tok-sa")
    token = kubectl("create", "token", "tok-sa").stdout.strip()
    assert token.count(".") == 2
    req = json.loads(kubectl("create", "token", "tok-sa", "--duration=2h", "-o", "json").stdout)
    assert req["spec"]["expirationSeconds"] == 7200
    assert req["spec"]["audiences"] == ["https://kubernetes.default.svc.cluster.local"]
    short = kubectl("create", "token", "tok-sa", "--duration=1m", check=False)
    assert short.returncode == 1 and "may not specify a duration less than 10 minutes" in short.stderr
    missing = kubectl("create", "token", "no-such-sa", check=False)
    assert missing.stderr == 'error: failed to create token: serviceaccounts "no-such-sa" not found\n'
