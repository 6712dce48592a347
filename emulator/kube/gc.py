"""The garbage collector: dependents of a deleted owner are orphaned, deleted in the foreground, or
collected once all their owners are gone."""

from . import controllers


class GarbageCollector:
    """Follows ownerReferences after deletions."""

    def _has_dependents(self, owner):
        uid = owner["metadata"]["uid"]
        ns = owner["metadata"].get("namespace")
        for key, bucket in self._store.items():
            for o in bucket.values():
                if ns and o["metadata"].get("namespace") != ns:
                    continue
                if any(r.get("uid") == uid for r in o["metadata"].get("ownerReferences") or []):
                    return True
        return False

    def _orphan_dependents(self, owner):
        uid = owner["metadata"]["uid"]
        for key, bucket in list(self._store.items()):
            for o in list(bucket.values()):
                refs = o["metadata"].get("ownerReferences") or []
                if any(r.get("uid") == uid for r in refs):
                    def strip(x):
                        rest = [r for r in x["metadata"].get("ownerReferences") or [] if r.get("uid") != uid]
                        if rest:
                            x["metadata"]["ownerReferences"] = rest
                        else:
                            x["metadata"].pop("ownerReferences", None)
                    self.internal_update(key, o["metadata"].get("namespace", ""), o["metadata"]["name"], strip)

    def _delete_dependents(self, owner):
        uid = owner["metadata"]["uid"]
        for key, bucket in list(self._store.items()):
            for o in list(bucket.values()):
                if any(r.get("uid") == uid for r in o["metadata"].get("ownerReferences") or []):
                    self._delete_one(self._storage_type(key), o, "Foreground", False, 0)

    def _collect_garbage(self):
        """Deletes objects whose owners are all gone, repeating until nothing changes."""
        if not getattr(self, "_gc_pending", False):
            return
        self._gc_pending = False
        for _ in range(10):
            uids = set()
            for bucket in self._store.values():
                for o in bucket.values():
                    uids.add(o["metadata"].get("uid"))
            victims = []
            for key, bucket in self._store.items():
                for o in bucket.values():
                    refs = o["metadata"].get("ownerReferences")
                    if refs and not any(r.get("uid") in uids for r in refs):
                        victims.append((key, o))
            if not victims:
                break
            for key, o in victims:
                self._delete_now(key, o)
            controllers.reconcile(self, self._dirty)
        self._gc_pending = False
