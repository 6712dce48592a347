"""metadata.managedFields: which manager set which fields, recorded on every write as the real
server's field manager records non-apply writes (operation "Update").

A create gives the writing manager every field of the stored object; an update gives it the fields
it added or changed and takes those from every other manager; fields that are gone leave every
set.  Paths are written in the FieldsV1 form: `f:name` for a field, `k:{...}` for an item of a
keyed list, `v:...` for an item of a set, and `.` for a map, keyed item or optional struct that is
itself owned.
"""

import json

# Lists whose items are identified by keys, by field name; the others are sets or atomic.
_LIST_KEYS = {
    "containers": ("name",), "initContainers": ("name",), "ephemeralContainers": ("name",),
    "env": ("name",), "volumes": ("name",), "volumeMounts": ("mountPath",), "imagePullSecrets": ("name",),
    "ownerReferences": ("uid",), "conditions": ("type",), "hostAliases": ("ip",),
    "topologySpreadConstraints": ("topologyKey", "whenUnsatisfiable"), "volumeDevices": ("devicePath",),
    "resourceClaims": ("name",), "containerStatuses": ("name",), "initContainerStatuses": ("name",),
}
_SETS = {"finalizers"}
# Fields owned as one value: label selectors, and lists that are neither keyed nor sets.
_ATOMIC = {"selector", "command", "args", "tolerations", "clusterIPs", "ipFamilies", "externalIPs", "podIPs",
           "hostIPs", "accessModes", "items", "sources", "rules", "subjects", "roleRef", "matchExpressions",
           "addresses", "endpoints", "subsets", "loadBalancerSourceRanges", "nodeSelectorTerms"}
# Struct fields that are not optional: owning something inside them does not own them.
_PLAIN_STRUCTS = {"metadata", "spec", "status", "template", "strategy", "updateStrategy", "resources",
                  "jobTemplate", "state", "lastState", "loadBalancer"}
# Server-owned metadata that no manager owns.
_SYSTEM_META = {"name", "namespace", "uid", "resourceVersion", "generation", "creationTimestamp",
                "deletionTimestamp", "deletionGracePeriodSeconds", "managedFields", "selfLink"}


def _port_key(parent, item):
    if parent == "ports" and "containerPort" in item:
        return ("containerPort", "protocol")
    if parent == "ports" and "port" in item:
        return ("port", "protocol")
    return None


def _item_key(field, item):
    keys = _port_key(field, item) or _LIST_KEYS.get(field)
    if not keys or not isinstance(item, dict):
        return None
    fields = {k: item.get(k, "TCP" if k == "protocol" else None) for k in keys}
    return "k:" + json.dumps(dict(sorted(fields.items())), separators=(",", ":"))


def leaves(obj, subresource=None):
    """Every owned path of an object: {path tuple: value}; container paths map to None."""
    out = {}

    def walk(value, path, field):
        if isinstance(value, dict) and field not in _ATOMIC and value:
            if path and (field not in _PLAIN_STRUCTS or path[-1].startswith("k:")):
                out[path] = None
            for k, v in value.items():
                if len(path) == 1 and path[0] == "f:metadata" and k in _SYSTEM_META:
                    continue
                walk(v, path + ("f:" + k,), k)
        elif isinstance(value, list) and field not in _ATOMIC and value and (
                field in _SETS or all(_item_key(field, i) for i in value)):
            if field in _SETS:
                out[path] = None
            for item in value:
                if field in _SETS:
                    out[path + ("v:" + json.dumps(item),)] = item
                else:
                    walk(item, path + (_item_key(field, item),), field + "[]")
        elif isinstance(value, (dict, list)):
            out[path] = json.dumps(value, sort_keys=True)
        else:
            out[path] = (type(value).__name__, value)  # scalars compare by type and value, cheaply

    for top, value in obj.items():
        if top in ("apiVersion", "kind"):
            continue
        if (top == "status") != (subresource == "status"):
            continue
        walk(value, ("f:" + top,), top)
    return out


def _render(paths):
    tree = {}
    for path in sorted(paths):
        node = tree
        for pe in path:
            node = node.setdefault(pe, {})
    for path in paths:
        node = tree
        for pe in path:
            node = node[pe]
        if node:
            node["."] = {}

    def order(node):
        return {k: order(node[k]) for k in sorted(node, key=lambda k: (k != ".", k))}
    return order(tree)


def _parse(fields, prefix=()):
    out = set()
    for k, v in (fields or {}).items():
        if k == ".":
            out.add(prefix)
            continue
        path = prefix + (k,)
        if v:
            out |= _parse(v, path)
        else:
            out.add(path)
    return out


def record(old, new, manager, api_version, now, subresource=None):
    """Sets new.metadata.managedFields for a write of `new` over `old` (None on create)."""
    new_leaves = leaves(new, subresource)
    old_leaves = leaves(old, subresource) if old is not None else {}
    changed = {p for p, v in new_leaves.items() if p not in old_leaves or old_leaves[p] != v}
    present = set(new_leaves) | set(leaves(new, "status" if subresource is None else None))
    entries = []
    mine = None
    for e in (old if old is not None else new).get("metadata", {}).get("managedFields") or []:
        e = dict(e)
        same = (e.get("manager"), e.get("operation"), e.get("subresource")) == (manager, "Update", subresource)
        paths = _parse(e.get("fieldsV1")) & present
        if same:
            mine = paths
            continue
        paths -= changed
        if paths:
            e["fieldsV1"] = _render(paths)
            entries.append(e)
    paths = (mine or set()) | changed
    if paths:
        entry = {"manager": manager, "operation": "Update", "apiVersion": api_version, "time": now,
                 "fieldsType": "FieldsV1", "fieldsV1": _render(paths)}
        if subresource:
            entry["subresource"] = subresource
        entries.append(entry)
    if entries:
        new["metadata"]["managedFields"] = entries
    else:
        new["metadata"].pop("managedFields", None)


def add_owner_of_all(obj, manager, api_version, now, subresource=None):
    """Appends an entry owning every field a first write through `subresource` set (no one else owns them)."""
    paths = set(leaves(obj, subresource))
    if paths:
        entry = {"manager": manager, "operation": "Update", "apiVersion": api_version, "time": now,
                 "fieldsType": "FieldsV1", "fieldsV1": _render(paths)}
        if subresource:
            entry["subresource"] = subresource
        obj["metadata"].setdefault("managedFields", []).append(entry)


def manager_name(query, headers_user_agent):
    """The fieldManager parameter, or what the user agent starts with, as the server derives it."""
    name = query.get("fieldManager")
    if name:
        return name
    return (headers_user_agent or "unknown").split("/", 1)[0] or "unknown"
