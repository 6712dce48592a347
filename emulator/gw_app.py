"""Assembly of one running emulator: certificates, credentials, listeners, environment.

`Emulator` is what `python3 -m emulator serve` runs and what the emulator's own
tests start in-process.  It owns the gateway (HTTPS), the control API (plain
HTTP on loopback), the Kubernetes server's direct endpoint, and writes the
environment a client needs into the state directory.
"""

from __future__ import annotations

import json
import os
import secrets
import shlex
import time

from .certs import ensure_certs
from .control import ControlServer
from .gateway import Gateway
from .gw_sign import Credential
from .storage import ObjectStorage
from .webshell import WebShell

REGION = "emu-local-1"
# "*.localhost" names resolve to the loopback address in common HTTP clients
# without touching /etc/hosts, which lets the default server host
# "tavor.<region>.<domain>" reach the gateway when the domain is localhost:PORT.
API_DOMAIN_HOST = "localhost"
CONSOLE_HOST = "console.localhost"


def _load_credentials(state_dir: str) -> dict:
    path = os.path.join(state_dir, "credentials.json")
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    creds = {
        "plain": {"id": "EMUAK" + secrets.token_hex(8).upper(), "secret": secrets.token_urlsafe(24)},
        "sts": {"id": "STS.EMU" + secrets.token_hex(8).upper(), "secret": secrets.token_urlsafe(24),
                "token": "emu-sts-" + secrets.token_urlsafe(48)},
    }
    with open(path, "w") as f:
        json.dump(creds, f, indent=2)
    os.chmod(path, 0o600)
    return creds


class Emulator:
    def __init__(self, state_dir: str, kube, *, port: int = 0, region: str = REGION, clock=time.time,
                 latency_ms: float = 0):
        self.state_dir = os.path.abspath(state_dir)
        os.makedirs(self.state_dir, exist_ok=True)
        self.kube = kube
        self.region = region
        self.requested_port = port
        self.clock = clock
        self.dns_names = ["localhost", f"tavor.{region}.{API_DOMAIN_HOST}", f"*.{region}.{API_DOMAIN_HOST}",
                          CONSOLE_HOST, "location.localhost"]
        self.certs = ensure_certs(self.state_dir, self.dns_names, ["127.0.0.1"])
        self.creds = _load_credentials(self.state_dir)
        credentials = {
            self.creds["plain"]["id"]: Credential(self.creds["plain"]["id"], self.creds["plain"]["secret"]),
            self.creds["sts"]["id"]: Credential(self.creds["sts"]["id"], self.creds["sts"]["secret"],
                                                self.creds["sts"]["token"]),
        }
        self.storage = ObjectStorage(clock=clock)
        self.webshell = WebShell(origin=f"https://{CONSOLE_HOST}", clock=clock)
        self.gateway = Gateway(kube, credentials=credentials, region=region, webshell=self.webshell,
                               storage=self.storage, cert_file=self.certs.server_cert,
                               key_file=self.certs.server_key, clock=clock)
        self.control = ControlServer(self)
        self.env: dict = {}
        self.set_latency(latency_ms)

    def set_latency(self, latency_ms: float) -> None:
        """Every call, on the gateway and on the direct Kubernetes endpoint alike, waits this long
        before it is handled, so that both kinds of client see the same round-trip time."""
        if latency_ms < 0:
            raise ValueError("latency_ms must not be negative")
        self.gateway.latency_ms = latency_ms
        self.kube.latency_ms = latency_ms

    def start(self) -> dict:
        port = self.gateway.start("127.0.0.1", self.requested_port)
        # The console origin may be spelled with any of the gateway's names.
        self.webshell.extra_origins = {f"https://{n}" for n in self.dns_names if "*" not in n} | {
            f"https://{n}:{port}" for n in self.dns_names + ["127.0.0.1"] if "*" not in n}
        control_port = self.control.start()
        kube_port = self.kube.serve_direct("127.0.0.1", 0)
        kubeconfig = os.path.join(self.state_dir, "kubeconfig")
        self.kube.write_kubeconfig(kubeconfig, f"http://127.0.0.1:{kube_port}")
        self.env = {
            "ORBISCLOUD_ACCESS_KEY": self.creds["plain"]["id"],
            "ORBISCLOUD_SECRET_KEY": self.creds["plain"]["secret"],
            "ORBISCLOUD_REGION": self.region,
            "SSL_CERT_FILE": self.certs.ca_cert,
            "TAVOR_SERVER": f"127.0.0.1:{port}",
            "ORBISCLOUD_API_DOMAIN": f"{API_DOMAIN_HOST}:{port}",
            "ORBISCLOUD_LOCATION_ENDPOINT": f"127.0.0.1:{port}",
            "TAVOR_WEBSHELL_HOST": f"{CONSOLE_HOST}:{port}",
            "TAVOR_WEBSHELL_ORIGIN": f"https://{CONSOLE_HOST}",
            "TAVOR_EMULATOR_CONTROL": f"http://127.0.0.1:{control_port}",
            "KUBECONFIG": kubeconfig,
            "TAVOR_KUBE_DIRECT": f"http://127.0.0.1:{kube_port}",
        }
        self._write_env()
        return self.env

    def _write_env(self) -> None:
        full = dict(self.env)
        full["sts"] = {"id": self.creds["sts"]["id"], "secret": self.creds["sts"]["secret"],
                       "token": self.creds["sts"]["token"]}
        with open(os.path.join(self.state_dir, "env.json"), "w") as f:
            json.dump(full, f, indent=2)
        with open(os.path.join(self.state_dir, "env"), "w") as f:
            for key, value in self.env.items():
                f.write(f"export {key}={shlex.quote(value)}\n")

    def mark_ready(self) -> None:
        with open(os.path.join(self.state_dir, "ready"), "w") as f:
            f.write(str(os.getpid()) + "\n")

    def reset(self) -> None:
        self.gateway.reset()
        self.webshell.reset()
        self.storage.reset()
        self.kube.reset()

    def stop(self) -> None:
        ready = os.path.join(self.state_dir, "ready")
        if os.path.exists(ready):
            os.unlink(ready)
        self.control.stop()
        self.gateway.stop()
