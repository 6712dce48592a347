"""OpenAPI documents for the served kinds: /openapi/v2 (Swagger 2.0 JSON) and
the /openapi/v3 index with one document per group/version.

The documents are modest: every kind gets a definition with its
group-version-kind, the object types along the paths that carry patch
metadata (so clients can compute strategic merge patches from them), and the
collection/item operations with the parameters a client checks (dryRun,
fieldValidation, fieldManager) and the accepted patch media types.
"""

import json

from . import openapi_proto, openapi_types, schema

META = "io.k8s.apimachinery.pkg.apis.meta.v1."
PATCH_CONSUMES = ["application/json-patch+json", "application/merge-patch+json",
                  "application/strategic-merge-patch+json", "application/apply-patch+yaml"]
CR_PATCH_CONSUMES = ["application/json-patch+json", "application/merge-patch+json", "application/apply-patch+yaml"]

_PKG = {"": "io.k8s.api.core", "apps": "io.k8s.api.apps", "batch": "io.k8s.api.batch",
        "networking.k8s.io": "io.k8s.api.networking", "autoscaling": "io.k8s.api.autoscaling",
        "policy": "io.k8s.api.policy", "rbac.authorization.k8s.io": "io.k8s.api.rbac",
        "storage.k8s.io": "io.k8s.api.storage", "scheduling.k8s.io": "io.k8s.api.scheduling",
        "coordination.k8s.io": "io.k8s.api.coordination", "discovery.k8s.io": "io.k8s.api.discovery",
        "events.k8s.io": "io.k8s.api.events",
        "apiextensions.k8s.io": "io.k8s.apiextensions-apiserver.pkg.apis.apiextensions"}

# Named nested types, so that the same structure (a container, a pod spec)
# is one definition shared by every kind that embeds it.
_NAMED = {
    id(schema.CONTAINER): "io.k8s.api.core.v1.Container",
    id(schema.POD_SPEC): "io.k8s.api.core.v1.PodSpec",
    id(schema.POD_TEMPLATE_SPEC): "io.k8s.api.core.v1.PodTemplateSpec",
    id(schema.OBJECT_META): META + "ObjectMeta",
}

# Plain fields worth declaring on shared types so that a client walking the
# schema finds them; everything else is left open.
_EXTRA_PROPS = {
    "io.k8s.api.core.v1.Container": {
        "name": {"type": "string"}, "image": {"type": "string"}, "imagePullPolicy": {"type": "string"},
        "command": {"type": "array", "items": {"type": "string"}, "x-kubernetes-list-type": "atomic"},
        "args": {"type": "array", "items": {"type": "string"}, "x-kubernetes-list-type": "atomic"},
        "workingDir": {"type": "string"},
        "resources": {"type": "object", "properties": {
            "limits": {"type": "object", "additionalProperties": {"type": "string"}},
            "requests": {"type": "object", "additionalProperties": {"type": "string"}}}},
    },
    META + "ObjectMeta": {
        "name": {"type": "string"}, "namespace": {"type": "string"}, "generateName": {"type": "string"},
        "uid": {"type": "string"}, "resourceVersion": {"type": "string"}, "generation": {"type": "integer",
                                                                                        "format": "int64"},
        "creationTimestamp": {"type": "string", "format": "date-time"},
        "deletionTimestamp": {"type": "string", "format": "date-time"},
        "labels": {"type": "object", "additionalProperties": {"type": "string"}},
        "annotations": {"type": "object", "additionalProperties": {"type": "string"}},
    },
}


def def_name(group, version, kind):
    if group == "apiextensions.k8s.io":
        return "%s.%s.%s" % (_PKG[group], version, kind)
    if group in _PKG:
        return "%s.%s.%s" % (_PKG[group], version, kind)
    return "%s.%s.%s" % (".".join(reversed(group.split("."))), version, kind)


class _Builder:
    def __init__(self):
        self.defs = {}

    def node(self, node, name):
        """Adds a definition for a schema node and returns its $ref."""
        name = _NAMED.get(id(node), name)
        if name in self.defs:
            return {"$ref": "#/definitions/" + name}
        d = {"type": "object", "properties": {}}
        self.defs[name] = d
        for k, v in (_EXTRA_PROPS.get(name) or {}).items():
            d["properties"][k] = v
        for field, (strategy, merge_key, child) in node.items():
            prop = {}
            is_list = merge_key is not None or (strategy and "merge" in strategy and field not in ("strategy",))
            sub = None
            if child is not None:
                sub = self.node(child, name + _cap(field))
            if is_list:
                if child is not None:
                    items = sub
                elif merge_key is None:
                    items = {"type": "string"}
                else:
                    items = {"type": "object"}
                prop = {"type": "array", "items": items}
                if merge_key:
                    prop["x-kubernetes-list-map-keys"] = [merge_key]
                    prop["x-kubernetes-list-type"] = "map"
                else:
                    prop["x-kubernetes-list-type"] = "set"
            elif sub is not None:
                prop = dict(sub)
            else:
                prop = {"type": "object"}
            if merge_key:
                prop["x-kubernetes-patch-merge-key"] = merge_key
            if strategy:
                prop["x-kubernetes-patch-strategy"] = strategy
            if "$ref" in prop and len(prop) > 1:
                ref = prop.pop("$ref")
                prop["allOf"] = [{"$ref": ref}]
            d["properties"][field] = prop
        return {"$ref": "#/definitions/" + name}


def _cap(s):
    return s[:1].upper() + s[1:]


def _param(name, desc, typ="string", unique=False):
    p = {"in": "query", "name": name, "type": typ, "description": desc}
    if unique:
        p["uniqueItems"] = True
    return p


DRY_RUN = _param("dryRun", "When present, indicates that modifications should not be persisted. An invalid or "
                           "unrecognized dryRun directive will result in an error response and no further "
                           "processing of the request. Valid values are: - All: all dry run stages will be "
                           "processed", unique=True)
FIELD_VALIDATION = _param("fieldValidation", "fieldValidation instructs the server on how to handle objects in "
                                             "the request (POST/PUT/PATCH) containing unknown or duplicate "
                                             "fields. Valid values are: Ignore, Warn, Strict.", unique=True)
PARAMETERS = {
    "body-2Y1dVQaQ": {"in": "body", "name": "body", "required": True,
                      "schema": {"$ref": "#/definitions/" + META + "Patch"}},
    "fieldManager-Qy4HdaTW": _param("fieldManager", "fieldManager is a name associated with the actor or entity "
                                                    "that is making these changes.", unique=True),
    "force-tOGGb0Yi": _param("force", "Force is going to \"force\" Apply requests.", "boolean", True),
    "pretty-tJGM1-ng": _param("pretty", "If 'true', then the output is pretty printed.", unique=True),
    "labelSelector-5Zw57w4C": _param("labelSelector", "A selector to restrict the list of returned objects by "
                                                      "their labels. Defaults to everything.", unique=True),
    "fieldSelector-xIcQKXFG": _param("fieldSelector", "A selector to restrict the list of returned objects by "
                                                      "their fields. Defaults to everything.", unique=True),
    "limit-1NfNmdNH": _param("limit", "limit is a maximum number of responses to return for a list call.",
                             "integer", True),
    "continue-QfD61s0i": _param("continue", "The continue option should be set when retrieving more results "
                                            "from the server.", unique=True),
}


def _ref_param(name):
    return {"$ref": "#/parameters/" + name}


def _operations(rt, model_ref, list_ref):
    gvk = {"group": rt.group, "version": rt.version, "kind": rt.kind}
    tag = (rt.group.split(".")[0] if rt.group else "core") + "_" + rt.version
    kind_id = rt.kind
    ns_part = "Namespaced" if rt.namespaced else ""

    def op(action, verb, opid, params, consumes=None, responses=None):
        o = {"description": "%s %s" % (verb, rt.kind), "consumes": consumes or ["*/*"],
             "produces": ["application/json", "application/yaml", "application/vnd.kubernetes.protobuf"],
             "schemes": ["https"], "tags": [tag], "operationId": opid, "parameters": params,
             "responses": responses or {"200": {"description": "OK", "schema": model_ref},
                                        "401": {"description": "Unauthorized"}},
             "x-kubernetes-action": action, "x-kubernetes-group-version-kind": gvk}
        return o

    ver = _cap(tag.replace("_", ""))
    coll = {
        "get": op("list", "list or watch objects of kind", "list%s%s%s" % (ver, ns_part, kind_id), [
            _ref_param("continue-QfD61s0i"), _ref_param("fieldSelector-xIcQKXFG"),
            _ref_param("labelSelector-5Zw57w4C"), _ref_param("limit-1NfNmdNH")],
                  responses={"200": {"description": "OK", "schema": list_ref}}),
        "post": op("post", "create a", "create%s%s%s" % (ver, ns_part, kind_id), [
            {"in": "body", "name": "body", "required": True, "schema": model_ref}, DRY_RUN,
            _ref_param("fieldManager-Qy4HdaTW"), FIELD_VALIDATION]),
        "delete": op("deletecollection", "delete collection of", "deletecollection%s%s%s" % (ver, ns_part, kind_id),
                     [DRY_RUN, _ref_param("labelSelector-5Zw57w4C"), _ref_param("fieldSelector-xIcQKXFG")]),
        "parameters": [_ref_param("pretty-tJGM1-ng")],
    }
    item = {
        "get": op("get", "read the specified", "read%s%s%s" % (ver, ns_part, kind_id), []),
        "put": op("put", "replace the specified", "replace%s%s%s" % (ver, ns_part, kind_id), [
            {"in": "body", "name": "body", "required": True, "schema": model_ref}, DRY_RUN,
            _ref_param("fieldManager-Qy4HdaTW"), FIELD_VALIDATION]),
        "patch": op("patch", "partially update the specified", "patch%s%s%s" % (ver, ns_part, kind_id), [
            _ref_param("body-2Y1dVQaQ"), DRY_RUN, _ref_param("fieldManager-Qy4HdaTW"), FIELD_VALIDATION,
            _ref_param("force-tOGGb0Yi")], consumes=CR_PATCH_CONSUMES if rt.crd is not None or rt.group == "apiextensions.k8s.io"
            else PATCH_CONSUMES),
        "delete": op("delete", "delete a", "delete%s%s%s" % (ver, ns_part, kind_id), [
            DRY_RUN, {"in": "query", "name": "gracePeriodSeconds", "type": "integer", "uniqueItems": True},
            {"in": "query", "name": "propagationPolicy", "type": "string", "uniqueItems": True}]),
        "parameters": [{"in": "path", "name": "name", "required": True, "type": "string", "uniqueItems": True},
                       _ref_param("pretty-tJGM1-ng")],
    }
    if rt.namespaced:
        nsp = {"in": "path", "name": "namespace", "required": True, "type": "string", "uniqueItems": True}
        coll["parameters"].insert(0, nsp)
        item["parameters"].insert(1, nsp)
    return coll, item


def _base(rt):
    return "/api/v1" if rt.group == "" else "/apis/%s/%s" % (rt.group, rt.version)


def _build(api, only_gv=None):
    b = _Builder()
    b.defs[META + "Patch"] = {"type": "object", "description": "Patch is provided to give a concrete name and "
                                                               "type to the Kubernetes PATCH request body."}
    b.defs[META + "ListMeta"] = {"type": "object", "properties": {
        "continue": {"type": "string"}, "remainingItemCount": {"type": "integer", "format": "int64"},
        "resourceVersion": {"type": "string"}}}
    b.node(schema.OBJECT_META, META + "ObjectMeta")
    paths = {}
    for rt in api.types():
        if only_gv is not None and (rt.group, rt.version) != only_gv:
            continue
        name = def_name(rt.group, rt.version, rt.kind)
        if rt.crd is not None:
            d = {"type": "object", "properties": {
                "apiVersion": {"type": "string"}, "kind": {"type": "string"},
                "metadata": {"$ref": "#/definitions/" + META + "ObjectMeta"}}}
            b.defs[name] = d
            ref = {"$ref": "#/definitions/" + name}
        else:
            ref = b.node(schema.for_kind(rt.kind), name)
            d = b.defs[name]
            d["properties"]["apiVersion"] = {"type": "string"}
            d["properties"]["kind"] = {"type": "string"}
            d["properties"]["metadata"] = {"$ref": "#/definitions/" + META + "ObjectMeta"}
        d["description"] = "%s is served by this emulator." % rt.kind
        d["x-kubernetes-group-version-kind"] = [{"group": rt.group, "kind": rt.kind, "version": rt.version}]
        list_name = name + "List"
        b.defs[list_name] = {"type": "object", "required": ["items"], "properties": {
            "apiVersion": {"type": "string"}, "kind": {"type": "string"},
            "items": {"type": "array", "items": {"$ref": "#/definitions/" + name}},
            "metadata": {"$ref": "#/definitions/" + META + "ListMeta"}},
            "x-kubernetes-group-version-kind": [{"group": rt.group, "kind": rt.kind + "List",
                                                 "version": rt.version}]}
        coll, item = _operations(rt, ref, {"$ref": "#/definitions/" + list_name})
        base = _base(rt)
        if rt.namespaced:
            paths["%s/namespaces/{namespace}/%s" % (base, rt.plural)] = coll
            paths["%s/namespaces/{namespace}/%s/{name}" % (base, rt.plural)] = item
        else:
            paths["%s/%s" % (base, rt.plural)] = coll
            paths["%s/%s/{name}" % (base, rt.plural)] = item
    return b.defs, paths


def v2_document(api, as_protobuf=False):
    """The Swagger 2.0 document as JSON bytes, or as gnostic's protobuf message when asked for."""
    key = ("v2", as_protobuf)
    if key not in api._discovery_cache:
        doc = _v2(api)
        if as_protobuf:
            # The protobuf form is what kubectl validates manifests against, so it needs complete types.
            doc["definitions"] = openapi_types.complete(doc["definitions"])
            api._discovery_cache[key] = openapi_proto.document(doc)
        else:
            api._discovery_cache[key] = json.dumps(doc, separators=(",", ":")).encode()
    return api._discovery_cache[key]


def _v2(api):
    defs, paths = _build(api)
    return {"swagger": "2.0", "info": {"title": "Kubernetes", "version": "v1.32.4"}, "paths": paths,
           "definitions": defs, "parameters": PARAMETERS,
           "securityDefinitions": {"BearerToken": {"type": "apiKey", "name": "authorization", "in": "header"}},
           "security": [{"BearerToken": []}]}


def _gv_path(group, version):
    return "api/v1" if group == "" else "apis/%s/%s" % (group, version)


def v3_index(api):
    seen = {}
    for rt in api.types():
        p = _gv_path(rt.group, rt.version)
        seen.setdefault(p, None)
    return {"paths": {p: {"serverRelativeURL": "/openapi/v3/%s" % p} for p in sorted(seen)}}


def v3_document(api, gv_path):
    gv = None
    for rt in api.types():
        if _gv_path(rt.group, rt.version) == gv_path:
            gv = (rt.group, rt.version)
            break
    if gv is None:
        return None
    defs, paths = _build(api, gv)
    text = json.dumps({"defs": defs, "paths": paths}).replace("#/definitions/", "#/components/schemas/")
    conv = json.loads(text)
    out_paths = {}
    for p, item in conv["paths"].items():
        new_item = {}
        for method, op in item.items():
            if method == "parameters":
                new_item["parameters"] = [_v3_param(x) for x in op]
                continue
            o = {k: v for k, v in op.items() if k not in ("consumes", "produces", "schemes", "parameters",
                                                          "responses")}
            params, body = [], None
            for x in op["parameters"]:
                if x.get("in") == "body" or x.get("$ref", "").endswith("body-2Y1dVQaQ"):
                    body = x.get("schema", {"$ref": "#/components/schemas/" + META + "Patch"})
                else:
                    params.append(_v3_param(x))
            o["parameters"] = params
            if body is not None:
                # The v3 documents leave the strategic type out of PATCH: a client that finds it there
                # computes patches from these deliberately small schemas, whereas without it a kubectl
                # falls back to its compiled-in metadata for built-in kinds, which is complete.
                types = [c for c in op["consumes"] if c != "application/strategic-merge-patch+json"]
                o["requestBody"] = {"content": {c: {"schema": body} for c in types}, "required": True}
            o["responses"] = {code: ({"description": r["description"], "content": {
                "application/json": {"schema": r["schema"]}}} if "schema" in r else {"description": r["description"]})
                for code, r in op["responses"].items()}
            new_item[method] = o
        out_paths["/" + gv_path + p[len("/" + gv_path):]] = new_item
    doc = {"openapi": "3.0.0", "info": {"title": "Kubernetes", "version": "v1.32.4"}, "paths": out_paths,
           "components": {"schemas": conv["defs"]}}
    return json.dumps(doc, separators=(",", ":")).encode()


def _v3_param(p):
    if "$ref" in p:
        name = p["$ref"].rsplit("/", 1)[-1]
        p = PARAMETERS.get(name, {})
    out = {k: v for k, v in p.items() if k not in ("type", "uniqueItems", "format")}
    out["schema"] = {"type": p.get("type", "string")}
    if p.get("uniqueItems"):
        out["schema"]["uniqueItems"] = True
    return out
