"""Object storage: the typed buckets, resource versions, generated names and uids, and the
writes controllers and seeding make without going through request validation."""

import json
import time
import uuid

from . import controllers, errors, managedfields, omitempty, resources


NODE_PORT_MIN, NODE_PORT_MAX = 30000, 32767


class Dirty:
    """Storage keys and namespaces written since the controllers last ran."""

    def __init__(self):
        self.items = {}

    def add(self, key, ns):
        self.items.setdefault(key, set()).add(ns)

    def __bool__(self):
        return bool(self.items)


class Store:
    """Holds every object by storage key and (namespace, name); each write takes the next resource version."""

    def now(self):
        return self._clock()

    def now_iso(self):
        return self.iso_at(self._clock())

    @staticmethod
    def iso_at(t):
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))

    def new_uid(self):
        """A version-4 UUID drawn from the seeded generator, so twin servers hand out the same uids."""
        return str(uuid.UUID(int=self.rng.getrandbits(128), version=4))

    def allocate_pod_ip(self):
        self._ip += 1
        return "10.244.%d.%d" % (self._ip // 250, self._ip % 250 + 2)

    def allocate_node_port(self):
        """A free port of the node-port range, drawn from the seeded generator like the real random allocator."""
        used = {p.get("nodePort") for svc in self.raw_list(("", "services"), None)
                for p in (svc.get("spec") or {}).get("ports") or [] if isinstance(p, dict)}
        while True:
            port = self.rng.randrange(NODE_PORT_MIN, NODE_PORT_MAX + 1)
            if port not in used:
                return port

    def allocate_cluster_ip(self):
        self._svc_ip += 1
        return "10.96.%d.%d" % (self._svc_ip // 250, self._svc_ip % 250 + 10)

    def _rebuild_types(self):
        self._types = list(resources.BUILTIN) + list(self._crd_types)
        self._by_path = {}
        for rt in self._types:
            self._by_path[(rt.group, rt.version, rt.plural)] = rt
        self._discovery_cache = {}

    def types(self):
        return self._types

    def _storage_type(self, key):
        for rt in self._types:
            if rt.storage_key == key and not rt.deprecated:
                return rt
        for rt in self._types:
            if rt.storage_key == key:
                return rt
        return None

    def _bucket(self, key):
        return self._store.setdefault(key, {})

    def raw_list(self, key, ns):
        bucket = self._store.get(key) or {}
        if ns is None:
            return [bucket[k] for k in sorted(bucket)]
        return [bucket[k] for k in sorted(k for k in bucket if k[0] == ns)]

    def raw_get(self, key, ns, name):
        return (self._store.get(key) or {}).get((ns or "", name))

    def _next_rv(self):
        self._rv += 1
        return str(self._rv)

    def _put(self, key, obj):
        omitempty.prune(obj)
        meta = obj["metadata"]
        meta["resourceVersion"] = self._next_rv()
        bucket = self._bucket(key)
        at = (meta.get("namespace", ""), meta["name"])
        old = bucket.get(at)
        bucket[at] = obj
        self._dirty.add(key, meta.get("namespace") or None)
        self._changes.record(key, "MODIFIED" if old is not None else "ADDED", obj, self._rv)

    def _forget(self, key, obj):
        """Records the removal of a stored object: the DELETED change carries the deletion's resource version."""
        self._rv += 1
        gone = dict(obj, metadata=dict(obj["metadata"], resourceVersion=str(self._rv)))
        self._changes.record(key, "DELETED", gone, self._rv)

    def _create_raw(self, obj):
        """Stores an object the way a create would, without validation; used for seeding and controllers."""
        rt = self._type_for_object(obj)
        meta = obj.setdefault("metadata", {})
        if rt.namespaced:
            meta.setdefault("namespace", "default")
            self._ensure_namespace(meta["namespace"])
        else:
            meta.pop("namespace", None)
        if not meta.get("name") and meta.get("generateName"):
            meta["name"] = self._generate_name(rt, meta.get("namespace", ""), meta["generateName"])
        if not meta.get("uid"):
            meta["uid"] = self.new_uid()
        meta.setdefault("creationTimestamp", self.now_iso())
        if rt.generation:
            meta["generation"] = 1
        obj["apiVersion"] = rt.group_version
        obj["kind"] = rt.kind
        supplied_logs = obj.pop("logs", None)
        controllers.apply_defaults(self, rt, obj)
        key = rt.storage_key
        self._put(key, obj)
        self._born[meta["uid"]] = int(meta["resourceVersion"])
        if rt.kind == "Pod":
            if supplied_logs is not None:
                self._set_supplied_logs(obj, supplied_logs)
            if obj.get("status", {}).get("phase") in (None, "Pending") and not obj["status"].get("containerStatuses"):
                controllers.start_pod(self, obj)
            self._changes.amend(key, obj)
        self._after_create(rt, obj)
        return obj

    def creation_order(self, obj):
        """Where an object's creation falls among all writes (its first resource version)."""
        return self._born.get(obj["metadata"].get("uid"), 0)

    def _type_for_object(self, obj):
        api_version, kind = obj.get("apiVersion", "v1"), obj.get("kind", "")
        group, _, version = api_version.rpartition("/")
        for rt in self._types:
            if rt.group == group and rt.version == version and rt.kind == kind:
                return rt
        raise errors.bad_request('no kind "%s" is registered for version "%s"' % (kind, api_version))

    def _ensure_namespace(self, ns):
        if self.raw_get(("", "namespaces"), "", ns) is None:
            self._create_raw({"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": ns}})

    def _generate_name(self, rt, ns, prefix):
        for _ in range(100):
            name = prefix[:58] + controllers.rand_suffix(self.rng)
            if self.raw_get(rt.storage_key, ns, name) is None:
                return name
        raise errors.APIError(500, "AlreadyExists", "could not generate a unique name")

    def _after_create(self, rt, obj):
        meta = obj["metadata"]
        if rt.kind == "Namespace":
            ns = meta["name"]
            self._create_raw({"apiVersion": "v1", "kind": "ServiceAccount",
                              "metadata": {"name": "default", "namespace": ns}})
            self._create_raw({"apiVersion": "v1", "kind": "ConfigMap",
                              "metadata": {"name": "kube-root-ca.crt", "namespace": ns,
                                           "annotations": {"kubernetes.io/description": (
                                               "Contains a CA bundle that can be used to verify the "
                                               "kube-apiserver when using internal endpoints such as the "
                                               "internal service IP or kubernetes.default.svc. No other usage "
                                               "is guaranteed across distributions of Kubernetes clusters.")}},
                              "data": {"ca.crt": "-----BEGIN CERTIFICATE-----\nMIIEmulatorCA\n"
                                                 "-----END CERTIFICATE-----\n"}})
        elif rt.kind == "CustomResourceDefinition":
            self._refresh_crds()

    def internal_create(self, obj):
        created = self._create_raw(obj)
        managedfields.record(None, created, "kube-controller-manager", created["apiVersion"], self.now_iso())
        return created

    def internal_update(self, key, ns, name, mutate, bump=False):
        cur = self.raw_get(key, ns, name)
        if cur is None:
            return None
        new = json.loads(json.dumps(cur))
        mutate(new)
        if bump:
            # A controller writing what it observed: status through the status subresource, the rest
            # (a revision annotation) through the object itself.
            now, gv = self.now_iso(), new.get("apiVersion", "")
            managedfields.record(cur, new, "kube-controller-manager", gv, now, "status")
            owned = dict(cur, metadata=dict(cur["metadata"], managedFields=new["metadata"].get("managedFields")))
            managedfields.record(owned, new, "kube-controller-manager", gv, now)
        self._put(key, new)
        return new

    def internal_delete(self, key, ns, name):
        obj = self.raw_get(key, ns, name)
        if obj is not None:
            self._delete_now(key, obj)

    def _event_name(self, obj_name):
        # Real event names end in the hex of a nanosecond clock, so listing by name follows creation order;
        # a counter from a seeded start keeps that order without making twin servers differ.
        self._event_seq += 1
        return "%s.%x" % (obj_name, self._event_seq)

    def record_event(self, obj, typ, reason, message, field_path=None, component="kubelet", host=True):
        meta = obj["metadata"]
        ns = meta.get("namespace") or "default"
        now = self.now_iso()
        ev = {"apiVersion": "v1", "kind": "Event",
              "metadata": {"name": self._event_name(meta["name"]), "namespace": ns},
              "involvedObject": {"apiVersion": obj.get("apiVersion"), "kind": obj.get("kind"),
                                 "name": meta["name"], "namespace": ns, "uid": meta.get("uid"),
                                 "resourceVersion": meta.get("resourceVersion")},
              "reason": reason, "message": message, "type": typ, "count": 1,
              "firstTimestamp": now, "lastTimestamp": now,
              "source": {"component": component}, "reportingComponent": component, "reportingInstance": ""}
        if not meta.get("namespace"):
            ev["involvedObject"].pop("namespace")
        if field_path:
            ev["involvedObject"]["fieldPath"] = field_path
        if component == "kubelet" and host:
            ev["source"]["host"] = controllers.NODE_NAME
            ev["reportingInstance"] = controllers.NODE_NAME
        self._create_raw(ev)

    def _delete_now(self, key, obj):
        meta = obj["metadata"]
        bucket = self._store.get(key) or {}
        stored = bucket.pop((meta.get("namespace", ""), meta["name"]), None)
        self._born.pop(meta.get("uid"), None)
        if stored is not None:
            self._forget(key, stored)
        else:
            self._rv += 1
        self._dirty.add(key, meta.get("namespace") or None)
        self._gc_pending = True
        if key == ("", "pods"):
            self._logs.pop((meta.get("namespace", ""), meta["name"]), None)
        if key == ("apiextensions.k8s.io", "customresourcedefinitions"):
            spec = obj.get("spec") or {}
            served = self._store.pop((spec.get("group", ""), (spec.get("names") or {}).get("plural", "")), None)
            for cr_key, cr in sorted((served or {}).items()):
                self._forget((spec.get("group", ""), (spec.get("names") or {}).get("plural", "")), cr)
            self._refresh_crds()

    def _refresh_crds(self):
        types = []
        for crd in self.raw_list(("apiextensions.k8s.io", "customresourcedefinitions"), None):
            if crd["metadata"].get("deletionTimestamp"):
                continue
            for v in (crd.get("spec") or {}).get("versions") or []:
                if v.get("served", True):
                    types.append(resources.from_crd(crd, v.get("name")))
        self._crd_types = types
        self._rebuild_types()

    def _settle(self):
        controllers.reconcile(self, self._dirty)
        self._collect_garbage()
