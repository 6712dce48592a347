"""Fixtures for black-box tests: a fresh emulator per session and a runner for the real binary."""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PYTHON = "/usr/bin/python3"


def _binary():
    path = os.environ.get("TAVORCTL", str(ROOT / "build" / "tavorctl"))
    if not os.path.exists(path):
        pytest.exit(f"tavorctl binary not found at {path}; run make build", returncode=2)
    return path


class Emulator:
    """A running emulator: its environment, control API and state directory."""

    def __init__(self, state_dir, process, env):
        self.state_dir = state_dir
        self.process = process
        self.env = env

    @property
    def server(self):
        return self.env["TAVOR_SERVER"]

    def control(self, method, path, body=None):
        url = self.env["TAVOR_EMULATOR_CONTROL"].rstrip("/") + path
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as resp:
            raw = resp.read()
        return json.loads(raw) if raw else None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()


def start_emulator(state):
    """Starts an emulator seeded "demo" in `state`; two started alike hold the same objects after
    the same writes. The caller stops it."""
    with open(state / "emulator.log", "wb") as log:
        proc = subprocess.Popen([PYTHON, "-m", "emulator", "serve", "--state", str(state), "--seed", "demo"],
                                cwd=ROOT, stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 30
    while not (state / "ready").exists():
        if proc.poll() is not None or time.time() > deadline:
            proc.kill()
            pytest.fail("emulator did not start:\n" + (state / "emulator.log").read_text())
        time.sleep(0.05)
    env = json.loads((state / "env.json").read_text())
    return Emulator(state, proc, env)


@pytest.fixture(scope="session")
def emulator(tmp_path_factory):
    emu = start_emulator(tmp_path_factory.mktemp("emulator"))
    yield emu
    emu.stop()


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.out = proc.stdout
        self.err = proc.stderr

    def __repr__(self):
        return f"<exit {self.code}\nstdout:\n{self.out}\nstderr:\n{self.err}>"


@pytest.fixture
def cache_dir(tmp_path):
    return tmp_path / "cache"


@pytest.fixture
def tavorctl(emulator, cache_dir):
    """Runs the binary against the emulator with credentials from the environment."""
    return tavorctl_runner(emulator, cache_dir)


def tavorctl_runner(emulator, cache_dir):
    binary = _binary()

    def run(*args, env=None, stdin=None, server=True, timeout=60):
        full_env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISCLOUD_")}
        full_env.update({
            "ORBISCLOUD_ACCESS_KEY": emulator.env["ORBISCLOUD_ACCESS_KEY"],
            "ORBISCLOUD_SECRET_KEY": emulator.env["ORBISCLOUD_SECRET_KEY"],
            "ORBISCLOUD_REGION": emulator.env["ORBISCLOUD_REGION"],
            "SSL_CERT_FILE": emulator.env["SSL_CERT_FILE"],
            "TAVORCACHEDIR": str(cache_dir),
            "HOME": str(cache_dir.parent),
        })
        for key in ("ORBISCLOUD_API_DOMAIN", "ORBISCLOUD_LOCATION_ENDPOINT"):
            if key in emulator.env:
                full_env[key] = emulator.env[key]
        if env:
            for k, v in env.items():
                if v is None:
                    full_env.pop(k, None)
                else:
                    full_env[k] = v
        argv = [binary]
        if server:
            argv += ["--server", emulator.server]
        argv += list(args)
        proc = subprocess.run(argv, input=stdin, capture_output=True, text=True, env=full_env,
                              timeout=timeout)
        return Result(proc)

    return run


@pytest.fixture
def kubectl(emulator, tmp_path):
    """The stock kubectl against the emulator's direct endpoint, for side-by-side comparisons."""
    return kubectl_runner(emulator, tmp_path / "kubectl-cache")


# Where an emulator's own endpoint lists each kind the side-by-side tests compare, by the short
# names they use: (group/version, resource, kind).
KINDS = {
    "cm": ("v1", "configmaps", "ConfigMap"),
    "secret": ("v1", "secrets", "Secret"),
    "svc": ("v1", "services", "Service"),
    "pods": ("v1", "pods", "Pod"),
    "rc": ("v1", "replicationcontrollers", "ReplicationController"),
    "deploy": ("apps/v1", "deployments", "Deployment"),
    "sts": ("apps/v1", "statefulsets", "StatefulSet"),
    "ds": ("apps/v1", "daemonsets", "DaemonSet"),
    "rs": ("apps/v1", "replicasets", "ReplicaSet"),
    "jobs": ("batch/v1", "jobs", "Job"),
    "cronjobs": ("batch/v1", "cronjobs", "CronJob"),
    "crontabs": ("stable.example.com/v1", "crontabs", "CronTab"),
    "widgets": ("example.com/v1", "widgets", "Widget"),
}


def list_objects(env, kinds, ns):
    """The objects of `kinds` (short names, comma-separated) in namespace `ns`, each with its kind
    and apiVersion, read straight from the emulator whose client environment is `env`. A kubectl
    run per read costs several times more, and the side-by-side sessions read after every step."""
    items = []
    for name in kinds.split(","):
        group_version, resource, kind = KINDS[name]
        prefix = "api" if "/" not in group_version else "apis"
        url = f"{env['TAVOR_KUBE_DIRECT']}/{prefix}/{group_version}/namespaces/{ns}/{resource}"
        with urllib.request.urlopen(url, timeout=30) as resp:
            listed = json.loads(resp.read())
        for item in listed["items"]:
            items.append({"apiVersion": group_version, "kind": kind, **item})
    return items


def kubectl_runner(emulator, cache_dir):
    path = shutil.which("kubectl")
    if path is None:
        pytest.skip("kubectl is not installed")

    def run(*args, stdin=None, env=None):
        full_env = dict(os.environ)
        full_env.update(env or {})
        proc = subprocess.run([path, "--kubeconfig", emulator.env["KUBECONFIG"],
                               "--cache-dir", str(cache_dir), *args],
                              input=stdin, capture_output=True, text=True, timeout=60, env=full_env)
        return Result(proc)

    run.env = emulator.env
    return run
