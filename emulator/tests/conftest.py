"""Fixtures of the gateway tests: an in-process emulator over a small stand-in
Kubernetes server, and a client that signs calls from the published rules
without borrowing any of the gateway's own code."""

from __future__ import annotations

import base64
import email.utils
import hashlib
import hmac
import http.client
import json
import socket
import ssl
import threading
import time
import urllib.parse
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from websockets.client import ClientConnection
from websockets.frames import OP_BINARY, OP_CLOSE, OP_TEXT
from websockets.http11 import Response
from websockets.typing import Origin
from websockets.uri import parse_uri


class StubKube:
    """Just enough of the Kubernetes seam: pods by name and an echo for the rest."""

    def __init__(self, seed=""):
        self.lock = threading.Lock()
        self.objects: list[dict] = []
        self.calls: list[tuple] = []

    def handle(self, method, path, headers, body):
        with self.lock:
            self.calls.append((method, path, headers, body))
            pods = [o for o in self.objects if o.get("kind") == "Pod"]
        if method == "GET" and path.split("?")[0] == "/api/v1/pods":
            return 200, {"Content-Type": ["application/json"]}, json.dumps({"kind": "PodList", "items": pods}).encode()
        echo = {"method": method, "path": path, "headers": headers, "body": body.decode("utf-8", "replace")}
        return 200, {"Content-Type": ["application/json"], "X-Echo": ["1"]}, json.dumps(echo).encode()

    def create_objects(self, objs):
        with self.lock:
            self.objects.extend(objs)
        return objs

    def reset(self):
        with self.lock:
            self.objects.clear()
            self.calls.clear()

    def seed_demo(self):
        pass

    def serve_direct(self, host="127.0.0.1", port=0):
        server = ThreadingHTTPServer((host, port), BaseHTTPRequestHandler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self._direct = server
        return server.server_address[1]

    def write_kubeconfig(self, path, server_url):
        with open(path, "w") as f:
            f.write(f"server: {server_url}\n")


@pytest.fixture(scope="session")
def emulator(tmp_path_factory):
    from emulator.gw_app import Emulator

    emu = Emulator(str(tmp_path_factory.mktemp("emu-state")), StubKube())
    emu.start()
    yield emu
    emu.stop()


@pytest.fixture
def emu(emulator):
    emulator.reset()
    return emulator


# ---- an independent client, written from the signing rules -----------------

def _b64_hmac_sha1(key: str, text: str) -> str:
    return base64.b64encode(hmac.new(key.encode(), text.encode(), hashlib.sha1).digest()).decode()


def _form(params: dict) -> str:
    return "&".join(
        urllib.parse.quote(k, safe="-_.~").replace("%20", "+") + "=" + urllib.parse.quote(v, safe="-_.~").replace("%20", "+")
        for k, v in sorted(params.items())
    )


class SignedCall:
    """One ROA call: headers as sent, the client's string to sign, and the reply."""

    def __init__(self, status, headers, body, string_to_sign):
        self.status, self.headers, self.body, self.string_to_sign = status, headers, body, string_to_sign

    def json(self):
        return json.loads(self.body)


class Client:
    def __init__(self, ca_file, port, key_id, secret, token=None):
        self.key_id, self.secret, self.token = key_id, secret, token
        self.ctx = ssl.create_default_context(cafile=ca_file)
        self.conn = http.client.HTTPSConnection("127.0.0.1", port, context=self.ctx, timeout=10)

    def close(self):
        self.conn.close()

    def roa(self, method, path, query=None, body=b"", action=None, version="2019-05-06",
            content_type="application/json", date=None, after_sign=None):
        query = query or {}
        h = {
            "x-sdk-client": "pytest/1.0.0",
            "x-sdk-invoke-type": "common",
            "Accept-Encoding": "identity",
            "x-sdk-core-version": "0.0.1",
            "x-dresk-version": version,
            "Date": date or email.utils.formatdate(usegmt=True),
            "x-dresk-signature-method": "HMAC-SHA1",
            "x-dresk-signature-version": "1.0",
            "Content-MD5": base64.b64encode(hashlib.md5(body).digest()).decode(),
            "Content-Type": content_type,
            "Accept": "application/json",
            "User-Agent": "OrbisCloud (linux; amd64) Python/3 Core/0.0.1",
        }
        if action:
            h["x-dresk-action"] = action
        if self.token:
            h["x-dresk-security-token"] = self.token
        sts = method + "\n"
        for name in ("Accept", "Content-MD5", "Content-Type", "Date"):
            if h.get(name):
                sts += h[name] + "\n"
        for name in sorted(k for k in h if k.startswith("x-dresk-")):
            sts += f"{name}:{h[name]}\n"
        sts += path
        if query:
            sts += "?" + "&".join(k if v == "" else f"{k}={v}" for k, v in sorted(query.items()))
        h["Authorization"] = f"dresk {self.key_id}:{_b64_hmac_sha1(self.secret, sts)}"
        if after_sign:
            changed = after_sign(h, body)
            if isinstance(changed, bytes):
                body = changed
        url = path + ("?" + _form(query) if query else "")
        self.conn.request(method, url, body=body, headers=h)
        resp = self.conn.getresponse()
        return SignedCall(resp.status, dict(resp.getheaders()), resp.read(), sts)

    def proxy(self, inner_method, inner_path, content="", header=None, **kw):
        record = {"path": inner_path, "method": inner_method, "contentType": "application/json",
                  "content": content, "header": header or {"User-Agent": ["tavorctl"], "Accept": ["application/json"]}}
        return self.roa("POST", "/pop/v1/apiserver/proxy", body=json.dumps(record).encode(),
                        action="VirtualServerProxy", **kw)

    def rpc(self, action, params, version="2015-06-12", after_sign=None, nonce=None):
        p = dict(params)
        p.update({"Action": action, "Version": version, "Format": "JSON",
                  "Timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                  "SignatureMethod": "HMAC-SHA1", "SignatureType": "", "SignatureVersion": "1.0",
                  "SignatureNonce": nonce or hashlib.md5(str(time.time_ns()).encode()).hexdigest(),
                  "AccessKeyId": self.key_id})
        if self.token:
            p["SecurityToken"] = self.token
        canon = _form(p).replace("+", "%20").replace("*", "%2A").replace("%7E", "~")
        sts = "GET&%2F&" + urllib.parse.quote(canon, safe="-_.~")
        p["Signature"] = _b64_hmac_sha1(self.secret + "&", sts)
        if after_sign:
            after_sign(p)
        self.conn.request("GET", "/?" + _form(p), headers={"Content-Type": "application/x-www-form-urlencoded"})
        resp = self.conn.getresponse()
        return SignedCall(resp.status, dict(resp.getheaders()), resp.read(), sts)


@pytest.fixture
def client(emu):
    c = Client(emu.certs.ca_cert, emu.gateway.port, emu.creds["plain"]["id"], emu.creds["plain"]["secret"])
    yield c
    c.close()


@pytest.fixture
def sts_client(emu):
    s = emu.creds["sts"]
    c = Client(emu.certs.ca_cert, emu.gateway.port, s["id"], s["secret"], s["token"])
    yield c
    c.close()


def control(emu, method, path, body=None, raw=False):
    data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    req = urllib.request.Request(emu.env["TAVOR_EMULATOR_CONTROL"] + path, data=data, method=method,
                                 headers={"Content-Type": "application/yaml" if isinstance(body, bytes) else "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=10) as resp:
            out = resp.read()
            return resp.status, (out if raw else json.loads(out or b"null"))
    except urllib.error.HTTPError as e:
        out = e.read()
        return e.code, (out if raw else json.loads(out or b"null"))


# ---- a small WebSocket client over the sans-I/O connection ------------------

class WSClient:
    def __init__(self, emu, query, origin):
        ctx = ssl.create_default_context(cafile=emu.certs.ca_cert)
        raw = socket.create_connection(("127.0.0.1", emu.gateway.port), timeout=5)
        self.sock = ctx.wrap_socket(raw, server_hostname="127.0.0.1")
        uri = parse_uri(f"wss://127.0.0.1:{emu.gateway.port}/websocket/qivraWebshell?{query}")
        self.conn = ClientConnection(uri, origin=Origin(origin) if origin else None)
        self.conn.send_request(self.conn.connect())
        self._flush()
        self.response = None
        self.frames: list[tuple[int, bytes]] = []
        self.closed = False
        while self.response is None and not self.closed:
            self._pump()

    def _flush(self):
        for chunk in self.conn.data_to_send():
            if chunk:
                self.sock.sendall(chunk)

    def _pump(self):
        try:
            data = self.sock.recv(65536)
        except (ConnectionError, ssl.SSLError):
            data = b""
        if data:
            self.conn.receive_data(data)
        else:
            self.conn.receive_eof()
            self.closed = True
        for ev in self.conn.events_received():
            if isinstance(ev, Response):
                self.response = ev
            elif ev.opcode in (OP_TEXT, OP_BINARY):
                self.frames.append((int(ev.opcode.value), ev.data))
            elif ev.opcode is OP_CLOSE:
                self.closed = True
        self._flush()

    def send(self, data: bytes):
        self.conn.send_text(data)
        self._flush()

    def read_until(self, needle: bytes, limit: float = 5.0) -> bytes:
        deadline = time.time() + limit
        while needle not in b"".join(d for _, d in self.frames) and not self.closed and time.time() < deadline:
            self._pump()
        return b"".join(d for _, d in self.frames)

    def close(self):
        self.sock.close()
