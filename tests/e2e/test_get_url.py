"""get -f URL: manifests read over HTTP(S), side by side with a stock kubectl."""
import http.server
import socket
import ssl
import threading

import pytest

from test_get import assert_same

POD = b"apiVersion: v1\nkind: Pod\nmetadata:\n  name: standalone\n  namespace: demo\n"
NO_PROXIES = {k: None for k in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy")}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.seen.append(self.path)
        code, headers, body = 404, {}, b""
        if self.path == "/app/pod.yaml":
            code, body = 200, POD
        elif self.path == "/moved":
            code, headers = 302, {"Location": "app/pod.yaml"}
        elif self.path.startswith("/status/"):
            code = int(self.path.split("/")[2])
        self.send_response(code)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve(context=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.seen = []
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


@pytest.fixture
def web():
    server = serve()
    yield server
    server.shutdown()
    server.server_close()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def same(tavorctl, kubectl):
    def check(*args):
        ours, theirs = tavorctl(*args, env=NO_PROXIES), kubectl(*args)
        assert_same(ours, theirs)
        return ours
    return check


def test_reads_and_refuses_as_kubectl_does(same, web):
    base = f"http://127.0.0.1:{web.server_port}"
    assert same("get", "-f", f"{base}/app/pod.yaml", "-o", "name").out == "pod/standalone\n"
    same("get", "-f", f"{base}/moved")
    same("get", "-f", f"{base}/status/404")
    same("get", "-f", f"{base}/a b/\u00e9.yaml", "-o", "name")  # the URL is printed escaped
    same("get", "-f", f"{base}/app/pod.yaml", "-f", f"{base}/status/403", "-o", "name")
    same("get", "-f", f"http://127.0.0.1:{web.server_port}:x/pod.yaml")
    same("get", "-f", "http://[::1/pod.yaml")
    web.seen.clear()
    # Server errors and failed connections are tried three times, a second apart.
    same("get", "-f", f"{base}/status/503")
    assert web.seen == ["/status/503"] * 6
    same("get", "-f", f"http://127.0.0.1:{closed_port()}/pod.yaml")


def test_https_trusts_and_proxies_as_the_cloud_client(tavorctl, emulator):
    tls = emulator.state_dir / "tls"
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls / "server.pem", tls / "server.key")
    server = serve(context)
    try:
        url = f"https://127.0.0.1:{server.server_port}/app/pod.yaml"
        # The emulator's authority is trusted through SSL_CERT_FILE, as for the cloud API.
        r = tavorctl("get", "-f", url, "-o", "name", env=NO_PROXIES)
        assert (r.code, r.out, r.err) == (0, "pod/standalone\n", "")
        # A proxy from the environment is used; NO_PROXY names the hosts that go direct.
        proxy = f"http://127.0.0.1:{closed_port()}"
        r = tavorctl("get", "-f", url, "-o", "name", env={**NO_PROXIES, "HTTPS_PROXY": proxy})
        assert (r.code, r.out) == (1, ""), r
        r = tavorctl("get", "-f", url, "-o", "name",
                     env={**NO_PROXIES, "HTTPS_PROXY": proxy, "NO_PROXY": "127.0.0.1,localhost"})
        assert (r.code, r.out) == (0, "pod/standalone\n"), r
        assert server.seen == ["/app/pod.yaml", "/app/pod.yaml"]
    finally:
        server.shutdown()
        server.server_close()
