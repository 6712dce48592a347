"""`python3 -m emulator serve` publishes a working environment and stops cleanly."""

from __future__ import annotations

import json
import os
import pathlib
import signal
import subprocess
import sys
import time
import urllib.request

from .conftest import Client

ROOT = pathlib.Path(__file__).resolve().parents[2]

# The command line runs over the stand-in Kubernetes server so that this test
# checks the wiring of the gateway, not the Kubernetes emulation.
BOOT = (
    "import sys, types, emulator.tests.conftest as c\n"
    "m = types.ModuleType('emulator.kube'); m.KubeAPIServer = c.StubKube\n"
    "sys.modules['emulator.kube'] = m\n"
    "from emulator.__main__ import main\n"
    "sys.exit(main(sys.argv[1:]))\n"
)


def test_serve_writes_env_answers_and_stops_on_sigterm(tmp_path):
    state = tmp_path / "state"
    proc = subprocess.Popen([sys.executable, "-c", BOOT, "serve", "--state", str(state), "--seed", "demo",
                             "--latency-ms", "5"],
                            cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        deadline = time.time() + 30
        while not (state / "ready").exists():
            assert proc.poll() is None and time.time() < deadline, proc.stdout.read().decode()
            time.sleep(0.05)
        env = json.loads((state / "env.json").read_text())
        exported = dict(line[len("export "):].split("=", 1) for line in (state / "env").read_text().splitlines())
        assert set(exported) == set(env) - {"sts"}
        assert {"ORBISCLOUD_ACCESS_KEY", "ORBISCLOUD_SECRET_KEY", "SSL_CERT_FILE", "TAVOR_SERVER",
                "ORBISCLOUD_API_DOMAIN", "ORBISCLOUD_LOCATION_ENDPOINT", "TAVOR_EMULATOR_CONTROL",
                "KUBECONFIG", "TAVOR_KUBE_DIRECT"} <= set(env)
        assert env["ORBISCLOUD_REGION"] == "emu-local-1" and os.path.exists(env["KUBECONFIG"])
        with urllib.request.urlopen(env["TAVOR_EMULATOR_CONTROL"] + "/settings", timeout=10) as r:
            assert json.loads(r.read())["latency_ms"] == 5
        port = int(env["TAVOR_SERVER"].rsplit(":", 1)[1])
        for key in ({"id": env["ORBISCLOUD_ACCESS_KEY"], "secret": env["ORBISCLOUD_SECRET_KEY"]}, env["sts"]):
            c = Client(env["SSL_CERT_FILE"], port, key["id"], key["secret"], key.get("token"))
            assert c.proxy("GET", "/api/v1/pods").status == 200
            c.close()
    finally:
        proc.send_signal(signal.SIGTERM)
        assert proc.wait(timeout=15) == 0
    assert not (state / "ready").exists()
    assert b"export TAVOR_SERVER=" in proc.stdout.read()
