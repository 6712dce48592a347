"""Emulated object storage: pre-signed form upload grants and the form upload.

The upload-signature API of the gateway asks this module for a grant (object
key, policy, policy signature, storage access key id, bucket URL).  The grant
is then honoured by the form-upload endpoint, which checks the policy the way a
storage service does: the storage key must be known, the signature must be the
HMAC-SHA1 of the policy text under that key's secret, the policy must not have
expired and every condition in it must hold for the submitted form.  A bad
grant is answered with 403 and an XML error, as object stores do.
"""

from __future__ import annotations

import base64
import datetime as dt
import hashlib
import json
import re
import secrets
import threading
import time
from dataclasses import dataclass, field

from .gw_sign import hmac_sha1

MAX_OBJECT_BYTES = 256 * 1024 * 1024


@dataclass
class StoredObject:
    bucket: str
    key: str
    data: bytes
    filename: str
    content_type: str
    fields: dict[str, str]
    field_order: list[str]
    stored_at: float

    def summary(self) -> dict:
        return {
            "bucket": self.bucket,
            "key": self.key,
            "size": len(self.data),
            "md5": hashlib.md5(self.data).hexdigest(),
            "filename": self.filename,
            "contentType": self.content_type,
            "fields": self.fields,
            "fieldOrder": self.field_order,
            "storedAt": self.stored_at,
        }


@dataclass
class FormPart:
    name: str
    filename: str | None
    content_type: str | None
    data: bytes


class MultipartError(ValueError):
    pass


_PARAM_RE = re.compile(r';\s*([A-Za-z0-9_*-]+)\s*=\s*("(?:[^"\\]|\\.)*"|[^;]*)')


def _header_params(value: str) -> tuple[str, dict[str, str]]:
    main = value.split(";", 1)[0].strip().lower()
    params = {}
    for m in _PARAM_RE.finditer(value):
        v = m.group(2).strip()
        if v.startswith('"') and v.endswith('"'):
            v = re.sub(r"\\(.)", r"\1", v[1:-1])
        params[m.group(1).lower()] = v
    return main, params


def parse_multipart(content_type: str, body: bytes) -> list[FormPart]:
    """Parses a multipart/form-data body strictly, keeping part order."""
    kind, params = _header_params(content_type or "")
    if kind != "multipart/form-data" or not params.get("boundary"):
        raise MultipartError("Content-Type must be multipart/form-data with a boundary")
    delim = b"--" + params["boundary"].encode("latin-1")
    if not body.startswith(delim):
        raise MultipartError("body does not start with the boundary")
    parts: list[FormPart] = []
    pos = 0
    while True:
        if not body.startswith(delim, pos):
            raise MultipartError("missing boundary")
        pos += len(delim)
        if body.startswith(b"--", pos):
            break
        if not body.startswith(b"\r\n", pos):
            raise MultipartError("boundary line not terminated by CRLF")
        pos += 2
        head_end = body.find(b"\r\n\r\n", pos)
        if head_end < 0:
            raise MultipartError("part headers not terminated")
        raw_headers = body[pos:head_end].decode("utf-8", "replace").split("\r\n")
        pos = head_end + 4
        nxt = body.find(b"\r\n" + delim, pos)
        if nxt < 0:
            raise MultipartError("part not terminated by a boundary")
        data = body[pos:nxt]
        pos = nxt + 2
        disposition, ctype = "", None
        for line in raw_headers:
            if ":" not in line:
                continue
            hname, hvalue = line.split(":", 1)
            if hname.strip().lower() == "content-disposition":
                disposition = hvalue.strip()
            elif hname.strip().lower() == "content-type":
                ctype = hvalue.strip()
        dkind, dparams = _header_params(disposition)
        if dkind != "form-data" or "name" not in dparams:
            raise MultipartError("part without form-data disposition and name")
        parts.append(FormPart(dparams["name"], dparams.get("filename"), ctype, data))
    return parts


class UploadRejected(Exception):
    def __init__(self, status: int, code: str, message: str):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message

    def xml(self, request_id: str) -> bytes:
        return (
            '<?xml version="1.0" encoding="UTF-8"?>\n<Error>\n'
            f"  <Code>{self.code}</Code>\n  <Message>{_xml_escape(self.message)}</Message>\n"
            f"  <RequestId>{request_id}</RequestId>\n</Error>\n"
        ).encode("utf-8")


def _xml_escape(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _iso(t: float) -> str:
    return dt.datetime.fromtimestamp(t, dt.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def _parse_iso(text: str) -> float:
    return dt.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.000Z").replace(tzinfo=dt.timezone.utc).timestamp()


class ObjectStorage:
    """Buckets in memory plus the storage service's own signing key."""

    BUCKET = "tavor-packages"

    def __init__(self, clock=time.time, grant_ttl: float = 900.0):
        self.clock = clock
        self.grant_ttl = grant_ttl
        self.key_id = "PELOR" + secrets.token_hex(8).upper()
        self.key_secret = secrets.token_urlsafe(24)
        self._lock = threading.Lock()
        self._objects: dict[tuple[str, str], StoredObject] = {}
        self._refusals: list[dict] = []

    def reset(self) -> None:
        with self._lock:
            self._objects.clear()
            self._refusals.clear()

    def refuse(self, wanted: dict) -> dict:
        """Makes the next `count` uploads fail with `status` and an XML error, as a storage
        service refusing them would (expired credentials, a full bucket, an outage)."""
        refusal = {
            "status": int(wanted.get("status", 403)),
            "code": str(wanted.get("code", "AccessDenied")),
            "message": str(wanted.get("message", "Access denied by the storage service.")),
            "count": int(wanted.get("count", 1)),
        }
        if not 400 <= refusal["status"] <= 599:
            raise ValueError("status must be an error status (400-599)")
        with self._lock:
            self._refusals.append(refusal)
        return dict(refusal)

    def refusals(self) -> list[dict]:
        with self._lock:
            return [dict(r) for r in self._refusals]

    def clear_refusals(self) -> None:
        with self._lock:
            self._refusals.clear()

    def _take_refusal(self) -> dict | None:
        with self._lock:
            if not self._refusals:
                return None
            refusal = self._refusals[0]
            refusal["count"] -= 1
            if refusal["count"] <= 0:
                self._refusals.pop(0)
            return dict(refusal)

    def issue_grant(self, base_url: str, region: str, file_name: str) -> dict:
        key = f"packages/{region}/{secrets.token_hex(6)}/{file_name}"
        policy_doc = {
            "expiration": _iso(self.clock() + self.grant_ttl),
            "conditions": [
                {"bucket": self.BUCKET},
                ["eq", "$key", key],
                ["content-length-range", 0, MAX_OBJECT_BYTES],
            ],
        }
        policy = base64.b64encode(json.dumps(policy_doc, separators=(",", ":")).encode()).decode()
        return {
            "Key": key,
            "Signature": hmac_sha1(policy, self.key_secret),
            "PELORAccessKeyId": self.key_id,
            "Policy": policy,
            "BucketName": self.BUCKET,
            "Url": f"{base_url}/pelor/{self.BUCKET}",
        }

    def accept_upload(self, bucket: str, content_type: str, body: bytes) -> StoredObject:
        """Checks the form against its grant and stores the file; raises UploadRejected."""
        refusal = self._take_refusal()
        if refusal:
            raise UploadRejected(refusal["status"], refusal["code"], refusal["message"])
        try:
            parts = parse_multipart(content_type, body)
        except MultipartError as e:
            raise UploadRejected(400, "MalformedPOSTRequest", str(e))
        fields: dict[str, str] = {}
        order: list[str] = []
        file_part = None
        for i, part in enumerate(parts):
            order.append(part.name)
            if part.name == "file":
                if i != len(parts) - 1:
                    # Object stores ignore everything after the file part, so
                    # a form that puts fields there would silently lose them.
                    raise UploadRejected(400, "InvalidArgument", "the file field must be the last form field")
                file_part = part
            else:
                fields[part.name] = part.data.decode("utf-8", "replace")
        if file_part is None:
            raise UploadRejected(400, "InvalidArgument", "the form has no file field")
        for required in ("policy", "signature", "pelorAccessKeyId", "Key"):
            if not fields.get(required):
                raise UploadRejected(400, "InvalidArgument", f"the form field {required} is missing")
        if bucket != self.BUCKET:
            raise UploadRejected(404, "NoSuchBucket", f"the bucket {bucket} does not exist")
        if fields["pelorAccessKeyId"] != self.key_id:
            raise UploadRejected(403, "InvalidAccessKeyId", "the storage access key id does not exist")
        if not secrets.compare_digest(hmac_sha1(fields["policy"], self.key_secret), fields["signature"]):
            raise UploadRejected(403, "SignatureDoesNotMatch", "the policy signature does not match")
        try:
            policy = json.loads(base64.b64decode(fields["policy"], validate=True))
            expires = _parse_iso(policy["expiration"])
            conditions = policy["conditions"]
        except Exception:
            raise UploadRejected(403, "InvalidPolicyDocument", "the policy cannot be read")
        if self.clock() > expires:
            raise UploadRejected(403, "AccessDenied", "the policy has expired")
        key = fields["Key"]
        size = len(file_part.data)
        for cond in conditions:
            if isinstance(cond, dict):
                for name, value in cond.items():
                    actual = bucket if name == "bucket" else fields.get(name)
                    if actual != value:
                        raise UploadRejected(403, "AccessDenied", f"policy condition failed: {name}")
            elif cond[0] == "eq":
                name = cond[1].lstrip("$")
                actual = key if name == "key" else fields.get(name)
                if actual != cond[2]:
                    raise UploadRejected(403, "AccessDenied", f"policy condition failed: {name}")
            elif cond[0] == "content-length-range":
                if not cond[1] <= size <= cond[2]:
                    raise UploadRejected(403, "EntityTooLarge", "the file size is outside the allowed range")
        obj = StoredObject(
            bucket=bucket, key=key, data=file_part.data, filename=file_part.filename or "",
            content_type=file_part.content_type or "", fields=fields, field_order=order,
            stored_at=self.clock(),
        )
        with self._lock:
            self._objects[(bucket, key)] = obj
        return obj

    def get(self, bucket: str, key: str) -> StoredObject | None:
        with self._lock:
            return self._objects.get((bucket, key))

    def list(self) -> list[StoredObject]:
        with self._lock:
            return list(self._objects.values())
