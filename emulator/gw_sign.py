"""Request signature checks of the emulated OpenAPI gateway.

The gateway recomputes every string to sign from what actually arrived on the
wire and never trusts anything the client says about its own computation.  Two
schemes exist: the path-pattern ("ROA") scheme, whose signature travels in the
Authorization header and covers selected headers plus the canonical resource,
and the action ("RPC") scheme, whose signature travels as the "Signature"
query parameter and covers every other parameter.  Both use HMAC-SHA1.
"""

from __future__ import annotations

import base64
import hashlib
import hmac
import urllib.parse
from dataclasses import dataclass, field

ROA_PREFIX = "x-dresk-"
SIGNED_STANDARD_HEADERS = ("Accept", "Content-MD5", "Content-Type", "Date")


def hmac_sha1(source: str, secret: str) -> str:
    digest = hmac.new(secret.encode("utf-8"), source.encode("utf-8"), hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")


def md5_base64(data: bytes) -> str:
    return base64.b64encode(hashlib.md5(data).digest()).decode("ascii")


def form_escape(text: str) -> str:
    """Form encoding of one text: unreserved bytes kept, blank as "+", the rest %XX."""
    return urllib.parse.quote_plus(text, safe="")


def form_encode(params: dict[str, str]) -> str:
    return "&".join(f"{form_escape(k)}={form_escape(params[k])}" for k in sorted(params, key=lambda s: s.encode("utf-8")))


def header_lookup(headers: list[tuple[str, str]], name: str) -> str | None:
    """Standard HTTP headers are found regardless of case; the last one wins."""
    found = None
    lname = name.lower()
    for key, value in headers:
        if key.lower() == lname:
            found = value
    return found


def roa_canonical_resource(path: str, query: dict[str, str]) -> str:
    if not query:
        return path
    parts = []
    for key in sorted(query, key=lambda s: s.encode("utf-8")):
        value = query[key]
        parts.append(key if value == "" else f"{key}={value}")
    return path + "?" + "&".join(parts)


def roa_string_to_sign(method: str, path: str, query: dict[str, str], headers: list[tuple[str, str]]) -> str:
    out = [method, "\n"]
    for name in SIGNED_STANDARD_HEADERS:
        value = header_lookup(headers, name)
        if value:
            out.append(value + "\n")
    # Only names that arrive with the exact lower-case prefix take part; a
    # header spelled X-Dresk-Foo is an ordinary, unsigned header.
    canonical: dict[str, str] = {}
    for key, value in headers:
        if key.startswith(ROA_PREFIX):
            canonical[key] = value
    for key in sorted(canonical, key=lambda s: s.encode("utf-8")):
        out.append(f"{key}:{canonical[key]}\n")
    out.append(roa_canonical_resource(path, query))
    return "".join(out)


def rpc_string_to_sign(method: str, params: dict[str, str]) -> str:
    encoded = form_encode(params)
    encoded = encoded.replace("+", "%20").replace("*", "%2A").replace("%7E", "~")
    return method + "&%2F&" + form_escape(encoded)


@dataclass
class Credential:
    key_id: str
    secret: str
    token: str | None = None


@dataclass
class Verdict:
    ok: bool
    status: int = 200
    code: str = ""
    message: str = ""
    string_to_sign: str = ""
    key_id: str = ""
    notes: list[str] = field(default_factory=list)

    @classmethod
    def fail(cls, status: int, code: str, message: str, **kw) -> "Verdict":
        return cls(False, status, code, message, **kw)


SIGNATURE_MISMATCH_MESSAGE = "Specified signature is not matched with our calculation. server string to sign is:"
INCOMPLETE_MESSAGE = "The request signature does not conform to the service standards. server string to sign is:"


def parse_authorization(value: str | None) -> tuple[str, str] | None:
    """Splits "dresk KEY:SIGNATURE"; None when the header is absent or malformed."""
    if not value or not value.startswith("dresk "):
        return None
    rest = value[len("dresk "):]
    if ":" not in rest:
        return None
    key_id, signature = rest.split(":", 1)
    if not key_id or not signature:
        return None
    return key_id, signature
