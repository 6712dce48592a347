"""The real binary against a gateway that misbehaves on purpose (tests/e2e/fault_gateway.py):
unsafe names, retry requests, hostile warning headers, huge broken replies, transport failures
and a server that never answers."""
import http.server
import os
import pathlib
import re
import stat
import subprocess
import threading

import pytest

from fault_gateway import Certificates, FaultGateway, SilentServer, closed_port, envelope, POD

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINARY = os.environ.get("TAVORCTL", str(ROOT / "build" / "tavorctl"))
PROXY_URL = "https://{host}/pop/v1/apiserver/proxy"


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return Certificates(tmp_path_factory.mktemp("certs"))


@pytest.fixture(scope="module")
def good_cert(certs):
    return certs.server("good")


@pytest.fixture
def gateway(good_cert):
    gw = FaultGateway(*good_cert)
    yield gw
    gw.stop()


class Result:
    def __init__(self, proc):
        self.code, self.out, self.err = proc.returncode, proc.stdout, proc.stderr

    def __repr__(self):
        return f"<exit {self.code}\nstdout:\n{self.out[:3000]}\nstderr:\n{self.err[:3000]}>"


@pytest.fixture
def run(certs, tmp_path):
    """Runs tavorctl against a host with the private CA trusted and a fresh cache."""

    def run(host, *args, env=None, timeout=60):
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISCLOUD_")}
        full_env.update({
            "ORBISCLOUD_ACCESS_KEY": "FAULTKEYID", "ORBISCLOUD_SECRET_KEY": "fault-secret",
            "ORBISCLOUD_REGION": "fault-1", "SSL_CERT_FILE": str(certs.ca_cert),
            "TAVORCACHEDIR": str(tmp_path / "cache"), "HOME": str(tmp_path),
        })
        full_env.update(env or {})
        proc = subprocess.run([BINARY, "--server", host, *args], capture_output=True, text=True,
                              env=full_env, timeout=timeout)
        return Result(proc)

    return run


# --- names that would leave their path segment -------------------------------------------------

@pytest.mark.parametrize("args, message", [
    (["get", "pods", "standalone?x=1", "-n", "demo"],
     """invalid resource name "standalone?x=1": [may not contain '?']"""),
    (["get", "pods", "standalone#x", "-n", "demo"],
     """invalid resource name "standalone#x": [may not contain '#']"""),
    (["get", "pods", "..", "-n", "demo"], """invalid resource name "..": [may not be '..']"""),
    (["get", "pods", "-n", "demo?x=1"], """invalid namespace "demo?x=1": [may not contain '?']"""),
    (["get", "pods", "standalone", "-n", "demo#x"], """invalid namespace "demo#x": [may not contain '#']"""),
])
def test_unsafe_names_are_refused_before_any_request(gateway, run, args, message):
    result = run(gateway.host, *args)
    assert result.code == 1, result
    assert message in result.err, result
    assert result.out == ""
    # Discovery may have run; nothing was asked about pods or namespaces.
    assert not [p for p in gateway.paths() if "/namespaces" in p], gateway.paths()


# --- Retry-After ---------------------------------------------------------------------------------

def test_429_and_503_with_retry_after_are_retried(gateway, run):
    busy = {"Content-Type": ["application/json"], "Retry-After": ["0"]}
    gateway.script = [
        (r"/pods/standalone$", {"code": 429, "header": busy, "body": b'{"kind":"Status","code":429}'}),
        (r"/pods/standalone$", {"code": 503, "header": busy, "body": b"busy"}),
    ]
    result = run(gateway.host, "get", "pod", "standalone", "-n", "demo", "-o", "name")
    assert result.code == 0, result
    assert result.out == "pod/standalone\n"
    assert gateway.paths().count("/api/v1/namespaces/demo/pods/standalone") == 3


def test_retries_stop_after_ten(gateway, run):
    busy = {"Content-Type": ["application/json"], "Retry-After": ["0"]}
    status = (b'{"kind":"Status","apiVersion":"v1","status":"Failure","reason":"TooManyRequests",'
              b'"message":"slow down","code":429}')
    gateway.script = [(r"/pods/standalone$", {"code": 429, "header": busy, "body": status, "times": 100})]
    result = run(gateway.host, "get", "pod", "standalone", "-n", "demo", "-o", "name")
    assert result.code == 1, result
    assert result.err == "Error from server (TooManyRequests): slow down\n"
    assert gateway.paths().count("/api/v1/namespaces/demo/pods/standalone") == 11


# --- hostile warnings ----------------------------------------------------------------------------

def test_terminal_escapes_in_warnings_are_printed_escaped(gateway, run):
    import json
    header = {"Content-Type": ["application/json"],
              "Warning": ['299 - "\x1b]0;owned\x07\x1b[2Jwiped\rnew line"']}
    gateway.script = [(r"/pods/standalone$", {"code": 200, "header": header, "body": json.dumps(POD).encode()})]
    result = run(gateway.host, "get", "pod", "standalone", "-n", "demo", "-o", "name")
    assert result.code == 0, result
    assert "\x1b" not in result.err and "\x07" not in result.err and "\r" not in result.err
    assert result.err == "Warning: \\x1b]0;owned\\a\\x1b[2Jwiped\\rnew line\n"


# --- broken replies ------------------------------------------------------------------------------

def test_a_cut_off_reply_is_quoted_only_in_part(gateway, run):
    secret = b"c2VjcmV0LWRhdGE=" * 600_000  # about 10 MB of a Secret's data
    whole = envelope(200, {"Content-Type": ["application/json"]}, secret)
    gateway.script = [(r"/pods/standalone$", {"raw": whole[: len(whole) * 3 // 4]})]
    result = run(gateway.host, "get", "pod", "standalone", "-n", "demo", "-o", "name")
    assert result.code == 1, result
    assert result.err.startswith("Unable to connect to the server: fail to decode responses from tavor, "
                                 'response: {"requestId": "FAULT-REQ"'), result
    assert result.err.endswith(f"... ({len(whole) * 3 // 4} bytes in all)\n"), result
    assert len(result.err) < 2300


def test_a_gateway_error_page_is_quoted_only_in_part(gateway, run):
    page = b"<html>" + b"x" * 5_000_000 + b"</html>"
    gateway.script = [(r"/pods/standalone$", {"raw": page, "status": 502})]
    result = run(gateway.host, "get", "pod", "standalone", "-n", "demo", "-o", "name")
    assert result.code == 1, result
    assert "Message: <html>xxx" in result.err and f"... ({len(page)} bytes in all)\n" in result.err, result
    assert len(result.err) < 3000


# --- transport failures in Go's words ------------------------------------------------------------

def test_refused_connection_gets_the_toolkit_hint(run):
    host = f"127.0.0.1:{closed_port()}"
    result = run(host, "get", "pods", "-n", "demo")
    assert result.code == 1, result
    assert result.err == f"The connection to the server {host} was refused - did you specify the right host or port?\n"


def test_a_reset_connection_reads_as_go_words_it(gateway, run):
    # Go's client says of a reset "read tcp LOCAL->REMOTE: read: connection reset by peer" (a
    # stock kubectl against a server that resets prints that very text).
    gateway.script = [(r"/pods/standalone$", {"reset": True, "times": 100})]
    result = run(gateway.host, "get", "pod", "standalone", "-n", "demo", "-o", "name")
    assert result.code == 1, result
    assert re.fullmatch(r'Unable to connect to the server: Post "https://127\.0\.0\.1:\d+/pop/v1/apiserver/proxy": '
                        r"read tcp 127\.0\.0\.1:\d+->127\.0\.0\.1:\d+: read: connection reset by peer\n",
                        result.err), result


def test_unknown_host(run):
    result = run("no-such-host.invalid:8443", "get", "pods", "-n", "demo")
    assert result.code == 1, result
    assert result.err == ('Unable to connect to the server: Post "https://no-such-host.invalid:8443/pop/v1/'
                          'apiserver/proxy": dial tcp: lookup no-such-host.invalid: no such host\n')


@pytest.mark.parametrize("name, san, valid, host, text", [
    ("expired", "IP:127.0.0.1", (-7200, -3600), "127.0.0.1",
     "x509: certificate has expired or is not yet valid"),
    ("wrong-name", "DNS:api.example.test", (-3600, 86400), "localhost",
     "x509: certificate is valid for api.example.test, not localhost"),
    ("untrusted", None, None, "127.0.0.1", "x509: certificate signed by unknown authority"),
])
def test_certificate_failures(certs, run, tmp_path, name, san, valid, host, text):
    if san is None:
        cert = Certificates(tmp_path / "other-ca").server("good")  # signed by a CA nobody trusts
    else:
        cert = certs.server(name, san, *valid)
    gw = FaultGateway(*cert)
    try:
        server = f"{host}:{gw.port}"
        result = run(server, "get", "pods", "-n", "demo")
    finally:
        gw.stop()
    assert result.code == 1, result
    assert result.err == (f'Unable to connect to the server: Post "{PROXY_URL.format(host=server)}": '
                          f"tls: failed to verify certificate: {text}\n")


def test_a_silent_server_costs_one_time_out(run):
    silent = SilentServer()
    try:
        result = run(silent.host, "get", "pods", "-n", "demo")
        accepted = len(silent.accepted)
    finally:
        silent.stop()
    assert result.code == 1, result
    assert result.err == (f'Unable to connect to the server: Post "{PROXY_URL.format(host=silent.host)}": '
                          "net/http: TLS handshake timeout\n")
    # Discovery asks for /api and /apis; after the first found no server, nothing else waits.
    assert accepted == 1


# --- secrets and files ---------------------------------------------------------------------------

def test_debug_output_never_shows_the_signature(gateway, run):
    result = run(gateway.host, "get", "pod", "standalone", "-n", "demo", "-o", "name", env={"DEBUG": "sdk"})
    assert result.code == 0, result
    assert "> Authorization: [dresk FAULTKEYID:******]" in result.out
    signatures = {c["authorization"].split(":", 1)[1] for c in gateway.calls}
    assert signatures and all(sig not in result.out + result.err for sig in signatures)


def test_cache_files_are_private_under_any_umask(gateway, run, tmp_path):
    old = os.umask(0)
    try:
        result = run(gateway.host, "get", "pods", "-n", "demo", "-o", "name")
    finally:
        os.umask(old)
    assert result.code == 0, result
    cache = tmp_path / "cache"
    seen = 0
    for path in [cache, *cache.rglob("*")]:
        mode = stat.S_IMODE(path.lstat().st_mode)
        assert mode == (0o750 if path.is_dir() else 0o660), (path, oct(mode))
        seen += 1
    assert seen > 3



# --- deep nesting --------------------------------------------------------------------------------

def deep_manifest(depth):
    prefix = '{"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"x"},"data":{"a":'
    return prefix + "[" * depth + "]" * depth + "}}"


@pytest.mark.parametrize("name, text, message", [
    # Offsets and texts as kubectl reports them for the same files.
    ("deep.json", deep_manifest(60000), "json: offset 10073: invalid character '[' exceeded max depth"),
    ("deep.yaml", "a: " + "[" * 60000 + "]" * 60000 + "\n",
     "error converting YAML to JSON: yaml: exceeded max depth of 10000"),
    ("top.json", "[" * 60000 + "]" * 60000, "error converting YAML to JSON: yaml: exceeded max depth of 10000"),
])
def test_deep_manifests_are_refused(gateway, run, tmp_path, name, text, message):
    path = tmp_path / name
    path.write_text(text)
    result = run(gateway.host, "get", "-f", str(path))
    assert result.code == 1, result
    assert f"error parsing {path}: {message}" in result.err, result


def test_a_deep_reply_is_an_error_not_a_crash(gateway, run):
    depth = 60000
    body = ('{"kind":"Pod","apiVersion":"v1","metadata":{"name":"standalone","namespace":"demo"},"spec":'
            + "[" * depth + "]" * depth + "}").encode()
    gateway.script = [(r"/pods/standalone$", {"code": 200, "header": {"Content-Type": ["application/json"]},
                                              "body": body, "times": 3})]
    for output in ("json", "yaml", "name"):
        result = run(gateway.host, "get", "pod", "standalone", "-n", "demo", "-o", output)
        assert result.code == 1, result
        assert "exceeded max depth" in result.err, result
        assert len(result.err) < 4096


# --- endless manifests ---------------------------------------------------------------------------

class EndlessHandler(http.server.BaseHTTPRequestHandler):
    """Answers every GET with a body that never ends (a chunked stream of one long line)."""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"a" * (1 << 20)
        framed = b"%x\r\n%s\r\n" % (len(chunk), chunk)
        try:
            while True:
                self.wfile.write(framed)
        except OSError:
            pass

    def log_message(self, *args):
        pass


def test_endless_manifests_are_refused(gateway, run):
    # A file that never ends is read a document at a time and refused at the limit.
    result = run(gateway.host, "apply", "-f", "/dev/zero", timeout=120)
    assert (result.code, result.out) == (1, ""), result
    assert result.err == ("error: error parsing /dev/zero: a document is larger than 64 MiB, the "
                          "limit for one manifest document\n"), result
    # A URL's body is held whole before it is read, and cut off at its own limit.
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EndlessHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = f"http://127.0.0.1:{server.server_port}/endless.yaml"
        result = run(gateway.host, "get", "-f", url, timeout=120,
                     env={k: "" for k in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy")})
        assert (result.code, result.out) == (1, ""), result
        # get reports what could not be read apart from the failures of objects, without the
        # "error: " of a single failure, as kubectl does.
        assert result.err == f'unable to read URL "{url}": the body is larger than 256 MiB\n', result
    finally:
        server.shutdown()
        server.server_close()
