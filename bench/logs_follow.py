#!/usr/bin/env python3
"""logs -f through the tunnel, which follows a log by a chain of short calls: latency, cost
and memory, on one emulator.

A flowing container: a pod prints numbered lines, each carrying the time it was printed, at
RATE lines a second for SECONDS, then exits; `tavorctl logs -f` follows it. Reported: the
delay from a line's printing to its arrival on tavorctl's standard output (median, 95th
percentile, max), whether every line came exactly once and in order, the time from the
container's last line to the command's end, tunnel calls a minute while lines flow, and peak
memory, with the resident size sampled over the run to show whether it grows.

A quiet container: a running pod that prints nothing, followed for QUIET seconds: tunnel calls
a minute once the pauses have grown (after the first 20 seconds) and over the whole time.

    bench/logs_follow.py [TAVORCTL] [--rate 20] [--seconds 30] [--quiet 60]

The long run (ten minutes at 100 lines a second) for the memory of a long follow:

    bench/logs_follow.py --rate 100 --seconds 600 --quiet 0
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from compare import Emulator

ROOT = Path(__file__).resolve().parents[1]
NS = "bench"


def pod(name):
    return {"apiVersion": "v1", "kind": "Pod", "metadata": {"name": name, "namespace": NS},
            "spec": {"containers": [{"name": "main", "image": "busybox"}]}}


def tunnel_calls(emu, pod_name, since_time=0.0):
    """Tunnel calls about one pod (its log and the pod itself) after a time."""
    marker = f"/namespaces/{NS}/pods/{pod_name}"
    return sum(1 for e in emu.control("GET", "/journal")
               if e.get("time", 0) >= since_time and marker in ((e.get("inner") or {}).get("path") or ""))


def rss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return None


def follow_flowing(emu, tavor, env, rate, seconds):
    count = int(rate * seconds)
    emu.control("DELETE", "/journal")
    started = time.time()
    proc = subprocess.Popen(tavor + ["logs", "-f", "-n", NS, "flow"], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, bufsize=0)
    arrivals = []

    def read():
        for raw in proc.stdout:
            arrivals.append((time.time(), raw.decode()))

    reader = threading.Thread(target=read)
    reader.start()
    time.sleep(1.0)  # the follow is under way before the first line
    emu.control("POST", "/kube/writer", {"namespace": NS, "pod": "flow", "rate": rate, "count": count,
                                         "text": "{n} {t:.6f}", "exitCode": 0})
    samples = []
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            break
        kib = rss_kib(proc.pid)
        if kib:
            samples.append(kib)
        time.sleep(0.2)
    ended = time.time()
    reader.join()
    err = proc.stderr.read().decode()
    calls = tunnel_calls(emu, "flow", started)

    numbers, delays = [], []
    for at, line in arrivals:
        fields = line.split()
        if len(fields) != 2 or not fields[0].isdigit():
            continue  # what the container printed at its start
        numbers.append(int(fields[0]))
        delays.append(at - float(fields[1]))
    in_order = numbers == list(range(1, count + 1))
    last_printed = float(arrivals[-1][1].split()[1]) if numbers else ended
    delays.sort()
    print(f"flowing: {count} lines at {rate:g}/s for {seconds:g}s; exit status {proc.returncode}"
          + (f"; stderr {err.strip()!r}" if err.strip() else ""))
    print(f"  every line once, in order: {'yes' if in_order else 'NO'} ({len(numbers)} lines arrived)")
    if delays:
        p95 = delays[min(len(delays) - 1, int(len(delays) * 0.95))]
        print(f"  line to stdout: median {statistics.median(delays):.2f}s  p95 {p95:.2f}s  max {delays[-1]:.2f}s")
    print(f"  last line to the command's end: {ended - last_printed:.2f}s")
    print(f"  tunnel calls: {calls} ({calls * 60 / max(ended - started, 1e-9):.1f} a minute)")
    if samples:
        quarter = max(1, len(samples) // 4)
        parts = [max(samples[i:i + quarter]) / 1024 for i in range(0, len(samples), quarter)]
        print("  resident MiB by quarter of the run: " + "  ".join(f"{p:.1f}" for p in parts[:4]))
    print(f"  peak memory: {usage.ru_maxrss / 1024:.1f} MiB")
    return in_order and proc.returncode == 0


def follow_quiet(emu, tavor, env, seconds):
    started = time.time()
    proc = subprocess.Popen(tavor + ["logs", "-f", "-n", NS, "quiet"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    time.sleep(seconds)
    ended = time.time()
    proc.send_signal(signal.SIGINT)
    proc.wait(timeout=30)
    total = tunnel_calls(emu, "quiet", started)
    warm = min(20.0, seconds / 2)
    steady = tunnel_calls(emu, "quiet", started + warm)
    print(f"quiet: followed {seconds:g}s; exit status {proc.returncode} after Ctrl-C")
    print(f"  tunnel calls: {total} ({total * 60 / seconds:.1f} a minute); "
          f"after the first {warm:g}s: {steady * 60 / (ended - started - warm):.1f} a minute")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("tavorctl", nargs="?", default=str(ROOT / "build" / "tavorctl"))
    ap.add_argument("--rate", type=float, default=20, help="lines a second of the flowing container")
    ap.add_argument("--seconds", type=float, default=30, help="how long it prints")
    ap.add_argument("--quiet", type=float, default=60, help="seconds to follow the quiet container (0: skip)")
    args = ap.parse_args()

    state = Path(tempfile.mkdtemp(prefix="tavor-follow-bench."))
    emu = Emulator(state)
    ok = True
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISCLOUD_")}
        env.update(emu.env, HOME=str(state / "home"), TAVORCACHEDIR=str(state / "tavor-cache"))
        tavor = [args.tavorctl, "--server", emu.env["TAVOR_SERVER"]]
        emu.control("POST", "/seed", [{"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": NS}},
                                      pod("flow"), pod("quiet")])
        subprocess.run(tavor + ["get", "pods", "-n", NS], env=env, check=True, capture_output=True)
        ok = follow_flowing(emu, tavor, env, args.rate, args.seconds)
        if args.quiet > 0:
            follow_quiet(emu, tavor, env, args.quiet)
    finally:
        emu.stop()
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
