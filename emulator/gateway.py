"""The emulated Tavor OpenAPI gateway (HTTPS).

One TLS listener serves everything a client of the service reaches:

- the path-pattern APIs, each call checked against the signature rules:
  "VirtualServerProxy" (the Kubernetes tunnel), the web-shell token API and
  the upload-signature API;
- the location service's "DescribeEndpoints" action (action style, at "/");
- the web shell's WebSocket endpoint (see webshell.py);
- the object storage form upload and object download under "/pelor/".

Connections are kept alive (HTTP/1.1) because the real client reuses one TLS
connection for many calls; every accepted connection is counted so tests can
see that reuse.  Each call is written to a journal with its verdict, and a
fault table lets tests make the next calls of a path fail in chosen ways.
"""

from __future__ import annotations

import base64
import datetime as dt
import email.utils
import json
import re
import socket
import ssl
import sys
import threading
import time
import traceback
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from .gw_sign import (
    INCOMPLETE_MESSAGE,
    SIGNATURE_MISMATCH_MESSAGE,
    Credential,
    Verdict,
    header_lookup,
    hmac_sha1,
    md5_base64,
    parse_authorization,
    roa_string_to_sign,
    rpc_string_to_sign,
)
from .storage import ObjectStorage, UploadRejected
from .webshell import WEBSHELL_PATH, WebShell

PROXY_PATH = "/pop/v1/apiserver/proxy"
TOKEN_PATH = "/pop/v1/kelvo/instance/webshellToken"
UPLOAD_SIGNATURE_PATH = "/pop/v1/kelvo/pelor/assignUploadSignature"
API_VERSION = "2019-05-06"
LOCATION_VERSION = "2015-06-12"
DATE_WINDOW = 15 * 60
RFC2616_RE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{2}:\d{2}:\d{2} GMT$")
ISO8601_RE = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
USER_AGENT_RE = re.compile(r"^OrbisCloud \(\S+; \S+\) \S+/\S+ Core/0\.0\.1(?P<extra>( .*)?)$")

# The path-pattern APIs: (method, path) -> (API name, whether the
# "x-dresk-action" header must name it).  The service commands build their
# requests without an API name, so only the tunnel carries one.
ROA_APIS = {
    ("POST", PROXY_PATH): ("VirtualServerProxy", True),
    ("GET", TOKEN_PATH): ("WebshellToken", False),
    ("POST", UPLOAD_SIGNATURE_PATH): ("AssignUploadSignature", False),
}

FAULT_KINDS = {"status", "text", "bad-base64", "delay", "drop", "conflict"}


def new_request_id() -> str:
    return str(uuid.uuid4()).upper()


class Journal:
    def __init__(self, limit: int = 20000):
        self._lock = threading.Lock()
        self._entries: list[dict] = []
        self._seq = 0
        self.limit = limit

    def add(self, entry: dict) -> dict:
        with self._lock:
            self._seq += 1
            entry["seq"] = self._seq
            self._entries.append(entry)
            if len(self._entries) > self.limit:
                del self._entries[: len(self._entries) - self.limit]
        return entry

    def list(self, since: int = 0) -> list[dict]:
        with self._lock:
            return [e for e in self._entries if e["seq"] > since]

    def clear(self) -> None:
        with self._lock:
            self._entries.clear()


class Faults:
    """Faults for the next N matching calls, consumed in the order they were added."""

    def __init__(self):
        self._lock = threading.Lock()
        self._faults: list[dict] = []

    def add(self, wanted: dict) -> dict:
        kind = wanted.get("kind")
        if kind not in FAULT_KINDS:
            raise ValueError(f"unknown fault kind {kind!r}; expected one of {sorted(FAULT_KINDS)}")
        fault = {
            "kind": kind,
            "path": wanted.get("path", PROXY_PATH),
            "count": int(wanted.get("count", 1)),
            "inner_method": wanted.get("inner_method", "PATCH" if kind == "conflict" else None),
            "inner_path": wanted.get("inner_path"),
            "status": wanted.get("status"),
            "code": wanted.get("code"),
            "message": wanted.get("message"),
            "body": wanted.get("body"),
            "seconds": float(wanted.get("seconds", 0)),
            "at": wanted.get("at"),
        }
        with self._lock:
            self._faults.append(fault)
        return fault

    def take(self, path: str, inner_method: str | None = None, inner_path: str | None = None) -> dict | None:
        with self._lock:
            for fault in self._faults:
                if fault["path"] != path:
                    continue
                if fault["inner_method"] and fault["inner_method"] != inner_method:
                    continue
                if fault["inner_path"] and (inner_path is None or fault["inner_path"] not in inner_path):
                    continue
                fault["count"] -= 1
                if fault["count"] <= 0:
                    self._faults.remove(fault)
                return dict(fault)
        return None

    def list(self) -> list[dict]:
        with self._lock:
            return [dict(f) for f in self._faults]

    def clear(self) -> None:
        with self._lock:
            self._faults.clear()


class _DropConnection(Exception):
    pass


class Gateway:
    def __init__(self, kube, *, credentials: dict[str, Credential], region: str, webshell: WebShell,
                 storage: ObjectStorage, cert_file: str, key_file: str, clock=time.time):
        self.kube = kube
        self.credentials = credentials
        self.region = region
        self.webshell = webshell
        self.storage = storage
        self.clock = clock
        self.journal = Journal()
        self.faults = Faults()
        self.strict_client_headers = False
        # Added to every call before it is handled, as the round trip to a distant region would
        # be; calls in flight at the same time wait side by side, as on a real network.
        self.latency_ms = 0.0
        self._lock = threading.Lock()
        self._connections = 0
        self._handshake_failures = 0
        self._nonces: dict[str, float] = {}
        self.ssl_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ssl_context.load_cert_chain(cert_file, key_file)
        self.server: _TLSServer | None = None
        self.port = 0

    # -- lifecycle -------------------------------------------------------

    def start(self, host: str = "127.0.0.1", port: int = 0) -> int:
        self.server = _TLSServer((host, port), _Handler, self)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, name="gateway", daemon=True).start()
        return self.port

    def stop(self) -> None:
        if self.server:
            self.server.shutdown()
            self.server.server_close()

    @property
    def public_host(self) -> str:
        return f"127.0.0.1:{self.port}"

    def reset(self) -> None:
        self.journal.clear()
        self.faults.clear()
        with self._lock:
            self._connections = 0
            self._handshake_failures = 0
            self._nonces.clear()

    def connection_stats(self) -> dict:
        with self._lock:
            return {"accepted": self._connections, "handshakeFailures": self._handshake_failures}

    def _count_connection(self, ok: bool) -> int:
        with self._lock:
            if ok:
                self._connections += 1
                return self._connections
            self._handshake_failures += 1
            return 0

    # -- replies -----------------------------------------------------------

    def service_error(self, verdict: Verdict, request_id: str, host_id: str) -> tuple[int, bytes]:
        body = {
            "RequestId": request_id,
            "HostId": host_id,
            "Code": verdict.code,
            "Message": verdict.message,
            "Recommend": f"Look up request {request_id} in the emulator journal.",
        }
        return verdict.status, json.dumps(body).encode()

    @staticmethod
    def envelope(request_id: str, success: bool, code: int, message: str, data) -> bytes:
        return json.dumps({
            "RequestId": request_id,
            "Message": message,
            "TraceId": uuid.uuid4().hex,
            "Data": data,
            "Code": code,
            "Success": success,
        }).encode()

    # -- signature checks ----------------------------------------------------

    def _check_key(self, key_id: str) -> Credential | None:
        return self.credentials.get(key_id)

    def _check_token(self, cred: Credential, token: str | None) -> Verdict | None:
        if cred.token is None:
            if token:
                return Verdict.fail(403, "InvalidSecurityToken.MismatchWithAccessKey",
                                    "A security token was given for an access key that was not issued with one.")
            return None
        if not token:
            return Verdict.fail(403, "InvalidSecurityToken.Missing",
                                "This access key was issued with a security token, and the request carries none.")
        if token != cred.token:
            return Verdict.fail(403, "InvalidSecurityToken.Malformed", "The security token is not valid.")
        return None

    def verify_roa(self, method: str, path: str, query: dict[str, str], headers: list[tuple[str, str]],
                   body: bytes) -> Verdict:
        sts = roa_string_to_sign(method, path, query, headers)
        auth = parse_authorization(header_lookup(headers, "Authorization"))
        if auth is None:
            return Verdict.fail(400, "IncompleteSignature", INCOMPLETE_MESSAGE + sts, string_to_sign=sts)
        key_id, signature = auth
        cred = self._check_key(key_id)
        if cred is None:
            return Verdict.fail(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.",
                                string_to_sign=sts, key_id=key_id)
        date = header_lookup(headers, "Date")
        if not date or not RFC2616_RE.match(date):
            return Verdict.fail(400, "InvalidTimeStamp.Format",
                                f"The Date header {date!r} is missing or not an RFC 2616 date in GMT.",
                                string_to_sign=sts, key_id=key_id)
        try:
            when = email.utils.parsedate_to_datetime(date).timestamp()
        except (TypeError, ValueError):
            return Verdict.fail(400, "InvalidTimeStamp.Format", f"The Date header {date!r} is not a valid date.",
                                string_to_sign=sts, key_id=key_id)
        if abs(self.clock() - when) > DATE_WINDOW:
            return Verdict.fail(400, "InvalidTimeStamp.Expired",
                                f"Specified time stamp or date value is expired: {date}.",
                                string_to_sign=sts, key_id=key_id)
        md5 = header_lookup(headers, "Content-MD5")
        if md5 is None:
            return Verdict.fail(400, "MissingContentMD5", "The Content-MD5 header is missing.",
                                string_to_sign=sts, key_id=key_id)
        if md5 != md5_base64(body):
            return Verdict.fail(400, "InvalidContentMD5", "The Content-MD5 header does not match the body.",
                                string_to_sign=sts, key_id=key_id)
        exact = dict(headers)
        if exact.get("x-dresk-signature-method") != "HMAC-SHA1":
            return Verdict.fail(400, "InvalidSignatureMethod", "The x-dresk-signature-method header must be HMAC-SHA1.",
                                string_to_sign=sts, key_id=key_id)
        if exact.get("x-dresk-signature-version") != "1.0":
            return Verdict.fail(400, "InvalidSignatureVersion", "The x-dresk-signature-version header must be 1.0.",
                                string_to_sign=sts, key_id=key_id)
        bad_token = self._check_token(cred, exact.get("x-dresk-security-token"))
        if bad_token:
            bad_token.string_to_sign, bad_token.key_id = sts, key_id
            return bad_token
        if hmac_sha1(sts, cred.secret) != signature:
            return Verdict.fail(400, "SignatureDoesNotMatch", SIGNATURE_MISMATCH_MESSAGE + sts,
                                string_to_sign=sts, key_id=key_id)
        return Verdict(True, string_to_sign=sts, key_id=key_id)

    def verify_rpc(self, method: str, params: dict[str, str]) -> Verdict:
        params = dict(params)
        signature = params.pop("Signature", None)
        sts = rpc_string_to_sign(method, params)
        key_id = params.get("AccessKeyId", "")
        if not signature:
            return Verdict.fail(400, "IncompleteSignature", INCOMPLETE_MESSAGE + sts, string_to_sign=sts, key_id=key_id)
        cred = self._check_key(key_id)
        if cred is None:
            return Verdict.fail(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.",
                                string_to_sign=sts, key_id=key_id)
        stamp = params.get("Timestamp", "")
        if not ISO8601_RE.match(stamp):
            return Verdict.fail(400, "InvalidTimeStamp.Format", f"The Timestamp {stamp!r} is not an ISO 8601 UTC time.",
                                string_to_sign=sts, key_id=key_id)
        try:
            when = dt.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=dt.timezone.utc).timestamp()
        except ValueError:
            return Verdict.fail(400, "InvalidTimeStamp.Format", f"The Timestamp {stamp!r} is not a valid time.",
                                string_to_sign=sts, key_id=key_id)
        if abs(self.clock() - when) > DATE_WINDOW:
            return Verdict.fail(400, "InvalidTimeStamp.Expired", f"Specified time stamp or date value is expired: {stamp}.",
                                string_to_sign=sts, key_id=key_id)
        if params.get("SignatureMethod") != "HMAC-SHA1" or params.get("SignatureVersion") != "1.0":
            return Verdict.fail(400, "InvalidSignatureMethod", "SignatureMethod must be HMAC-SHA1 and SignatureVersion 1.0.",
                                string_to_sign=sts, key_id=key_id)
        bad_token = self._check_token(cred, params.get("SecurityToken"))
        if bad_token:
            bad_token.string_to_sign, bad_token.key_id = sts, key_id
            return bad_token
        if hmac_sha1(sts, cred.secret + "&") != signature:
            return Verdict.fail(400, "SignatureDoesNotMatch", SIGNATURE_MISMATCH_MESSAGE + sts,
                                string_to_sign=sts, key_id=key_id)
        nonce = params.get("SignatureNonce", "")
        with self._lock:
            now = self.clock()
            for old in [n for n, t in self._nonces.items() if now - t > 2 * DATE_WINDOW]:
                del self._nonces[old]
            if not nonce or nonce in self._nonces:
                return Verdict.fail(400, "SignatureNonceUsed", "Specified signature nonce was used already.",
                                    string_to_sign=sts, key_id=key_id)
            self._nonces[nonce] = now
        return Verdict(True, string_to_sign=sts, key_id=key_id)

    @staticmethod
    def client_header_notes(headers: list[tuple[str, str]], tunnel: bool) -> list[str]:
        """Soft checks of the client's identification headers, kept in the journal."""
        notes = []
        exact = dict(headers)
        if not re.match(r"^[^/\s]+/1\.0\.0$", exact.get("x-sdk-client", "")):
            notes.append(f"x-sdk-client is {exact.get('x-sdk-client')!r}, expected WORD/1.0.0")
        if exact.get("x-sdk-invoke-type") != "common":
            notes.append(f"x-sdk-invoke-type is {exact.get('x-sdk-invoke-type')!r}, expected 'common'")
        if exact.get("x-sdk-core-version") != "0.0.1":
            notes.append(f"x-sdk-core-version is {exact.get('x-sdk-core-version')!r}, expected '0.0.1'")
        if header_lookup(headers, "Accept-Encoding") != "identity":
            notes.append("Accept-Encoding is not 'identity'")
        if header_lookup(headers, "Accept") != "application/json":
            notes.append("Accept is not 'application/json'")
        ua = header_lookup(headers, "User-Agent") or ""
        m = USER_AGENT_RE.match(ua)
        if not m:
            notes.append(f"User-Agent {ua!r} does not have the OrbisCloud (OS; ARCH) RUNTIME/VER Core/0.0.1 shape")
        elif tunnel and m.group("extra"):
            notes.append("User-Agent of a tunnel call carries extra entries")
        return notes


class _TLSServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, handler, gateway: Gateway):
        self.gateway = gateway
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so that
        # a slow or broken client never stalls the accepting thread.
        request.settimeout(10)
        try:
            tls = self.gateway.ssl_context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            self.gateway._count_connection(False)
            return
        conn_id = self.gateway._count_connection(True)
        try:
            handler = self.RequestHandlerClass(tls, client_address, self, conn_id=conn_id)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        traceback.print_exc(file=sys.stderr)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TavorEmulator/1.0"
    sys_version = ""
    timeout = 300
    # Headers and body leave in separate writes: without TCP_NODELAY the body waits for the
    # client's delayed acknowledgement (40 ms on loopback), as no real gateway makes it wait.
    disable_nagle_algorithm = True

    def __init__(self, *args, conn_id: int = 0, **kwargs):
        self.conn_id = conn_id
        super().__init__(*args, **kwargs)

    def log_message(self, format, *args):  # keep test output quiet
        pass

    @property
    def gw(self) -> Gateway:
        return self.server.gateway

    def do_GET(self):
        self._dispatch()

    do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = do_GET

    # -- plumbing ------------------------------------------------------------

    def _read_body(self) -> bytes:
        if (self.headers.get("Transfer-Encoding") or "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, status: int, body: bytes | list[bytes], content_type: str = "application/json;charset=utf-8",
              request_id: str | None = None, extra: dict[str, str] | None = None) -> None:
        """Sends one reply; a body given as a list of pieces goes out piece by piece."""
        pieces = body if isinstance(body, list) else [body]
        # The call is in the journal before its reply leaves, so that a client that reads the
        # journal right after the reply always finds it (details set later still show).
        self._journal_once()
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(sum(len(p) for p in pieces)))
        if request_id:
            self.send_header("x-dresk-request-id", request_id)
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if status != 204 and self.command != "HEAD":
            for piece in pieces:
                self.wfile.write(piece)
        self.wfile.flush()

    def _journal_once(self) -> None:
        entry = getattr(self, "_entry", None)
        if entry is not None:
            self._entry = None
            self.gw.journal.add(entry)

    def _dispatch(self) -> None:
        request_id = new_request_id()
        split = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(split.path)
        headers = list(self.headers.items())
        entry = {
            "time": self.gw.clock(),
            "connection": self.conn_id,
            "method": self.command,
            "path": path,
            "query": split.query,
            "requestId": request_id,
            "headers": headers,
        }
        self._entry = entry
        if self.gw.latency_ms > 0:
            time.sleep(self.gw.latency_ms / 1000)
        try:
            if path == WEBSHELL_PATH and (self.headers.get("Upgrade") or "").lower() == "websocket":
                entry["kind"] = "webshell"
                entry["verdict"] = self.gw.webshell.handle(self)
                return
            body = self._read_body()
            if path.startswith("/pelor/"):
                entry["kind"] = "storage"
                self._storage(path, body, request_id, entry)
            elif path == "/":
                entry["kind"] = "rpc"
                self._rpc(split.query, body, request_id, entry)
            else:
                entry["kind"] = "roa"
                self._roa(path, split.query, headers, body, request_id, entry)
        except _DropConnection:
            entry["verdict"] = entry.get("verdict", "dropped")
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, TimeoutError):
            self.close_connection = True
        except Exception:
            # A fault of the emulator itself: report it the way the service
            # reports internal errors instead of leaving the client hanging.
            traceback.print_exc(file=sys.stderr)
            entry["verdict"], entry["status"] = "InternalError", 500
            self.close_connection = True
            try:
                verdict = Verdict.fail(500, "InternalError", "The emulator failed while handling the request.")
                status, payload = self.gw.service_error(verdict, request_id, self.gw.public_host)
                self._send(status, payload, request_id=request_id)
            except OSError:
                pass
        finally:
            self._journal_once()

    def _apply_fault(self, fault: dict | None, request_id: str, host_id: str, entry: dict) -> bool:
        """Carries out the faults that replace the reply; True when the call is answered."""
        if not fault:
            return False
        entry["fault"] = fault["kind"]
        kind = fault["kind"]
        if kind == "delay":
            time.sleep(fault["seconds"])
            return False
        if kind == "drop":
            raise _DropConnection()
        if kind == "status":
            verdict = Verdict.fail(fault["status"] or 503, fault["code"] or "ServiceUnavailable",
                                   fault["message"] or "The service is temporarily unavailable.")
            status, body = self.gw.service_error(verdict, request_id, host_id)
            entry["status"] = status
            self._send(status, body, request_id=request_id)
            return True
        if kind == "text":
            status = fault["status"] or 200
            entry["status"] = status
            self._send(status, (fault["body"] or "upstream said no").encode(), "text/plain; charset=utf-8",
                       request_id=request_id)
            return True
        return False

    # -- path-pattern APIs ---------------------------------------------------

    def _roa(self, path: str, raw_query: str, headers, body: bytes, request_id: str, entry: dict) -> None:
        gw = self.gw
        host_id = self.headers.get("Host") or gw.public_host
        query = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))
        api = ROA_APIS.get((self.command, path))
        exact = dict(headers)
        entry["action"] = exact.get("x-dresk-action")
        entry["version"] = exact.get("x-dresk-version")

        def fail(verdict: Verdict) -> None:
            entry["verdict"] = verdict.code
            entry["status"] = verdict.status
            if verdict.string_to_sign:
                entry["serverStringToSign"] = verdict.string_to_sign
            status, payload = gw.service_error(verdict, request_id, host_id)
            self._send(status, payload, request_id=request_id)

        if api is None:
            return fail(Verdict.fail(404, "InvalidApi.NotFound",
                                     f"Specified api is not found: {self.command} {path}."))
        name, action_required = api
        verdict = gw.verify_roa(self.command, path, query, headers, body)
        entry["accessKeyId"] = verdict.key_id
        if not verdict.ok:
            return fail(verdict)
        if exact.get("x-dresk-version") != API_VERSION:
            return fail(Verdict.fail(400, "InvalidVersion",
                                     f"Specified parameter Version {exact.get('x-dresk-version')!r} is not valid."))
        if action_required and exact.get("x-dresk-action") != name:
            return fail(Verdict.fail(400, "InvalidAction.NotFound",
                                     f"The x-dresk-action header must be {name} for {path}."))
        entry["notes"] = gw.client_header_notes(headers, tunnel=name == "VirtualServerProxy")
        if gw.strict_client_headers and entry["notes"]:
            return fail(Verdict.fail(400, "InvalidClientHeaders", "; ".join(entry["notes"])))
        entry["verdict"] = "accepted"
        if name == "VirtualServerProxy":
            self._proxy(body, request_id, host_id, entry)
        elif name == "WebshellToken":
            if not self._apply_fault(gw.faults.take(path), request_id, host_id, entry):
                self._webshell_token(query, request_id, entry)
        else:
            if not self._apply_fault(gw.faults.take(path), request_id, host_id, entry):
                self._upload_signature(query, request_id, entry)

    def _proxy(self, body: bytes, request_id: str, host_id: str, entry: dict) -> None:
        gw = self.gw
        try:
            record = json.loads(body)
            inner_path, inner_method = record["path"], record["method"]
            content = record.get("content", "")
            inner_headers = record.get("header") or {}
            if not (isinstance(inner_path, str) and isinstance(inner_method, str) and isinstance(content, str)
                    and isinstance(inner_headers, dict)
                    and all(isinstance(v, list) and all(isinstance(x, str) for x in v) for v in inner_headers.values())):
                raise ValueError("wrong member types")
        except (ValueError, KeyError, TypeError) as e:
            verdict = Verdict.fail(400, "InvalidParameter.Body", f"The proxy request body cannot be read: {e}.")
            entry["verdict"], entry["status"] = verdict.code, verdict.status
            status, payload = gw.service_error(verdict, request_id, host_id)
            return self._send(status, payload, request_id=request_id)
        entry["inner"] = {"method": inner_method, "path": inner_path, "header": inner_headers,
                          "contentType": record.get("contentType")}
        notes = entry.setdefault("notes", [])
        if record.get("contentType") != "application/json":
            notes.append(f"input contentType is {record.get('contentType')!r}, expected 'application/json'")
        if inner_headers.get("User-Agent") != ["tavorctl"]:
            notes.append(f"inner User-Agent is {inner_headers.get('User-Agent')!r}, expected ['tavorctl']")
        fault = gw.faults.take(PROXY_PATH, inner_method, inner_path)
        if self._apply_fault(fault, request_id, host_id, entry):
            return
        if fault and fault["kind"] == "conflict":
            status = 409
            k_headers = {"Content-Type": ["application/json"]}
            k_body = json.dumps({
                "kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
                "message": "Operation cannot be fulfilled: the object has been modified; "
                           "please apply your changes to the latest version and try again",
                "reason": "Conflict", "details": {}, "code": 409,
            }).encode()
        else:
            try:
                status, k_headers, k_body = gw.kube.handle(inner_method, inner_path, inner_headers,
                                                           content.encode("utf-8", "replace"))
            except Exception:
                traceback.print_exc(file=sys.stderr)
                status, k_headers = 500, {"Content-Type": ["application/json"]}
                k_body = json.dumps({"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
                                     "message": "emulator error", "reason": "InternalError", "code": 500}).encode()
        entry["inner"]["status"] = status
        encoded = base64.b64encode(k_body)
        del k_body  # a long log is held as few times as possible
        if fault and fault["kind"] == "bad-base64":
            at = fault.get("at")
            if at is None:
                encoded = b"!!not base64!!" + encoded[:8]
            else:  # one byte outside the alphabet in the middle of a good body
                encoded = encoded[:int(at)] + b"*" + encoded[int(at) + 1:]
        # The same bytes as json.dumps of the whole record, without copying a long body into it.
        head = json.dumps({"requestId": request_id, "code": status, "header": k_headers, "body": ""})
        entry["status"] = 200
        self._send(200, [head[:-3].encode(), b'"', encoded, b'"}'], request_id=request_id)

    def _pods_named(self, name: str) -> list[dict]:
        status, _, body = self.gw.kube.handle("GET", "/api/v1/pods", {"Accept": ["application/json"]}, b"")
        if status != 200:
            return []
        return [p for p in json.loads(body).get("items", []) if p.get("metadata", {}).get("name") == name]

    def _webshell_token(self, query: dict[str, str], request_id: str, entry: dict) -> None:
        gw = self.gw

        def answer(success: bool, code: int, message: str, data=None) -> None:
            entry["status"] = 200
            entry["success"] = success
            self._send(200, gw.envelope(request_id, success, code, message, data), request_id=request_id)

        region, app_id, pod_name = query.get("RegionId", ""), query.get("AppId", ""), query.get("PodName", "")
        if region != gw.region:
            return answer(False, 400, f"region {region!r} is not served here")
        if not app_id or not pod_name:
            return answer(False, 400, "AppId and PodName are required")
        try:
            lines, columns = int(query.get("Lines", "")), int(query.get("Columns", ""))
        except ValueError:
            return answer(False, 400, "Lines and Columns must be whole numbers")
        pods = self._pods_named(pod_name)
        if not pods:
            return answer(False, 404, f"instance {pod_name} not found")
        for pod in pods:
            owners = pod["metadata"].get("ownerReferences") or []
            if not owners:
                return answer(False, 400, f"instance {pod_name} does not belong to an application")
            if owners[0].get("uid") == app_id:
                token = gw.webshell.issue_token(region, pod["metadata"].get("namespace", ""), pod_name,
                                                app_id, lines, columns)
                return answer(True, 200, "success", {"Token": token})
        return answer(False, 404, f"application {app_id} not found for instance {pod_name}")

    def _upload_signature(self, query: dict[str, str], request_id: str, entry: dict) -> None:
        gw = self.gw

        def answer(success: bool, code: int, message: str, data=None) -> None:
            entry["status"] = 200
            entry["success"] = success
            self._send(200, gw.envelope(request_id, success, code, message, data), request_id=request_id)

        region, file_name = query.get("RegionId", ""), query.get("FileName", "")
        if region != gw.region:
            return answer(False, 400, f"region {region!r} is not served here")
        if not file_name or "/" in file_name:
            return answer(False, 400, f"FileName {file_name!r} must be a bare file name")
        if not query.get("PackageVersion"):
            return answer(False, 400, "PackageVersion is required")
        grant = gw.storage.issue_grant(f"https://{gw.public_host}", region, file_name)
        entry["grantKey"] = grant["Key"]
        return answer(True, 200, "success", grant)

    # -- location service ------------------------------------------------------

    def _rpc(self, raw_query: str, body: bytes, request_id: str, entry: dict) -> None:
        gw = self.gw
        host_id = self.headers.get("Host") or gw.public_host
        params = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))
        if body:
            params.update(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
        entry["action"] = params.get("Action")
        entry["version"] = params.get("Version")

        def fail(verdict: Verdict) -> None:
            entry["verdict"], entry["status"] = verdict.code, verdict.status
            if verdict.string_to_sign:
                entry["serverStringToSign"] = verdict.string_to_sign
            status, payload = gw.service_error(verdict, request_id, host_id)
            self._send(status, payload, request_id=request_id)

        if params.get("Action") != "DescribeEndpoints":
            return fail(Verdict.fail(404, "InvalidAction.NotFound",
                                     f"Specified api {params.get('Action')!r} is not found."))
        verdict = gw.verify_rpc(self.command, params)
        entry["accessKeyId"] = verdict.key_id
        if not verdict.ok:
            return fail(verdict)
        if params.get("Version") != LOCATION_VERSION:
            return fail(Verdict.fail(400, "InvalidVersion", f"Specified parameter Version is not valid."))
        entry["verdict"] = "accepted"
        if self._apply_fault(gw.faults.take("/"), request_id, host_id, entry):
            return
        endpoints = []
        if params.get("ServiceCode") == "serverless" and params.get("Id") == gw.region:
            endpoints.append({"Type": params.get("Type") or "openAPI", "Namespace": "", "Id": gw.region,
                              "SerivceCode": "serverless", "Endpoint": gw.public_host})
        reply = {"Endpoints": {"Endpoint": endpoints}, "RequestId": request_id, "Success": True}
        entry["status"] = 200
        self._send(200, json.dumps(reply).encode(), request_id=request_id)

    # -- object storage --------------------------------------------------------

    def _storage(self, path: str, body: bytes, request_id: str, entry: dict) -> None:
        gw = self.gw
        parts = path.split("/", 3)  # "", "pelor", bucket, key
        if self.command == "POST" and len(parts) == 3:
            fault = gw.faults.take(path)
            if self._apply_fault(fault, request_id, gw.public_host, entry):
                return
            try:
                obj = gw.storage.accept_upload(parts[2], self.headers.get("Content-Type", ""), body)
            except UploadRejected as e:
                entry["verdict"], entry["status"] = e.code, e.status
                return self._send(e.status, e.xml(request_id), "application/xml", request_id=request_id)
            entry["verdict"], entry["status"], entry["objectKey"] = "stored", 204, obj.key
            return self._send(204, b"", request_id=request_id, extra={"ETag": f'"{obj.summary()["md5"]}"'})
        if self.command in ("GET", "HEAD") and len(parts) == 4:
            obj = gw.storage.get(parts[2], parts[3])
            if obj is None:
                err = UploadRejected(404, "NoSuchKey", "The specified key does not exist.")
                entry["verdict"], entry["status"] = err.code, 404
                return self._send(404, err.xml(request_id), "application/xml", request_id=request_id)
            entry["verdict"], entry["status"] = "found", 200
            return self._send(200, obj.data, "application/octet-stream", request_id=request_id)
        entry["verdict"], entry["status"] = "MethodNotAllowed", 405
        err = UploadRejected(405, "MethodNotAllowed", "The method is not allowed here.")
        self._send(405, err.xml(request_id), "application/xml", request_id=request_id)
