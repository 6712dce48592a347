"""events.k8s.io/v1: the core events seen through the newer Event type.

Both groups serve the same stored objects (the core form); the field names differ, so objects are
converted on the way out and on the way in, as the real server's conversion does.
"""

import json

from . import errors, schema
from .protocol import json_bytes

# core/v1 name -> events.k8s.io/v1 name for the fields that were renamed.
_RENAMED = {"involvedObject": "regarding", "message": "note", "source": "deprecatedSource",
            "firstTimestamp": "deprecatedFirstTimestamp", "lastTimestamp": "deprecatedLastTimestamp",
            "count": "deprecatedCount", "reportingComponent": "reportingController"}
_BACK = {v: k for k, v in _RENAMED.items()}


def from_core(obj):
    out = {"apiVersion": "events.k8s.io/v1"}
    for k, v in obj.items():
        if k != "apiVersion":
            out[_RENAMED.get(k, k)] = v
    out.setdefault("eventTime", None)
    return out


def to_core(obj):
    out = {"apiVersion": "v1"}
    for k, v in obj.items():
        if k != "apiVersion":
            out[_BACK.get(k, k)] = v
    if out.get("eventTime") is None:
        out.pop("eventTime", None)
    return out


class EventsV1:
    """Writes through events.k8s.io/v1 go to the core events after conversion."""

    def _events_v1_write(self, method, ctx):
        core_rt = self._by_path[("", "v1", "events")]
        if method == "PATCH":
            cur = self._get_or_404(core_rt, ctx["ns"], ctx["name"])
            patched, _ = self._apply_patch(ctx["rt"], from_core(cur), ctx, schema.GENERIC)
            if not isinstance(patched, dict):
                raise errors.bad_request("the patched object is not a JSON object")
            body, method = to_core(patched), "PUT"
        else:
            body = self._decode_body(ctx)
            if not isinstance(body, dict):
                raise errors.bad_request("the body of the request was not a JSON object")
            if body.get("apiVersion") not in (None, "events.k8s.io/v1"):
                raise errors.bad_request("the API version in the data (%s) does not match the expected API "
                                         "version (events.k8s.io/v1)" % body.get("apiVersion"))
            body = to_core(body)
        core_ctx = dict(ctx, rt=core_rt, body=json_bytes(body), headers={"Content-Type": ["application/json"]},
                        accept="application/json")
        resp = self._create(core_ctx) if method == "POST" else self._update(core_ctx)
        shown = json.loads(resp.body)
        resp.body = json_bytes(from_core(shown))
        return resp
