"""Custom resources checked against their definition's structural schema: fields
the schema does not declare are unknown (reported by field validation and
pruned from what is stored, unless the schema preserves unknown fields), and
values are validated for type, required properties, enums and bounds with the
texts the API server gives."""

from . import gotext, validation

_TYPE_NAMES = {"string": "string", "integer": "integer", "number": "number", "boolean": "boolean",
               "object": "object", "array": "array"}
_OBJECT_META = {"name", "generateName", "namespace", "selfLink", "uid", "resourceVersion", "generation",
                "creationTimestamp", "deletionTimestamp", "deletionGracePeriodSeconds", "labels", "annotations",
                "ownerReferences", "finalizers", "managedFields"}


def schema_of(rt):
    """The openAPIV3Schema of the served version, or None when the definition has none."""
    for v in (rt.crd.get("spec") or {}).get("versions") or []:
        if v.get("name") == rt.version:
            return (v.get("schema") or {}).get("openAPIV3Schema")
    return None


def _json_type(v):
    if isinstance(v, bool):
        return "boolean"
    if isinstance(v, int):
        return "integer"
    if isinstance(v, float):
        return "number"
    if isinstance(v, str):
        return "string"
    return "array" if isinstance(v, list) else ("object" if isinstance(v, dict) else "null")


def prune(schema, obj):
    """Removes undeclared fields from obj; returns their paths in document order."""
    unknown = []
    if not isinstance(obj, dict):
        return unknown
    meta = obj.get("metadata")
    if isinstance(meta, dict):
        for k in list(meta):
            if k not in _OBJECT_META:
                unknown.append("metadata." + k)
                del meta[k]
    if schema is not None:
        _prune(schema, obj, "", unknown, top=True)
    return unknown


def _prune(schema, value, path, unknown, top=False):
    if not isinstance(schema, dict) or schema.get("x-kubernetes-preserve-unknown-fields"):
        return
    if isinstance(value, dict):
        props = schema.get("properties")
        extra = schema.get("additionalProperties")
        for k in list(value):
            if top and k in ("apiVersion", "kind", "metadata"):
                continue
            child = path + k if not path else path + "." + k
            if props is not None and k in props:
                _prune(props[k], value[k], child, unknown)
            elif isinstance(extra, dict):
                _prune(extra, value[k], "%s[%s]" % (path, k), unknown)
            elif extra is True:
                continue
            else:
                unknown.append(child)
                del value[k]
    elif isinstance(value, list) and isinstance(schema.get("items"), dict):
        for i, item in enumerate(value):
            _prune(schema["items"], item, "%s[%d]" % (path, i), unknown)


def causes(schema, obj):
    """Field errors of obj against the schema, as the server reports them."""
    out = []
    if schema is not None and isinstance(obj, dict):
        body = {k: v for k, v in obj.items() if k not in ("apiVersion", "kind", "metadata")}
        _validate(schema, body, "", out, top=True)
    return out


def _validate(schema, value, path, out, top=False):
    if not isinstance(schema, dict):
        return
    if value is None:
        if not schema.get("nullable") and not top and "type" in schema:
            out.append(validation.cause(path, "FieldValueTypeInvalid", 'Invalid value: "null": %s in body must be '
                                        'of type %s: "null"' % (path, schema["type"])))
        return
    want = schema.get("type")
    got = _json_type(value)
    if want and not (got == want or (want == "number" and got == "integer")):
        if not schema.get("x-kubernetes-int-or-string") or got not in ("integer", "string"):
            out.append(validation.cause(path, "FieldValueTypeInvalid", "Invalid value: %s: %s in body must be of "
                                        "type %s: %s" % (gotext.quote(got), path, want, gotext.quote(got))))
            return
    if "enum" in schema and value not in schema["enum"]:
        out.append(validation.cause(path, "FieldValueNotSupported", "Unsupported value: %s: supported values: %s" % (
            gotext.field_value(value), ", ".join(gotext.field_value(e) for e in schema["enum"]))))
    if got in ("integer", "number"):
        if "minimum" in schema and value < schema["minimum"]:
            out.append(validation.invalid(path, value, "%s in body should be greater than or equal to %s"
                                          % (path, gotext.v(schema["minimum"]))))
        if "maximum" in schema and value > schema["maximum"]:
            out.append(validation.invalid(path, value, "%s in body should be less than or equal to %s"
                                          % (path, gotext.v(schema["maximum"]))))
    if isinstance(value, dict):
        props = schema.get("properties") or {}
        for req in schema.get("required") or []:
            if req not in value:
                out.append(validation.required(path + "." + req if path else req))
        for k, v in value.items():
            if k in props:
                _validate(props[k], v, path + "." + k if path else k, out)
            elif isinstance(schema.get("additionalProperties"), dict):
                _validate(schema["additionalProperties"], v, "%s[%s]" % (path, k), out)
    elif isinstance(value, list) and isinstance(schema.get("items"), dict):
        for i, item in enumerate(value):
            _validate(schema["items"], item, "%s[%d]" % (path, i), out)
