"""exec through the emulator's web shell, driven through a pseudo-terminal as a user would."""
import base64
import fcntl
import hashlib
import json
import os
import select
import signal
import socket
import ssl
import struct
import subprocess
import termios
import threading
import time
import urllib.request

import pytest

from conftest import _binary

PROMPT_END = b":/# "


@pytest.fixture(scope="module")
def shell_pod(emulator):
    """A pod of the demo application (it has an owner, as instances of an application do)."""
    url = emulator.env["TAVOR_KUBE_DIRECT"] + "/api/v1/namespaces/demo/pods"
    deadline = time.time() + 20
    while time.time() < deadline:
        with urllib.request.urlopen(url, timeout=10) as resp:
            pods = json.load(resp)["items"]
        owned = [p["metadata"]["name"] for p in pods if p["metadata"].get("ownerReferences")]
        if owned:
            return sorted(owned)[0]
        time.sleep(0.2)
    pytest.fail("the demo application has no pods")


def client_env(emulator, cache_dir, extra=None):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("ORBISCLOUD_") and k.lower() not in ("https_proxy", "http_proxy", "no_proxy")}
    for key in ("ORBISCLOUD_ACCESS_KEY", "ORBISCLOUD_SECRET_KEY", "ORBISCLOUD_REGION", "SSL_CERT_FILE",
                "ORBISCLOUD_API_DOMAIN", "ORBISCLOUD_LOCATION_ENDPOINT", "TAVOR_WEBSHELL_HOST",
                "TAVOR_WEBSHELL_ORIGIN"):
        env[key] = emulator.env[key]
    env["TAVORCACHEDIR"] = str(cache_dir)
    env["HOME"] = str(cache_dir.parent)
    env.update(extra or {})
    return env


def set_size(fd, rows, cols):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


class Terminal:
    """tavorctl running on the terminal side of a pseudo-terminal; the test types on the other."""

    def __init__(self, argv, env, rows=24, cols=80):
        self.controller, self.terminal = os.openpty()
        set_size(self.terminal, rows, cols)
        self.mode_before = termios.tcgetattr(self.terminal)
        self.proc = subprocess.Popen(
            argv, env=env, stdin=self.terminal, stdout=self.terminal, stderr=self.terminal,
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        self.output = b""

    def expect(self, needle: bytes, timeout=15.0) -> bytes:
        deadline = time.time() + timeout
        while needle not in self.output:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError(f"{needle!r} not seen; output so far: {self.output!r}")
            ready, _, _ = select.select([self.controller], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.controller, 65536)
                except OSError:  # the terminal side is gone
                    chunk = b""
                if not chunk and self.proc.poll() is not None:
                    raise AssertionError(f"{needle!r} not seen before exit; output: {self.output!r}")
                self.output += chunk
        return self.output

    def type(self, data: bytes):
        os.write(self.controller, data)

    def is_raw(self) -> bool:
        lflag = termios.tcgetattr(self.terminal)[3]
        return lflag & (termios.ICANON | termios.ECHO | termios.ISIG) == 0

    def wait(self, timeout=15.0) -> int:
        code = self.proc.wait(timeout=timeout)
        # Collect what is left for the assertions.
        while select.select([self.controller], [], [], 0.1)[0]:
            try:
                chunk = os.read(self.controller, 65536)
            except OSError:
                break
            if not chunk:
                break
            self.output += chunk
        return code

    def mode_restored(self) -> bool:
        return termios.tcgetattr(self.terminal) == self.mode_before

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.controller)
        os.close(self.terminal)


@pytest.fixture
def terminal(emulator, cache_dir):
    opened = []

    def open_terminal(*args, extra_env=None, rows=24, cols=80):
        argv = [_binary(), "--server", emulator.server, *args]
        t = Terminal(argv, client_env(emulator, cache_dir, extra_env), rows, cols)
        opened.append(t)
        return t

    yield open_terminal
    for t in opened:
        t.close()


def last_session(emulator):
    return emulator.control("GET", "/webshell/sessions")[-1]


def test_interactive_session_echoes_resizes_interrupts_and_restores_the_terminal(emulator, terminal, shell_pod):
    t = terminal("-n", "demo", "exec", "-it", shell_pod, "--", "ignored", "command")
    t.expect(f"root@{shell_pod}{PROMPT_END.decode()}".encode())
    assert t.is_raw()

    t.type(b"stty size\r")
    t.expect(b"24 80\r\n")
    t.type(b"echo hello there\r")
    # The remote side echoes what is typed, then runs it.
    t.expect(b"echo hello there\r\r\nhello there\r\n")

    set_size(t.terminal, 40, 132)  # the kernel signals SIGWINCH to tavorctl
    deadline = time.time() + 10
    while not last_session(emulator)["resizes"] and time.time() < deadline:
        time.sleep(0.05)
    assert last_session(emulator)["resizes"] == [{"width": 132, "height": 40}]
    t.type(b"stty size\r")
    t.expect(b"40 132\r\n")

    # Ctrl-C is a keystroke for the remote shell, not a signal for tavorctl.
    t.type(b"sleepy\x03")
    t.expect(b"^C\r\n")
    assert t.proc.poll() is None

    t.type(b"exit\r")
    assert t.wait() == 0
    assert b'"status"' not in t.output
    assert t.mode_restored()
    session = last_session(emulator)
    assert session["status"] == "Success" and session["pod"] == shell_pod
    assert session["origin"] == emulator.env["TAVOR_WEBSHELL_ORIGIN"]
    # Keystrokes leave in text frames; the one resize is the only binary frame.
    opcodes = [f["opcode"] for f in session["frames"]]
    assert set(opcodes) == {1, 2} and opcodes.count(2) == 1


def test_failure_status_ends_with_the_remote_exit_code_and_reason(terminal, shell_pod):
    t = terminal("-n", "demo", "exec", "-it", shell_pod)
    t.expect(PROMPT_END)
    t.type(b"exit 3\r")
    assert t.wait() == 3
    assert b"command terminated with non-zero exit code: exit status 3" in t.output
    assert b'"status"' not in t.output
    assert t.mode_restored()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_termination_signal_restores_the_terminal(terminal, shell_pod, sig):
    t = terminal("-n", "demo", "exec", "-it", shell_pod)
    t.expect(PROMPT_END)
    assert t.is_raw()
    t.proc.send_signal(sig)
    assert t.wait() == -sig
    assert t.mode_restored()


def test_refused_handshake_is_reported_with_status_and_reason(terminal, shell_pod):
    t = terminal("-n", "demo", "exec", "-it", shell_pod,
                 extra_env={"TAVOR_WEBSHELL_ORIGIN": "https://elsewhere.example"})
    assert t.wait() == 1
    assert b"error: websocket: bad handshake: 403 Forbidden" in t.output
    assert t.mode_restored()


class ConnectProxy:
    """A small HTTP CONNECT proxy that records the tunnels it opened and can cut them all."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.tunnels: list[str] = []
        self.sockets: list[socket.socket] = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = client.recv(4096)
            if not chunk:
                client.close()
                return
            head += chunk
        method, target = head.split(b" ")[:2]
        if method != b"CONNECT":
            client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            client.close()
            return
        host, port = target.decode().rsplit(":", 1)
        # "*.localhost" is loopback, whatever the system resolver thinks of it.
        address = "127.0.0.1" if host == "localhost" or host.endswith(".localhost") else host
        upstream = socket.create_connection((address, int(port)), timeout=10)
        upstream.settimeout(None)
        with self.lock:
            self.tunnels.append(target.decode())
            self.sockets += [client, upstream]
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        for a, b in ((client, upstream), (upstream, client)):
            threading.Thread(target=self._pipe, args=(a, b), daemon=True).start()

    @staticmethod
    def _pipe(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def cut(self):
        """Drops every tunnel at once, as a crashed peer or a lost network would."""
        with self.lock:
            for s in self.sockets:
                try:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    # close() alone does not end a recv() blocked in a pipe thread, which keeps
                    # the connection open until data happens to arrive: shutdown() ends it now.
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                try:
                    s.close()
                except OSError:
                    pass

    def close(self):
        self.cut()
        self.server.close()


@pytest.fixture
def proxy():
    p = ConnectProxy()
    yield p
    p.close()


def test_session_runs_through_the_https_proxy_and_ends_with_its_loss(emulator, terminal, shell_pod, proxy):
    t = terminal("-n", "demo", "exec", "-it", shell_pod, extra_env={"HTTPS_PROXY": proxy.url})
    t.expect(PROMPT_END)
    t.type(b"hostname\r")
    t.expect(f"{shell_pod}\r\n".encode())
    assert emulator.env["TAVOR_WEBSHELL_HOST"] in proxy.tunnels
    # The connection dies under the session: tavorctl ends with the error and the terminal is
    # usable again.
    proxy.cut()
    assert t.wait() == 1
    assert b"error: websocket: close 1006 (abnormal closure): unexpected EOF" in t.output
    assert t.mode_restored()


def test_no_proxy_excludes_the_web_shell_host(emulator, terminal, shell_pod, proxy):
    shell_host = emulator.env["TAVOR_WEBSHELL_HOST"].split(":")[0]
    t = terminal("-n", "demo", "exec", "-it", shell_pod,
                 extra_env={"HTTPS_PROXY": proxy.url, "NO_PROXY": shell_host})
    t.expect(PROMPT_END)
    t.type(b"exit\r")
    assert t.wait() == 0
    assert emulator.env["TAVOR_WEBSHELL_HOST"] not in proxy.tunnels


@pytest.fixture(scope="module")
def orphan_pod(emulator):
    emulator.control("POST", "/seed", [{"apiVersion": "v1", "kind": "Pod",
                                        "metadata": {"name": "lonely", "namespace": "demo"},
                                        "spec": {"containers": [{"name": "c", "image": "busybox"}]}}])
    return "lonely"


def test_errors_before_any_session(tavorctl, terminal, shell_pod, orphan_pod):
    expected = 'sorry, currently the exec command only supports start a new tty, please add "-it" for your command'
    for args in (["exec", shell_pod], ["exec", "-i", shell_pod], ["exec", "-t", shell_pod]):
        r = tavorctl("-n", "demo", *args)
        assert (r.code, r.err) == (1, f"error: {expected}\n"), (args, r)
    # Standard input from a pipe is not a terminal.
    r = tavorctl("-n", "demo", "exec", "-it", shell_pod, stdin="ls\n")
    assert r.code == 1
    assert r.err == ("Unable to use a TTY - input is not a terminal or the right kind of file\n"
                     f"error: {expected}\n")
    r = tavorctl("-n", "demo", "exec", "-it")
    assert (r.code, r.err) == (1, "error: podName shouldn't be empty\n")

    for pod, message in (("nope", b'Error from server (NotFound): pods "nope" not found'),
                         (orphan_pod, b"error: pod's owner shouldn't be empty")):
        t = terminal("-n", "demo", "exec", "-it", pod)
        assert t.wait() == 1
        assert message in t.output, t.output
        assert t.mode_restored()


class HostileWebShell:
    """A web shell of the tests' own on the emulator's certificate: it accepts the WebSocket
    handshake, sends the frames of a scenario and then sends a close frame (`close_code`), waits
    for the client to end the connection (`close_code` "wait"), or drops the connection without
    a closing handshake (None)."""

    GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, tls_dir):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(str(tls_dir / "server.pem"), str(tls_dir / "server.key"))
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.frames = []
        self.close_code = None  # None: drop the connection without a close frame

    @staticmethod
    def frame(opcode, payload, fin=True):
        head = bytes([(0x80 if fin else 0) | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([n])
        elif n < 1 << 16:
            head += bytes([126]) + n.to_bytes(2, "big")
        else:
            head += bytes([127]) + n.to_bytes(8, "big")
        return head + payload

    def serve_once(self):
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        client, _ = self.server.accept()
        conn = self.context.wrap_socket(client, server_side=True)
        head = b""
        while b"\r\n\r\n" not in head:
            head += conn.recv(4096)
        key = next(line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
                   if line.lower().startswith(b"sec-websocket-key:"))
        accept = base64.b64encode(hashlib.sha1(key + self.GUID).digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        for f in self.frames:
            conn.sendall(f)
        if self.close_code is not None:
            if self.close_code != "wait":
                code, reason = self.close_code
                conn.sendall(self.frame(0x8, code.to_bytes(2, "big") + reason))
            # Waits for the client's answering close frame (or its end) before hanging up.
            conn.settimeout(10)
            try:
                while conn.recv(65536):
                    pass
            except OSError:
                pass
        # Without a close frame the connection simply ends (no TLS close_notify either).
        conn.close()

    def close(self):
        self.server.close()


@pytest.fixture
def hostile_shell(emulator):
    shell = HostileWebShell(emulator.state_dir / "tls")
    yield shell
    shell.close()


BIG = 33 << 20
SUCCESS = b'{"metadata":{},"status":"Success"}'


STREAM_ENDINGS = [
    # A message larger than any one read is passed on whole, in pieces.
    ("large message", [(0x1, b"start\r\n"), (0x2, b"x" * BIG), (0x1, SUCCESS)], (1000, b""),
     0, b"start\r\n" + b"x" * BIG, b""),
    ("closed in order without status", [(0x1, b"bye\r\n")], (1000, b""), 0, b"bye\r\n", b""),
    ("invalid UTF-8 in a text frame", [(0x1, b"ok\r\n"), (0x1, b"caf\xc3 \xff")], "wait", 1, b"ok\r\n",
     b"error: websocket: invalid UTF-8 in text frame\n"),
    ("connection lost", [(0x1, b"partial")], None, 1, b"partial",
     b"error: websocket: close 1006 (abnormal closure): unexpected EOF\n"),
    ("closed with an error code", [], (1011, b"shell crashed"), 1, b"",
     b"error: websocket: close 1011 (internal server error): shell crashed\n"),
]


@pytest.mark.parametrize("scenario, frames, close_code, expected_code, expected_out, expected_err",
                         STREAM_ENDINGS, ids=[case[0] for case in STREAM_ENDINGS])
def test_a_broken_or_refused_stream_is_an_error(emulator, cache_dir, shell_pod, hostile_shell, tmp_path,
                                                scenario, frames, close_code, expected_code,
                                                expected_out, expected_err):
    hostile_shell.frames = [HostileWebShell.frame(op, data) for op, data in frames]
    hostile_shell.close_code = close_code
    hostile_shell.serve_once()
    env = client_env(emulator, cache_dir, {"TAVOR_WEBSHELL_HOST": f"console.localhost:{hostile_shell.port}"})
    controller, terminal = os.openpty()
    try:
        with open(tmp_path / "out", "wb") as out, open(tmp_path / "err", "wb") as err:
            proc = subprocess.Popen([_binary(), "--server", emulator.server, "-n", "demo", "exec", "-it",
                                     shell_pod], env=env, stdin=terminal, stdout=out, stderr=err)
            code = proc.wait(timeout=120)
    finally:
        os.close(controller)
        os.close(terminal)
    got_out = (tmp_path / "out").read_bytes()
    got_err = (tmp_path / "err").read_bytes()
    assert (code, len(got_out), got_err) == (expected_code, len(expected_out), expected_err), scenario
    assert got_out == expected_out, scenario
