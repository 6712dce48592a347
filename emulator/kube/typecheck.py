"""Objects checked against the Go types the API server decodes them into.

The server reads a body into typed structs: a value of the wrong JSON type
fails the request, and a field the struct does not have is "unknown" (reported
or rejected by field validation, and never stored).  The field tables in
protobuf_fields.json describe the structs of the kinds clients create most; for
those kinds this module finds unknown fields (in document order, at every
depth), the first type mismatch as Go's decoder or the unstructured converter
words it, and drops unknown fields from the object to store.
"""

import json
import os

from . import protobuf, quantity

_PKG = "k8s.io.apimachinery.pkg."
QUANTITY = _PKG + "api.resource.Quantity"
INT_OR_STRING = _PKG + "util.intstr.IntOrString"
TIME = _PKG + "apis.meta.v1.Time"
MICRO_TIME = _PKG + "apis.meta.v1.MicroTime"
OPAQUE = (_PKG + "apis.meta.v1.FieldsV1", _PKG + "runtime.RawExtension")

MESSAGES = {
    ("", "Pod"): "k8s.io.api.core.v1.Pod", ("", "ConfigMap"): "k8s.io.api.core.v1.ConfigMap",
    ("", "Secret"): "k8s.io.api.core.v1.Secret", ("", "Service"): "k8s.io.api.core.v1.Service",
    ("", "ServiceAccount"): "k8s.io.api.core.v1.ServiceAccount", ("", "Namespace"): "k8s.io.api.core.v1.Namespace",
    ("apps", "Deployment"): "k8s.io.api.apps.v1.Deployment", ("batch", "Job"): "k8s.io.api.batch.v1.Job",
    ("batch", "CronJob"): "k8s.io.api.batch.v1.CronJob",
}
# Workload kinds whose own messages the tables lack: their specs are spelled out here and embed the
# pod template the tables describe (parts left as "object" are accepted as they come).
_META_MSG, _SELECTOR = _PKG + "apis.meta.v1.ObjectMeta", _PKG + "apis.meta.v1.LabelSelector"
_TEMPLATE = "k8s.io.api.core.v1.PodTemplateSpec"
_WORKLOADS = {
    "ReplicaSet": [("replicas", "int32"), ("minReadySeconds", "int32"), ("selector", _SELECTOR),
                   ("template", _TEMPLATE)],
    "StatefulSet": [("replicas", "int32"), ("selector", _SELECTOR), ("template", _TEMPLATE),
                    ("volumeClaimTemplates", "object", True), ("serviceName", "string"),
                    ("podManagementPolicy", "string"), ("updateStrategy", "object"), ("revisionHistoryLimit", "int32"),
                    ("minReadySeconds", "int32"), ("persistentVolumeClaimRetentionPolicy", "object"),
                    ("ordinals", "object")],
    "DaemonSet": [("selector", _SELECTOR), ("template", _TEMPLATE), ("updateStrategy", "object"),
                  ("minReadySeconds", "int32"), ("revisionHistoryLimit", "int32")],
}
for _kind in _WORKLOADS:
    MESSAGES[("apps", _kind)] = "emulator.apps.v1." + _kind

QUANTITY_FORMAT = "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'"
_INT_RANGE = {"int32": (-2 ** 31, 2 ** 31 - 1), "int64": (-2 ** 63, 2 ** 63 - 1)}

_tables = None


def _fields():
    global _tables
    if _tables is None:
        with open(os.path.join(os.path.dirname(__file__), "protobuf_fields.json")) as f:
            raw = json.load(f)
        _tables = protobuf.json_fields({msg: {fd[1]: fd for fd in fds} for msg, fds in raw.items()})
        for kind, fields in _WORKLOADS.items():
            msg = "emulator.apps.v1." + kind
            spec = [(i + 1, f[0], f[1] if f[1] != "object" else "emulator.Object", len(f) > 2)
                    for i, f in enumerate(fields)]
            _tables[msg + "Spec"] = {f[1]: list(f) for f in spec}
            _tables[msg] = {"metadata": [1, "metadata", _META_MSG, False], "spec": [2, "spec", msg + "Spec", False],
                            "status": [3, "status", "emulator.Object", False]}
    return _tables


def known(group, kind):
    return (group, kind) in MESSAGES


class TypeMismatch(Exception):
    """The first value of the wrong type: `decoder` words it as the JSON decoder does (create, update,
    JSON and merge patches), `converter` as the unstructured converter does (strategic merge patches)."""

    def __init__(self, decoder, converter):
        super().__init__(decoder)
        self.decoder, self.converter = decoder, converter


def go_type(t):
    if t in ("string", "bool", "int32", "int64"):
        return t
    if t == "bytes":
        return "[]uint8"
    parts = t.split(".")
    return "%s.%s" % (parts[-2], parts[-1])


def _json_kind(v):
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, str):
        return "string"
    if isinstance(v, (int, float)):
        return "number"
    return "array" if isinstance(v, list) else "object"


def _go_kind(v):
    """The Go kind of a value decoded from JSON into interface{} (integers kept as int64)."""
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, str):
        return "string"
    if isinstance(v, int):
        return "int64"
    if isinstance(v, float):
        return "float64"
    return "slice" if isinstance(v, list) else "map"


class _Walk:
    def __init__(self, prune):
        self.unknown, self.mismatch, self.prune = [], None, prune

    def fail(self, value, expected, struct, stack, converter=None):
        if self.mismatch is not None:
            return
        kind = _json_kind(value)
        if kind == "number" and expected in _INT_RANGE:
            kind = "number " + json.dumps(value)
        decoder = "json: cannot unmarshal %s into Go struct field %s.%s of type %s" % (
            kind, struct, ".".join(stack), expected)
        self.mismatch = TypeMismatch(decoder, converter or _converter_text(value, expected))

    def message(self, msg, obj, path, stack, top=False):
        table = _fields().get(msg)
        if table is None or not isinstance(obj, dict):
            return
        struct = msg.rsplit(".", 1)[-1]
        for key in list(obj):
            value = obj[key]
            field = table.get(key)
            if field is None:
                if top and key in ("apiVersion", "kind"):
                    if value is not None and not isinstance(value, str):
                        self.fail(value, "string", "TypeMeta", [key])
                    continue
                self.unknown.append(path + key)
                if self.prune:
                    del obj[key]
                continue
            if value is None:
                continue
            self.field(field, value, path + key, stack + [key], struct)

    def field(self, field, value, path, stack, struct):
        if field[2] == "map":
            vtype = field[4]
            if not isinstance(value, dict):
                return self.fail(value, "map[string]%s" % go_type(vtype), struct, stack,
                                 "cannot restore map from %s" % _go_kind(value))
            for k, v in value.items():
                if v is not None:
                    self.value(vtype, v, "%s[%s]" % (path, k), stack, struct, key=k, holder=value)
            return
        if field[3]:
            if not isinstance(value, list):
                if field[2] == "bytes" and isinstance(value, str):
                    return
                return self.fail(value, "[]" + go_type(field[2]), struct, stack,
                                 "cannot restore slice from %s" % _go_kind(value))
            for i, v in enumerate(value):
                if v is not None:
                    self.value(field[2], v, "%s[%d]" % (path, i), stack, struct, key=i, holder=value)
            return
        self.value(field[2], value, path, stack, struct)

    def value(self, t, v, path, stack, struct, key=None, holder=None):
        if t in ("string", "bytes"):
            if not isinstance(v, str):
                self.fail(v, go_type(t), struct, stack)
        elif t == "bool":
            if not isinstance(v, bool):
                self.fail(v, "bool", struct, stack)
        elif t in _INT_RANGE:
            lo, hi = _INT_RANGE[t]
            ok = isinstance(v, int) and not isinstance(v, bool) and lo <= v <= hi
            if not ok:
                self.fail(v, t, struct, stack)
        elif t == QUANTITY:
            if isinstance(v, bool) or not isinstance(v, (str, int, float)) or quantity.parse(str(v)) is None:
                if self.mismatch is None:
                    self.mismatch = TypeMismatch(QUANTITY_FORMAT, QUANTITY_FORMAT)
        elif t == INT_OR_STRING:
            if not isinstance(v, str) and not (isinstance(v, int) and not isinstance(v, bool)):
                self.fail(v, "int32", struct, stack,
                          "json: cannot unmarshal %s into Go value of type int32" % _json_kind(v))
        elif t in (TIME, MICRO_TIME):
            if not isinstance(v, str):
                self.fail(v, "string", struct, stack,
                          "json: cannot unmarshal %s into Go value of type string" % _json_kind(v))
        elif t in OPAQUE:
            return
        elif not isinstance(v, dict):
            self.fail(v, go_type(t), struct, stack, "cannot restore struct from: %s" % _go_kind(v))
        else:
            self.message(t, v, path + ".", stack)


def _converter_text(value, expected):
    """How the unstructured converter words a value it cannot put into a field of Go type expected."""
    src = _go_kind(value)
    if expected in ("string", "bool", "int32", "int64"):
        if src == "int64" and expected == "string":
            return "cannot convert int64 to string"
        if src == "float64" and expected in _INT_RANGE:
            return "cannot convert float64 to %s" % expected
        return "unrecognized type: %s" % expected
    if expected.startswith("[]"):
        return "cannot restore slice from %s" % src
    if expected.startswith("map["):
        return "cannot restore map from %s" % src
    return "cannot restore struct from: %s" % src


def check(group, kind, obj, prune=False):
    """Returns (unknown field paths in document order, the first TypeMismatch or None).

    With prune, unknown fields are removed from obj as they are found."""
    walk = _Walk(prune)
    msg = MESSAGES.get((group, kind))
    if msg is not None and isinstance(obj, dict):
        walk.message(msg, obj, "", [], top=True)
    return walk.unknown, walk.mismatch


def canonical_quantities(group, kind, obj):
    """Rewrites every quantity of a known kind in its canonical form (0.5 -> 500m), as stored."""
    msg = MESSAGES.get((group, kind))
    if msg is not None:
        _canon(msg, obj)


def _canon(msg, obj):
    table = _fields().get(msg)
    if table is None or not isinstance(obj, dict):
        return
    for key, value in obj.items():
        field = table.get(key)
        if field is None or value is None:
            continue
        if field[2] == "map":
            if field[4] == QUANTITY and isinstance(value, dict):
                for k, v in value.items():
                    c = quantity.canonical(v)
                    if c is not None:
                        value[k] = c
            elif isinstance(value, dict) and field[4] in _fields():
                for v in value.values():
                    _canon(field[4], v)
        elif field[2] == QUANTITY:
            c = quantity.canonical(value)
            if c is not None:
                obj[key] = c
        elif field[2] in _fields():
            for v in (value if field[3] and isinstance(value, list) else [value]):
                _canon(field[2], v)

