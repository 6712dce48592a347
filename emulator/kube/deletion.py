"""The delete and deletecollection verbs: propagation policies, finalizers and namespace termination."""

import json

from . import errors
from .protocol import int_param, json_bytes, Response


# Kinds whose storage answers a finished delete with the deleted object; every other kind (custom
# resources included) answers with a Success Status naming what went away.  An object that is only
# marked for deletion (finalizers pending) is returned whatever its kind.
RETURNS_DELETED_OBJECT = {"Pod", "Service", "ServiceAccount", "PersistentVolumeClaim", "PersistentVolume",
                          "ResourceQuota", "Namespace"}


class Deletion:
    """Deletes objects as the API server does, honouring finalizers and propagation."""

    def _delete_options(self, ctx):
        opts = {}
        if ctx["body"]:
            try:
                opts = json.loads(ctx["body"].decode()) or {}
            except ValueError:
                raise errors.bad_request("invalid delete options")
        q = ctx["q"]
        policy = q.get("propagationPolicy") or opts.get("propagationPolicy")
        if policy is None:
            orphan = q.get("orphanDependents", opts.get("orphanDependents"))
            if orphan in (True, "true"):
                policy = "Orphan"
        if policy not in (None, "Orphan", "Background", "Foreground"):
            raise errors.bad_request('propagationPolicy: Unsupported value: "%s": supported values: "Foreground", '
                                     '"Background", "Orphan"' % policy)
        dry = q.get("dryRun") or (opts.get("dryRun") or [None])[0]
        if dry not in (None, "All"):
            raise errors.bad_request('dryRun: Unsupported value: "%s": supported values: "All"' % dry)
        grace = int_param(q, "gracePeriodSeconds")
        if grace is None:
            grace = opts.get("gracePeriodSeconds")
        pre = opts.get("preconditions") or {}
        return policy, dry == "All", grace, pre

    def _delete(self, ctx):
        rt = ctx["rt"]
        self._check_verb(rt, "delete")
        cur = self._get_or_404(rt, ctx["ns"], ctx["name"])
        policy, dry, grace, pre = self._delete_options(ctx)
        if pre.get("uid") and pre["uid"] != cur["metadata"]["uid"]:
            raise errors.conflict(rt, ctx["name"])
        if pre.get("resourceVersion") and pre["resourceVersion"] != cur["metadata"]["resourceVersion"]:
            raise errors.conflict(rt, ctx["name"])
        result = self._delete_one(rt, cur, policy, dry, grace)
        pending = bool(result["metadata"].get("deletionTimestamp") and result["metadata"].get("finalizers"))
        if not pending and (rt.crd is not None or rt.kind not in RETURNS_DELETED_OBJECT):
            details = {"name": ctx["name"], "kind": rt.plural, "uid": cur["metadata"]["uid"]}
            if rt.group:
                details = {"name": ctx["name"], "group": rt.group, "kind": rt.plural, "uid": cur["metadata"]["uid"]}
            status = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Success", "details": details}
            return Response(200, json_bytes(status))
        return self._respond_object(ctx, result)

    def _delete_one(self, rt, cur, policy, dry, grace):
        """Deletes or starts deleting one object; returns what the response shows."""
        if policy is None:
            policy = "Orphan" if rt.kind in ("ReplicationController",) and False else "Background"
        shown = json.loads(json.dumps(cur))
        meta = shown["metadata"]
        finalizers = list(meta.get("finalizers") or [])
        if policy == "Foreground" and "foregroundDeletion" not in finalizers:
            finalizers.append("foregroundDeletion")
        elif policy == "Orphan" and rt.kind != "Namespace" and self._has_dependents(cur):
            if "orphan" not in finalizers:
                finalizers.append("orphan")
        if dry:
            if finalizers or rt.kind in ("Pod", "Namespace"):
                meta.setdefault("deletionTimestamp", self.now_iso())
                meta.setdefault("deletionGracePeriodSeconds", grace if grace is not None else 30
                                if rt.kind == "Pod" else 0)
                if finalizers:
                    meta["finalizers"] = finalizers
            return shown
        if meta.get("deletionTimestamp") and (meta.get("finalizers") or []):
            return shown
        if rt.kind == "Namespace":
            self._terminate_namespace(cur)
            meta["deletionTimestamp"] = self.now_iso()
            meta.setdefault("finalizers", None) if False else None
            shown["status"] = {"phase": "Terminating"}
            return shown
        if "orphan" in finalizers:
            self._orphan_dependents(cur)
            finalizers.remove("orphan")
        if "foregroundDeletion" in finalizers:
            self._delete_dependents(cur)
            finalizers.remove("foregroundDeletion")
            if not finalizers:
                meta["deletionTimestamp"] = self.now_iso()
                meta["finalizers"] = ["foregroundDeletion"]
                meta["deletionGracePeriodSeconds"] = 0
                self._delete_now(rt.storage_key, cur)
                self._settle()
                return shown
        if finalizers:
            def mark(o):
                o["metadata"]["deletionTimestamp"] = self.now_iso()
                o["metadata"]["deletionGracePeriodSeconds"] = 0
                o["metadata"]["finalizers"] = finalizers
            updated = self.internal_update(rt.storage_key, meta.get("namespace", ""), meta["name"], mark)
            self._settle()
            return updated
        if rt.kind == "Pod":
            meta["deletionTimestamp"] = self.now_iso()
            meta["deletionGracePeriodSeconds"] = grace if grace is not None else \
                cur["spec"].get("terminationGracePeriodSeconds", 30)
        self._delete_now(rt.storage_key, cur)
        self._settle()
        return shown

    def _delete_collection(self, ctx):
        rt = ctx["rt"]
        self._check_verb(rt, "deletecollection")
        policy, dry, grace, _ = self._delete_options(ctx)
        victims = self._select(ctx)
        shown = []
        for o in victims:
            cur = self.raw_get(rt.storage_key, o["metadata"].get("namespace", ""), o["metadata"]["name"])
            if cur is None:
                continue
            shown.append(self._delete_one(rt, cur, policy, dry, grace))
        items = [{k: v for k, v in self._present(rt, o).items() if k not in ("apiVersion", "kind")}
                 for o in shown if o]
        return Response(200, json_bytes({"kind": rt.kind + "List", "apiVersion": rt.group_version,
                                          "metadata": {"resourceVersion": str(self._rv)}, "items": items}))

    def _terminate_namespace(self, nsobj):
        name = nsobj["metadata"]["name"]
        for key, bucket in list(self._store.items()):
            for k, o in list(bucket.items()):
                if k[0] == name and key != ("", "namespaces"):
                    self._forget(key, bucket.pop(k))
        for k in [k for k in self._logs if k[0] == name]:
            del self._logs[k]
        self._delete_now(("", "namespaces"), nsobj)
        self._settle()
