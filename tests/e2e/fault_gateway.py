"""A scripted stand-in for the cloud gateway that injects faults the emulator does not: replies
that ask for a retry, hostile headers, huge or cut-off bodies, deep nesting, bad certificates, a
server that never answers. It speaks just enough of the tunnel: POST /pop/v1/apiserver/proxy with
the JSON request record in, the reply envelope (code, header, base64 body) out. Signatures are
recorded, not checked. Standard library only, plus the openssl command for certificates."""
import base64
import datetime
import http.server
import json
import pathlib
import re
import socket
import ssl
import struct
import subprocess
import threading

PROXY_PATH = "/pop/v1/apiserver/proxy"

POD = {"kind": "Pod", "apiVersion": "v1",
       "metadata": {"name": "standalone", "namespace": "demo", "uid": "u-1",
                    "creationTimestamp": "2024-01-01T00:00:00Z"},
       "spec": {"containers": [{"name": "app", "image": "nginx"}]},
       "status": {"phase": "Running"}}

DISCOVERY = {
    "/api": {"kind": "APIVersions", "versions": ["v1"],
             "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0", "serverAddress": "10.0.0.1:6443"}]},
    "/apis": {"kind": "APIGroupList", "apiVersion": "v1", "groups": []},
    "/api/v1": {"kind": "APIResourceList", "groupVersion": "v1", "resources": [
        {"name": "pods", "singularName": "pod", "namespaced": True, "kind": "Pod",
         "verbs": ["create", "delete", "get", "list", "patch", "update", "watch"], "shortNames": ["po"]},
        {"name": "namespaces", "singularName": "namespace", "namespaced": False, "kind": "Namespace",
         "verbs": ["get", "list"], "shortNames": ["ns"]},
    ]},
}


def status_body(code, reason, message):
    return json.dumps({"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
                       "message": message, "reason": reason, "code": code}).encode()


def kube_reply(method, path):
    """The answers of a tiny API server holding one pod: (code, header, body bytes)."""
    bare = path.split("?", 1)[0]
    header = {"Content-Type": ["application/json"]}
    if method == "GET" and bare in DISCOVERY:
        return 200, header, json.dumps(DISCOVERY[bare]).encode()
    if method == "GET" and bare == "/api/v1/namespaces/demo/pods":
        return 200, header, json.dumps({"kind": "PodList", "apiVersion": "v1", "metadata": {},
                                        "items": [POD]}).encode()
    if method == "GET" and bare == "/api/v1/namespaces/demo/pods/standalone":
        return 200, header, json.dumps(POD).encode()
    m = re.fullmatch(r"/api/v1/namespaces/[^/]+/pods/([^/]+)", bare)
    if m:
        return 404, header, status_body(404, "NotFound", f'pods "{m.group(1)}" not found')
    return 404, header, status_body(404, "NotFound", "the server could not find the requested resource")


def envelope(code, header=None, body=b""):
    """The gateway's reply to one tunnelled request."""
    reply = {"requestId": "FAULT-REQ", "code": code, "body": base64.b64encode(body).decode()}
    if header is not None:
        reply["header"] = header
    return json.dumps(reply).encode()


class Certificates:
    """A private CA and server certificates signed by it, made with the openssl command."""

    def __init__(self, workdir: pathlib.Path):
        self.dir = workdir
        self.dir.mkdir(parents=True, exist_ok=True)
        self.ca_key, self.ca_cert = self.dir / "ca.key", self.dir / "ca.pem"
        self._run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", self.ca_key, "-out", self.ca_cert, "-days", "2", "-subj", "/CN=fault gateway CA")
        db = self.dir / "db"
        db.mkdir(exist_ok=True)
        (db / "index.txt").write_text("")
        (db / "serial").write_text("1000\n")
        self.conf = self.dir / "ca.cnf"
        self.conf.write_text(
            "[ca]\ndefault_ca = ca\n[ca]\n"
            f"dir = {db}\ndatabase = $dir/index.txt\nserial = $dir/serial\nnew_certs_dir = $dir\n"
            "default_md = sha256\npolicy = any\ncopy_extensions = none\nunique_subject = no\n"
            "[any]\ncommonName = supplied\n[req]\ndistinguished_name = dn\n[dn]\n")

    def _run(self, *args):
        subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True)

    def server(self, name, san="IP:127.0.0.1,DNS:localhost", not_before=-3600, not_after=86400):
        """A server key and certificate for `san`, valid from/until the given seconds from now."""
        key, csr, cert = (self.dir / f"{name}.{ext}" for ext in ("key", "csr", "pem"))
        self._run("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                  "-keyout", key, "-out", csr, "-subj", f"/CN={name}")
        ext = self.dir / f"{name}.ext"
        ext.write_text(f"[ext]\nsubjectAltName = {san}\n")
        now = datetime.datetime.now(datetime.timezone.utc)
        stamp = lambda s: (now + datetime.timedelta(seconds=s)).strftime("%Y%m%d%H%M%SZ")
        self._run("ca", "-batch", "-config", self.conf, "-cert", self.ca_cert, "-keyfile", self.ca_key,
                  "-in", csr, "-out", cert, "-startdate", stamp(not_before), "-enddate", stamp(not_after),
                  "-extfile", ext, "-extensions", "ext")
        return cert, key


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class FaultGateway:
    """One gateway on 127.0.0.1. `script` holds (pattern, reply) rules tried in order against the
    tunnelled path; a rule's reply is used once unless it says "times". Replies:
      {"code": 429, "header": {...}, "body": b"..."}  an envelope carrying that Kubernetes answer
      {"raw": b"...", "status": 200}                  these bytes as the gateway's HTTP body
      {"stall": True}                                 never answer (until the gateway stops)
      {"reset": True}                                 reset the connection after reading the request
    Unscripted requests get the tiny API server's answer. `calls` records every tunnelled request."""

    def __init__(self, cert, key):
        self.script = []
        self.calls = []
        self.connections = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        gateway = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def setup(self):
                super().setup()
                with gateway._lock:
                    gateway.connections += 1

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if self.path.split("?", 1)[0] != PROXY_PATH:
                    return self._send(404, b'{"Code":"InvalidAction.NotFound"}')
                record = json.loads(body)
                call = {"path": record["path"], "method": record["method"], "header": record.get("header", {}),
                        "authorization": self.headers.get("Authorization", "")}
                with gateway._lock:
                    gateway.calls.append(call)
                reply = gateway._take(record["path"])
                if reply is None:
                    code, header, kbody = kube_reply(record["method"], record["path"])
                    return self._send(200, envelope(code, header, kbody))
                if reply.get("reset"):
                    # Linger off: closing sends a TCP reset instead of an orderly end.
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                               struct.pack("ii", 1, 0))
                    self.connection.close()
                    self.close_connection = True
                    return
                if reply.get("stall"):
                    gateway._stop.wait(300)
                    self.close_connection = True
                    return
                if "raw" in reply:
                    return self._send(reply.get("status", 200), reply["raw"])
                return self._send(200, envelope(reply["code"], reply.get("header"), reply.get("body", b"")))

            def _send(self, status, payload):
                self.send_response(status)
                self.send_header("Content-Type", "application/json;charset=utf-8")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

        self._server = _Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    def paths(self):
        with self._lock:
            return [c["path"] for c in self.calls]

    def _take(self, path):
        with self._lock:
            for i, (pattern, reply) in enumerate(self.script):
                if re.search(pattern, path):
                    times = reply.get("times", 1) - 1
                    if times <= 0:
                        del self.script[i]
                    else:
                        self.script[i] = (pattern, dict(reply, times=times))
                    return reply
        return None

    def stop(self):
        self._stop.set()
        self._server.shutdown()
        self._server.server_close()


class SilentServer:
    """Accepts TCP connections and never says a word: a stalled TLS handshake."""

    def __init__(self):
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        self.accepted = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    def _loop(self):
        self._sock.settimeout(0.1)
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except (socket.timeout, OSError):
                continue
            self.accepted.append(conn)

    def stop(self):
        self._stop.set()
        self._thread.join()
        for conn in self.accepted:
            conn.close()
        self._sock.close()


class ResetServer:
    """Plain HTTP that reads each request's head and then resets the connection: what a stock
    kubectl says about a reset, to compare with."""

    def __init__(self):
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def _loop(self):
        self._sock.settimeout(0.1)
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except (socket.timeout, OSError):
                continue
            conn.settimeout(5)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()

    def stop(self):
        self._stop.set()
        self._thread.join()
        self._sock.close()


def closed_port():
    """A port on 127.0.0.1 where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
