"""apply of 100 objects: tavorctl through the tunnel beside a stock kubectl on the emulator's
direct endpoint, on one emulator.

For each phase (create, unchanged, configured) and each client: requests per object, TLS
handshakes per command (tavorctl; from the emulator's connection count), and the medians of
client CPU time (user + system) and peak memory from /usr/bin/time. Both clients start with a
warm discovery cache. kubectl's requests are counted from its own -v=6 log in a separate,
untimed round, since its direct endpoint is not journalled.

    bench/apply_bench.py TAVORCTL [--pairs 3]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import tempfile
from pathlib import Path

from compare import Emulator, run_once

OBJECTS = 100


def manifests(version):
    """40 ConfigMaps, 30 Deployments and 30 Services; `version` changes every object."""
    docs = []
    for i in range(40):
        docs.append(f"apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: cm-{i:03d}\n"
                    f"data:\n  version: \"{version}\"\n  key: value-{i}\n")
    for i in range(30):
        docs.append(f"""apiVersion: apps/v1
kind: Deployment
metadata:
  name: web-{i:03d}
spec:
  replicas: 1
  selector: {{matchLabels: {{app: web-{i:03d}}}}}
  template:
    metadata: {{labels: {{app: web-{i:03d}}}}}
    spec:
      containers:
      - name: app
        image: registry.local/web:{version}
        env: [{{name: VERSION, value: "{version}"}}]
        ports: [{{containerPort: 8080}}]
""")
    for i in range(30):
        docs.append(f"apiVersion: v1\nkind: Service\nmetadata:\n  name: svc-{i:03d}\n"
                    f"  labels: {{version: \"{version}\"}}\nspec:\n  selector: {{app: web-{i:03d}}}\n"
                    f"  ports: [{{port: 80, targetPort: 8080}}]\n")
    return "---\n".join(docs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tavorctl")
    ap.add_argument("--pairs", type=int, default=3)
    args = ap.parse_args()
    kubectl = shutil.which("kubectl")
    if not kubectl:
        raise SystemExit("no kubectl on PATH to compare with")

    state = Path(tempfile.mkdtemp(prefix="tavor-apply-bench."))
    emu = Emulator(state)
    try:
        (state / "home").mkdir()
        env = dict(os.environ, HOME=str(state / "home"), TAVORCACHEDIR=str(state / "tavor-cache"),
                   **emu.env)
        tavor = [args.tavorctl, "--server", emu.env["TAVOR_SERVER"]]
        kube = [kubectl, "--kubeconfig", emu.env["KUBECONFIG"], "--cache-dir", str(state / "kubectl-cache")]
        files = {}
        for phase, version in (("create", "1"), ("unchanged", "1"), ("configured", "2")):
            files[phase] = state / f"{phase}.yaml"
            files[phase].write_text(manifests(version))
        # Warm both discovery caches.
        for argv in (tavor, kube):
            subprocess.run(argv + ["get", "ns"], env=env, check=True, capture_output=True)

        results = {}  # (client, phase) -> list of runs
        tunnel = {}   # phase -> (requests, handshakes) of tavorctl
        for i in range(args.pairs):
            for client, base in (("tavorctl", tavor), ("kubectl", kube)):
                ns = f"bench-{client}-{i}"
                emu.control("POST", "/seed", [{"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": ns}}])
                for phase in ("create", "unchanged", "configured"):
                    since = max([e["seq"] for e in emu.control("GET", "/journal")] or [0])
                    before = emu.control("GET", "/connections")["accepted"]
                    run = run_once(base + ["apply", "-f", str(files[phase]), "-n", ns], env)
                    results.setdefault((client, phase), []).append(run)
                    if client == "tavorctl":
                        calls = [c for c in emu.control("GET", f"/journal?since={since}")
                                 if c.get("action") == "VirtualServerProxy"]
                        tunnel[phase] = (len(calls), emu.control("GET", "/connections")["accepted"] - before)

        # kubectl's requests, from its request log (untimed).
        direct = {}
        ns = "bench-kubectl-count"
        emu.control("POST", "/seed", [{"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": ns}}])
        for phase in ("create", "unchanged", "configured"):
            proc = subprocess.run(kube + ["apply", "-f", str(files[phase]), "-n", ns, "-v=6"], env=env,
                                  capture_output=True, text=True, check=True)
            direct[phase] = len(re.findall(r"\] (?:GET|POST|PATCH|PUT|DELETE) http", proc.stderr))

        print(f"apply of {OBJECTS} objects, medians of {args.pairs} runs; tavorctl / kubectl")
        for phase in ("create", "unchanged", "configured"):
            a, b = results[("tavorctl", phase)], results[("kubectl", phase)]
            med = lambda runs, k: statistics.median(r[k] for r in runs)
            requests, handshakes = tunnel[phase]
            print(f"{phase:<11} requests/object {requests / OBJECTS:4.2f} / {direct[phase] / OBJECTS:4.2f}   "
                  f"TLS handshakes {handshakes}   "
                  f"cpu {med(a, 0):6.3f}s / {med(b, 0):6.3f}s   "
                  f"peak {max(r[1] for r in a) / 1024:6.1f} / {max(r[1] for r in b) / 1024:6.1f} MiB   "
                  f"wall {med(a, 2):6.3f}s / {med(b, 2):6.3f}s", flush=True)
    finally:
        emu.stop()
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    main()
