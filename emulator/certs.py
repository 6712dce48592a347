"""Certificate authority and server certificate of the emulator.

Clients reach the emulated gateway over real TLS, so they need a CA file to
trust (handed to them as SSL_CERT_FILE).  Both the CA and the server
certificate are made once with the `openssl` command-line tool and kept in the
state directory, so a restarted emulator keeps the same trust anchor.  The
server certificate is made again when the set of host names it must cover
changes (for example when the API domain is configured differently).
"""

from __future__ import annotations

import json
import os
import subprocess
import tempfile
from dataclasses import dataclass


@dataclass(frozen=True)
class CertPaths:
    ca_cert: str
    server_cert: str
    server_key: str


def _openssl(*args: str, cwd: str) -> None:
    proc = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args[:2])} failed: {proc.stderr.strip()}")


def _make_ca(directory: str) -> None:
    _openssl(
        "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
        "-keyout", "ca.key", "-out", "ca.pem",
        "-subj", "/CN=Tavor Emulator Local CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        cwd=directory,
    )


def _make_server(directory: str, dns_names: list[str], ips: list[str]) -> None:
    alt = ",".join([f"DNS:{n}" for n in dns_names] + [f"IP:{i}" for i in ips])
    with tempfile.NamedTemporaryFile("w", dir=directory, suffix=".ext", delete=False) as ext:
        ext.write(
            "basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n"
            f"subjectAltName={alt}\n"
        )
        ext_path = ext.name
    try:
        _openssl(
            "req", "-newkey", "rsa:2048", "-nodes", "-sha256",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=tavor-emulator",
            cwd=directory,
        )
        _openssl(
            "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "825", "-sha256",
            "-extfile", ext_path,
            cwd=directory,
        )
    finally:
        os.unlink(ext_path)
        csr = os.path.join(directory, "server.csr")
        if os.path.exists(csr):
            os.unlink(csr)


def ensure_certs(state_dir: str, dns_names: list[str], ips: list[str] | None = None) -> CertPaths:
    """Returns the CA and server certificate paths, making whatever is missing."""
    ips = ips or ["127.0.0.1"]
    directory = os.path.join(state_dir, "tls")
    os.makedirs(directory, exist_ok=True)
    paths = CertPaths(
        ca_cert=os.path.join(directory, "ca.pem"),
        server_cert=os.path.join(directory, "server.pem"),
        server_key=os.path.join(directory, "server.key"),
    )
    if not (os.path.exists(paths.ca_cert) and os.path.exists(os.path.join(directory, "ca.key"))):
        _make_ca(directory)
        for stale in (paths.server_cert, paths.server_key):
            if os.path.exists(stale):
                os.unlink(stale)
    names_file = os.path.join(directory, "names.json")
    wanted = {"dns": sorted(set(dns_names)), "ip": sorted(set(ips))}
    current = None
    if os.path.exists(names_file):
        with open(names_file) as f:
            current = json.load(f)
    if current != wanted or not os.path.exists(paths.server_cert) or not os.path.exists(paths.server_key):
        _make_server(directory, wanted["dns"], wanted["ip"])
        with open(names_file, "w") as f:
            json.dump(wanted, f)
    return paths
