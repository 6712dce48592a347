"""Command line of the emulator: `python3 -m emulator serve --state DIR`.

Starts every listener, writes the client environment to DIR/env (shell export
lines) and DIR/env.json, prints it, creates DIR/ready and stays in the
foreground until SIGTERM or SIGINT.
"""

from __future__ import annotations

import argparse
import signal
import sys
import threading


def _serve(args: argparse.Namespace) -> int:
    from .gw_app import Emulator
    from .kube import KubeAPIServer

    kube = KubeAPIServer(seed=args.seed or "")
    if args.seed == "demo":
        kube.seed_demo()
    emulator = Emulator(args.state, kube, port=args.port, latency_ms=args.latency_ms)
    env = emulator.start()
    for key, value in env.items():
        print(f"export {key}={value}")
    print(f"# security-token credentials are in {emulator.state_dir}/env.json (member \"sts\")")
    sys.stdout.flush()

    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    emulator.mark_ready()
    while not stop.wait(1.0):
        pass
    emulator.stop()
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m emulator", description="Local Tavor service emulator")
    sub = parser.add_subparsers(dest="command", required=True)
    serve = sub.add_parser("serve", help="run the emulator in the foreground")
    serve.add_argument("--state", required=True, help="state directory (certificates, credentials, env files)")
    serve.add_argument("--port", type=int, default=0, help="gateway port (0 picks a free port)")
    serve.add_argument("--seed", choices=["demo"], help="load a data set at start")
    serve.add_argument("--latency-ms", type=float, default=0,
                       help="delay added to every call on the gateway and the direct endpoint")
    args = parser.parse_args(argv)
    if args.command == "serve":
        return _serve(args)
    return 2


if __name__ == "__main__":
    sys.exit(main())
