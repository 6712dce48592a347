"""Fixtures for the in-memory API server tests: a server with a controllable
clock, a JSON request helper, and a stock kubectl pointed at the server's
direct HTTP endpoint."""

import json
import os
import shutil
import subprocess

import pytest

from emulator.kube import KubeAPIServer

KUBECTL = "/usr/bin/kubectl"
TABLE = "application/json;as=Table;v=v1;g=meta.k8s.io,application/json;as=Table;v=v1beta1;g=meta.k8s.io,application/json"


class Clock:
    def __init__(self, t=1_800_000_000.0):
        self.t = t

    def __call__(self):
        return self.t


class Client:
    """Calls KubeAPIServer.handle with JSON in and out."""

    def __init__(self, server):
        self.server = server

    def __call__(self, method, path, body=None, ctype="application/json", accept="application/json"):
        data = b"" if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        code, headers, out = self.server.handle(method, path, {"Accept": [accept], "Content-Type": [ctype]}, data)
        ct = headers["Content-Type"][0]
        parsed = json.loads(out) if ct.startswith("application/json") and out and "stream" not in ct else out
        return code, parsed, headers


@pytest.fixture
def clock():
    return Clock()


@pytest.fixture
def api(clock):
    server = KubeAPIServer(clock=clock)
    return Client(server)


@pytest.fixture(scope="module")
def kubectl(tmp_path_factory):
    if not os.path.exists(KUBECTL):
        pytest.skip("no stock kubectl on this machine")
    tmp = tmp_path_factory.mktemp("kubectl")
    server = KubeAPIServer()
    server.seed_demo()
    port = server.serve_direct("127.0.0.1", 0)
    cfg = str(tmp / "kubeconfig")
    server.write_kubeconfig(cfg, "http://127.0.0.1:%d" % port)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp), "KUBECONFIG": cfg}

    def run(*args, stdin=None, check=True):
        proc = subprocess.run([KUBECTL, "--cache-dir", str(tmp / "cache")] + list(args), input=stdin,
                              capture_output=True, text=True, env=env, timeout=60)
        if check and proc.returncode != 0:
            raise AssertionError("kubectl %s failed (%d):\n%s%s" % (" ".join(args), proc.returncode,
                                                                   proc.stdout, proc.stderr))
        return proc

    run.server = server
    run.tmp = tmp
    yield run
    server.stop_direct()
    shutil.rmtree(str(tmp), ignore_errors=True)
