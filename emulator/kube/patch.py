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
#
# The API server applies RFC 6902 patches with a library whose behaviour departs from the RFC in
# ways clients see, so this follows it step by step: a pointer is split at "/" and its first
# segment ignored ("data/x" means "/x"); a missing member reads as null, so "replace" of a missing
# member of an object adds it and "test" of one against null passes; list indexes are Go integers
# and may count from the end; every failure is a 422 carrying the library's text.

MISSING = "missing value"
INVALID_INDEX = "invalid index referenced"


class _Failed(Exception):
    """A failure inside one step, worded as the library's error value."""


def _atoi(key):
    """Go's strconv.Atoi: the value, or the error text."""
    body = key[1:] if key[:1] in ("+", "-") else key
    if not body or not body.isascii() or not body.isdigit():
        raise _Failed('strconv.Atoi: parsing %s: invalid syntax' % gotext.quote(key))
    value = int(key)
    if not -(1 << 63) <= value < (1 << 63):
        raise _Failed('strconv.Atoi: parsing %s: value out of range' % gotext.quote(key))
    return value


def _bad_index(idx):
    return _Failed("Unable to access invalid index: %d: %s" % (idx, INVALID_INDEX))


def _get(con, key):
    if isinstance(con, dict):
        return con.get(key)
    idx = _atoi(key)
    if idx < 0:
        if idx < -len(con):
            raise _bad_index(idx)
        idx += len(con)
    if idx >= len(con):
        raise _bad_index(idx)
    return con[idx]


def _set(con, key, value):
    if isinstance(con, dict):
        con[key] = value
        return
    idx = _atoi(key)
    if idx < 0:
        if idx < -len(con):
            raise _bad_index(idx)
        idx += len(con)
    con[idx] = value


def _add_to(con, key, value):
    if isinstance(con, dict):
        con[key] = value
        return
    if key == "-":
        con.append(value)
        return
    try:
        idx = _atoi(key)
    except _Failed as e:
        raise _Failed("value was not a proper array index: '%s': %s" % (key, e))
    size = len(con) + 1
    if idx >= size:
        raise _bad_index(idx)
    if idx < 0:
        if idx < -size:
            raise _bad_index(idx)
        idx += size
    con.insert(idx, value)


def _remove_from(con, key):
    if isinstance(con, dict):
        if key not in con:
            raise _Failed("Unable to remove nonexistent key: %s: %s" % (key, MISSING))
        del con[key]
        return
    idx = _atoi(key)
    if idx >= len(con):
        raise _bad_index(idx)
    if idx < 0:
        if idx < -len(con):
            raise _bad_index(idx)
        idx += len(con)
    del con[idx]


def _decode_key(k):
    return k.replace("~1", "/").replace("~0", "~")


def _find(doc, path):
    """The object or list holding the pointer's last segment and that segment, or (None, "")."""
    split = path.split("/")
    if len(split) < 2:
        return None, ""
    cur = doc
    for part in split[1:-1]:
        try:
            nxt = _get(cur, _decode_key(part))
        except _Failed:
            return None, ""
        if not isinstance(nxt, (dict, list)):
            return None, ""
        cur = nxt
    return cur, _decode_key(split[-1])


def _member(o, name):
    """An operation's string member ("path", "from"): (text, error text)."""
    v = o.get(name)
    if v is None:
        return "unknown", "operation missing %s field: %s" % ("path" if name == "path" else "from", MISSING)
    if not isinstance(v, str):
        return "unknown", "json: cannot unmarshal %s into Go value of type string" % _json_kind(v)
    return v, None


def _apply_op(doc, o):
    """One operation on doc (changed in place); returns the document, which "replace" of the
    whole document swaps."""
    kind = o.get("op")
    kind = kind if isinstance(kind, str) else "unknown"
    value = copy.deepcopy(o.get("value"))
    if kind in ("add", "remove"):
        path, err = _member(o, "path")
        if err:
            raise _Failed("%s operation failed to decode path: %s" % (kind, MISSING))
        con, key = _find(doc, path)
        if con is None:
            raise _Failed('%s operation does not apply: doc is missing path: "%s": %s' % (kind, path, MISSING))
        try:
            _add_to(con, key, value) if kind == "add" else _remove_from(con, key)
        except _Failed as e:
            raise _Failed("error in %s for path: '%s': %s" % (kind, path, e))
        return doc
    if kind == "replace":
        path, err = _member(o, "path")
        if err:
            raise _Failed("replace operation failed to decode path: %s" % err)
        if path == "":
            if not isinstance(value, (dict, list)):
                raise _Failed("replace operation value must be object or array: %!w(<nil>)")
            return value
        con, key = _find(doc, path)
        if con is None:
            raise _Failed("replace operation does not apply: doc is missing path: %s: %s" % (path, MISSING))
        try:
            _get(con, key)
        except _Failed:
            raise _Failed("replace operation does not apply: doc is missing key: %s: %s" % (path, MISSING))
        _set(con, key, value)
        return doc
    if kind in ("move", "copy"):
        src, err = _member(o, "from")
        if err:
            raise _Failed("%s operation failed to decode from: %s" % (kind, err))
        con, key = _find(doc, src)
        if con is None:
            raise _Failed("%s operation does not apply: doc is missing from path: %s: %s" % (kind, src, MISSING))
        try:
            got = _get(con, key)
        except _Failed as e:
            # move names the last segment here, copy the whole pointer.
            raise _Failed("error in move for path: '%s': %s" % (key, e) if kind == "move"
                          else "error in copy for from: '%s': %s" % (src, e))
        if kind == "move":
            try:
                _remove_from(con, key)
            except _Failed as e:
                raise _Failed("error in move for path: '%s': %s" % (key, e))
        else:
            got = copy.deepcopy(got)
        path, err = _member(o, "path")
        if err:
            raise _Failed("%s operation failed to decode path: %s" % (kind, err if kind == "move" else MISSING))
        con, key = _find(doc, path)
        if con is None:
            raise _Failed("%s operation does not apply: doc is missing destination path: %s: %s"
                          % (kind, path, MISSING))
        try:
            _add_to(con, key, got)
        except _Failed as e:
            raise _Failed("error in move for path: '%s': %s" % (path, e) if kind == "move"
                          else "error while adding value during copy: %s" % e)
        return doc
    if kind == "test":
        path, err = _member(o, "path")
        if err:
            raise _Failed("test operation failed to decode path: %s" % err)
        if path == "":
            got = doc
        else:
            con, key = _find(doc, path)
            if con is None:
                raise _Failed("test operation does not apply: is missing path: %s: %s" % (path, MISSING))
            try:
                got = _get(con, key)
            except _Failed as e:
                raise _Failed("error in test for path: '%s': %s" % (path, e))
        # A missing member and a null one both read as nothing, which only a null value matches.
        if got is None and value is None:
            return doc
        if got is None or value is None or not _equal(got, value):
            raise _Failed("testing value %s failed: test failed" % path)
        return doc
    raise _Failed("Unexpected kind: %s" % kind)


def _equal(a, b):
    """The library's comparison: numbers and strings by their JSON text, members in any order."""
    if isinstance(a, dict) and isinstance(b, dict):
        return all(k in b and (v is None and b[k] is None or v is not None and b[k] is not None
                               and _equal(v, b[k])) for k, v in a.items())
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(_equal(x, y) for x, y in zip(a, b))
    if isinstance(a, (dict, list)) or isinstance(b, (dict, list)):
        return False
    return json.dumps(a) == json.dumps(b)


def json_patch(target, ops):
    """RFC 6902 as the API server applies it (see above)."""
    if not isinstance(ops, list):
        raise PatchError("json: cannot unmarshal object into Go value of type jsonpatch.Patch")
    for o in ops:
        if not isinstance(o, dict):
            raise PatchError("json: cannot unmarshal %s into Go value of type jsonpatch.Operation"
                             % _json_kind(o))
    doc = copy.deepcopy(target)
    for o in ops:
        try:
            doc = _apply_op(doc, o)
        except _Failed as e:
            raise _rejected(str(e))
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
