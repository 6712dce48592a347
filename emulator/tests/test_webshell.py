"""Web-shell tokens are issued only for instances of a known application, are
single use, and open a byte-transparent session that ends with the status
text the client looks for."""

from __future__ import annotations

import json
import urllib.parse

import pytest

from .conftest import WSClient, control

SUCCESS = b'{"metadata":{},"status":"Success"'
FAILURE = b'{"metadata":{},"status":"Failure"'
APP_UID = "6f1c2b7e-0000-4000-8000-000000000001"


@pytest.fixture
def pods(emu):
    control(emu, "POST", "/seed", [
        {"kind": "Pod", "metadata": {"name": "web-1", "namespace": "demo",
                                     "ownerReferences": [{"kind": "ReplicaSet", "name": "web", "uid": APP_UID},
                                                         {"kind": "Other", "name": "x", "uid": "second"}]}},
        {"kind": "Pod", "metadata": {"name": "orphan", "namespace": "demo"}},
    ])


def get_token(client, emu, pod="web-1", app=APP_UID):
    r = client.roa("GET", "/pop/v1/kelvo/instance/webshellToken",
                   query={"RegionId": emu.region, "AppId": app, "PodName": pod, "Lines": "40", "Columns": "120"})
    assert r.status == 200, r.body
    return r.json()


def open_session(emu, token, origin=None):
    query = urllib.parse.urlencode({"region": emu.region, "tokenId": token})
    return WSClient(emu, query, origin or emu.env["TAVOR_WEBSHELL_ORIGIN"])


@pytest.mark.parametrize("pod, app, message", [
    ("orphan", APP_UID, "does not belong to an application"),
    ("web-1", "second", "application second not found"),
    ("missing", APP_UID, "not found"),
])
def test_token_refused_for_unknown_application(emu, client, pods, pod, app, message):
    reply = get_token(client, emu, pod, app)
    assert reply["Success"] is False and message in reply["Message"]
    assert set(reply) == {"RequestId", "Message", "TraceId", "Data", "Code", "Success"}


def test_session_echoes_bytes_unchanged_and_ends_with_success(emu, client, pods):
    reply = get_token(client, emu)
    assert reply["Success"] is True
    ws = open_session(emu, reply["Data"]["Token"])
    try:
        assert ws.response.status_code == 101
        assert ws.read_until(b"# ").endswith(b"root@web-1:/# ")
        ws.frames.clear()
        raw = b"\x1b[A\xff\xfe caf\xc3\xa9 \x00"
        ws.send(raw)
        assert ws.read_until(raw) == raw
        ws.send(b"\x03")
        ws.read_until(b"^C\r\nroot@web-1:/# ")
        ws.frames.clear()
        ws.send(b"stty size\r")
        assert ws.read_until(b"/# ") == b"stty size\r\r\n40 120\r\nroot@web-1:/# "
        ws.frames.clear()
        ws.send(b"hostname\rexit\r")
        out = ws.read_until(SUCCESS)
        assert b"web-1\r\n" in out
        status_frame = ws.frames[-1][1]
        assert status_frame.startswith(SUCCESS) and json.loads(status_frame)["status"] == "Success"
        assert all(op == 1 for op, data in ws.frames if data.isascii())
    finally:
        ws.close()
    session = control(emu, "GET", "/webshell/sessions")[1][-1]
    assert session["status"] == "Success" and session["pod"] == "web-1"


@pytest.mark.parametrize("line, marker", [(b"exit 3\r", FAILURE), (b"exit nope\r", FAILURE), (b"\x04", SUCCESS)])
def test_exit_status_decides_the_end_marker(emu, client, pods, line, marker):
    ws = open_session(emu, get_token(client, emu)["Data"]["Token"])
    try:
        ws.read_until(b"# ")
        ws.send(line)
        ws.read_until(marker)
        assert ws.frames[-1][1].startswith(marker)
    finally:
        ws.close()


def test_token_is_single_use_and_origin_is_checked(emu, client, pods):
    token = get_token(client, emu)["Data"]["Token"]
    bad_origin = open_session(emu, token, origin="https://elsewhere.example")
    assert bad_origin.response.status_code == 403
    first = open_session(emu, token)
    assert first.response.status_code == 101
    first.close()
    again = open_session(emu, token)
    assert again.response.status_code == 403
    assert open_session(emu, "made-up").response.status_code == 403


def test_binary_size_record_resizes_the_remote_terminal(emu, client, pods):
    ws = open_session(emu, get_token(client, emu)["Data"]["Token"])
    try:
        ws.read_until(b"# ")
        ws.conn.send_binary(b'{"Width":100,"Height":30}')
        # Anything else in a binary frame is input like any other.
        ws.conn.send_binary(b'{"Width":1}')
        ws._flush()
        ws.read_until(b'{"Width":1}')
        ws.send(b"\r")
        ws.read_until(b"not found")
        ws.frames.clear()
        ws.send(b"stty size\r")
        assert ws.read_until(b"/# ") == b"stty size\r\r\n30 100\r\nroot@web-1:/# "
    finally:
        ws.close()
    session = control(emu, "GET", "/webshell/sessions")[1][-1]
    assert session["resizes"] == [{"width": 100, "height": 30}]
