"""Decoding of Kubernetes protobuf request bodies into the JSON form the handlers work on.

kubectl's typed clients (its `create` generators, `create token`) send
`application/vnd.kubernetes.protobuf`: the magic bytes "k8s\\0", then a runtime.Unknown whose `raw`
field holds the object's own message.  The field tables in protobuf_fields.json give each
message's field numbers and JSON names.

Go's marshallers write every non-pointer scalar, zero or not, and the server's JSON leaves zero
values of omitempty fields out; so a zero scalar is dropped unless the field is one of the
pointers whose zero means something (`replicas: 0`, `suspend: false`).
"""

import base64
import datetime
import json
import os

from . import errors

MAGIC = b"k8s\x00"
CONTENT_TYPE = "application/vnd.kubernetes.protobuf"
_UNKNOWN = "k8s.io.apimachinery.pkg.runtime.Unknown"
_META = "k8s.io.apimachinery.pkg.apis.meta.v1."
_TIME, _MICRO_TIME = _META + "Time", _META + "MicroTime"
_DURATION, _FIELDS = _META + "Duration", _META + "FieldsV1"
_QUANTITY = "k8s.io.apimachinery.pkg.api.resource.Quantity"
_INT_OR_STRING = "k8s.io.apimachinery.pkg.util.intstr.IntOrString"
_RAW_EXTENSION = "k8s.io.apimachinery.pkg.runtime.RawExtension"

# Pointer scalars in the typed API: present on the wire only when set, so a zero there is meant.
_POINTER_FIELDS = frozenset((
    "replicas", "revisionHistoryLimit", "progressDeadlineSeconds", "parallelism", "completions",
    "backoffLimit", "backoffLimitPerIndex", "maxFailedIndexes", "activeDeadlineSeconds",
    "ttlSecondsAfterFinished", "startingDeadlineSeconds", "successfulJobsHistoryLimit",
    "failedJobsHistoryLimit", "suspend", "manualSelector", "immutable", "automountServiceAccountToken",
    "terminationGracePeriodSeconds", "deletionGracePeriodSeconds", "expirationSeconds", "enableServiceLinks",
    "shareProcessNamespace", "hostUsers", "setHostnameAsFQDN", "allocateLoadBalancerNodePorts", "optional",
    "runAsUser", "runAsGroup", "runAsNonRoot", "privileged", "allowPrivilegeEscalation",
    "readOnlyRootFilesystem", "defaultMode", "mode", "controller", "blockOwnerDeletion", "priority",
    "fsGroup",
))

# Embedded structs that JSON inlines (`json:",inline"`) but protobuf nests under a field of their own.
INLINE = {("k8s.io.api.core.v1.Probe", "handler"), ("k8s.io.api.core.v1.Volume", "volumeSource"),
          ("k8s.io.api.core.v1.EphemeralContainer", "ephemeralContainerCommon")} | {
    ("k8s.io.api.core.v1." + m, "localObjectReference")
    for m in ("ConfigMapEnvSource", "ConfigMapKeySelector", "ConfigMapProjection", "ConfigMapVolumeSource",
              "SecretEnvSource", "SecretKeySelector", "SecretProjection")}


def json_fields(by_name):
    """{message: {json name: field}} with inlined structs' fields lifted into their parent."""
    out = {}
    for msg, fields in by_name.items():
        flat = {}
        for name, fd in fields.items():
            if (msg, name) in INLINE:
                flat.update(by_name.get(fd[2], {}))
            else:
                flat[name] = fd
        out[msg] = flat
    return out


_fields = None


def _tables():
    global _fields
    if _fields is None:
        with open(os.path.join(os.path.dirname(__file__), "protobuf_fields.json")) as f:
            raw = json.load(f)
        _fields = {msg: {fd[0]: fd for fd in fds} for msg, fds in raw.items()}
    return _fields


class DecodeError(ValueError):
    pass


def _varint(buf, pos):
    result = shift = 0
    while True:
        if pos >= len(buf):
            raise DecodeError("truncated varint")
        b = buf[pos]
        pos += 1
        result |= (b & 0x7F) << shift
        if not b & 0x80:
            return result, pos
        shift += 7
        if shift > 63:
            raise DecodeError("varint too long")


def _records(buf):
    """Yields (field number, wire type, value) for every field of one message."""
    pos = 0
    while pos < len(buf):
        key, pos = _varint(buf, pos)
        num, wt = key >> 3, key & 7
        if wt == 0:
            val, pos = _varint(buf, pos)
        elif wt == 2:
            n, pos = _varint(buf, pos)
            if pos + n > len(buf):
                raise DecodeError("truncated field %d" % num)
            val, pos = bytes(buf[pos:pos + n]), pos + n
        elif wt == 1:
            val, pos = int.from_bytes(buf[pos:pos + 8], "little"), pos + 8
        elif wt == 5:
            val, pos = int.from_bytes(buf[pos:pos + 4], "little"), pos + 4
        else:
            raise DecodeError("unsupported wire type %d" % wt)
        if pos > len(buf):
            raise DecodeError("truncated field %d" % num)
        yield num, wt, val


def _signed(v):
    return v - (1 << 64) if v >= 1 << 63 else v


def _scalar(typ, wt, val):
    if typ == "string":
        if wt != 2:
            raise DecodeError("string with wire type %d" % wt)
        return val.decode("utf-8")
    if typ == "bytes":
        return base64.b64encode(val).decode()
    if typ == "bool":
        return bool(val)
    if typ in ("int32", "int64"):
        return _signed(val)
    raise DecodeError("unknown scalar type %s" % typ)


def _packed(typ, val):
    out, pos = [], 0
    while pos < len(val):
        v, pos = _varint(val, pos)
        out.append(_scalar(typ, 0, v))
    return out


def _rfc3339(seconds, nanos, micro):
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)
    if micro:
        return t.strftime("%Y-%m-%dT%H:%M:%S") + ".%06dZ" % (nanos // 1000)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def _go_duration(ns):
    """Go's time.Duration text: 1h2m3s, 1.5s, 300ms, 0s."""
    if ns == 0:
        return "0s"
    sign, ns = ("-", -ns) if ns < 0 else ("", ns)
    if ns < 1_000_000_000:
        for unit, size in (("ms", 1_000_000), ("µs", 1_000), ("ns", 1)):
            if ns >= size:
                return sign + _trim(ns, size) + unit
    h, rest = divmod(ns, 3_600_000_000_000)
    m, rest = divmod(rest, 60_000_000_000)
    text = (("%dh" % h) if h else "") + (("%dm" % m) if h or m else "") + _trim(rest, 1_000_000_000) + "s"
    return sign + text


def _trim(value, unit):
    whole, frac = divmod(value, unit)
    if not frac:
        return str(whole)
    digits = len(str(unit)) - 1
    return ("%d.%0*d" % (whole, digits, frac)).rstrip("0")


def _special(msg, buf):
    vals = {}
    for num, wt, val in _records(buf):
        vals[num] = val
    if msg in (_TIME, _MICRO_TIME):
        seconds, nanos = _signed(vals.get(1, 0)), vals.get(2, 0)
        if seconds == 0 and nanos == 0:
            return None
        return _rfc3339(seconds, nanos, msg == _MICRO_TIME)
    if msg == _DURATION:
        return _go_duration(_signed(vals.get(1, 0)))
    if msg == _QUANTITY:
        return vals.get(1, b"").decode()
    if msg == _INT_OR_STRING:
        if vals.get(1, 0) == 1:
            return vals.get(3, b"").decode()
        return _signed(vals.get(2, 0))
    raw = vals.get(1, b"")
    return json.loads(raw.decode()) if raw else None


_SPECIAL = (_TIME, _MICRO_TIME, _DURATION, _QUANTITY, _INT_OR_STRING, _FIELDS, _RAW_EXTENSION)


def _value(typ, wt, val):
    if typ in _SPECIAL:
        return _special(typ, val)
    if typ.startswith("k8s.io."):
        return decode_message(typ, val)
    return _scalar(typ, wt, val)


def _is_zero(v):
    return v is None or v is False or v == 0 or v == ""


def decode_message(msg, buf):
    """One message as the dict the server's JSON would show for it."""
    table = _tables().get(msg)
    if table is None:
        raise DecodeError("no field table for %s" % msg)
    out = {}
    for num, wt, val in _records(buf):
        fd = table.get(num)
        if fd is None:
            continue  # a newer client's field: the real server skips it too
        name, typ = fd[1], fd[2]
        if typ == "map":
            key_type, value_type = fd[3], fd[4]
            key, value = "", None
            for n2, wt2, v2 in _records(val):
                if n2 == 1:
                    key = _value(key_type, wt2, v2)
                elif n2 == 2:
                    value = _value(value_type, wt2, v2)
            if value is None:
                value = "" if value_type in ("string", "bytes") else {}
            out.setdefault(name, {})[key] = value
        elif fd[3]:
            items = out.setdefault(name, [])
            if wt == 2 and typ in ("int32", "int64", "bool"):
                items.extend(_packed(typ, val))
            else:
                items.append(_value(typ, wt, val))
        elif (msg, name) in INLINE:
            out.update(_value(typ, wt, val))
        else:
            out[name] = _value(typ, wt, val)
    names = {fd[1]: fd for fd in table.values()}
    for inline_msg, inline_name in INLINE:
        if inline_msg == msg:
            names.update({fd[1]: fd for fd in _tables()[names[inline_name][2]].values()})
    for name in [n for n, v in out.items() if _is_zero(v) and not isinstance(v, dict)]:
        typ = names[name][2]
        if name in _POINTER_FIELDS and typ in ("int32", "int64", "bool"):
            continue
        if typ in (_TIME, _MICRO_TIME) and name != "deletionTimestamp":
            continue  # a zero time is written as null, as Go's JSON does
        del out[name]
    return out


def message_for(api_version, kind):
    group, _, version = api_version.rpartition("/")
    package = (group.split(".")[0] if group else "core")
    name = "k8s.io.api.%s.%s.%s" % (package, version, kind)
    return name if name in _tables() else None


def decode(body):
    """The request body as a JSON-style object; raises APIError 400 when it cannot be read."""
    if not body.startswith(MAGIC):
        raise errors.bad_request("provided object is not a valid protobuf message: missing the \"k8s\" prefix")
    try:
        unknown = decode_message(_UNKNOWN, body[len(MAGIC):])
        type_meta = unknown.get("typeMeta") or {}
        api_version, kind = type_meta.get("apiVersion", ""), type_meta.get("kind", "")
        msg = message_for(api_version, kind)
        if msg is None:
            raise errors.unsupported_media(["application/json", "application/yaml"])
        obj = decode_message(msg, base64.b64decode(unknown.get("raw", "")))
    except (DecodeError, UnicodeDecodeError, ValueError) as e:
        raise errors.bad_request("unable to decode the protobuf body: %s" % e)
    out = {"kind": kind, "apiVersion": api_version}
    out.update(obj)
    return out
