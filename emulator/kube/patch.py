"""The three PATCH flavours the API server accepts: JSON merge patch (RFC 7386),
strategic merge patch with every directive, and JSON patch (RFC 6902).

All functions are pure: they take the live object and the patch document and
return a new object, raising PatchError (a 400/422 for the server) when the
patch cannot be applied.  Strategic merge needs per-field metadata; the
schema trees in `schema.py` supply it as nested dicts of Field entries.
"""

import copy
import json


class PatchError(ValueError):
    def __init__(self, message, code=400, reason="BadRequest"):
        super().__init__(message)
        self.code, self.reason = code, reason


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

def _pointer(path):
    if path == "":
        return []
    if not path.startswith("/"):
        raise PatchError('add operation does not apply: doc is missing path: "%s": missing value' % path)
    return [p.replace("~1", "/").replace("~0", "~") for p in path[1:].split("/")]


def _parent(doc, parts, op, path):
    cur = doc
    for p in parts[:-1]:
        if isinstance(cur, dict) and p in cur:
            cur = cur[p]
        elif isinstance(cur, list) and p.isdigit() and int(p) < len(cur):
            cur = cur[int(p)]
        else:
            raise PatchError('%s operation does not apply: doc is missing path: "%s": missing value' % (op, path))
    return cur


def _get(doc, path, op):
    parts = _pointer(path)
    if not parts:
        return doc
    parent = _parent(doc, parts, op, path)
    last = parts[-1]
    if isinstance(parent, dict) and last in parent:
        return parent[last]
    if isinstance(parent, list) and last.isdigit() and int(last) < len(parent):
        return parent[int(last)]
    raise PatchError('%s operation does not apply: doc is missing path: "%s": missing value' % (op, path))


def _remove(doc, path, op="remove"):
    parts = _pointer(path)
    parent = _parent(doc, parts, op, path)
    last = parts[-1]
    if isinstance(parent, dict) and last in parent:
        return parent.pop(last)
    if isinstance(parent, list) and last.isdigit() and int(last) < len(parent):
        return parent.pop(int(last))
    raise PatchError('%s operation does not apply: doc is missing path: "%s": missing value' % (op, path))


def _add(doc, path, value, op="add"):
    parts = _pointer(path)
    if not parts:
        return value
    parent = _parent(doc, parts, op, path)
    last = parts[-1]
    if isinstance(parent, dict):
        parent[last] = value
    elif isinstance(parent, list):
        if last == "-":
            parent.append(value)
        elif last.isdigit() and int(last) <= len(parent):
            parent.insert(int(last), value)
        else:
            raise PatchError('%s operation does not apply: doc is missing path: "%s": missing value' % (op, path))
    else:
        raise PatchError('%s operation does not apply: doc is missing path: "%s": missing value' % (op, path))
    return doc


def json_patch(target, ops):
    if not isinstance(ops, list):
        raise PatchError("json: cannot unmarshal object into Go value of type jsonpatch.Patch")
    doc = copy.deepcopy(target)
    for o in ops:
        if not isinstance(o, dict) or "op" not in o:
            raise PatchError("Unexpected kind: missing op")
        op, path = o["op"], o.get("path", "")
        if op == "add":
            doc = _add(doc, path, copy.deepcopy(o.get("value")))
        elif op == "remove":
            _remove(doc, path)
        elif op == "replace":
            _get(doc, path, "replace")
            parts = _pointer(path)
            if not parts:
                doc = copy.deepcopy(o.get("value"))
            else:
                parent = _parent(doc, parts, op, path)
                key = parts[-1]
                parent[int(key) if isinstance(parent, list) else key] = copy.deepcopy(o.get("value"))
        elif op == "move":
            v = _remove(doc, o.get("from", ""), "move")
            doc = _add(doc, path, v, "move")
        elif op == "copy":
            v = copy.deepcopy(_get(doc, o.get("from", ""), "copy"))
            doc = _add(doc, path, v, "copy")
        elif op == "test":
            if _get(doc, path, "test") != o.get("value"):
                raise PatchError("testing value %s failed: test failed" % path)
        else:
            raise PatchError("Unexpected kind: %s" % op)
    return doc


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
        raise PatchError("unexpected patch strategy: %s" % list(strategies))
    if len(strategies) == 2 and set(strategies) != {"merge", "retainKeys"}:
        raise PatchError("unexpected patch strategy: %s" % list(strategies))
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
        raise PatchError("unknown patch type: %s in map: %s" % (d, _go_map(patch)))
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


def _go_map(m):
    return "map[" + " ".join("%s:%s" % (k, v) for k, v in sorted(m.items())) + "]"


def _key_of(elem, merge_key):
    if merge_key is None:
        return elem
    if not isinstance(elem, dict) or merge_key not in elem:
        raise PatchError("map: %s does not contain declared merge key: %s" % (
            _go_map(elem) if isinstance(elem, dict) else elem, merge_key))
    return elem[merge_key]


def _check_order(plist, order, merge_key):
    plain = [e for e in plist if not (isinstance(e, dict) and DIRECTIVE in e)]
    keys = [_key_of(e, merge_key) for e in plain]
    order_keys = [_key_of(e, merge_key) for e in order]
    pos = -1
    for k in keys:
        if k not in order_keys:
            raise PatchError("The order in patch list:\n%s\n doesn't match $setElementOrder list:\n%s\n" % (
                plist, order))
        i = order_keys.index(k)
        if i < pos:
            raise PatchError("The order in patch list:\n%s\n doesn't match $setElementOrder list:\n%s\n" % (
                plist, order))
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
                raise PatchError("merging lists cannot yet be specified in the patch")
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
                raise PatchError("merging lists cannot yet be specified in the patch")
            raise PatchError("unknown patch type: %s in map: %s" % (d, _go_map(e)))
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
