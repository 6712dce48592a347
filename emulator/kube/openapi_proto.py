"""The OpenAPI v2 document as the protobuf message kubectl asks for
(`application/com.github.proto-openapi.spec.v2@v1.0+protobuf`): gnostic's openapi.v2.Document.

Encoded by hand from the Swagger JSON the server already builds.  Free-form values (defaults,
enums, examples, vendor extensions such as x-kubernetes-group-version-kind) travel as an `Any`
whose `yaml` field holds the value's text; JSON is valid YAML, so they are written as JSON.
Fields follow proto3 rules: empty strings, false and absent messages are not written.
"""

import json
import struct

ACCEPT_TYPES = ("application/com.github.proto-openapi.spec.v2@v1.0+protobuf",
                "application/com.github.proto-openapi.spec.v2.v1.0+protobuf")
CONTENT_TYPE = "application/com.github.proto-openapi.spec.v2.v1.0+protobuf"


def wants_protobuf(accept):
    return any(part.split(";")[0].strip() in ACCEPT_TYPES for part in (accept or "").split(","))


# ------------------------------------------------------------------ wire primitives

def _varint(v):
    v &= (1 << 64) - 1
    out = bytearray()
    while v >= 0x80:
        out.append(v & 0x7F | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def _bytes(num, data):
    return _varint(num << 3 | 2) + _varint(len(data)) + data


def _str(num, s):
    return _bytes(num, s.encode()) if s else b""


def _strs(num, values):
    return b"".join(_bytes(num, str(v).encode()) for v in values or [])


def _bool(num, v):
    return _varint(num << 3) + b"\x01" if v else b""


def _int(num, v):
    return _varint(num << 3) + _varint(int(v)) if v else b""


def _double(num, v):
    return _varint(num << 3 | 1) + struct.pack("<d", float(v)) if v else b""


def _msg(num, data):
    """An embedded message; None means absent, while an empty message is still written."""
    return b"" if data is None else _bytes(num, data)


def _any(value):
    return _str(2, json.dumps(value, separators=(",", ":"), sort_keys=False))


def _vendor(num, obj):
    return b"".join(_msg(num, _str(1, k) + _msg(2, _any(v))) for k, v in obj.items() if k.startswith("x-"))


# ------------------------------------------------------------------ messages

def schema(s):
    out = _str(1, s.get("$ref", "")) + _str(2, s.get("format", "")) + _str(3, s.get("title", ""))
    out += _str(4, s.get("description", ""))
    if "default" in s:
        out += _msg(5, _any(s["default"]))
    out += _double(6, s.get("multipleOf")) + _double(7, s.get("maximum")) + _bool(8, s.get("exclusiveMaximum"))
    out += _double(9, s.get("minimum")) + _bool(10, s.get("exclusiveMinimum"))
    for num, key in ((11, "maxLength"), (12, "minLength")):
        out += _int(num, s.get(key))
    out += _str(13, s.get("pattern", ""))
    for num, key in ((14, "maxItems"), (15, "minItems")):
        out += _int(num, s.get(key))
    out += _bool(16, s.get("uniqueItems"))
    for num, key in ((17, "maxProperties"), (18, "minProperties")):
        out += _int(num, s.get(key))
    out += _strs(19, s.get("required"))
    out += b"".join(_msg(20, _any(v)) for v in s.get("enum") or [])
    extra = s.get("additionalProperties")
    if isinstance(extra, dict):
        out += _msg(21, _msg(1, schema(extra)))
    elif isinstance(extra, bool):
        out += _msg(21, _varint(2 << 3) + (b"\x01" if extra else b"\x00"))
    if "type" in s:
        out += _msg(22, _strs(1, s["type"] if isinstance(s["type"], list) else [s["type"]]))
    if "items" in s:
        items = s["items"] if isinstance(s["items"], list) else [s["items"]]
        out += _msg(23, b"".join(_msg(1, schema(i)) for i in items))
    out += b"".join(_msg(24, schema(a)) for a in s.get("allOf") or [])
    if "properties" in s:
        out += _msg(25, b"".join(_msg(1, _str(1, k) + _msg(2, schema(v))) for k, v in s["properties"].items()))
    out += _str(26, s.get("discriminator", "")) + _bool(27, s.get("readOnly"))
    if "example" in s:
        out += _msg(30, _any(s["example"]))
    return out + _vendor(31, s)


def _primitive_items(p):
    out = _str(1, p.get("type", "")) + _str(2, p.get("format", ""))
    if "items" in p:
        out += _msg(3, _primitive_items(p["items"]))
    return out + _str(4, p.get("collectionFormat", "")) + _vendor(18, p)


def _non_body(p):
    """A query, path, header or formData parameter; their field numbers differ only by allowEmptyValue."""
    where = p.get("in", "")
    with_empty = where in ("query", "formData")
    shift = 1 if with_empty else 0
    out = _bool(1, p.get("required")) + _str(2, where) + _str(3, p.get("description", "")) + _str(4, p.get("name", ""))
    if with_empty:
        out += _bool(5, p.get("allowEmptyValue"))
    out += _str(5 + shift, p.get("type", "")) + _str(6 + shift, p.get("format", ""))
    if "items" in p:
        out += _msg(7 + shift, _primitive_items(p["items"]))
    out += _str(8 + shift, p.get("collectionFormat", ""))
    if "default" in p:
        out += _msg(9 + shift, _any(p["default"]))
    out += _bool(19 + shift, p.get("uniqueItems"))
    out += b"".join(_msg(20 + shift, _any(v)) for v in p.get("enum") or [])
    out += _vendor(22 + shift, p)
    slot = {"header": 1, "formData": 2, "query": 3, "path": 4}.get(where, 3)
    return _msg(slot, out)


def parameter(p):
    if p.get("in") == "body":
        body = _str(1, p.get("description", "")) + _str(2, p.get("name", "")) + _str(3, "body")
        body += _bool(4, p.get("required")) + _msg(5, schema(p.get("schema") or {})) + _vendor(6, p)
        return _msg(1, body)
    return _msg(2, _non_body(p))


def _parameters_item(p):
    if "$ref" in p:
        return _msg(2, _str(1, p["$ref"]) + _str(2, p.get("description", "")))
    return _msg(1, parameter(p))


def _responses(responses):
    out = b""
    for code, r in responses.items():
        if code.startswith("x-"):
            continue
        if "$ref" in r:
            value = _msg(2, _str(1, r["$ref"]))
        else:
            body = _str(1, r.get("description", ""))
            if "schema" in r:
                body += _msg(2, _msg(1, schema(r["schema"])))
            value = _msg(1, body + _vendor(5, r))
        out += _msg(1, _str(1, code) + _msg(2, value))
    return out + _vendor(2, responses)


def operation(op):
    out = _strs(1, op.get("tags")) + _str(2, op.get("summary", "")) + _str(3, op.get("description", ""))
    out += _str(5, op.get("operationId", "")) + _strs(6, op.get("produces")) + _strs(7, op.get("consumes"))
    out += b"".join(_msg(8, _parameters_item(p)) for p in op.get("parameters") or [])
    if "responses" in op:
        out += _msg(9, _responses(op["responses"]))
    out += _strs(10, op.get("schemes")) + _bool(11, op.get("deprecated"))
    return out + _vendor(13, op)


_VERBS = (("get", 2), ("put", 3), ("post", 4), ("delete", 5), ("options", 6), ("head", 7), ("patch", 8))


def path_item(item):
    out = _str(1, item.get("$ref", ""))
    for verb, num in _VERBS:
        if verb in item:
            out += _msg(num, operation(item[verb]))
    out += b"".join(_msg(9, _parameters_item(p)) for p in item.get("parameters") or [])
    return out + _vendor(10, item)


def _security_definition(d):
    if d.get("type") != "apiKey":
        return b""
    return _msg(2, _str(1, "apiKey") + _str(2, d.get("name", "")) + _str(3, d.get("in", ""))
                + _str(4, d.get("description", "")) + _vendor(5, d))


def document(doc):
    """The whole Swagger 2.0 document (a dict) as an openapi.v2.Document message."""
    info = doc.get("info") or {}
    out = _str(1, doc.get("swagger", "2.0"))
    out += _msg(2, _str(1, info.get("title", "")) + _str(2, info.get("version", ""))
                + _str(3, info.get("description", "")) + _vendor(7, info))
    out += _str(3, doc.get("host", "")) + _str(4, doc.get("basePath", ""))
    out += _strs(5, doc.get("schemes")) + _strs(6, doc.get("consumes")) + _strs(7, doc.get("produces"))
    paths = doc.get("paths") or {}
    out += _msg(8, b"".join(_msg(2, _str(1, k) + _msg(2, path_item(v))) for k, v in paths.items()
                            if not k.startswith("x-")) + _vendor(1, paths))
    out += _msg(9, b"".join(_msg(1, _str(1, k) + _msg(2, schema(v)))
                            for k, v in (doc.get("definitions") or {}).items()))
    if "parameters" in doc:
        out += _msg(10, b"".join(_msg(1, _str(1, k) + _msg(2, parameter(v))) for k, v in doc["parameters"].items()))
    for req in doc.get("security") or []:
        out += _msg(12, b"".join(_msg(1, _str(1, k) + _msg(2, _strs(1, v))) for k, v in req.items()))
    if "securityDefinitions" in doc:
        out += _msg(13, b"".join(_msg(1, _str(1, k) + _msg(2, _security_definition(v)))
                                 for k, v in doc["securityDefinitions"].items()))
    return out + _vendor(16, doc)
