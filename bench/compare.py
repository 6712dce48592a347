"""Side-by-side costs of tavorctl (through the tunnel) and a stock kubectl (on the emulator's
direct endpoint) on one emulator state.

Runs alternate (A B A B ...) so that both clients see the same machine load; each case reports
the medians of client CPU time (user + system), peak memory and wall time, and the
tavorctl/kubectl ratios. Outputs are compared byte for byte where the format has no clock in it.
Tunnel calls and TLS connections per command come from the emulator's journal.

    bench/compare.py TAVORCTL [--pairs 7] [--sizes 500,5000,20000] [--quick]
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PYTHON = "/usr/bin/python3"


class Emulator:
    def __init__(self, state: Path, seed: str = "demo", latency_ms: float = 0):
        self.state = state
        self.proc = subprocess.Popen([PYTHON, "-m", "emulator", "serve", "--state", str(state / "emu"),
                                      "--seed", seed, "--latency-ms", str(latency_ms)], cwd=ROOT,
                                     stdout=subprocess.DEVNULL,
                                     stderr=open(state / "emulator.log", "w"))
        for _ in range(300):
            if (state / "emu" / "ready").exists():
                break
            time.sleep(0.1)
        else:
            raise SystemExit("emulator did not start: " + (state / "emulator.log").read_text())
        self.env = {}
        for line in (state / "emu" / "env").read_text().splitlines():
            line = line.removeprefix("export ")
            if "=" in line:
                k, v = line.split("=", 1)
                self.env[k] = v.strip("'\"")

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.env["TAVOR_EMULATOR_CONTROL"] + path, data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req) as r:
            return json.loads(r.read() or b"null")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def seed_pods(emu, namespace, count):
    emu.control("POST", "/seed", [{"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": namespace}}])
    for start in range(0, count, 2000):
        emu.control("POST", "/seed", [
            {"apiVersion": "v1", "kind": "Pod",
             "metadata": {"name": f"pod-{i:05d}", "namespace": namespace,
                          "labels": {"app": "bench", "shard": str(i % 16)}},
             "spec": {"containers": [{"name": "app", "image": "registry.local/bench:1.0"}]}}
            for i in range(start, min(count, start + 2000))])


def run_once(argv, env):
    """(cpu seconds, peak KiB, wall seconds, sha256 of stdout) of one run."""
    with tempfile.NamedTemporaryFile() as times:
        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", times.name, *argv], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wall = time.monotonic() - start
        if proc.returncode != 0:
            raise SystemExit(f"failed ({proc.returncode}): {' '.join(argv)}\n{proc.stderr.decode()}")
        user, system, rss = Path(times.name).read_text().split()[-3:]
    return float(user) + float(system), int(rss), wall, hashlib.sha256(proc.stdout).hexdigest()


def compare(label, ours, theirs, pairs, same_output, prepare=None):
    a, b = [], []
    for _ in range(pairs):
        for argv, env, out in (ours + (a,), theirs + (b,)):
            if prepare:
                prepare()
            out.append(run_once(argv, env))
    med = lambda runs, i: statistics.median(r[i] for r in runs)
    cpu_a, cpu_b = med(a, 0), med(b, 0)
    rss_a, rss_b = max(r[1] for r in a) / 1024, max(r[1] for r in b) / 1024
    wall_a, wall_b = med(a, 2), med(b, 2)
    same = ""
    if same_output:
        same = "same output" if {r[3] for r in a} == {r[3] for r in b} else "OUTPUT DIFFERS"
    print(f"{label:<34} cpu {cpu_a:6.3f}s / {cpu_b:6.3f}s = {cpu_a / max(cpu_b, 1e-6):4.2f}   "
          f"peak {rss_a:7.1f} / {rss_b:7.1f} MiB = {rss_a / rss_b:4.2f}   "
          f"wall {wall_a:6.3f}s / {wall_b:6.3f}s = {wall_a / max(wall_b, 1e-6):4.2f}   {same}", flush=True)
    return same != "OUTPUT DIFFERS"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tavorctl")
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--sizes", default="500,5000,20000")
    args = ap.parse_args()
    kubectl = shutil.which("kubectl")
    if not kubectl:
        raise SystemExit("no kubectl on PATH to compare with")
    sizes = [int(s) for s in args.sizes.split(",")]

    state = Path(tempfile.mkdtemp(prefix="tavor-compare."))
    emu = Emulator(state)
    try:
        for n in sizes:
            seed_pods(emu, f"bench{n}", n)
        env = dict(os.environ, HOME=str(state / "home"), **{k: v for k, v in emu.env.items()})
        (state / "home").mkdir()
        tcache, kcache = state / "tavor-cache", state / "kubectl-cache"
        env["TAVORCACHEDIR"] = str(tcache)
        tavor = [args.tavorctl, "--server", emu.env["TAVOR_SERVER"]]
        kube = [kubectl, "--kubeconfig", emu.env["KUBECONFIG"], "--cache-dir", str(kcache)]
        ok = True
        print(f"medians of {args.pairs} alternating pairs; each line: tavorctl / kubectl = ratio")

        # Start-up: commands that send nothing (goal: cpu <= 0.10x, peak <= 0.20x).
        ok &= compare("start-up (version)", (tavor + ["version"], env),
                      (kube + ["version", "--client"], env), args.pairs, False)
        ok &= compare("start-up (--help)", (tavor + ["--help"], env), (kube + ["--help"], env), args.pairs, False)
        ok &= compare("start-up (__complete ge)", (tavor + ["__complete", "ge"], env),
                      (kube + ["__complete", "ge"], env), args.pairs, False)

        def cold():
            shutil.rmtree(tcache, ignore_errors=True)
            shutil.rmtree(kcache, ignore_errors=True)

        ok &= compare("cold get pods -n demo", (tavor + ["get", "pods", "-n", "demo"], env),
                      (kube + ["get", "pods", "-n", "demo"], env), args.pairs, False, prepare=cold)
        ok &= compare("warm get pods -n demo", (tavor + ["get", "pods", "-n", "demo"], env),
                      (kube + ["get", "pods", "-n", "demo"], env), args.pairs, False)

        formats = [("table", []), ("wide", ["-o", "wide"]), ("json", ["-o", "json"]), ("yaml", ["-o", "yaml"]),
                   ("name", ["-o", "name"]), ("jsonpath", ["-o", "jsonpath={.items[*].metadata.name}"])]
        for n in sizes:
            for name, flags in formats:
                if n != 5000 and name in ("wide", "jsonpath"):
                    continue
                cmd = ["get", "pods", "-n", f"bench{n}", *flags]
                ok &= compare(f"{n} pods {name}", (tavor + cmd, env), (kube + cmd, env),
                              args.pairs if n <= 5000 else max(3, args.pairs // 2),
                              same_output=name not in ("table", "wide"))

        # Round trips of one warm command, as the gateway saw them.
        for cmd in (["get", "pods", "-n", "demo"], ["get", "pods", "-n", "bench500", "-o", "json"]):
            before = emu.control("GET", "/connections")["accepted"]
            seq = max([e["seq"] for e in emu.control("GET", "/journal")] or [0])
            subprocess.run(tavor + cmd, env=env, stdout=subprocess.DEVNULL, check=True)
            calls = len(emu.control("GET", f"/journal?since={seq}"))
            conns = emu.control("GET", "/connections")["accepted"] - before
            print(f"tavorctl {' '.join(cmd):<40} tunnel calls {calls}   TLS connections {conns}")
        return 0 if ok else 1
    finally:
        emu.stop()
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
