"""The plain HTTP endpoint a stock kubectl talks to, and the kubeconfig that points at it."""

import select
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import yaml



class DirectHTTP:
    """Serves handle() over plain HTTP."""

    # Added to every request before it is handled, so that a client on this endpoint sees the
    # same round-trip time as one going through the gateway.
    latency_ms = 0.0
    # Requests answered here since the last reset of the count, so that a benchmark can count a
    # stock kubectl's calls.
    direct_requests = 0
    _count_lock = threading.Lock()

    def serve_direct(self, host="127.0.0.1", port=0):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True  # as Go's servers do

            def _do(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with server._count_lock:
                    server.direct_requests += 1
                if server.latency_ms > 0:
                    time.sleep(server.latency_ms / 1000)
                hdrs = {}
                for k, v in self.headers.items():
                    hdrs.setdefault(k, []).append(v)
                code, out_headers, data = server.handle_stream(self.command, self.path, hdrs, body)
                self.send_response(code)
                for k, vs in out_headers.items():
                    for v in vs:
                        self.send_header(k, v)
                if isinstance(data, bytes):
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                    return
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                try:
                    for chunk in data:
                        if chunk:
                            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                            self.wfile.flush()
                        elif self._peer_closed():
                            self.close_connection = True
                            return
                    self.wfile.write(b"0\r\n\r\n")
                except (BrokenPipeError, ConnectionResetError):
                    self.close_connection = True
                finally:
                    getattr(data, "close", lambda: None)()

            def _peer_closed(self):
                # A client that stopped watching closes its connection; nothing else arrives on it mid-stream.
                try:
                    readable, _, _ = select.select([self.connection], [], [], 0)
                    return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
                except OSError:
                    return True

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _do

            def log_message(self, *args):
                pass

        httpd = ThreadingHTTPServer((host, port), Handler)
        httpd.daemon_threads = True
        t = threading.Thread(target=httpd.serve_forever, daemon=True)
        t.start()
        self._httpd.append(httpd)
        return httpd.server_address[1]

    def stop_direct(self):
        with self._lock:
            self._changes.end_streams()  # open watches end, so their connections close
        for h in self._httpd:
            h.shutdown()
            h.server_close()
        self._httpd = []

    def write_kubeconfig(self, path, server_url):
        cfg = {"apiVersion": "v1", "kind": "Config", "preferences": {},
               "clusters": [{"name": "emulator", "cluster": {"server": server_url}}],
               "users": [{"name": "emulator", "user": {"token": "emulator-token"}}],
               "contexts": [{"name": "emulator", "context": {"cluster": "emulator", "user": "emulator",
                                                             "namespace": "default"}}],
               "current-context": "emulator"}
        with open(path, "w") as f:
            yaml.safe_dump(cfg, f, default_flow_style=False)
