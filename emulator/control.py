"""Control API of the emulator, for tests (plain HTTP on its own loopback port).

Tests use it to reset and seed state, to arm faults on the gateway, and to
read what happened: the request journal, the TLS connection count, the web
shell sessions and the uploaded objects.  Routes are listed in README.md.
"""

from __future__ import annotations

import json
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import yaml


def parse_objects(body: bytes, content_type: str) -> list[dict]:
    """Reads a JSON or YAML list of objects (also multi-document YAML and "List" kinds)."""
    text = body.decode("utf-8")
    if "json" in content_type:
        docs = [json.loads(text)]
    else:
        docs = [d for d in yaml.safe_load_all(text) if d is not None]
    objs: list[dict] = []
    for doc in docs:
        if isinstance(doc, list):
            objs.extend(doc)
        elif isinstance(doc, dict) and isinstance(doc.get("items"), list) and str(doc.get("kind", "")).endswith("List"):
            objs.extend(doc["items"])
        elif isinstance(doc, dict):
            objs.append(doc)
        else:
            raise ValueError("expected objects, a list of objects or a List")
    if not all(isinstance(o, dict) for o in objs):
        raise ValueError("every item must be an object")
    return objs


class ControlServer:
    def __init__(self, emulator):
        self.emulator = emulator
        self.server: ThreadingHTTPServer | None = None
        self.port = 0

    def start(self, host: str = "127.0.0.1", port: int = 0) -> int:
        control = self

        class Handler(_ControlHandler):
            emu = control.emulator

        self.server = ThreadingHTTPServer((host, port), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, name="control", daemon=True).start()
        return self.port

    def stop(self) -> None:
        if self.server:
            self.server.shutdown()
            self.server.server_close()


class _ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    emu = None

    def log_message(self, format, *args):
        pass

    def _reply(self, status: int, payload=None, raw: bytes | None = None, ctype="application/json") -> None:
        body = raw if raw is not None else (b"" if payload is None else json.dumps(payload, indent=1).encode())
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _body(self) -> bytes:
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _json_body(self):
        body = self._body()
        return json.loads(body) if body.strip() else {}

    def do_GET(self):
        self._route()

    do_POST = do_PUT = do_DELETE = do_GET

    def _container_hook(self, path: str, req: dict) -> None:
        """Appends to a container's log, starts it printing numbered lines, or ends it (which
        ends followed logs)."""
        from emulator.kube.errors import APIError

        kube = self.emu.kube
        ns, pod, container = req.get("namespace", "default"), req["pod"], req.get("container", "")
        try:
            if path == "/kube/log":
                return self._reply(200, {"lines": kube.append_log(ns, pod, container, str(req["text"]))})
            if path == "/kube/writer":
                exit_code = req.get("exitCode")
                name = kube.start_writer(ns, pod, container, float(req.get("rate", 10)), int(req.get("count", 100)),
                                         str(req.get("text", "{n}")), None if exit_code is None else int(exit_code))
                return self._reply(200, {"writing": name})
            code = int(req.get("exitCode", 0))
            kube.end_container(ns, pod, container, code)
            return self._reply(200, {"exited": code})
        except APIError as e:
            return self._reply(e.code, {"error": e.message})

    def _route(self) -> None:
        split = urllib.parse.urlsplit(self.path)
        path = split.path.rstrip("/") or "/"
        query = dict(urllib.parse.parse_qsl(split.query))
        emu = self.emu
        gw = emu.gateway
        method = self.command
        try:
            if path == "/health":
                return self._reply(200, {"ok": True})
            if path == "/env" and method == "GET":
                return self._reply(200, emu.env)
            if path == "/reset" and method == "POST":
                emu.reset()
                return self._reply(200, {"reset": True})
            if path == "/seed" and method == "POST":
                objs = parse_objects(self._body(), self.headers.get("Content-Type", ""))
                created = emu.kube.create_objects(objs)
                return self._reply(200, {"created": created})
            if path in ("/kube/log", "/kube/writer", "/kube/exit") and method == "POST":
                return self._container_hook(path, self._json_body())
            if path == "/faults":
                if method == "POST":
                    wanted_fault = self._json_body()
                    wanted = wanted_fault if isinstance(wanted_fault, list) else [wanted_fault]
                    return self._reply(200, {"armed": [gw.faults.add(s) for s in wanted]})
                if method == "DELETE":
                    gw.faults.clear()
                    return self._reply(200, {"cleared": True})
                return self._reply(200, gw.faults.list())
            if path == "/journal":
                if method == "DELETE":
                    gw.journal.clear()
                    return self._reply(200, {"cleared": True})
                return self._reply(200, gw.journal.list(int(query.get("since", 0))))
            if path == "/connections" and method == "GET":
                return self._reply(200, gw.connection_stats())
            if path == "/settings":
                if method == "POST":
                    settings = self._json_body()
                    if "strict_client_headers" in settings:
                        gw.strict_client_headers = bool(settings["strict_client_headers"])
                    if "tunnel_stream_limit" in settings:
                        emu.kube.tunnel_stream_limit = float(settings["tunnel_stream_limit"])
                    if "latency_ms" in settings:
                        emu.set_latency(float(settings["latency_ms"]))
                return self._reply(200, {"strict_client_headers": gw.strict_client_headers,
                                         "tunnel_stream_limit": getattr(emu.kube, "tunnel_stream_limit", None),
                                         "latency_ms": gw.latency_ms})
            if path == "/direct/requests" and method == "GET":
                return self._reply(200, {"count": getattr(emu.kube, "direct_requests", 0)})
            if path == "/webshell/sessions" and method == "GET":
                return self._reply(200, emu.webshell.sessions())
            if path == "/storage/refusals":
                if method == "POST":
                    wanted = self._json_body()
                    wanted = wanted if isinstance(wanted, list) else [wanted]
                    return self._reply(200, {"armed": [emu.storage.refuse(w) for w in wanted]})
                if method == "DELETE":
                    emu.storage.clear_refusals()
                    return self._reply(200, {"cleared": True})
                return self._reply(200, emu.storage.refusals())
            if path == "/objects" and method == "GET":
                return self._reply(200, [o.summary() for o in emu.storage.list()])
            if path.startswith("/objects/") and method == "GET":
                _, _, bucket, key = path.split("/", 3) if path.count("/") >= 3 else ("", "", "", "")
                obj = emu.storage.get(bucket, urllib.parse.unquote(key))
                if obj is None:
                    return self._reply(404, {"error": "no such object"})
                return self._reply(200, raw=obj.data, ctype="application/octet-stream")
            return self._reply(404, {"error": f"no route {method} {path}"})
        except (ValueError, KeyError, TypeError, yaml.YAMLError) as e:
            return self._reply(400, {"error": str(e)})
        except Exception as e:  # the control API must survive a failing seed
            return self._reply(500, {"error": f"{type(e).__name__}: {e}"})
