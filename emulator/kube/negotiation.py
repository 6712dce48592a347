"""Content negotiation shared by every handler: decoding request bodies, choosing JSON or a
server-side Table for the answer, and common lookups."""

import json

import yaml

from . import errors, events_v1, protobuf, tables
from .protocol import header_value, json_bytes, JSON, Response


class Negotiation:
    """Request decoding and response encoding helpers."""

    def _check_verb(self, rt, verb):
        if verb not in rt.verbs:
            raise errors.method_not_allowed()

    def _get_or_404(self, rt, ns, name):
        obj = self.raw_get(rt.storage_key, ns if rt.namespaced else "", name)
        if obj is None:
            raise errors.not_found(rt.qualified, name, rt.group or None, rt.plural)
        return obj

    def _present(self, rt, obj):
        """The object as this group/version serves it (stored objects are shared between versions)."""
        if rt.group == "events.k8s.io" and obj.get("apiVersion") == "v1":
            return events_v1.from_core(obj)
        if obj.get("apiVersion") != rt.group_version:
            obj = dict(obj)
            obj["apiVersion"] = rt.group_version
        return obj

    def _wants_table(self, accept):
        for part in accept.split(","):
            p = part.replace(" ", "")
            if "as=Table" in p and "g=meta.k8s.io" in p and ("v=v1;" in p + ";" or "v=v1beta1" in p):
                version = "v1beta1" if "v=v1beta1" in p else "v1"
                return version
            if p.startswith("application/json") and "as=" not in p:
                return None
            if p.startswith("*/*"):
                return None
        return None

    def _check_acceptable(self, accept):
        if not accept:
            return
        ok = False
        for part in accept.split(","):
            p = part.strip().split(";")[0].strip()
            if p in ("application/json", "*/*", "application/*", "application/yaml",
                     "application/vnd.kubernetes.protobuf", "application/json;stream=watch", ""):
                ok = True
        if not ok:
            raise errors.not_acceptable(["application/json", "application/yaml",
                                         "application/vnd.kubernetes.protobuf"])

    def _decode_body(self, ctx, allow_yaml=True):
        body = ctx["body"]
        ctype = header_value(ctx["headers"], "Content-Type").split(";")[0].strip()
        if ctype == protobuf.CONTENT_TYPE:
            return protobuf.decode(body)
        if ctype and ctype not in (JSON, "application/yaml", "*/*") and not ctype.endswith("+json"):
            raise errors.unsupported_media(["application/json", "application/yaml", protobuf.CONTENT_TYPE])
        try:
            if ctype == "application/yaml":
                obj = yaml.safe_load(body.decode() or "null")
            else:
                obj = json.loads(body.decode() or "null")
        except (ValueError, yaml.YAMLError) as e:
            raise errors.bad_request("json: cannot unmarshal the request body: %s" % e)
        return obj

    def _respond_object(self, ctx, obj, code=200):
        rt = ctx["rt"]
        obj = self._present(rt, obj)
        tv = self._wants_table(ctx["accept"])
        if tv:
            return Response(code, json_bytes(self._table(rt, [obj], ctx["q"], tv, {"resourceVersion": ""})))
        self._check_acceptable(ctx["accept"])
        return Response(code, json_bytes(obj))

    def _dry_run(self, ctx):
        v = ctx["q"].get("dryRun")
        if v is None:
            return False
        if v != "All":
            raise errors.bad_request('dryRun: Unsupported value: "%s": supported values: "All"' % v)
        return True

    def _table(self, rt, objs, q, version, list_meta):
        cols, row_fn = tables.printer_for(rt)
        now = self.now()
        include = q.get("includeObject", "Metadata")
        rows = []
        for o in objs:
            cells, conds = row_fn(o, now)
            if cols[0].get("format") == "name" and cols[0]["name"] == "Name" and not getattr(row_fn, "names", False):
                cells = [o["metadata"]["name"]] + list(cells)
            if len(cells) != len(cols):
                cells = (cells + [None] * len(cols))[:len(cols)]
            row = {"cells": cells}
            if conds:
                row["conditions"] = conds
            if include == "Object":
                row["object"] = o
            elif include != "None":
                row["object"] = {"kind": "PartialObjectMetadata", "apiVersion": "meta.k8s.io/" + version,
                                 "metadata": o["metadata"]}
            rows.append(row)
        meta = {"resourceVersion": list_meta.get("resourceVersion", "")}
        if list_meta.get("continue"):
            meta["continue"] = list_meta["continue"]
            meta["remainingItemCount"] = list_meta.get("remainingItemCount")
        return {"kind": "Table", "apiVersion": "meta.k8s.io/" + version, "metadata": meta,
                "columnDefinitions": cols, "rows": rows}
