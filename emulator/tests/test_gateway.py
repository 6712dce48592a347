"""The gateway accepts exactly the calls that are signed by the rules, answers
rejections the way the cloud does, tunnels Kubernetes requests, and carries
out the faults tests arm through the control API."""

from __future__ import annotations

import base64
import email.utils
import http.client
import json
import time
from collections import Counter

import pytest

from .conftest import control

MARKER = "server string to sign is:"


def inner_reply(call):
    out = call.json()
    return out["code"], out.get("header"), base64.b64decode(out.get("body") or "")


@pytest.mark.parametrize("who", ["client", "sts_client"])
def test_tunnel_call_is_accepted_and_forwarded(request, emu, who):
    c = request.getfixturevalue(who)
    inner_path = "/api/v1/namespaces/demo/pods?labelSelector=app%3Dweb&limit=500"
    r = c.proxy("PATCH", inner_path, content='{"spec":{"replicas":2}}',
                header={"User-Agent": ["tavorctl"], "Content-Type": ["application/merge-patch+json"]})
    assert r.status == 200, r.body
    code, headers, body = inner_reply(r)
    assert code == 200 and headers["X-Echo"] == ["1"]
    echoed = json.loads(body)
    assert echoed == {"method": "PATCH", "path": inner_path, "body": '{"spec":{"replicas":2}}',
                      "headers": {"User-Agent": ["tavorctl"], "Content-Type": ["application/merge-patch+json"]}}
    entry = control(emu, "GET", "/journal")[1][-1]
    assert entry["verdict"] == "accepted" and entry["notes"] == []
    assert entry["inner"]["method"] == "PATCH" and entry["inner"]["path"] == inner_path


def _set(name, value):
    def change(headers, body):
        headers[name] = value
    return change


@pytest.mark.parametrize("change", [
    _set("Date", email.utils.formatdate(time.time() - 60, usegmt=True)),
    _set("x-dresk-version", "2019-05-07"),
    _set("Content-Type", "application/xml"),
    _set("x-dresk-action", "Other"),
    _set("Accept", "application/xml"),
], ids=["date", "version", "content-type", "action", "accept"])
def test_header_changed_after_signing_gets_servers_string_to_sign(client, change):
    r = client.proxy("GET", "/api/v1/pods", after_sign=change)
    assert r.status == 400
    err = r.json()
    assert err["Code"] == "SignatureDoesNotMatch"
    server_sts = err["Message"].split(MARKER, 1)[1]
    assert server_sts != r.string_to_sign
    # The gateway's text is the rules applied to what arrived: it differs
    # from the client's in exactly one line.
    server_lines, client_lines = Counter(server_sts.split("\n")), Counter(r.string_to_sign.split("\n"))
    assert sum((server_lines - client_lines).values()) == 1
    assert sum((client_lines - server_lines).values()) == 1
    assert set(err) >= {"RequestId", "HostId", "Recommend"}


def test_unsigned_header_and_case_variant_do_not_count(client):
    # A header outside the signed set, or one spelled with capitals, may be
    # added freely: it is not part of the canonical headers.
    r = client.proxy("GET", "/api/v1/pods", after_sign=lambda h, b: h.update({"X-Dresk-Foo": "1", "X-Extra": "2"}))
    assert r.status == 200, r.body


def test_query_of_a_path_pattern_call_is_signed_raw_and_sorted(client, emu):
    control(emu, "POST", "/seed", [{"kind": "Pod", "metadata": {"name": "p 1", "namespace": "demo",
                                                                "ownerReferences": [{"uid": "ü/1"}]}}])
    r = client.roa("GET", "/pop/v1/kelvo/instance/webshellToken",
                   query={"RegionId": emu.region, "AppId": "ü/1", "PodName": "p 1", "Lines": "24", "Columns": ""},
                   content_type="")
    assert r.status == 200, r.body
    assert "?AppId=ü/1&Columns&Lines=24&PodName=p 1&RegionId=" in r.string_to_sign


@pytest.mark.parametrize("case, status, code", [
    ("unknown key", 404, "InvalidAccessKeyId.NotFound"),
    ("stale date", 400, "InvalidTimeStamp.Expired"),
    ("body changed", 400, "InvalidContentMD5"),
    ("no authorization", 400, "IncompleteSignature"),
    ("sts key without token", 403, "InvalidSecurityToken.Missing"),
    ("sts key with wrong token", 403, "InvalidSecurityToken.Malformed"),
    ("plain key with token", 403, "InvalidSecurityToken.MismatchWithAccessKey"),
])
def test_rejections(emu, client, sts_client, case, status, code):
    kw = {}
    c = client
    if case == "unknown key":
        client.key_id = "NOSUCHKEY"
    elif case == "stale date":
        kw["date"] = email.utils.formatdate(time.time() - 16 * 60, usegmt=True)
    elif case == "body changed":
        kw["after_sign"] = lambda h, b: b + b" "
    elif case == "no authorization":
        kw["after_sign"] = lambda h, b: h.pop("Authorization")
    elif case == "sts key without token":
        c, sts_client.token = sts_client, None
    elif case == "sts key with wrong token":
        c, sts_client.token = sts_client, "forged"
    elif case == "plain key with token":
        client.token = emu.creds["sts"]["token"]
    r = c.proxy("GET", "/api/v1/pods", **kw)
    assert (r.status, r.json()["Code"]) == (status, code)
    entry = control(emu, "GET", "/journal")[1][-1]
    assert entry["verdict"] == code
    if code == "IncompleteSignature":
        assert r.json()["Message"].split(MARKER, 1)[1] == r.string_to_sign


def test_api_coordinates_are_checked(client):
    assert client.proxy("GET", "/api/v1/pods", version="2020-01-01").json()["Code"] == "InvalidVersion"
    r = client.roa("POST", "/pop/v1/nothing/here", body=b"{}", action="X")
    assert (r.status, r.json()["Code"]) == (404, "InvalidApi.NotFound")
    r = client.roa("POST", "/pop/v1/apiserver/proxy", body=b"{}", action="Other")
    assert r.json()["Code"] == "InvalidAction.NotFound"
    r = client.roa("POST", "/pop/v1/apiserver/proxy", body=b'{"path": 1}', action="VirtualServerProxy")
    assert (r.status, r.json()["Code"]) == (400, "InvalidParameter.Body")


def test_client_header_deviations_are_noted_and_can_be_enforced(emu, client):
    change = lambda h, b: h.update({"User-Agent": "curl/8", "x-sdk-invoke-type": "normal"})
    assert client.proxy("GET", "/api/v1/pods", after_sign=change).status == 200
    notes = control(emu, "GET", "/journal")[1][-1]["notes"]
    assert any("User-Agent" in n for n in notes) and any("x-sdk-invoke-type" in n for n in notes)
    control(emu, "POST", "/settings", {"strict_client_headers": True})
    try:
        r = client.proxy("GET", "/api/v1/pods", after_sign=change)
        assert r.json()["Code"] == "InvalidClientHeaders"
    finally:
        control(emu, "POST", "/settings", {"strict_client_headers": False})


def test_one_connection_serves_many_calls(emu, client):
    before = control(emu, "GET", "/connections")[1]["accepted"]
    for _ in range(5):
        assert client.proxy("GET", "/api/v1/pods").status == 200
    assert control(emu, "GET", "/connections")[1]["accepted"] == before + 1
    entries = control(emu, "GET", "/journal")[1]
    assert len({e["connection"] for e in entries[-5:]}) == 1


@pytest.mark.parametrize("fault, check", [
    ({"kind": "status", "status": 503, "code": "Throttling"},
     lambda r: (r.status, r.json()["Code"]) == (503, "Throttling")),
    ({"kind": "text", "body": "<html>oops</html>"},
     lambda r: r.status == 200 and r.body == b"<html>oops</html>"),
    ({"kind": "bad-base64"},
     lambda r: r.status == 200 and "!!" in r.json()["body"]),
    ({"kind": "bad-base64", "at": 4},
     lambda r: (r.json()["body"][:6], len(r.json()["body"]) % 4) == ("eyJt*X", 0)),
    ({"kind": "conflict"},
     lambda r: inner_reply(r)[0] == 409 and json.loads(inner_reply(r)[2])["reason"] == "Conflict"),
    ({"kind": "delay", "seconds": 0.3},
     lambda r: r.status == 200 and inner_reply(r)[0] == 200),
], ids=["status", "text", "bad-base64", "bad-base64-at", "conflict", "delay"])
def test_faults_hit_the_next_calls_only(emu, client, fault, check):
    control(emu, "POST", "/faults", dict(fault, count=1))
    started = time.time()
    first = client.proxy("PATCH", "/apis/apps/v1/namespaces/demo/deployments/web", content="{}")
    assert check(first), first.body
    if fault["kind"] == "delay":
        assert time.time() - started >= 0.3
    second = client.proxy("PATCH", "/apis/apps/v1/namespaces/demo/deployments/web", content="{}")
    assert second.status == 200 and inner_reply(second)[0] == 200
    assert control(emu, "GET", "/faults")[1] == []


def test_conflict_fault_spares_other_methods_and_paths(emu, client):
    control(emu, "POST", "/faults", {"kind": "conflict", "inner_path": "/deployments/web", "count": 1})
    assert inner_reply(client.proxy("GET", "/apis/apps/v1/namespaces/demo/deployments/web"))[0] == 200
    assert inner_reply(client.proxy("PATCH", "/apis/apps/v1/namespaces/demo/deployments/db", content="{}"))[0] == 200
    assert inner_reply(client.proxy("PATCH", "/apis/apps/v1/namespaces/demo/deployments/web", content="{}"))[0] == 409


def test_dropped_connection(emu, client):
    control(emu, "POST", "/faults", {"kind": "drop"})
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        client.proxy("GET", "/api/v1/pods")
    client.conn.close()
    assert client.proxy("GET", "/api/v1/pods").status == 200


def test_location_service_answers_the_gateway_for_serverless(emu, client, sts_client):
    for c in (client, sts_client):
        r = c.rpc("DescribeEndpoints", {"Id": emu.region, "ServiceCode": "serverless", "Type": "openAPI",
                                        "RegionId": emu.region})
        assert r.status == 200, r.body
        body = r.json()
        assert body["Success"] is True
        assert body["Endpoints"]["Endpoint"][0]["Endpoint"] == f"127.0.0.1:{emu.gateway.port}"
    r = client.rpc("DescribeEndpoints", {"Id": emu.region, "ServiceCode": "other"})
    assert r.json()["Endpoints"]["Endpoint"] == []


def test_location_service_checks_its_signature(emu, client):
    # A value with a blank, "*" and "~" exercises the double percent-encoding.
    r = client.rpc("DescribeEndpoints", {"Id": emu.region, "ServiceCode": "serverless", "Note": "a b*c~d"})
    assert r.status == 200, r.body
    r = client.rpc("DescribeEndpoints", {"Id": emu.region, "ServiceCode": "serverless"},
                   after_sign=lambda p: p.update(Id="elsewhere"))
    err = r.json()
    assert err["Code"] == "SignatureDoesNotMatch"
    assert err["Message"].split(MARKER, 1)[1].startswith("GET&%2F&AccessKeyId%3D")
    r1 = client.rpc("DescribeEndpoints", {"Id": emu.region, "ServiceCode": "serverless"}, nonce="n1")
    r2 = client.rpc("DescribeEndpoints", {"Id": emu.region, "ServiceCode": "serverless"}, nonce="n1")
    assert r1.status == 200 and r2.json()["Code"] == "SignatureNonceUsed"


def test_control_seed_accepts_yaml_and_reset_clears_everything(emu, client):
    yaml_text = b"kind: Pod\nmetadata: {name: a}\n---\nkind: List\nitems:\n- {kind: Pod, metadata: {name: b}}\n"
    status, out = control(emu, "POST", "/seed", yaml_text)
    assert status == 200 and [o["metadata"]["name"] for o in out["created"]] == ["a", "b"]
    client.proxy("GET", "/api/v1/pods")
    control(emu, "POST", "/faults", {"kind": "drop", "count": 3})
    control(emu, "POST", "/reset")
    assert emu.kube.objects == []
    assert control(emu, "GET", "/journal")[1] == []
    assert control(emu, "GET", "/faults")[1] == []
    assert control(emu, "POST", "/seed", b"- 1\n")[0] == 400
