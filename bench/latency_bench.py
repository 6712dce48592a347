"""Calls and wall time at a real round-trip time: tavorctl through the tunnel beside a stock
kubectl on the direct endpoint, with every call of both delayed by the same latency.

Each client has its own emulator (twins: same seed, same writes in the same order), so that the
tour's changes happen once per client. Per command the line shows the calls each client made
(tavorctl's from its gateway's journal, kubectl's from its direct endpoint's count), the median
wall times, and the floor: calls x latency, what the calls cost if each waited for the one
before it. Both clients start each round with a warm discovery cache, except on the "cold" line.

    bench/latency_bench.py TAVORCTL [--latency-ms 50] [--rounds 3]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from apply_bench import manifests
from compare import Emulator

GREETING = "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: greeting\n  namespace: demo\ndata:\n  text: {}\n"


def tour(state: Path):
    """(label, tavorctl arguments, kubectl arguments or None for the same, exit statuses allowed,
    extra environment) for each step, in order."""
    (state / "greeting.yaml").write_text(GREETING.format("hello"))
    (state / "greeting2.yaml").write_text(GREETING.format("hello again"))
    (state / "objects.yaml").write_text(manifests("1"))
    greeting, greeting2, objects = (str(state / n) for n in ("greeting.yaml", "greeting2.yaml", "objects.yaml"))
    edit = {"KUBE_EDITOR": "sed -i s/fast/careful/"}
    return [
        ("version", ["version"], ["version", "--client"], (0,), {}),
        ("api-resources --api-group=apps", ["api-resources", "--api-group=apps"], None, (0,), {}),
        ("get pods", ["get", "pods", "-n", "demo"], None, (0,), {}),
        ("get deployments,services -o wide", ["get", "deployments,services", "-n", "demo", "-o", "wide"], None,
         (0,), {}),
        ("get deploy web -o jsonpath", ["get", "deploy", "web", "-n", "demo", "-o",
                                        "jsonpath={.spec.template.spec.containers[*].image}"], None, (0,), {}),
        ("get pods -A --show-labels", ["get", "pods", "-A", "--show-labels"], None, (0,), {}),
        ("describe deploy web", ["describe", "deploy", "web", "-n", "demo"], None, (0,), {}),
        ("logs --tail=3", ["logs", "standalone", "-n", "demo", "--tail=3"], None, (0,), {}),
        ("apply -f (created)", ["apply", "-f", greeting], None, (0,), {}),
        ("diff -f", ["diff", "-f", greeting2], None, (1,), {}),
        ("apply -f (configured)", ["apply", "-f", greeting2], None, (0,), {}),
        ("label deploy web", ["label", "deploy", "web", "-n", "demo", "tier=frontend"], None, (0,), {}),
        ("annotate deploy web", ["annotate", "deploy", "web", "-n", "demo", "owner=demo-team"], None, (0,), {}),
        ("scale deploy web", ["scale", "deploy", "web", "-n", "demo", "--current-replicas=2", "--replicas=3"],
         None, (0,), {}),
        ("set image deploy/web", ["set", "image", "deploy/web", "-n", "demo", "nginx=nginx:1.27"], None, (0,), {}),
        ("get deploy web --show-labels", ["get", "deploy", "web", "-n", "demo", "--show-labels"], None, (0,), {}),
        ("delete pod --dry-run=server", ["delete", "pod", "standalone", "-n", "demo", "--dry-run=server"], None,
         (0,), {}),
        ("create configmap --dry-run=client", ["create", "configmap", "settings", "-n", "demo",
                                               "--from-literal=mode=fast", "--dry-run=client", "-o", "yaml"],
         None, (0,), {}),
        ("create configmap", ["create", "configmap", "settings", "-n", "demo", "--from-literal=mode=fast"], None,
         (0,), {}),
        ("edit configmap --output-patch", ["edit", "configmap", "settings", "-n", "demo", "--output-patch"], None,
         (0,), edit),
        ("get pod does-not-exist", ["get", "pod", "does-not-exist", "-n", "demo"], None, (1,), {}),
        ("apply -f 100 objects", ["apply", "-f", objects, "-n", "bulk"], None, (0,), {}),
        ("label -f 100 objects", ["label", "-f", objects, "-n", "bulk", "tier=bulk"], None, (0,), {}),
        ("delete -f 100 objects", ["delete", "-f", objects, "-n", "bulk"], None, (0,), {}),
    ]


def run(argv, env, allowed):
    """Wall seconds of one run."""
    start = time.monotonic()
    proc = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    if proc.returncode not in allowed:
        raise SystemExit(f"failed ({proc.returncode}): {' '.join(argv)}\n{proc.stderr.decode()}")
    return wall


class Client:
    """One client on its own emulator, and how its calls are counted there."""

    def __init__(self, state: Path, name: str, latency_ms: float, argv_of):
        self.dir = state / name
        self.dir.mkdir()
        self.emu = Emulator(self.dir, seed="demo", latency_ms=latency_ms)
        (self.dir / "home").mkdir()
        self.env = dict(os.environ, HOME=str(self.dir / "home"), TAVORCACHEDIR=str(self.dir / "tavor-cache"),
                        **self.emu.env)
        self.base = argv_of(self)
        self.emu.control("POST", "/seed", [{"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": "bulk"}}])

    def calls(self):
        raise NotImplementedError

    def drop_caches(self):
        shutil.rmtree(self.dir / "tavor-cache", ignore_errors=True)
        shutil.rmtree(self.dir / "kubectl-cache", ignore_errors=True)

    def measure(self, args, allowed, extra_env):
        before = self.calls()
        wall = run(self.base + args, dict(self.env, **extra_env), allowed)
        return self.calls() - before, wall


class Tunnelled(Client):
    def calls(self):
        return len(self.emu.control("GET", "/journal"))


class Direct(Client):
    def calls(self):
        return self.emu.control("GET", "/direct/requests")["count"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tavorctl")
    ap.add_argument("--latency-ms", type=float, default=50)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    kubectl = shutil.which("kubectl")
    if not kubectl:
        raise SystemExit("no kubectl on PATH to compare with")

    results = {}  # label -> {"tavorctl": [(calls, wall)], "kubectl": [...]}
    order = []
    for _ in range(args.rounds):
        state = Path(tempfile.mkdtemp(prefix="tavor-latency-bench."))
        clients = []
        try:
            ours = Tunnelled(state, "tavorctl", args.latency_ms,
                             lambda c: [args.tavorctl, "--server", c.emu.env["TAVOR_SERVER"]])
            clients.append(ours)
            theirs = Direct(state, "kubectl", args.latency_ms,
                            lambda c: [kubectl, "--kubeconfig", c.emu.env["KUBECONFIG"], "--cache-dir",
                                       str(c.dir / "kubectl-cache")])
            clients.append(theirs)
            steps = tour(state)
            # The first step of a cold cache, then the tour on warm ones.
            cold = ("get pods (cold cache)", ["get", "pods", "-n", "demo"], None, (0,), {})
            for label, ours_args, their_args, allowed, extra_env in [cold] + steps:
                if label == cold[0]:
                    ours.drop_caches()
                    theirs.drop_caches()
                if label not in results:
                    results[label] = {"tavorctl": [], "kubectl": []}
                    order.append(label)
                results[label]["tavorctl"].append(ours.measure(ours_args, allowed, extra_env))
                results[label]["kubectl"].append(
                    theirs.measure(their_args or ours_args, allowed, extra_env))
        finally:
            for c in clients:
                c.emu.stop()
            shutil.rmtree(state, ignore_errors=True)

    latency = args.latency_ms / 1000
    print(f"every call delayed {args.latency_ms:g} ms; medians of {args.rounds} rounds; "
          f"tavorctl (tunnel) / kubectl (direct); floor = calls x delay")
    print(f"{'command':<36} {'calls':>9}   {'wall':>17}  {'ratio':>5}   {'tavorctl over its floor':>23}")
    worse = []
    for label in order:
        a, b = results[label]["tavorctl"], results[label]["kubectl"]
        calls_a, calls_b = max(r[0] for r in a), max(r[0] for r in b)
        wall_a, wall_b = statistics.median(r[1] for r in a), statistics.median(r[1] for r in b)
        floor = calls_a * latency
        marks = []
        if calls_a > calls_b:
            marks.append("MORE CALLS")
        if wall_a > wall_b:
            marks.append("SLOWER")
        if marks:
            worse.append(label)
        print(f"{label:<36} {calls_a:4d} / {calls_b:<4d}   {wall_a:6.3f}s / {wall_b:6.3f}s  "
              f"{wall_a / max(wall_b, 1e-6):5.2f}   {wall_a - floor:+7.3f}s (floor {floor:5.2f}s)  "
              f"{' '.join(marks)}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
