"""tavorctl proxy against the emulator: the stock kubectl and a client library (python3-kubernetes)
reach the API through the local endpoint, and their output matches kubectl's on the emulator's
direct endpoint. Writes run twice, through the proxy in one namespace and directly in another, so
that both see the same state; outputs are compared with the namespace names swapped."""
import json
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import time
import urllib.error
import urllib.request

import pytest

from conftest import _binary

THROUGH = "proxy-through"
DIRECT = "proxy-direct"
AGE = re.compile(r"(?<![\w.:/-])(?:\d+[smhdy](?:\d+[smhd])?|<unknown>)(?![\w.:/-])")
# Names a server generates (pods of a deployment, events) differ between the two namespaces.
GENERATED = re.compile(r"\b([a-z0-9-]+?)-[0-9a-f]{8,10}(-[a-z0-9]{5})?\b")
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")
# Objects written in two namespaces differ in these too.
UID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
RESOURCE_VERSION = re.compile(r'(resourceVersion"?: ?)"\d+"')

DEPLOY = """apiVersion: apps/v1
kind: Deployment
metadata:
  name: web
  labels: {app: web}
spec:
  replicas: 1
  selector: {matchLabels: {app: web}}
  template:
    metadata: {labels: {app: web}}
    spec:
      containers:
      - {name: nginx, image: nginx:1.25}
"""
CONFIGMAP = """apiVersion: v1
kind: ConfigMap
metadata:
  name: settings
data:
  mode: fast
"""


def tavor_env(emulator, home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISCLOUD_")}
    for key in ("ORBISCLOUD_ACCESS_KEY", "ORBISCLOUD_SECRET_KEY", "ORBISCLOUD_REGION", "SSL_CERT_FILE",
                "ORBISCLOUD_API_DOMAIN", "ORBISCLOUD_LOCATION_ENDPOINT"):
        if key in emulator.env:
            env[key] = emulator.env[key]
    env["TAVORCACHEDIR"] = str(home / "cache")
    env["HOME"] = str(home)
    return env


class Proxy:
    """A running `tavorctl proxy`: its process, address and the kubeconfig it wrote."""

    def __init__(self, emulator, home, *args):
        self.kubeconfig = home / "proxy.kubeconfig"
        # Standard error goes to a file: a pipe nobody reads would stall the proxy's logging.
        self.errors = home / "proxy.err"
        with open(self.errors, "w") as err:
            self.proc = subprocess.Popen(
                [_binary(), "--server", emulator.server, "proxy", "--port=0",
                 f"--write-kubeconfig={self.kubeconfig}", *args],
                env=tavor_env(emulator, home), stdout=subprocess.PIPE, stderr=err, text=True)
        line = self.proc.stdout.readline()
        m = re.fullmatch(r"Starting to serve on (?:127\.0\.0\.1|0\.0\.0\.0):(\d+)\n", line)
        assert m, (line, self.errors.read_text())
        self.port = int(m.group(1))
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self):
        """Ends the proxy with SIGINT; returns its exit status and standard error."""
        self.proc.send_signal(signal.SIGINT)
        try:
            code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = "hung"
        return code, self.errors.read_text()


@pytest.fixture(scope="module")
def proxy(emulator, tmp_path_factory):
    if shutil.which("kubectl") is None:
        pytest.skip("kubectl is not installed")
    p = Proxy(emulator, tmp_path_factory.mktemp("proxy"), "-v=4")
    yield p
    code, err = p.stop()
    assert code == 0, err
    # The proxy logs its requests, never the user's secret.
    assert emulator.env["ORBISCLOUD_SECRET_KEY"] not in err


@pytest.fixture(scope="module")
def kube(emulator, proxy, tmp_path_factory):
    """kube("through", ...) runs kubectl through the proxy, kube("direct", ...) on the emulator's
    own endpoint; both with caches of their own."""
    cache = tmp_path_factory.mktemp("kubectl")

    def run(how, *args, stdin=None, timeout=90):
        config = str(proxy.kubeconfig) if how == "through" else emulator.env["KUBECONFIG"]
        return subprocess.run([shutil.which("kubectl"), "--kubeconfig", config, "--cache-dir",
                               str(cache / how), *args],
                              input=stdin, capture_output=True, text=True, timeout=timeout)

    for ns in (THROUGH, DIRECT):
        run("direct", "create", "namespace", ns)
    return run


def normalise(text, ns=None):
    if ns:
        text = text.replace(ns, "NS")
    text = TIME.sub("TIME", text)
    text = UID.sub("UID", text)
    text = re.sub(r"/tmp/(LIVE|MERGED)-\d+", r"/tmp/\1", text)  # diff's folders and file times
    text = re.sub(r"\t\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+ [+-]\d{4}", "", text)
    text = RESOURCE_VERSION.sub(r'\1"RV"', text)
    text = GENERATED.sub(r"\1-GEN", text)
    return re.sub(r" +", " ", AGE.sub("AGE", text))


def same(kube, *args, stdin=None, ns_args=True):
    """Runs kubectl through the proxy in THROUGH and directly in DIRECT; the results must match."""
    extra_t = ["-n", THROUGH] if ns_args else []
    extra_d = ["-n", DIRECT] if ns_args else []
    ours = kube("through", *args, *extra_t, stdin=stdin)
    theirs = kube("direct", *args, *extra_d, stdin=stdin)
    got = (ours.returncode, normalise(ours.stdout, THROUGH), normalise(ours.stderr, THROUGH))
    want = (theirs.returncode, normalise(theirs.stdout, DIRECT), normalise(theirs.stderr, DIRECT))
    assert got == want, f"{args}\nthrough the proxy: {got}\ndirect: {want}"
    return ours


@pytest.mark.parametrize("args", [
    ["get", "pods", "-n", "demo"],
    ["get", "deploy,svc", "-n", "demo", "-o", "wide"],
    ["get", "pod", "standalone", "-n", "demo", "-o", "yaml"],
    ["get", "nodes"],
    ["get", "pods", "-A", "-l", "app", "--show-labels"],
    ["get", "pod", "missing", "-n", "demo"],
    ["api-resources", "--namespaced=false"],
    ["explain", "deployment.spec.replicas"],
    ["events", "-n", "demo"],
    ["auth", "can-i", "list", "pods"],
])
def test_reads_match_direct(kube, args):
    ours = kube("through", *args)
    theirs = kube("direct", *args)
    assert (ours.returncode, normalise(ours.stdout), normalise(ours.stderr)) == \
        (theirs.returncode, normalise(theirs.stdout), normalise(theirs.stderr)), (args, ours, theirs)


def test_writes_match_direct(kube, tmp_path):
    (tmp_path / "deploy.yaml").write_text(DEPLOY)
    (tmp_path / "cm.yaml").write_text(CONFIGMAP)
    same(kube, "apply", "-f", str(tmp_path / "deploy.yaml"))
    same(kube, "apply", "-f", str(tmp_path / "cm.yaml"))
    same(kube, "apply", "-f", str(tmp_path / "cm.yaml"), "--dry-run=server", "-o", "yaml")
    same(kube, "patch", "cm", "settings", "-p", '{"data":{"mode":"slow"}}')
    same(kube, "patch", "deploy", "web", "--type=json",
         "-p", '[{"op":"replace","path":"/spec/replicas","value":2}]')
    same(kube, "patch", "cm", "settings", "--type=json", "-p", '[{"op":"test","path":"/data/mode","value":"x"}]')
    same(kube, "label", "cm", "settings", "tier=backend")
    same(kube, "set", "image", "deploy/web", "nginx=nginx:1.26")
    same(kube, "scale", "deploy/web", "--replicas=3")
    same(kube, "get", "cm", "settings", "-o", "yaml")
    for how, ns in (("through", THROUGH), ("direct", DIRECT)):
        got = kube(how, "get", "cm", "settings", "-n", ns, "-o", "yaml")
        (tmp_path / f"{how}.yaml").write_text(got.stdout.replace("mode: slow", "mode: replaced"))
    ours = kube("through", "replace", "-f", str(tmp_path / "through.yaml"))
    theirs = kube("direct", "replace", "-f", str(tmp_path / "direct.yaml"))
    assert (ours.returncode, ours.stdout) == (theirs.returncode, theirs.stdout), (ours, theirs)
    # A stale resourceVersion is a conflict, passed on as the server's Status.
    ours = kube("through", "replace", "-f", str(tmp_path / "through.yaml"))
    theirs = kube("direct", "replace", "-f", str(tmp_path / "direct.yaml"))
    assert ours.returncode == theirs.returncode == 1
    assert normalise(ours.stderr.replace("through.yaml", "F"), THROUGH) == \
        normalise(theirs.stderr.replace("direct.yaml", "F"), DIRECT)
    same(kube, "diff", "-f", str(tmp_path / "cm.yaml"))
    same(kube, "delete", "cm", "settings", "--wait")
    same(kube, "delete", "-f", str(tmp_path / "deploy.yaml"), "--wait")
    same(kube, "get", "cm,deploy")


def test_one_tunnel_call_per_request(emulator, proxy):
    entries = emulator.control("GET", "/journal")
    seq = entries[-1]["seq"] if entries else 0
    req = urllib.request.Request(proxy.url + "/api/v1/namespaces/demo/pods/standalone?pretty=true",
                                 headers={"Accept": "application/json", "Authorization": "Bearer nope"})
    with urllib.request.urlopen(req, timeout=30) as resp:
        assert resp.status == 200
        assert json.loads(resp.read())["metadata"]["name"] == "standalone"
    calls = [e for e in emulator.control("GET", f"/journal?since={seq}") if "inner" in e]
    assert len(calls) == 1, calls
    assert calls[0]["verdict"] == "accepted" and calls[0]["action"] == "VirtualServerProxy"
    assert calls[0]["inner"]["path"] == "/api/v1/namespaces/demo/pods/standalone?pretty=true"


def test_kubeconfig_is_private_and_holds_no_secret(emulator, proxy):
    mode = stat.S_IMODE(os.stat(proxy.kubeconfig).st_mode)
    assert mode == 0o600
    text = proxy.kubeconfig.read_text()
    assert f"server: \"{proxy.url}\"" in text
    for key in ("ORBISCLOUD_SECRET_KEY", "ORBISCLOUD_ACCESS_KEY"):
        assert emulator.env[key] not in text


def raw(proxy, data, read_timeout=20):
    """Sends bytes on a new connection and returns everything the proxy answers until it closes."""
    with socket.create_connection(("127.0.0.1", proxy.port), timeout=read_timeout) as s:
        try:
            s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        out = b""
        try:
            while chunk := s.recv(65536):
                out += chunk
        except (ConnectionResetError, socket.timeout):
            pass
    return out.decode("latin-1")


@pytest.mark.parametrize("data,expect", [
    # DNS rebinding: a page of another origin sends its own host name.
    (b"GET /api/v1/namespaces/demo/pods HTTP/1.1\r\nHost: evil.example:8001\r\n\r\n", "HTTP/1.1 403 Forbidden"),
    (b"NOT HTTP\r\n\r\n", "HTTP/1.1 400 Bad Request"),
    (b"GET /api HTTP/1.1\r\nHost: localhost\r\nX-Big: " + b"x" * 200000 + b"\r\n\r\n", "HTTP/1.1 431"),
    (b"POST /api/v1/namespaces/demo/configmaps HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
     b"Content-Length: 4194304\r\n\r\n{", '"reason":"RequestEntityTooLarge"'),
    (b"GET /api/v1/namespaces/demo/pods HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nabc", ""),
])
def test_bad_input_gets_a_clear_answer_and_the_proxy_keeps_serving(proxy, data, expect):
    out = raw(proxy, data, read_timeout=10 if expect else 3)
    assert expect in out, out[:300]
    with urllib.request.urlopen(proxy.url + "/version", timeout=30) as resp:
        assert resp.status == 200


def test_client_that_goes_away_mid_request(proxy):
    for _ in range(20):
        with socket.create_connection(("127.0.0.1", proxy.port)) as s:
            s.sendall(b"GET /api/v1/namespaces/demo/pods HTTP/1.1\r\nHost: localhost\r\n\r\n")
    with urllib.request.urlopen(proxy.url + "/api/v1/namespaces/demo/pods", timeout=30) as resp:
        assert resp.status == 200


def test_exec_is_refused_with_a_pointer_to_tavorctl_exec(kube):
    r = kube("through", "exec", "standalone", "-n", "demo", "--", "true")
    assert r.returncode == 1
    assert "use 'tavorctl exec'" in r.stderr, r.stderr
    r = kube("through", "port-forward", "pod/standalone", "-n", "demo", "18080:80", timeout=60)
    assert r.returncode == 1
    assert "use 'tavorctl exec'" in r.stderr, r.stderr


def test_client_library(proxy):
    kubernetes = pytest.importorskip("kubernetes")
    from kubernetes import client, config, watch
    api = client.CoreV1Api(config.new_client_from_config(config_file=str(proxy.kubeconfig)))
    names = [p.metadata.name for p in api.list_namespaced_pod("demo").items]
    assert "standalone" in names
    body = client.V1ConfigMap(metadata=client.V1ObjectMeta(name="from-python"), data={"a": "1"})
    created = api.create_namespaced_config_map(THROUGH, body)
    assert created.metadata.uid
    events = []
    for event in watch.Watch().stream(api.list_namespaced_config_map, THROUGH, timeout_seconds=2):
        events.append((event["type"], event["object"].metadata.name))
    assert ("ADDED", "from-python") in events
    with pytest.raises(client.exceptions.ApiException) as err:
        api.read_namespaced_config_map("absent", THROUGH)
    assert err.value.status == 404 and json.loads(err.value.body)["reason"] == "NotFound"
    api.delete_namespaced_config_map("from-python", THROUGH)


def test_only_loopback_unless_hosts_are_named(emulator, tmp_path):
    r = subprocess.run([_binary(), "--server", emulator.server, "proxy", "--address=0.0.0.0", "--port=0"],
                       env=tavor_env(emulator, tmp_path), capture_output=True, text=True, timeout=30)
    assert r.returncode == 1
    assert "--accept-hosts" in r.stderr
    p = Proxy(emulator, tmp_path, "--address=0.0.0.0", r"--accept-hosts=^127\.0\.0\.1$")
    try:
        with urllib.request.urlopen(p.url + "/version", timeout=30) as resp:
            assert resp.status == 200
    finally:
        code, err = p.stop()
    assert code == 0
    assert "anyone who can reach it acts on Tavor with your access key" in err


def test_unix_socket(emulator, tmp_path):
    path = tmp_path / "proxy.sock"
    proc = subprocess.Popen([_binary(), "--server", emulator.server, "proxy", f"--unix-socket={path}"],
                            env=tavor_env(emulator, tmp_path), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    try:
        assert proc.stdout.readline() == f"Starting to serve on {path}\n"
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(30)
            s.connect(str(path))
            s.sendall(b"GET /api/v1/namespaces/demo/pods/standalone HTTP/1.1\r\nHost: localhost\r\n"
                      b"Connection: close\r\n\r\n")
            out = b""
            while chunk := s.recv(65536):
                out += chunk
        assert out.startswith(b"HTTP/1.1 200 OK"), out[:200]
    finally:
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=30) == 0
    assert not path.exists()


def follow_lines(proc, want, deadline):
    """Lines of `proc`'s output until one contains `want` or the deadline passes."""
    seen = []
    while time.time() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], 0.5)
        if ready:
            line = proc.stdout.readline()
            if not line:
                break
            seen.append(line)
            if want in line:
                return seen
    return seen


def test_get_watch_streams_events_as_they_happen(kube, proxy):
    proc = subprocess.Popen([shutil.which("kubectl"), "--kubeconfig", str(proxy.kubeconfig), "get", "cm",
                             "-n", THROUGH, "-w", "--output-watch-events"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        time.sleep(2)  # the watch is open
        start = time.time()
        assert kube("direct", "create", "cm", "watched", "-n", THROUGH).returncode == 0
        # Through one tunnel call the event would come only when the service ends the call
        # (30 s here); streamed, it comes within a few seconds.
        seen = follow_lines(proc, "watched", start + 15)
        assert any("ADDED" in line and "watched" in line for line in seen), seen
        assert kube("direct", "delete", "cm", "watched", "-n", THROUGH).returncode == 0
        seen = follow_lines(proc, "DELETED", time.time() + 15)
        assert any("DELETED" in line and "watched" in line for line in seen), seen
    finally:
        proc.kill()
        proc.wait()


def test_rollout_and_wait_match_direct(kube, tmp_path):
    (tmp_path / "deploy.yaml").write_text(DEPLOY.replace("name: web", "name: rolled"))
    same(kube, "apply", "-f", str(tmp_path / "deploy.yaml"))
    same(kube, "rollout", "status", "deploy/rolled", "--timeout=60s")
    same(kube, "set", "image", "deploy/rolled", "nginx=nginx:1.27")
    same(kube, "rollout", "status", "deploy/rolled", "--timeout=60s")
    same(kube, "wait", "--for=condition=Available", "deploy/rolled", "--timeout=60s")
    same(kube, "delete", "deploy", "rolled", "--wait")


def test_watch_of_a_missing_resource_is_the_servers_error(proxy):
    with pytest.raises(urllib.error.HTTPError) as err:
        urllib.request.urlopen(proxy.url + "/api/v1/namespaces/demo/nothings?watch=true", timeout=30)
    assert err.value.code == 404
