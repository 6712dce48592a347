"""The upload-signature API issues a grant that the object storage honours,
and the storage refuses a form whose grant was tampered with."""

from __future__ import annotations

import base64
import json
import secrets
import ssl
import urllib.error
import urllib.request

import pytest

from .conftest import control


def assign(client, emu, file_name="app.jar"):
    r = client.roa("POST", "/pop/v1/kelvo/pelor/assignUploadSignature",
                   query={"RegionId": emu.region, "PackageVersion": "2024-03-05 14:07:09.12 +0800 CST m=+0.05",
                          "FileName": file_name})
    assert r.status == 200, r.body
    return r.json()


def form(fields: dict, file_name: str, data: bytes, file_last=True) -> tuple[str, bytes]:
    boundary = secrets.token_hex(30)
    text_parts = [(f'Content-Disposition: form-data; name="{k}"\r\n\r\n').encode() + v.encode()
                  for k, v in fields.items()]
    file_part = (f'Content-Disposition: form-data; name="file"; filename="{file_name}"\r\n'
                 "Content-Type: application/octet-stream\r\n\r\n").encode() + data
    parts = text_parts + [file_part] if file_last else [file_part] + text_parts
    body = b"".join(b"--" + boundary.encode() + b"\r\n" + p + b"\r\n" for p in parts) + b"--" + boundary.encode() + b"--\r\n"
    return f"multipart/form-data; boundary={boundary}", body


def post(emu, url, ctype, body):
    ctx = ssl.create_default_context(cafile=emu.certs.ca_cert)
    req = urllib.request.Request(url, data=body, method="POST", headers={"Content-Type": ctype})
    try:
        with urllib.request.urlopen(req, context=ctx, timeout=10) as resp:
            return resp.status, resp.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def grant_fields(g):
    return {"bucketName": g["BucketName"], "name": g["Key"].rsplit("/", 1)[-1], "Key": g["Key"],
            "packageUrl": g["Url"] + "/" + g["Key"], "policy": g["Policy"],
            "pelorAccessKeyId": g["PELORAccessKeyId"], "signature": g["Signature"]}


def test_upload_with_issued_grant_is_stored_and_readable(emu, client):
    reply = assign(client, emu, "app.jar")
    assert reply["Success"] is True
    g = reply["Data"]
    assert list(g) == ["Key", "Signature", "PELORAccessKeyId", "Policy", "BucketName", "Url"]
    payload = bytes(range(256)) * 10
    ctype, body = form(grant_fields(g), "dir/app.jar", payload)
    status, _ = post(emu, g["Url"], ctype, body)
    assert status == 204
    status, stored = control(emu, "GET", f"/objects/{g['BucketName']}/{g['Key']}", raw=True)
    assert status == 200 and stored == payload
    summary = control(emu, "GET", "/objects")[1][0]
    assert summary["filename"] == "dir/app.jar" and summary["fieldOrder"][-1] == "file"
    # The package URL printed by the client serves the object too.
    ctx = ssl.create_default_context(cafile=emu.certs.ca_cert)
    with urllib.request.urlopen(g["Url"] + "/" + g["Key"], context=ctx, timeout=10) as resp:
        assert resp.read() == payload


def _forge_policy(g):
    doc = json.loads(base64.b64decode(g["Policy"]))
    doc["expiration"] = "2099-01-01T00:00:00.000Z"
    return {"policy": base64.b64encode(json.dumps(doc).encode()).decode()}


@pytest.mark.parametrize("tamper, status", [
    (lambda g: {"signature": base64.b64encode(b"x" * 20).decode()}, 403),
    (lambda g: {"pelorAccessKeyId": "SOMEONEELSE"}, 403),
    (_forge_policy, 403),
    (lambda g: {"Key": g["Key"] + ".other"}, 403),
    (lambda g: {"policy": ""}, 400),
], ids=["signature", "access-key", "policy", "key", "missing-policy"])
def test_forged_grant_is_refused(emu, client, tamper, status):
    g = assign(client, emu)["Data"]
    fields = grant_fields(g)
    fields.update(tamper(g))
    ctype, body = form(fields, "app.jar", b"data")
    code, reply = post(emu, g["Url"], ctype, body)
    assert code == status and b"<Error>" in reply
    assert control(emu, "GET", "/objects")[1] == []


def test_file_part_must_come_last(emu, client):
    g = assign(client, emu)["Data"]
    ctype, body = form(grant_fields(g), "app.jar", b"data", file_last=False)
    assert post(emu, g["Url"], ctype, body)[0] == 400


@pytest.mark.parametrize("file_name, region_ok", [("dir/app.jar", True), ("app.jar", False)])
def test_signature_refused_for_bad_request(emu, client, file_name, region_ok):
    if not region_ok:
        emu.gateway.region, saved = "elsewhere", emu.gateway.region
    try:
        reply = assign(client, emu, file_name)
    finally:
        if not region_ok:
            emu.gateway.region = saved
    assert reply["Success"] is False and reply["Message"]


def test_armed_refusal_answers_the_next_uploads_with_an_xml_error(emu, client):
    armed = control(emu, "POST", "/storage/refusals", {"status": 503, "code": "ServiceUnavailable",
                                                       "message": "try later", "count": 2})
    assert armed[1]["armed"][0]["count"] == 2
    g = assign(client, emu)["Data"]
    ctype, body = form(grant_fields(g), "app.jar", b"data")
    for _ in range(2):
        code, reply = post(emu, g["Url"], ctype, body)
        assert code == 503
        assert b"<Code>ServiceUnavailable</Code>" in reply and b"<Message>try later</Message>" in reply
    assert post(emu, g["Url"], ctype, body)[0] == 204
    assert control(emu, "GET", "/storage/refusals")[1] == []
    assert control(emu, "POST", "/storage/refusals", {"status": 200})[0] == 400
