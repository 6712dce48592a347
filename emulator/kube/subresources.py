"""The scale and status-like subresources (status, finalize, ephemeralcontainers)."""

import json

from . import errors, resources, schema, tables, validation
from .protocol import json_bytes, Response


class Subresources:
    """Scale and status subresources."""

    def _scale(self, method, ctx):
        rt = ctx["rt"]
        cur = self._get_or_404(rt, ctx["ns"], ctx["name"])
        if method == "GET":
            return Response(200, json_bytes(self._scale_of(rt, cur)))
        if method == "PUT":
            new = self._decode_body(ctx)
        elif method == "PATCH":
            ctx2 = dict(ctx)
            new, _ = self._apply_patch(rt if rt.crd is None else rt, self._scale_of(rt, cur), ctx2, {})
        else:
            raise errors.method_not_allowed()
        if not isinstance(new, dict):
            raise errors.bad_request("the body of the request was not a JSON object")
        rv = (new.get("metadata") or {}).get("resourceVersion")
        if rv and rv != cur["metadata"]["resourceVersion"]:
            raise errors.conflict(rt, ctx["name"])
        replicas = (new.get("spec") or {}).get("replicas", 0)
        if not isinstance(replicas, int) or replicas < 0:
            scale_rt = resources.ResourceType("autoscaling", "v1", "scale", "Scale")
            raise errors.invalid(scale_rt, ctx["name"], [validation.invalid(
                "spec.replicas", replicas, "must be greater than or equal to 0")])
        if self._dry_run(ctx):
            updated = json.loads(json.dumps(cur))
            self._set_replicas(rt, updated, replicas)
            return Response(200, json_bytes(self._scale_of(rt, updated)))

        def mutate(o):
            before = json.loads(json.dumps(o))
            self._set_replicas(rt, o, replicas)
            if rt.generation:
                o["metadata"]["generation"] = o["metadata"].get("generation", 1) + 1
            self._record_manager(ctx, before, o, "scale")
        if self._replicas_of(rt, cur) != replicas:
            self.internal_update(rt.storage_key, ctx["ns"] or "", ctx["name"], mutate)
            self._settle()
        return Response(200, json_bytes(self._scale_of(rt, self._get_or_404(rt, ctx["ns"], ctx["name"]))))

    def _replicas_path(self, rt):
        if rt.crd is not None:
            for v in (rt.crd.get("spec") or {}).get("versions") or []:
                if v.get("name") == rt.version:
                    s = (v.get("subresources") or {}).get("scale") or {}
                    return (s.get("specReplicasPath", ".spec.replicas"), s.get("statusReplicasPath",
                                                                               ".status.replicas"),
                            s.get("labelSelectorPath"))
        return ".spec.replicas", ".status.replicas", None

    def _replicas_of(self, rt, obj):
        v = tables._jsonpath_value(obj, self._replicas_path(rt)[0])
        return v if isinstance(v, int) else (0 if rt.crd is not None else 1)

    def _set_replicas(self, rt, obj, replicas):
        path = self._replicas_path(rt)[0].lstrip(".").split(".")
        cur = obj
        for p in path[:-1]:
            cur = cur.setdefault(p, {})
        cur[path[-1]] = replicas

    def _scale_of(self, rt, obj):
        spec_path, status_path, sel_path = self._replicas_path(rt)
        status_replicas = tables._jsonpath_value(obj, status_path) or 0
        if rt.crd is not None:
            sel = tables._jsonpath_value(obj, sel_path) if sel_path else ""
        else:
            s = (obj.get("spec") or {}).get("selector")
            sel = tables._selector_text(s) if rt.kind != "ReplicationController" else tables._map_selector(s)
            sel = "" if sel == "<none>" else sel.replace(" in (", " in (")
        spec = {}
        replicas = self._replicas_of(rt, obj)
        if replicas:
            spec["replicas"] = replicas
        meta = obj["metadata"]
        out_meta = {"name": meta["name"], "uid": meta["uid"], "resourceVersion": meta["resourceVersion"],
                    "creationTimestamp": meta["creationTimestamp"]}
        if rt.namespaced:
            out_meta = {"name": meta["name"], "namespace": meta["namespace"], "uid": meta["uid"],
                        "resourceVersion": meta["resourceVersion"], "creationTimestamp": meta["creationTimestamp"]}
        return {"kind": "Scale", "apiVersion": "autoscaling/v1", "metadata": out_meta, "spec": spec,
                "status": {"replicas": status_replicas, "selector": sel or ""}}

    def _status_sub(self, method, ctx):
        rt = ctx["rt"]
        cur = self._get_or_404(rt, ctx["ns"], ctx["name"])
        if method == "GET":
            return self._respond_object(ctx, cur)
        if method == "PUT":
            new = self._decode_body(ctx)
        elif method == "PATCH":
            new, _ = self._apply_patch(rt, cur, ctx, schema.for_kind(rt.kind))
        else:
            raise errors.method_not_allowed()
        if not isinstance(new, dict):
            raise errors.bad_request("the body of the request was not a JSON object")
        rv = (new.get("metadata") or {}).get("resourceVersion")
        if rv and rv != cur["metadata"]["resourceVersion"]:
            raise errors.conflict(rt, ctx["name"])
        updated = json.loads(json.dumps(cur))
        if ctx["sub"] == "status":
            updated["status"] = new.get("status", {})
        elif ctx["sub"] == "finalize":
            updated["spec"] = new.get("spec", {})
        else:
            updated["spec"]["ephemeralContainers"] = (new.get("spec") or {}).get("ephemeralContainers", [])
        if self._dry_run(ctx):
            return self._respond_object(ctx, updated)
        if ctx["sub"] == "status":
            self._record_manager(ctx, cur, updated, "status")
        self._put(rt.storage_key, updated)
        self._settle()
        return self._respond_object(ctx, updated)
