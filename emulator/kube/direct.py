"""The plain HTTP endpoint a stock kubectl talks to, and the kubeconfig that points at it."""

import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import yaml



class DirectHTTP:
    """Serves handle() over plain HTTP."""

    def serve_direct(self, host="127.0.0.1", port=0):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _do(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                hdrs = {}
                for k, v in self.headers.items():
                    hdrs.setdefault(k, []).append(v)
                code, out_headers, data = server.handle(self.command, self.path, hdrs, body)
                self.send_response(code)
                for k, vs in out_headers.items():
                    for v in vs:
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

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
