"""apply of 100 objects: tavorctl through the tunnel beside a stock kubectl on the emulator's
direct endpoint, on one emulator. Then the large manifests: 1,000 objects in one file, and one
50 MiB document (a List of 1,000 ConfigMaps of 50 KiB), created in fresh namespaces, with the
tavorctl/kubectl ratios of CPU time and peak memory.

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


def thousand_objects():
    """1,000 ConfigMaps: kinds without controllers, so that the emulator's own work stays small."""
    return "---\n".join(f"apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: many-{i:04d}\n"
                         f"  labels: {{app: many, shard: \"{i % 16}\"}}\n"
                         f"data:\n  key: value-{i}\n  other: \"{i * 7}\"\n" for i in range(1000))


def big_list(target_bytes=50 * 1024 * 1024, items=1000):
    """One YAML document of about `target_bytes`: a List of ConfigMaps with long values."""
    value = "x" * (target_bytes // items - 200)
    out = ["apiVersion: v1\nkind: List\nitems:\n"]
    for i in range(items):
        out.append(f"- apiVersion: v1\n  kind: ConfigMap\n  metadata:\n    name: big-{i:04d}\n"
                   f"  data:\n    payload: {value}\n")
    return "".join(out)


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

        large = {"1,000 objects": thousand_objects(), "one 50 MiB document": big_list()}
        print(f"large manifests, apply -f into a fresh namespace, medians of {args.pairs} pairs; "
              f"tavorctl / kubectl (goal: cpu <= 0.3x, peak <= 0.5x)")
        for n, (label, text) in enumerate(large.items()):
            path = state / f"large-{n}.yaml"
            path.write_text(text)
            runs = {"tavorctl": [], "kubectl": []}
            for i in range(args.pairs):
                for client, base in (("tavorctl", tavor), ("kubectl", kube)):
                    ns = f"large-{n}-{client}-{i}"
                    emu.control("POST", "/seed", [{"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": ns}}])
                    runs[client].append(run_once(base + ["apply", "-f", str(path), "-n", ns], env))
            a, b = runs["tavorctl"], runs["kubectl"]
            cpu_a, cpu_b = (statistics.median(r[0] for r in x) for x in (a, b))
            rss_a, rss_b = (max(r[1] for r in x) / 1024 for x in (a, b))
            print(f"{label:<20} ({len(text) / 1048576:5.1f} MiB)  cpu {cpu_a:6.3f}s / {cpu_b:6.3f}s = "
                  f"{cpu_a / max(cpu_b, 1e-6):4.2f}   peak {rss_a:6.1f} / {rss_b:6.1f} MiB = {rss_a / rss_b:4.2f}",
                  flush=True)
            path.unlink()
    finally:
        emu.stop()
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    main()
