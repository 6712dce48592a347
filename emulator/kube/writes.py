"""The create, update and patch verbs: decoding, validation and the stored result."""

import base64
import copy
import json

from . import controllers, crschema, errors, gotext, immutable, managedfields, patch, schema, typecheck, validation
from .errors import APIError
from .protocol import header_value, CR_PATCH_TYPES, PATCH_TYPES


class Writes:
    """Create, update and patch of whole objects."""

    def _validate(self, rt, obj, name_rule=None, extra=()):
        causes = validation.metadata_causes(obj, name_rule or rt.name_rule, rt.namespaced)
        causes += validation.object_causes(rt.kind, obj)
        causes += list(extra)
        if rt.crd is not None:
            causes += crschema.causes(crschema.schema_of(rt), obj)
        if rt.kind == "CustomResourceDefinition":
            causes += _crd_causes(obj)
        if causes:
            raise errors.invalid(rt, (obj.get("metadata") or {}).get("name") or "", causes)

    def _check_type(self, rt, obj):
        if not isinstance(obj, dict):
            raise errors.bad_request("the body of the request was not a JSON object")
        av, kind = obj.get("apiVersion"), obj.get("kind")
        if kind and kind != rt.kind:
            raise errors.bad_request('the API version in the data (%s) does not match the expected API version (%s)'
                                     % (av, rt.group_version) if av and av != rt.group_version else
                                     '%s in version "%s" cannot be handled as a %s: no kind "%s" is registered'
                                     % (kind, rt.version, rt.kind, kind))
        if av and av != rt.group_version:
            raise errors.bad_request("the API version in the data (%s) does not match the expected API version (%s)"
                                     % (av, rt.group_version))
        if not isinstance(obj.get("metadata", {}), dict):
            raise errors.bad_request("metadata must be an object")

    def _field_validation(self, ctx, rt, obj, patch_text=None, strategic=False):
        """Decodes obj into its type as the server does: a value of the wrong type fails the request;
        unknown fields fail it under Strict, are reported in Warning headers under Warn (the
        default), and are never stored.  For a patch (patch_text set) failures are 422 on `patch`."""
        mode = ctx["q"].get("fieldValidation", "Warn")
        if mode not in ("Ignore", "Warn", "Strict"):
            raise errors.bad_request('fieldValidation: Unsupported value: "%s": supported values: "Ignore", '
                                     '"Strict", "Warn"' % mode)
        if not isinstance(obj, dict):
            return
        if rt.crd is not None:
            unknown, mismatch = crschema.prune(crschema.schema_of(rt), obj), None
        elif typecheck.known(rt.group, rt.kind):
            unknown, mismatch = typecheck.check(rt.group, rt.kind, obj, prune=True)
        else:
            unknown, mismatch = validation.unknown_fields(rt.kind, obj), None
            for path in unknown:
                _drop(obj, path)
        if mismatch is not None:
            if patch_text is None:
                raise errors.bad_request('%s in version "%s" cannot be handled as a %s: %s'
                                         % (rt.kind, rt.version, rt.kind, mismatch.decoder))
            raise errors.invalid_patch(patch_text, mismatch.converter if strategic else mismatch.decoder)
        if typecheck.known(rt.group, rt.kind):
            typecheck.canonical_quantities(rt.group, rt.kind, obj)
        if not unknown or mode == "Ignore":
            return
        if mode == "Strict":
            detail = "strict decoding error: " + ", ".join('unknown field "%s"' % f for f in unknown)
            if patch_text is not None:
                raise errors.invalid_patch(patch_text, detail)
            raise errors.bad_request('%s in version "%s" cannot be handled as a %s: %s'
                                     % (rt.kind, rt.version, rt.kind, detail))
        ctx["warnings"].extend('unknown field "%s"' % f for f in unknown)

    def _create(self, ctx):
        rt = ctx["rt"]
        self._check_verb(rt, "create")
        if rt.namespaced and ctx["ns"] is None:
            raise errors.generic_not_found()
        obj = self._decode_body(ctx)
        self._check_type(rt, obj)
        self._field_validation(ctx, rt, obj)
        obj = copy.deepcopy(obj)
        meta = obj.setdefault("metadata", {})
        if rt.namespaced:
            if meta.get("namespace") and meta["namespace"] != ctx["ns"]:
                raise errors.bad_request("the namespace of the provided object does not match the namespace "
                                         "sent on the request")
            meta["namespace"] = ctx["ns"]
            nsobj = self.raw_get(("", "namespaces"), "", ctx["ns"])
            if nsobj is None:
                raise errors.not_found("namespaces", ctx["ns"], None, "namespaces")
            if nsobj["metadata"].get("deletionTimestamp"):
                raise APIError(403, "Forbidden", "%s \"%s\" is forbidden: unable to create new content in namespace "
                                                 "%s because it is being terminated" % (
                                                     rt.qualified, meta.get("name", ""), ctx["ns"]),
                               {"name": meta.get("name", ""), "group": rt.group, "kind": rt.plural,
                                "causes": [{"reason": "NamespaceTerminating", "message": "namespace %s is being "
                                            "terminated" % ctx["ns"], "field": "metadata.namespace"}]})
        else:
            meta.pop("namespace", None)
        for k in ("uid", "resourceVersion", "creationTimestamp", "deletionTimestamp", "generation",
                  "managedFields", "selfLink"):
            meta.pop(k, None)
        if not meta.get("name") and meta.get("generateName"):
            self._validate_generate_name(rt, obj)
            meta["name"] = self._generate_name(rt, ctx["ns"] or "", meta["generateName"])
        self._validate(rt, obj)
        if self.raw_get(rt.storage_key, ctx["ns"] or "", meta["name"]) is not None:
            raise errors.already_exists(rt, meta["name"])
        obj["apiVersion"] = rt.group_version
        obj["kind"] = rt.kind
        if self._dry_run(ctx):
            obj = copy.deepcopy(obj)
            meta = obj["metadata"]
            meta["uid"] = self.new_uid()
            meta["creationTimestamp"] = self.now_iso()
            if rt.generation:
                meta["generation"] = 1
            controllers.apply_defaults(self, rt, obj)
            self._record_manager(ctx, None, obj)
            return self._respond_object(ctx, obj, 201)
        storage_rt = self._storage_type(rt.storage_key)
        if storage_rt is not rt:
            obj["apiVersion"] = storage_rt.group_version
        created = self._create_raw(obj)
        # The writer owns the object as stored, defaults included, as the real field manager sees it.
        self._record_manager(ctx, None, created)
        self._settle()
        return self._respond_object(ctx, self.raw_get(rt.storage_key, ctx["ns"] or "", meta["name"]) or created, 201)

    def _validate_generate_name(self, rt, obj):
        gen = obj["metadata"]["generateName"]
        probe = gen + "x" if gen and gen[-1] in "-." else gen
        causes = []
        errs = (validation.dns1123_label_errors if rt.name_rule == "label" else validation.dns1123_subdomain_errors)(
            probe[:253]) if rt.name_rule != "path" else []
        for e in errs:
            causes.append(validation.invalid("metadata.generateName", gen, e))
        if causes:
            raise errors.invalid(rt, "", causes)

    def _prepare_update(self, rt, cur, new, ctx, check_rv=True):
        """Validates an update of cur to new and returns the object to store (or raises)."""
        self._check_type(rt, new)
        meta = new.setdefault("metadata", {})
        name = cur["metadata"]["name"]
        if meta.get("name") and meta["name"] != name:
            raise errors.bad_request("the name of the object (%s) does not match the name on the URL (%s)"
                                     % (meta["name"], name))
        meta["name"] = name
        if rt.namespaced:
            if meta.get("namespace") and meta["namespace"] != cur["metadata"]["namespace"]:
                raise errors.bad_request("the namespace of the provided object does not match the namespace "
                                         "sent on the request")
            meta["namespace"] = cur["metadata"]["namespace"]
        rv = meta.get("resourceVersion")
        if check_rv and rv and rv != cur["metadata"]["resourceVersion"]:
            raise errors.conflict(rt, name)
        if rt.kind == "Namespace" and not new.get("spec"):
            new["spec"] = cur.get("spec", {})
        for k in ("uid", "creationTimestamp", "deletionTimestamp", "deletionGracePeriodSeconds", "generation"):
            if k in cur["metadata"]:
                meta[k] = cur["metadata"][k]
            else:
                meta.pop(k, None)
        if "managedFields" not in meta and cur["metadata"].get("managedFields"):
            meta["managedFields"] = cur["metadata"]["managedFields"]  # left out of a write: kept
        if rt.has_sub("status") and rt.kind != "Namespace":
            if "status" in cur:
                new["status"] = cur["status"]
            else:
                new.pop("status", None)
        elif rt.kind == "Namespace":
            new["status"] = cur.get("status", {"phase": "Active"})
        new["apiVersion"] = cur["apiVersion"]
        new["kind"] = rt.kind
        if rt.kind in controllers.WORKLOAD_KINDS or rt.kind in ("CronJob",):
            controllers.default_workload(new) if rt.kind != "Pod" else None
        if rt.kind == "Pod":
            controllers.default_pod(new)
        if rt.kind == "Service":
            spec = new.setdefault("spec", {})
            cspec = cur.get("spec") or {}
            for k in ("clusterIP", "clusterIPs", "ipFamilies", "ipFamilyPolicy", "internalTrafficPolicy",
                      "sessionAffinity", "type"):
                if k not in spec and k in cspec:
                    spec[k] = cspec[k]
            for p in spec.get("ports") or []:
                if isinstance(p, dict):
                    p.setdefault("protocol", "TCP")
                    p.setdefault("targetPort", p.get("port"))
            self._keep_or_allocate_node_ports(cspec, spec)
        if rt.kind == "Secret":
            new.setdefault("type", cur.get("type", "Opaque"))
            sd = new.pop("stringData", None)
            if sd:
                data = new.setdefault("data", {})
                for k, v in sd.items():
                    data[k] = base64.b64encode(str(v).encode()).decode()
        self._validate(rt, new, extra=immutable.update_causes(rt.kind, cur, new) if rt.crd is None else ())
        if rt.generation and json.dumps(new.get("spec"), sort_keys=True) != json.dumps(cur.get("spec"),
                                                                                       sort_keys=True):
            meta["generation"] = cur["metadata"].get("generation", 1) + 1
        return new

    def _keep_or_allocate_node_ports(self, old_spec, spec):
        """A port keeps the node port it had; a service turned NodePort or LoadBalancer gets new ones."""
        if spec.get("type") not in ("NodePort", "LoadBalancer"):
            return
        old = {(p.get("port"), p.get("protocol", "TCP")): p.get("nodePort")
               for p in old_spec.get("ports") or [] if isinstance(p, dict) and p.get("nodePort")}
        for p in spec.get("ports") or []:
            if isinstance(p, dict) and not p.get("nodePort"):
                p["nodePort"] = old.get((p.get("port"), p.get("protocol"))) or self.allocate_node_port()
        spec.setdefault("externalTrafficPolicy", "Cluster")

    def _record_manager(self, ctx, old, new, subresource=None):
        manager = managedfields.manager_name(ctx["q"], header_value(ctx["headers"], "User-Agent"))
        managedfields.record(old, new, manager, ctx["rt"].group_version, self.now_iso(), subresource)

    def _store_update(self, rt, cur, new, ctx):
        if json.dumps(new, sort_keys=True) == json.dumps(cur, sort_keys=True):
            return cur  # a no-op write keeps the resource version, as the real server does
        self._record_manager(ctx, cur, new)
        if self._dry_run(ctx):
            return new
        self._put(rt.storage_key, new)
        if rt.kind == "CustomResourceDefinition":
            self._refresh_crds()
        meta = new["metadata"]
        if meta.get("deletionTimestamp") and not meta.get("finalizers"):
            self._delete_now(rt.storage_key, new)
            self._settle()
            return new
        self._settle()
        return self.raw_get(rt.storage_key, meta.get("namespace", ""), meta["name"]) or new

    def _update(self, ctx):
        rt = ctx["rt"]
        self._check_verb(rt, "update")
        cur = self._get_or_404(rt, ctx["ns"], ctx["name"])
        new = self._decode_body(ctx)
        if not isinstance(new, dict):
            raise errors.bad_request("the body of the request was not a JSON object")
        new = copy.deepcopy(new)
        self._field_validation(ctx, rt, new)
        if not (new.get("metadata") or {}).get("resourceVersion"):
            raise errors.invalid(rt, ctx["name"], [validation.cause(
                "metadata.resourceVersion", "FieldValueInvalid",
                "Invalid value: 0x0: must be specified for an update")])
        new = self._prepare_update(rt, cur, new, ctx)
        return self._respond_object(ctx, self._store_update(rt, cur, new, ctx))

    def _apply_patch(self, rt, cur, ctx, schema_node):
        ctype = header_value(ctx["headers"], "Content-Type").split(";")[0].strip()
        allowed = CR_PATCH_TYPES if rt.crd is not None else PATCH_TYPES
        if ctype not in allowed or ctype == "application/apply-patch+yaml":
            if ctype == "application/apply-patch+yaml":
                raise errors.unsupported_media([t for t in allowed if t != "application/apply-patch+yaml"])
            raise errors.unsupported_media(allowed)
        try:
            doc = json.loads(ctx["body"].decode() or "null")
        except ValueError as e:
            raise errors.bad_request("error decoding patch: %s" % e)
        base = json.loads(json.dumps(cur))
        try:
            if ctype == "application/merge-patch+json":
                if not isinstance(doc, dict):
                    raise errors.bad_request("error decoding patch: json: cannot unmarshal into object")
                result = patch.merge_patch(base, doc)
            elif ctype == "application/strategic-merge-patch+json":
                if not isinstance(doc, dict):
                    raise errors.bad_request("error decoding patch: json: cannot unmarshal into object")
                result = patch.strategic_merge(base, doc, schema_node)
            else:
                result = patch.json_patch(base, doc)
        except patch.PatchError as e:
            if e.kind == "rejected":
                raise errors.rejected(str(e))
            if e.kind == "internal":
                raise errors.unclassified(str(e))
            raise errors.bad_request(str(e))
        return result, doc

    def _patch(self, ctx):
        rt = ctx["rt"]
        self._check_verb(rt, "patch")
        cur = self._get_or_404(rt, ctx["ns"], ctx["name"])
        result, doc = self._apply_patch(rt, cur, ctx, schema.for_kind(rt.kind) if rt.crd is None else schema.GENERIC)
        if not isinstance(result, dict):
            raise errors.bad_request("the patched object is not a JSON object")
        # Failures quote the patch as the server holds it: a strategic patch as the Go map it decoded,
        # the other kinds as the patched object's JSON.
        strategic = header_value(ctx["headers"], "Content-Type").startswith("application/strategic-merge-patch")
        patch_text = gotext.v(doc) if strategic else json.dumps(result, sort_keys=True, separators=(",", ":"))
        self._field_validation(ctx, rt, result, patch_text, strategic)
        new_rv = (result.get("metadata") or {}).get("resourceVersion")
        if new_rv and new_rv != cur["metadata"]["resourceVersion"]:
            raise errors.conflict(rt, ctx["name"])
        new = self._prepare_update(rt, cur, result, ctx, check_rv=False)
        return self._respond_object(ctx, self._store_update(rt, cur, new, ctx))


def _drop(obj, path):
    """Removes the field at a path such as `spec.template.spec.containers[0].foo`."""
    steps = []
    for part in path.split("."):
        name, _, rest = part.partition("[")
        steps.append(name)
        steps += [int(i) for i in rest.rstrip("]").split("][")] if rest else []
    cur = obj
    for step in steps[:-1]:
        try:
            cur = cur[step]
        except (KeyError, IndexError, TypeError):
            return
    if isinstance(cur, dict):
        cur.pop(steps[-1], None)


def _crd_causes(obj):
    causes = []
    spec = obj.get("spec") or {}
    names = spec.get("names") or {}
    group = spec.get("group") or ""
    if not group:
        causes.append(validation.required("spec.group"))
    if not names.get("plural"):
        causes.append(validation.required("spec.names.plural"))
    if not names.get("kind"):
        causes.append(validation.required("spec.names.kind"))
    name = (obj.get("metadata") or {}).get("name", "")
    if names.get("plural") and group and name != "%s.%s" % (names["plural"], group):
        causes.append(validation.invalid("metadata.name", name, "must be spec.names.plural+\".\"+spec.group"))
    versions = spec.get("versions") or []
    if not versions:
        causes.append(validation.required("spec.versions"))
    elif sum(1 for v in versions if v.get("storage")) != 1:
        causes.append(validation.invalid("spec.versions", versions, "must have exactly one version marked as "
                                                                   "storage version") if False else
                      validation.cause("spec.versions", "FieldValueInvalid",
                                       "Invalid value: []apiextensions.CustomResourceDefinitionVersion: must have "
                                       "exactly one version marked as storage version"))
    if spec.get("scope") not in ("Namespaced", "Cluster"):
        causes.append(validation.cause("spec.scope", "FieldValueNotSupported",
                                       'Unsupported value: %s: supported values: "Cluster", "Namespaced"'
                                       % validation.go_quote(spec.get("scope") or "")))
    return causes
