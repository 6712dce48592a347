"""The three PATCH flavours the API server accepts: JSON merge patch (RFC 7386),
strategic merge patch with every directive, and JSON patch (RFC 6902).

All functions are pure: they take the live object and the patch document and
return a new object, raising PatchError (a 400/422 for the server) when the
patch cannot be applied.  Strategic merge needs per-field metadata; the
schema trees in `schema.py` supply it as nested dicts of Field entries.
"""

import copy
import json

from . import gotext


class PatchError(ValueError):
    """A patch the server cannot apply.

    `kind` says how the server answers: "bad" is a 400 BadRequest (the patch
    document itself is malformed), "rejected" a 422 whose message is the
    generic "rejected our request" with the library's text as its cause (a
    JSON patch that does not fit the object), "internal" a 500 without a
    reason (a strategic merge failure the server does not classify).
    """

    def __init__(self, message, kind="bad"):
        super().__init__(message)
        self.kind = kind


def _rejected(message):
    return PatchError(message, "rejected")


def _internal(message):
    return PatchError(message, "internal")


# ---------------------------------------------------------------- merge patch

def merge_patch(target, patch):
    if not isinstance(patch, dict):
        return copy.deepcopy(patch)
    result = dict(target) if isinstance(target, dict) else {}
    for k, v in patch.items():
        if v is None:
            result.pop(k, None)
        else:
            result[k] = merge_patch(result.get(k), v)
    return result


# ------------------------------------------------------------------ JSON patch

def _pointer(path, op):
    if path == "":
        return []
    if not path.startswith("/"):
        raise _rejected('%s operation does not apply: doc is missing path: "%s": missing value' % (op, path))
    return [p.replace("~1", "/").replace("~0", "~") for p in path[1:].split("/")]


def _container(doc, parts):
    """The object or list holding the last path segment, or None when a step is missing."""
    cur = doc
    for p in parts[:-1]:
        if isinstance(cur, dict) and p in cur:
            cur = cur[p]
        elif isinstance(cur, list) and p.isdigit() and int(p) < len(cur):
            cur = cur[int(p)]
        else:
            return None
    return cur if isinstance(cur, (dict, list)) else None


def _index(parent, key, size):
    try:
        idx = int(key)
    except ValueError:
        raise _rejected("Unable to access invalid index: %s: invalid index referenced" % key)
    if idx < 0:
        idx += size
    if idx < 0 or idx >= size:
        raise _rejected("Unable to access invalid index: %d: invalid index referenced" % int(key))
    return idx


def _add(doc, path, value, op="add"):
    parts = _pointer(path, op)
    if not parts:
        return value
    parent = _container(doc, parts)
    if parent is None:
        raise _rejected('%s operation does not apply: doc is missing path: "%s": missing value' % (op, path))
    last = parts[-1]
    if isinstance(parent, dict):
        parent[last] = value
    elif last == "-":
        parent.append(value)
    else:
        try:
            idx = _index(parent, last, len(parent) + 1)
        except PatchError as e:
            raise _rejected("error in %s for path: '%s': %s" % (op, path, e))
        parent.insert(idx, value)
    return doc


def _remove(doc, path, op="remove"):
    parts = _pointer(path, op)
    parent = _container(doc, parts) if parts else None
    if parent is None:
        raise _rejected('%s operation does not apply: doc is missing path: "%s": missing value' % (op, path))
    last = parts[-1]
    if isinstance(parent, dict):
        if last not in parent:
            raise _rejected("error in %s for path: '%s': Unable to remove nonexistent key: %s: missing value"
                            % (op, path, last))
        return parent.pop(last)
    try:
        return parent.pop(_index(parent, last, len(parent)))
    except PatchError as e:
        raise _rejected("error in %s for path: '%s': %s" % (op, path, e))


def _lookup(doc, path, op, missing):
    parts = _pointer(path, op)
    if not parts:
        return doc
    parent = _container(doc, parts)
    if parent is None:
        raise _rejected(missing)
    last = parts[-1]
    if isinstance(parent, dict):
        return parent.get(last)
    try:
        return parent[_index(parent, last, len(parent))]
    except PatchError as e:
        raise _rejected("error in %s for path: '%s': %s" % (op, path, e))


def json_patch(target, ops):
    """RFC 6902 with the quirks of the library the API server uses: replace of a
    missing member adds it, and failures carry that library's texts."""
    if not isinstance(ops, list):
        raise PatchError("json: cannot unmarshal object into Go value of type jsonpatch.Patch")
    doc = copy.deepcopy(target)
    for o in ops:
        if not isinstance(o, dict):
            raise PatchError("json: cannot unmarshal %s into Go value of type jsonpatch.Operation"
                             % _json_kind(o))
        op, path = o.get("op"), o.get("path", "")
        if not isinstance(op, str):
            raise _rejected("Unexpected kind: unknown")
        if op == "add":
            doc = _add(doc, path, copy.deepcopy(o.get("value")))
        elif op == "remove":
            _remove(doc, path)
        elif op == "replace":
            parts = _pointer(path, op)
            if not parts:
                doc = copy.deepcopy(o.get("value"))
                continue
            parent = _container(doc, parts)
            if parent is None:
                raise _rejected("replace operation does not apply: doc is missing path: %s: missing value" % path)
            if isinstance(parent, list):
                try:
                    idx = _index(parent, parts[-1], len(parent))
                except PatchError:
                    raise _rejected("replace operation does not apply: doc is missing key: %s: missing value"
                                    % path)
                parent[idx] = copy.deepcopy(o.get("value"))
            else:
                parent[parts[-1]] = copy.deepcopy(o.get("value"))
        elif op in ("move", "copy"):
            src = o.get("from", "")
            value = _lookup(doc, src, op, "%s operation does not apply: doc is missing from path: %s: missing value"
                            % (op, src))
            if op == "move":
                _remove(doc, src, op)
            else:
                value = copy.deepcopy(value)
            if _container(doc, _pointer(path, op)) is None and path != "":
                raise _rejected("%s operation does not apply: doc is missing destination path: %s: missing value"
                                % (op, path))
            doc = _add(doc, path, value, op)
        elif op == "test":
            got = _lookup(doc, path, op, "test operation does not apply: is missing path: %s: missing value" % path)
            if got != o.get("value"):
                raise _rejected("testing value %s failed: test failed" % path)
        else:
            raise _rejected("Unexpected kind: %s" % op)
    return doc


def _json_kind(v):
    if isinstance(v, str):
        return "string"
    if isinstance(v, list):
        return "array"
    if isinstance(v, bool):
        return "bool"
    if v is None:
        return "null"
    return "number"


# ------------------------------------------------------ strategic merge patch

DIRECTIVE = "$patch"
RETAIN = "$retainKeys"
DELETE_PRIMITIVE = "$deleteFromPrimitiveList"
SET_ORDER = "$setElementOrder"


def _field(schema, key):
    """Returns (strategies, merge_key, child schema) for key of an object schema."""
    if not schema:
        return (), None, None
    f = schema.get(key)
    if f is None:
        return (), None, None
    strategy, merge_key, child = f
    strategies = tuple(s for s in (strategy or "").split(",") if s)
    if strategies and set(strategies) - {"merge", "retainKeys", "replace"}:
        raise _internal("unexpected patch strategy: %s" % gotext.v(list(strategies)))
    if len(strategies) == 2 and set(strategies) != {"merge", "retainKeys"}:
        raise _internal("unexpected patch strategy: %s" % gotext.v(list(strategies)))
    return strategies, merge_key, child


def _strip(value):
    """Value to store when the target had nothing: nulls and directive elements removed."""
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            if v is None or k == DIRECTIVE or k == RETAIN or k.startswith(DELETE_PRIMITIVE + "/") \
                    or k.startswith(SET_ORDER + "/"):
                continue
            if isinstance(v, dict) and DIRECTIVE in v:
                continue
            out[k] = _strip(v)
        return out
    if isinstance(value, list):
        return [_strip(v) for v in value if not (isinstance(v, dict) and DIRECTIVE in v)]
    return value


def strategic_merge(target, patch, schema):
    if not isinstance(patch, dict):
        raise PatchError("invalid JSON document")
    return _merge_map(copy.deepcopy(target) if isinstance(target, dict) else {}, patch, schema)


def _merge_map(target, patch, schema, retain_allowed=False):
    if DIRECTIVE in patch:
        d = patch[DIRECTIVE]
        if d == "replace":
            return _strip({k: v for k, v in patch.items() if k != DIRECTIVE})
        if d == "delete":
            return {}
        raise _internal("unknown patch type: %s in map: %s" % (gotext.v(d), gotext.v(patch)))
    patch = dict(patch)
    if RETAIN in patch:
        keep = patch.pop(RETAIN)
        if not isinstance(keep, list):
            raise PatchError("invalid patch format of retainKeys")
        for k, v in patch.items():
            if v is None or k.startswith("$"):
                continue
            if k not in keep:
                raise PatchError("invalid patch format of retainKeys")
        for k in list(target):
            if k not in keep:
                del target[k]
    for k in [k for k in patch if k.startswith(SET_ORDER + "/")]:
        field = k.split("/", 1)[1]
        if not field:
            raise PatchError("invalid patch format of setElementOrder list")
        order = patch.pop(k)
        if not isinstance(order, list):
            raise PatchError("invalid patch format of setElementOrder list")
        strategies, merge_key, child = _field(schema, field)
        plist = patch.pop(field, None) if field in patch else None
        if plist is not None and not isinstance(plist, list):
            raise PatchError("invalid patch format of setElementOrder list")
        _check_order(plist or [], order, merge_key)
        live = target.get(field)
        if plist is not None:
            merged = _merge_list(live if isinstance(live, list) else [], plist, merge_key, child, order)
        elif isinstance(live, list):
            merged = _reorder(live, [], order, merge_key, live)
        else:
            continue
        target[field] = merged
    for k, pv in patch.items():
        if k.startswith(DELETE_PRIMITIVE + "/"):
            field = k.split("/", 1)[1]
            if not isinstance(pv, list) or not field:
                raise PatchError("invalid patch format of primitive list")
            live = target.get(field)
            if isinstance(live, list):
                target[field] = [x for x in live if x not in pv]
            continue
        if pv is None:
            target.pop(k, None)
            continue
        strategies, merge_key, child = _field(schema, k)
        tv = target.get(k)
        if k not in target or _json_type(tv) != _json_type(pv):
            if isinstance(pv, dict) and not isinstance(tv, dict) and pv.get(DIRECTIVE) == "delete":
                continue
            if isinstance(pv, list) and not isinstance(tv, list) and "merge" in strategies:
                target[k] = _merge_list([], pv, merge_key, child, None)
                continue
            target[k] = _strip(pv) if not (isinstance(pv, dict) and pv.get(DIRECTIVE) == "replace") \
                else _strip({a: b for a, b in pv.items() if a != DIRECTIVE})
            continue
        if isinstance(pv, dict):
            if "replace" in strategies:
                target[k] = _strip(pv)
            else:
                target[k] = _merge_map(tv, pv, child)
        elif isinstance(pv, list):
            if "merge" in strategies or any(isinstance(e, dict) and DIRECTIVE in e for e in pv):
                target[k] = _merge_list(tv, pv, merge_key, child, None)
            else:
                target[k] = _strip(pv)
        else:
            target[k] = pv
    return target


def _json_type(v):
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, (int, float)):
        return "number"
    return type(v).__name__


def _key_of(elem, merge_key):
    if merge_key is None:
        return elem
    if not isinstance(elem, dict) or merge_key not in elem:
        raise _internal("map: %s does not contain declared merge key: %s" % (gotext.v(elem), merge_key))
    return elem[merge_key]


def _check_order(plist, order, merge_key):
    plain = [e for e in plist if not (isinstance(e, dict) and DIRECTIVE in e)]
    keys = [_key_of(e, merge_key) for e in plain]
    order_keys = [_key_of(e, merge_key) for e in order]
    pos = -1
    for k in keys:
        if k not in order_keys:
            raise _internal("The order in patch list:\n%s\n doesn't match $setElementOrder list:\n%s\n" % (
                gotext.v(plist), gotext.v(order)))
        i = order_keys.index(k)
        if i < pos:
            raise _internal("The order in patch list:\n%s\n doesn't match $setElementOrder list:\n%s\n" % (
                gotext.v(plist), gotext.v(order)))
        pos = i


def _merge_list(live, plist, merge_key, child, order):
    live = list(live)
    is_objects = any(isinstance(e, dict) for e in plist) or any(isinstance(e, dict) for e in live)
    if not is_objects or merge_key is None and not any(isinstance(e, dict) for e in plist):
        # A set of scalars: union keeping first occurrences, then ordering.
        out = []
        for e in live + list(plist):
            if e not in out:
                out.append(e)
        return _reorder(out, list(plist), order, None, live)
    if merge_key is None:
        for e in plist:
            if isinstance(e, dict) and e.get(DIRECTIVE) == "merge":
                raise _internal("merging lists cannot yet be specified in the patch")
        return _strip(plist)
    before = live
    plain = []
    for e in plist:
        if isinstance(e, dict) and DIRECTIVE in e:
            d = e[DIRECTIVE]
            if d == "replace":
                return [_strip(x) for x in plist if not (isinstance(x, dict) and DIRECTIVE in x)]
            if d == "delete":
                key = _key_of(e, merge_key)
                live = [x for x in live if not (isinstance(x, dict) and x.get(merge_key) == key)]
                continue
            if d == "merge":
                raise _internal("merging lists cannot yet be specified in the patch")
            raise _internal("unknown patch type: %s in map: %s" % (gotext.v(d), gotext.v(e)))
        plain.append(e)
    for e in plain:
        key = _key_of(e, merge_key)
        for i, x in enumerate(live):
            if isinstance(x, dict) and x.get(merge_key) == key and type(x.get(merge_key)) is type(key):
                live[i] = _merge_map(x, e, child)
                break
        else:
            live.append(_merge_map({}, e, child))
    return _reorder(live, plain, order, merge_key, before)


def _reorder(merged, plain, order, merge_key, live=None):
    """Patch items sorted by the order list (or patch order); server-only items keep their places.

    A server-only item goes before the next patch item only when both were in
    the live list and the server-only item came first there.
    """
    ref = order if order is not None else plain
    if not ref:
        return merged

    def key(e):
        k = e.get(merge_key) if merge_key and isinstance(e, dict) else e
        return json.dumps(k, sort_keys=True)

    ref_keys = {}
    for e in ref:
        ref_keys.setdefault(key(e), len(ref_keys))
    patch_items = sorted((e for e in merged if key(e) in ref_keys), key=lambda e: ref_keys[key(e)])
    server_items = [e for e in merged if key(e) not in ref_keys]
    live_pos = {}
    for i, e in enumerate(live if live is not None else merged):
        live_pos.setdefault(key(e), i)
    out, i, j = [], 0, 0
    while i < len(patch_items) and j < len(server_items):
        pi = live_pos.get(key(patch_items[i]))
        sj = live_pos.get(key(server_items[j]))
        if pi is not None and sj is not None and sj < pi:
            out.append(server_items[j])
            j += 1
        else:
            out.append(patch_items[i])
            i += 1
    out.extend(patch_items[i:])
    out.extend(server_items[j:])
    return out
