"""Complete OpenAPI v2 definitions for the kinds whose every field this server knows (from the
protobuf field tables), for clients that validate objects against the document.

kubectl validates manifests on its side against the protobuf form of /openapi/v2 (a `kind: List`,
several objects in one edit): any field a definition does not list is reported as unknown.  So a
kind whose fields are all known gets its full definition, carrying over the patch metadata of the
server's own document.  Every other kind loses its group-version-kind, so that kubectl neither
rejects valid fields its partial definition lacks nor computes patches from it.
"""

from . import protobuf

_SCALARS = {"string": {"type": "string"}, "bytes": {"type": "string", "format": "byte"},
            "int32": {"type": "integer", "format": "int32"}, "int64": {"type": "integer", "format": "int64"},
            "bool": {"type": "boolean"}}
_SPECIAL = {
    "k8s.io.apimachinery.pkg.apis.meta.v1.Time": {"type": "string", "format": "date-time"},
    "k8s.io.apimachinery.pkg.apis.meta.v1.MicroTime": {"type": "string", "format": "date-time"},
    "k8s.io.apimachinery.pkg.apis.meta.v1.Duration": {"type": "string"},
    "k8s.io.apimachinery.pkg.api.resource.Quantity": {"type": "string"},
    "k8s.io.apimachinery.pkg.util.intstr.IntOrString": {"type": "string", "format": "int-or-string"},
    "k8s.io.apimachinery.pkg.runtime.RawExtension": {"type": "object"},
    "k8s.io.apimachinery.pkg.apis.meta.v1.FieldsV1": {"type": "object"},
}


def _def_name(message):
    # Go package k8s.io/api/core/v1 is named io.k8s.api.core.v1 in the document.
    return "io.k8s." + message[len("k8s.io."):]


def _ref(message):
    return {"$ref": "#/definitions/" + _def_name(message)}


class _Completer:
    def __init__(self, defs):
        self.source = defs
        self.out = {}
        self.tables = protobuf.json_fields({m: {fd[1]: fd for fd in t.values()}
                                            for m, t in protobuf._tables().items()})
        self.patch = {}  # (message, field) -> the x-kubernetes-* extensions the server's document gives it

    def _resolve(self, d, depth=0):
        while isinstance(d, dict) and depth < 8:
            if "$ref" in d:
                d = self.source.get(d["$ref"].rsplit("/", 1)[-1])
            elif "allOf" in d:
                d = d["allOf"][0]
            elif d.get("type") == "array" and "items" in d:
                d = d["items"]
            else:
                return d
            depth += 1
        return d if isinstance(d, dict) else {}

    def collect_patch_metadata(self, msg, source, seen=None):
        """Walks a message's fields beside the server's definition, noting each field's patch metadata."""
        seen = seen if seen is not None else set()
        if msg in seen or msg not in self.tables or msg in _SPECIAL:
            return
        seen.add(msg)
        props = self._resolve(source).get("properties") or {}
        for fd in self.tables[msg].values():
            old = props.get(fd[1])
            if not old:
                continue
            ext = {k: v for k, v in old.items() if k.startswith("x-kubernetes-")}
            if ext:
                self.patch.setdefault((msg, fd[1]), ext)
            sub = fd[4] if fd[2] == "map" else fd[2]
            self.collect_patch_metadata(sub, old, seen)

    def value_schema(self, typ):
        if typ in _SCALARS:
            return dict(_SCALARS[typ])
        self.message(typ)
        return _ref(typ)

    def message(self, msg):
        name = _def_name(msg)
        if name in self.out:
            return
        if msg in _SPECIAL:
            self.out[name] = dict(_SPECIAL[msg])
            return
        d = {"type": "object", "properties": {}}
        self.out[name] = d
        for fd in sorted(self.tables[msg].values(), key=lambda f: f[1]):
            if fd[2] == "map":
                prop = {"type": "object", "additionalProperties": self.value_schema(fd[4])}
            else:
                item = self.value_schema(fd[2])
                prop = {"type": "array", "items": item} if fd[3] else item
            prop.update(self.patch.get((msg, fd[1]), {}))
            d["properties"][fd[1]] = prop


def complete(defs):
    """A copy of `defs` with full definitions where the field tables know the kind, open ones elsewhere."""
    c = _Completer(defs)
    kinds = {}
    for name, d in defs.items():
        gvks = d.get("x-kubernetes-group-version-kind") or []
        if not gvks or name.endswith("List"):
            continue
        gvk = gvks[0]
        api_version = "%s/%s" % (gvk["group"], gvk["version"]) if gvk["group"] else gvk["version"]
        msg = protobuf.message_for(api_version, gvk["kind"])
        if msg is not None and _def_name(msg) == name:
            kinds[name] = msg
            c.collect_patch_metadata(msg, d)
    out = {}
    for name, d in defs.items():
        if name in kinds:
            c.message(kinds[name])
            full = c.out[name]
            full["properties"].update({"apiVersion": {"type": "string"}, "kind": {"type": "string"}})
            full.update({k: v for k, v in d.items() if k.startswith("x-") or k == "description"})
        elif d.get("x-kubernetes-group-version-kind") and not name.endswith("List"):
            # Without its group-version-kind kubectl finds no model for the kind: it skips validating
            # it and computes patches from its own compiled-in types.
            out[name] = {k: v for k, v in d.items() if k != "x-kubernetes-group-version-kind"}
        else:
            out[name] = d
    out.update(c.out)
    return out
