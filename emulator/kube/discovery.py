"""API discovery documents: /api, /apis, /api/v1, /apis/GROUP[/VERSION] and
the aggregated (apidiscovery.k8s.io/v2) form that newer clients ask for first.
"""

import json

from . import resources

AGGREGATED_TYPE = "application/json;g=apidiscovery.k8s.io;v=%s;as=APIGroupDiscoveryList"


def _json(obj):
    return json.dumps(obj, separators=(",", ":")).encode()


def _aggregated_version(accept):
    """Returns 'v2' or 'v2beta1' when the Accept header prefers aggregated discovery."""
    for part in accept.split(","):
        p = part.replace(" ", "")
        if "as=APIGroupDiscoveryList" in p and "g=apidiscovery.k8s.io" in p:
            if "v=v2beta1" in p:
                return "v2beta1"
            if "v=v2" in p:
                return "v2"
        elif p.startswith("application/json") or p.startswith("*/*"):
            return None
    return None


def _groups_in_order(api):
    seen = []
    for rt in api.types():
        if rt.group and rt.group not in seen:
            seen.append(rt.group)
    order = [g for g in resources.GROUP_ORDER if g in seen]
    return order + sorted(g for g in seen if g not in order)


def _versions(api, group):
    versions = []
    for rt in api.types():
        if rt.group == group and rt.version not in versions:
            versions.append(rt.version)
    preferred = resources.PREFERRED.get(group)
    if preferred is None:
        crd_pref = _crd_preferred(api, group)
        preferred = crd_pref or (versions[0] if versions else None)
    ordered = ([preferred] if preferred in versions else []) + [v for v in _kube_sort(versions) if v != preferred]
    return ordered


def _crd_preferred(api, group):
    for rt in api.types():
        if rt.group == group and rt.crd is not None:
            vs = [v.get("name") for v in (rt.crd.get("spec") or {}).get("versions") or [] if v.get("served", True)]
            return _kube_sort(vs)[0] if vs else None
    return None


def _kube_sort(versions):
    """Kubernetes version priority: GA > beta > alpha, higher numbers first, others alphabetical last."""
    import re

    def key(v):
        m = re.fullmatch(r"v(\d+)(?:(alpha|beta)(\d+))?", v)
        if not m:
            return (3, 0, 0, v)
        stage = {None: 0, "beta": 1, "alpha": 2}[m.group(2)]
        return (stage, -int(m.group(1)), -int(m.group(3) or 0), v)

    return sorted(versions, key=key)


def core_versions(api, accept):
    from .protocol import Response
    agg = _aggregated_version(accept)
    if agg:
        return Response(200, _json(_aggregated(api, [""], agg)), AGGREGATED_TYPE % agg)
    return Response(200, _json({"kind": "APIVersions", "versions": ["v1"], "serverAddressByClientCIDRs": [
        {"clientCIDR": "0.0.0.0/0", "serverAddress": "127.0.0.1:6443"}]}))


def group(api, name):
    versions = _versions(api, name)
    if not versions:
        return None
    return {"kind": "APIGroup", "apiVersion": "v1", "name": name,
            "versions": [{"groupVersion": "%s/%s" % (name, v), "version": v} for v in versions],
            "preferredVersion": {"groupVersion": "%s/%s" % (name, versions[0]), "version": versions[0]}}


def groups(api, accept):
    from .protocol import Response
    agg = _aggregated_version(accept)
    names = _groups_in_order(api)
    if agg:
        return Response(200, _json(_aggregated(api, names, agg)), AGGREGATED_TYPE % agg)
    out = []
    for g in names:
        d = group(api, g)
        d.pop("kind")
        d.pop("apiVersion")
        out.append(d)
    return Response(200, _json({"kind": "APIGroupList", "apiVersion": "v1", "groups": out}))


def resource_list(api, group_name, version):
    entries = []
    found = False
    for rt in sorted((rt for rt in api.types() if rt.group == group_name and rt.version == version),
                     key=lambda r: r.plural):
        found = True
        entries.append(rt.discovery_entry())
        for name, kind, sg, sv, verbs in rt.subresources:
            e = {"name": "%s/%s" % (rt.plural, name), "singularName": "", "namespaced": rt.namespaced}
            if sg is not None:
                e["group"] = sg
                e["version"] = sv
            e["kind"] = kind or rt.kind
            e["verbs"] = verbs
            entries.append(e)
    if not found:
        return None
    gv = "%s/%s" % (group_name, version) if group_name else version
    return {"kind": "APIResourceList", "apiVersion": "v1", "groupVersion": gv, "resources": entries}


def _aggregated(api, group_names, agg_version):
    items = []
    for g in group_names:
        versions = ["v1"] if g == "" else _versions(api, g)
        vitems = []
        for v in versions:
            res = []
            for rt in sorted((rt for rt in api.types() if rt.group == g and rt.version == v),
                             key=lambda r: r.plural):
                r = {"resource": rt.plural,
                     "responseKind": {"group": rt.group, "version": rt.version, "kind": rt.kind},
                     "scope": "Namespaced" if rt.namespaced else "Cluster",
                     "singularResource": rt.singular, "verbs": rt.verbs}
                if rt.short_names:
                    r["shortNames"] = rt.short_names
                if rt.categories:
                    r["categories"] = rt.categories
                subs = []
                for name, kind, sg, sv, verbs in rt.subresources:
                    subs.append({"subresource": name,
                                 "responseKind": {"group": sg if sg is not None else rt.group,
                                                  "version": sv if sv is not None else rt.version,
                                                  "kind": kind or rt.kind},
                                 "verbs": verbs})
                if subs:
                    r["subresources"] = subs
                res.append(r)
            vitem = {"version": v, "resources": res, "freshness": "Current"}
            vitems.append(vitem)
        items.append({"metadata": {"name": g, "creationTimestamp": None}, "versions": vitems})
    return {"kind": "APIGroupDiscoveryList", "apiVersion": "apidiscovery.k8s.io/" + agg_version,
            "metadata": {}, "items": items}
