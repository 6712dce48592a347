"""Emulated web shell of the service console.

A client first obtains a single-use token from the gateway's token API, then
opens a WebSocket (over the gateway's TLS listener) to
"/websocket/qivraWebshell?region=R&tokenId=T" with the console's https origin.
The session runs a tiny line-oriented fake shell: every received byte is echoed
back unchanged (as a terminal in raw mode would), and complete lines run a few
built-in commands.  The wire protocol is bare: raw bytes in frames, no
envelope.  The one control message is a binary frame holding exactly the
terminal size record {"Width": W, "Height": H}, which resizes the remote
terminal (what "stty size" reports).  When the shell ends it sends a Kubernetes-style status text, which
begins with the end marker the client looks for ("Success" for exit status 0,
"Failure" otherwise), and closes the connection.
"""

from __future__ import annotations

import base64
import http
import json
import secrets
import shlex
import threading
import time
import urllib.parse
from dataclasses import dataclass, field

from websockets.frames import OP_BINARY, OP_CLOSE, OP_CONT, OP_TEXT
from websockets.http11 import Request
from websockets.server import ServerConnection

WEBSHELL_PATH = "/websocket/qivraWebshell"
SUCCESS_MARKER = b'{"metadata":{},"status":"Success"'
FAILURE_MARKER = b'{"metadata":{},"status":"Failure"'
IDLE_TIMEOUT = 300.0


def parse_resize(data: bytes) -> tuple[int, int] | None:
    """The (columns, lines) of a resize message, or None for anything else."""
    try:
        msg = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
    if not isinstance(msg, dict) or set(msg) != {"Width", "Height"}:
        return None
    width, height = msg["Width"], msg["Height"]
    if not all(isinstance(v, int) and not isinstance(v, bool) and 0 < v < 65536 for v in (width, height)):
        return None
    return width, height


def final_status(exit_code: int) -> bytes:
    if exit_code == 0:
        text = json.dumps({"metadata": {}, "status": "Success"}, separators=(",", ":")).encode()
        assert text.startswith(SUCCESS_MARKER)
        return text
    text = json.dumps(
        {
            "metadata": {},
            "status": "Failure",
            "message": f"command terminated with non-zero exit code: exit status {exit_code}",
            "reason": "NonZeroExitCode",
            "details": {"causes": [{"reason": "ExitCode", "message": str(exit_code)}]},
        },
        separators=(",", ":"),
    ).encode()
    assert text.startswith(FAILURE_MARKER)
    return text


@dataclass
class ShellToken:
    token: str
    region: str
    namespace: str
    pod: str
    app_id: str
    lines: int
    columns: int
    expires: float
    used: bool = False


class FakeShell:
    """A line-oriented stand-in for the shell of an application instance."""

    LISTING = "app  bin  etc  home  lib  proc  root  tmp  usr  var"

    def __init__(self, tok: ShellToken):
        self.tok = tok
        self.line = bytearray()
        self.after_cr = False
        self.exit_code: int | None = None

    @property
    def prompt(self) -> bytes:
        return f"root@{self.tok.pod}:/# ".encode()

    def start(self) -> bytes:
        return f"Connected to {self.tok.namespace}/{self.tok.pod}\r\n".encode() + self.prompt

    def feed(self, data: bytes) -> list[bytes]:
        """Returns the chunks to send: the unchanged echo first, then command output."""
        out = [data]
        for b in data:
            if self.exit_code is not None:
                break
            if b == 0x0A and self.after_cr:
                self.after_cr = False
                continue
            self.after_cr = b == 0x0D
            if b in (0x0D, 0x0A):
                line = bytes(self.line)
                self.line.clear()
                result = self.run(line)
                if self.exit_code is None:
                    out.append(b"\r\n" + result + self.prompt)
                elif result:
                    out.append(b"\r\n" + result)
            elif b == 0x03:
                self.line.clear()
                out.append(b"^C\r\n" + self.prompt)
            elif b == 0x04:
                if not self.line:
                    self.exit_code = 0
            elif b == 0x7F:
                if self.line:
                    self.line.pop()
            else:
                self.line.append(b)
        return [chunk for chunk in out if chunk]

    def run(self, raw: bytes) -> bytes:
        text = raw.decode("utf-8", "surrogateescape")
        try:
            argv = shlex.split(text)
        except ValueError:
            return b"sh: syntax error: unterminated quoted string\r\n"
        if not argv:
            return b""
        cmd, args = argv[0], argv[1:]

        def lines(*items: str) -> bytes:
            return "".join(i + "\r\n" for i in items).encode("utf-8", "surrogateescape")

        if cmd == "echo":
            return lines(" ".join(args))
        if cmd == "hostname" or (cmd == "cat" and args == ["/etc/hostname"]):
            return lines(self.tok.pod)
        if cmd == "pwd":
            return lines("/")
        if cmd == "whoami":
            return lines("root")
        if cmd == "stty" and args == ["size"]:
            return lines(f"{self.tok.lines} {self.tok.columns}")
        if cmd == "env":
            return lines(f"HOSTNAME={self.tok.pod}", f"POD_NAMESPACE={self.tok.namespace}",
                         "TERM=xterm", f"LINES={self.tok.lines}", f"COLUMNS={self.tok.columns}")
        if cmd == "ls":
            if not args or args[0] in ("/", "."):
                return lines(self.LISTING)
            return lines(f"ls: cannot access '{args[0]}': No such file or directory")
        if cmd in ("true", "false"):
            return b""
        if cmd == "exit":
            if not args:
                self.exit_code = 0
            elif args[0].lstrip("-").isdigit():
                self.exit_code = int(args[0]) & 0xFF
            else:
                self.exit_code = 2
                return lines(f"sh: exit: {args[0]}: numeric argument required")
            return b""
        return lines(f"sh: {cmd}: not found")


@dataclass
class SessionRecord:
    id: int
    pod: str
    namespace: str
    app_id: str
    origin: str
    received: bytearray = field(default_factory=bytearray)
    sent: bytearray = field(default_factory=bytearray)
    frames: list[dict] = field(default_factory=list)
    status: str | None = None
    ended_by: str = ""
    resizes: list[dict] = field(default_factory=list)

    def to_json(self) -> dict:
        return {
            "id": self.id,
            "pod": self.pod,
            "namespace": self.namespace,
            "appId": self.app_id,
            "origin": self.origin,
            "received": base64.b64encode(bytes(self.received)).decode(),
            "sent": base64.b64encode(bytes(self.sent)).decode(),
            "frames": self.frames[:500],
            "status": self.status,
            "endedBy": self.ended_by,
            "resizes": self.resizes,
        }


class WebShell:
    """Token store and session runner of the web shell."""

    def __init__(self, origin: str, clock=time.time, token_ttl: float = 120.0):
        self.origin = origin
        self.extra_origins: set[str] = set()
        self.clock = clock
        self.token_ttl = token_ttl
        self._lock = threading.Lock()
        self._tokens: dict[str, ShellToken] = {}
        self._sessions: list[SessionRecord] = []

    def reset(self) -> None:
        with self._lock:
            self._tokens.clear()
            self._sessions.clear()

    def issue_token(self, region: str, namespace: str, pod: str, app_id: str, lines: int, columns: int) -> str:
        tok = ShellToken(secrets.token_hex(16), region, namespace, pod, app_id, lines, columns,
                         self.clock() + self.token_ttl)
        with self._lock:
            self._tokens[tok.token] = tok
        return tok.token

    def sessions(self) -> list[dict]:
        with self._lock:
            return [s.to_json() for s in self._sessions]

    def _claim(self, token: str, region: str) -> tuple[ShellToken | None, str]:
        with self._lock:
            tok = self._tokens.get(token)
            if tok is None:
                return None, "unknown web-shell token"
            if tok.used:
                return None, "web-shell token already used"
            if self.clock() > tok.expires:
                return None, "web-shell token expired"
            if tok.region != region:
                return None, "region does not match the web-shell token"
            tok.used = True
            return tok, ""

    def handle(self, handler) -> str:
        """Runs one WebSocket session on an HTTP request handler's connection.

        Returns a short verdict for the gateway journal.  The connection is
        never reused for HTTP afterwards.
        """
        handler.close_connection = True
        conn = ServerConnection(origins=sorted({self.origin} | self.extra_origins), max_size=1 << 20)
        # The HTTP layer has already read the upgrade request; it is handed to
        # the WebSocket connection as bytes so that its own parser checks it
        # and moves on to frames afterwards.
        raw = f"GET {handler.path} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in handler.headers.items()) + "\r\n"
        conn.receive_data(raw.encode("latin-1"))
        events = conn.events_received()
        if not events or not isinstance(events[0], Request):
            handler.send_error(400, "malformed WebSocket upgrade request")
            return "rejected: malformed upgrade request"
        headers = events[0].headers
        response = conn.accept(events[0])

        def flush() -> None:
            for chunk in conn.data_to_send():
                if chunk:
                    handler.wfile.write(chunk)
            handler.wfile.flush()

        if response.status_code != 101:
            conn.send_response(response)
            flush()
            return f"rejected handshake {response.status_code}"
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(handler.path).query, keep_blank_values=True))
        tok, why = self._claim(query.get("tokenId", ""), query.get("region", ""))
        if tok is None:
            conn.send_response(conn.reject(http.HTTPStatus.FORBIDDEN, why + "\n"))
            flush()
            return f"rejected: {why}"
        conn.send_response(response)
        with self._lock:
            rec = SessionRecord(len(self._sessions) + 1, tok.pod, tok.namespace, tok.app_id,
                                headers.get("Origin", ""))
            self._sessions.append(rec)
        shell = FakeShell(tok)

        def send(data: bytes) -> None:
            rec.sent += data
            try:
                data.decode("utf-8")
                conn.send_text(data)
            except UnicodeDecodeError:
                conn.send_binary(data)

        send(shell.start())
        flush()
        handler.connection.settimeout(IDLE_TIMEOUT)
        try:
            while True:
                data = handler.rfile.read1(65536)
                if not data:
                    conn.receive_eof()
                    rec.ended_by = rec.ended_by or "eof"
                    break
                conn.receive_data(data)
                for frame in conn.events_received():
                    if frame.opcode in (OP_TEXT, OP_BINARY, OP_CONT):
                        rec.frames.append({"opcode": int(frame.opcode.value), "fin": frame.fin, "size": len(frame.data)})
                        size = parse_resize(frame.data) if frame.opcode is OP_BINARY and frame.fin else None
                        if size is not None:
                            tok.columns, tok.lines = size
                            rec.resizes.append({"width": size[0], "height": size[1]})
                            continue
                        rec.received += frame.data
                        for chunk in shell.feed(frame.data):
                            send(chunk)
                        if shell.exit_code is not None:
                            rec.status = "Success" if shell.exit_code == 0 else "Failure"
                            send(final_status(shell.exit_code))
                            conn.send_close(1000, "")
                            rec.ended_by = "shell exit"
                            break
                    elif frame.opcode is OP_CLOSE:
                        rec.ended_by = "client close"
                flush()
                if rec.ended_by:
                    break
        except (OSError, TimeoutError):
            rec.ended_by = rec.ended_by or "connection error"
        return f"session {rec.id} ended: {rec.ended_by}"
