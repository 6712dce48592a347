"""The tunnel in front of the real in-memory Kubernetes server: the seam carries
methods, paths with queries, header lists and bodies both ways, and an armed
conflict answers without changing the stored object."""

from __future__ import annotations

import base64
import json
import time
import urllib.request

import pytest

from .conftest import Client, control


@pytest.fixture(scope="module")
def real(tmp_path_factory):
    from emulator.gw_app import Emulator
    from emulator.kube import KubeAPIServer

    emu = Emulator(str(tmp_path_factory.mktemp("emu-kube")), KubeAPIServer())
    emu.start()
    yield emu
    emu.stop()


@pytest.fixture
def kc(real):
    real.reset()
    c = Client(real.certs.ca_cert, real.gateway.port, real.creds["plain"]["id"], real.creds["plain"]["secret"])
    yield c
    c.close()


def call(c, method, path, obj=None, ctype="application/json"):
    headers = {"User-Agent": ["tavorctl"], "Accept": ["application/json"]}
    if obj is not None:
        headers["Content-Type"] = [ctype]
    r = c.proxy(method, path, content="" if obj is None else json.dumps(obj), header=headers)
    assert r.status == 200, r.body
    out = r.json()
    return out["code"], out.get("header") or {}, json.loads(base64.b64decode(out.get("body") or "") or b"null")


def test_create_patch_and_conflict_through_the_tunnel(real, kc):
    base = "/api/v1/namespaces/default/configmaps"
    cm = {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "cfg", "labels": {"app": "web"}},
          "data": {"a": "1"}}
    code, headers, created = call(kc, "POST", base, cm)
    assert code == 201 and created["metadata"]["resourceVersion"]
    assert any(v for k, v in headers.items() if k.lower() == "content-type")

    code, _, listed = call(kc, "GET", base + "?labelSelector=app%3Dweb&limit=500")
    assert code == 200 and [i["metadata"]["name"] for i in listed["items"]] == ["cfg"]

    control(real, "POST", "/faults", {"kind": "conflict", "inner_path": "/configmaps/cfg"})
    code, _, status = call(kc, "PATCH", base + "/cfg", {"data": {"a": "2"}}, "application/merge-patch+json")
    assert code == 409 and status["reason"] == "Conflict"
    assert call(kc, "GET", base + "/cfg")[2]["data"] == {"a": "1"}

    code, _, patched = call(kc, "PATCH", base + "/cfg", {"data": {"a": "2"}}, "application/merge-patch+json")
    assert code == 200 and patched["data"] == {"a": "2"}

    code, _, missing = call(kc, "GET", base + "/nope")
    assert code == 404 and missing["reason"] == "NotFound"
    inner = [e["inner"] for e in control(real, "GET", "/journal")[1] if "inner" in e]
    assert [(i["method"], i["status"]) for i in inner] == [("POST", 201), ("GET", 200), ("PATCH", 409),
                                                            ("GET", 200), ("PATCH", 200), ("GET", 404)]


def test_control_api_makes_a_container_print_and_exit(real, kc):
    control(real, "POST", "/seed", [{"apiVersion": "v1", "kind": "Pod", "metadata": {"name": "talk", "namespace": "demo"},
                                     "spec": {"containers": [{"name": "main", "image": "busybox:1.36"}]},
                                     "logs": "hello\n"}])
    assert control(real, "POST", "/kube/log", {"namespace": "demo", "pod": "talk", "text": "more\n"}) == (
        200, {"lines": 2})
    control(real, "POST", "/settings", {"tunnel_stream_limit": 0.2})
    r = kc.proxy("GET", "/api/v1/namespaces/demo/pods/talk/log?follow=true", content="",
                 header={"User-Agent": ["tavorctl"]})
    assert base64.b64decode(r.json()["body"]) == b"hello\nmore\n"  # still running: cut at the limit
    control(real, "POST", "/settings", {"tunnel_stream_limit": 30})
    assert control(real, "POST", "/kube/exit", {"namespace": "demo", "pod": "talk", "container": "main",
                                                "exitCode": 3}) == (200, {"exited": 3})
    # Once the container has ended, a followed log through the tunnel is the whole log at once.
    r = kc.proxy("GET", "/api/v1/namespaces/demo/pods/talk/log?follow=true", content="",
                 header={"User-Agent": ["tavorctl"]})
    assert base64.b64decode(r.json()["body"]) == b"hello\nmore\n"
    code, _, pod = call(kc, "GET", "/api/v1/namespaces/demo/pods/talk")
    assert pod["status"]["phase"] == "Failed"
    assert pod["status"]["containerStatuses"][0]["state"]["terminated"]["reason"] == "Error"
    assert control(real, "POST", "/kube/log", {"namespace": "demo", "pod": "gone", "text": "x"}) == (
        404, {"error": 'pods "gone" not found'})


def test_latency_delays_both_endpoints_and_the_direct_endpoint_counts_its_requests(real, kc):
    direct = real.env["TAVOR_KUBE_DIRECT"] + "/api/v1/namespaces"
    assert control(real, "GET", "/direct/requests") == (200, {"count": 0})
    assert control(real, "POST", "/settings", {"latency_ms": 150})[1]["latency_ms"] == 150
    try:
        for send in (lambda: call(kc, "GET", "/api/v1/namespaces"),
                     lambda: urllib.request.urlopen(direct, timeout=10).read()):
            start = time.monotonic()
            send()
            assert time.monotonic() - start >= 0.15
        assert control(real, "POST", "/settings", {"latency_ms": -1})[0] == 400
    finally:
        control(real, "POST", "/settings", {"latency_ms": 0})
    urllib.request.urlopen(direct, timeout=10).read()
    assert control(real, "GET", "/direct/requests") == (200, {"count": 2})
    real.reset()
    assert control(real, "GET", "/direct/requests") == (200, {"count": 0})
