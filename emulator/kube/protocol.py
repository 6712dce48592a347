"""Wire-level constants and helpers shared by the request handlers."""

import json

from . import errors


JSON = "application/json"
PATCH_TYPES = ["application/json-patch+json", "application/merge-patch+json",
               "application/strategic-merge-patch+json", "application/apply-patch+yaml"]
CR_PATCH_TYPES = ["application/json-patch+json", "application/merge-patch+json", "application/apply-patch+yaml"]
SERVER_VERSION = {"major": "1", "minor": "32", "gitVersion": "v1.32.4", "gitCommit": "59526cd4867447956156ae3a602fcbac10a2c335",
                  "gitTreeState": "clean", "buildDate": "2025-04-22T15:55:25Z", "goVersion": "go1.23.8",
                  "compiler": "gc", "platform": "linux/amd64"}


def header_value(headers, name):
    for k, v in (headers or {}).items():
        if k.lower() == name.lower():
            if isinstance(v, (list, tuple)):
                return ", ".join(v)
            return v
    return ""


def bool_param(q, name):
    v = q.get(name)
    return v is not None and v.lower() in ("true", "1")


def int_param(q, name):
    v = q.get(name)
    if v is None or v == "":
        return None
    try:
        return int(v)
    except ValueError:
        raise errors.bad_request('invalid value for %s: "%s"' % (name, v))


def json_bytes(obj):
    return json.dumps(obj, separators=(",", ":")).encode()


class Response:
    def __init__(self, code, body, content_type=JSON, warnings=()):
        self.code, self.body, self.content_type, self.warnings = code, body, content_type, list(warnings)
