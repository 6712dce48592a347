"""tavorctl proxy under load, beside the emulator's direct endpoint.

1. 64 concurrent clients, each sending GET requests of one pod on a kept-alive connection, for a
   fixed number of requests: through the proxy and directly. Requests per second and the
   client-side p50 / p99 latency of each, and the proxy's own CPU time per request (from
   /proc/PID/stat), which includes signing each tunnel call and its TLS traffic.
2. The same one request sent serially, through the proxy and directly: the p50 difference is what
   the tunnel path (proxy, tunnel call, gateway) adds to a request.
3. 64 stock kubectl processes at once (`get pod`), through the proxy and directly: wall time and
   per-process p50 / p99.
4. 64 watches held open through the proxy: its peak resident memory (VmHWM) while they run,
   beside its resident memory when idle.

    bench/proxy_bench.py TAVORCTL [--requests 20] [--watch-seconds 15]
"""
import argparse
import http.client
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from compare import Emulator

CLIENTS = 64
PATH = "/api/v1/namespaces/demo/pods/standalone"


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kib(pid, key):
    m = re.search(rf"^{key}:\s+(\d+) kB", Path(f"/proc/{pid}/status").read_text(), re.M)
    return int(m.group(1))


def load(host, port, requests_each):
    """64 clients, each `requests_each` GETs on one connection: (seconds, latencies)."""
    latencies, lock, errors = [], threading.Lock(), []

    def client():
        conn = http.client.HTTPConnection(host, port, timeout=120)
        mine = []
        for _ in range(requests_each):
            start = time.perf_counter()
            conn.request("GET", PATH, headers={"Accept": "application/json", "Host": f"localhost:{port}"})
            resp = conn.getresponse()
            resp.read()
            mine.append(time.perf_counter() - start)
            if resp.status != 200:
                errors.append(resp.status)
        conn.close()
        with lock:
            latencies.extend(mine)

    threads = [threading.Thread(target=client) for _ in range(CLIENTS)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise SystemExit(f"{len(errors)} requests failed: {errors[:5]}")
    return time.perf_counter() - start, latencies


def serial(host, port, count):
    conn = http.client.HTTPConnection(host, port, timeout=60)
    out = []
    for _ in range(count):
        start = time.perf_counter()
        conn.request("GET", PATH, headers={"Host": f"localhost:{port}"})
        conn.getresponse().read()
        out.append(time.perf_counter() - start)
    return out


def kubectl_burst(kubectl, kubeconfig, cache):
    """64 kubectl processes at once: (wall seconds, per-process seconds)."""
    def one(out, i):
        start = time.perf_counter()
        r = subprocess.run([kubectl, "--kubeconfig", kubeconfig, "--cache-dir", cache, "get", "pod",
                            "standalone", "-n", "demo"], capture_output=True, text=True, timeout=300)
        out[i] = (time.perf_counter() - start, r.returncode)

    subprocess.run([kubectl, "--kubeconfig", kubeconfig, "--cache-dir", cache, "api-resources"],
                   capture_output=True, timeout=120)  # a warm discovery cache, as in daily use
    results = [None] * CLIENTS
    threads = [threading.Thread(target=one, args=(results, i)) for i in range(CLIENTS)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.perf_counter() - start
    failed = [r for r in results if r[1] != 0]
    if failed:
        raise SystemExit(f"{len(failed)} kubectl runs failed")
    return wall, [r[0] for r in results]


def watches(port, seconds):
    """64 watches of pods in demo, each asking the server to end it after `seconds`."""
    def one():
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=seconds + 90)
        conn.request("GET", f"/api/v1/namespaces/demo/pods?watch=true&timeoutSeconds={seconds}",
                     headers={"Host": f"localhost:{port}"})
        resp = conn.getresponse()
        resp.read()
        conn.close()

    threads = [threading.Thread(target=one) for _ in range(CLIENTS)]
    for t in threads:
        t.start()
    return threads


def report(label, seconds, latencies):
    print(f"  {label:<22} {len(latencies) / seconds:8.1f} req/s   p50 {percentile(latencies, 50) * 1000:7.1f} ms"
          f"   p99 {percentile(latencies, 99) * 1000:7.1f} ms")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tavorctl")
    ap.add_argument("--requests", type=int, default=20, help="GET requests per client")
    ap.add_argument("--watch-seconds", type=int, default=15)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        state = Path(tmp)
        emu = Emulator(state)
        proxy = None
        try:
            # Through the tunnel a watch lasts at most this long; the bench's watches end sooner.
            emu.control("POST", "/settings", {"tunnel_stream_limit": args.watch_seconds + 30})
            env = dict(os.environ, HOME=str(state / "home"), TAVORCACHEDIR=str(state / "cache"), **emu.env)
            kubeconfig = state / "proxy.kubeconfig"
            proxy = subprocess.Popen([args.tavorctl, "--server", emu.env["TAVOR_SERVER"], "proxy", "--port=0",
                                      f"--write-kubeconfig={kubeconfig}"],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            port = int(proxy.stdout.readline().rsplit(":", 1)[1])
            direct = emu.env["TAVOR_KUBE_DIRECT"].removeprefix("http://")
            dhost, dport = direct.rsplit(":", 1)

            serial("127.0.0.1", port, 5)  # the tunnel's connection is open before measuring
            print(f"{CLIENTS} concurrent clients, {args.requests} GET {PATH} each (kept-alive connections):")
            cpu0 = cpu_seconds(proxy.pid)
            took, lat = load("127.0.0.1", port, args.requests)
            cpu1 = cpu_seconds(proxy.pid)
            report("through the proxy", took, lat)
            took, lat = load(dhost, int(dport), args.requests)
            report("direct", took, lat)
            print(f"  proxy CPU per request  {(cpu1 - cpu0) / (CLIENTS * args.requests) * 1000:.2f} ms")

            s_proxy, s_direct = serial("127.0.0.1", port, 50), serial(dhost, int(dport), 50)
            print("One client, 50 requests in a row:")
            print(f"  through the proxy p50 {statistics.median(s_proxy) * 1000:.1f} ms, direct p50 "
                  f"{statistics.median(s_direct) * 1000:.1f} ms")

            kubectl = shutil.which("kubectl")
            if kubectl:
                print(f"{CLIENTS} stock kubectl processes at once (get pod standalone):")
                for label, config in (("through the proxy", str(kubeconfig)), ("direct", emu.env["KUBECONFIG"])):
                    wall, lat = kubectl_burst(kubectl, config, str(state / ("kc-" + label[0])))
                    print(f"  {label:<22} wall {wall:6.2f} s   p50 {percentile(lat, 50):6.2f} s   "
                          f"p99 {percentile(lat, 99):6.2f} s")

            idle = memory_kib(proxy.pid, "VmRSS")
            threads = watches(port, args.watch_seconds)
            peak, deadline = 0, time.time() + args.watch_seconds + 60
            while any(t.is_alive() for t in threads) and time.time() < deadline:
                peak = max(peak, memory_kib(proxy.pid, "VmRSS"))
                time.sleep(0.2)
            for t in threads:
                t.join()
            print(f"{CLIENTS} watches open through the proxy for {args.watch_seconds} s:")
            print(f"  proxy resident memory: idle {idle / 1024:.1f} MiB, peak {peak / 1024:.1f} MiB "
                  f"(VmHWM over the whole run {memory_kib(proxy.pid, 'VmHWM') / 1024:.1f} MiB)")
        finally:
            if proxy:
                proxy.send_signal(signal.SIGINT)
                proxy.wait(timeout=60)
            emu.stop()


if __name__ == "__main__":
    main()
