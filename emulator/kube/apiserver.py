"""An in-memory Kubernetes API server.

`KubeAPIServer.handle` answers one HTTP exchange (method, path with query,
headers, body) the way a real API server would for the verbs kubectl-style
clients use: discovery, CRUD with resource versions, the three patch types,
selectors, chunked lists, server-side Tables, scale and log subresources,
deletion with finalizers and garbage collection, and custom resources served
from their definitions.  The same state can be exposed over plain HTTP for a
stock kubectl with `serve_direct`.
"""

import base64
import copy
import json
import random
import threading
import time
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import yaml

from . import controllers, discovery, errors, logs, openapi, patch, resources, schema, selectors, tables, validation
from .errors import APIError

JSON = "application/json"
PATCH_TYPES = ["application/json-patch+json", "application/merge-patch+json",
               "application/strategic-merge-patch+json", "application/apply-patch+yaml"]
CR_PATCH_TYPES = ["application/json-patch+json", "application/merge-patch+json", "application/apply-patch+yaml"]
SERVER_VERSION = {"major": "1", "minor": "32", "gitVersion": "v1.32.4", "gitCommit": "59526cd4867447956156ae3a602fcbac10a2c335",
                  "gitTreeState": "clean", "buildDate": "2025-04-22T15:55:25Z", "goVersion": "go1.23.8",
                  "compiler": "gc", "platform": "linux/amd64"}


class Dirty:
    """Storage keys and namespaces written since the controllers last ran."""

    def __init__(self):
        self.items = {}

    def add(self, key, ns):
        self.items.setdefault(key, set()).add(ns)

    def __bool__(self):
        return bool(self.items)


def _header(headers, name):
    for k, v in (headers or {}).items():
        if k.lower() == name.lower():
            if isinstance(v, (list, tuple)):
                return ", ".join(v)
            return v
    return ""


def _bool(q, name):
    v = q.get(name)
    return v is not None and v.lower() in ("true", "1")


def _int(q, name):
    v = q.get(name)
    if v is None or v == "":
        return None
    try:
        return int(v)
    except ValueError:
        raise errors.bad_request('invalid value for %s: "%s"' % (name, v))


def _json_bytes(obj):
    return json.dumps(obj, separators=(",", ":")).encode()


class Response:
    def __init__(self, code, body, content_type=JSON, warnings=()):
        self.code, self.body, self.content_type, self.warnings = code, body, content_type, list(warnings)


class KubeAPIServer:
    def __init__(self, clock=None):
        self._clock = clock or time.time
        self._lock = threading.RLock()
        self._httpd = []
        self.reset()

    # ------------------------------------------------------------ state

    def reset(self):
        """Back to the initial state: the default namespaces and one node."""
        with self._lock:
            self._rv = 1000
            self._store = {}
            self._logs = {}
            self._crd_types = []
            self._rebuild_types()
            self._ip = 0
            self._svc_ip = 0
            self.rng = random.Random(42)
            self._dirty = Dirty()
            self._internal = 0
            for ns in ("default", "kube-system", "kube-public", "kube-node-lease"):
                self._create_raw({"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": ns}})
            self._create_raw(self._node())
            self._create_raw({"apiVersion": "v1", "kind": "Service",
                              "metadata": {"name": "kubernetes", "namespace": "default",
                                           "labels": {"component": "apiserver", "provider": "kubernetes"}},
                              "spec": {"ports": [{"name": "https", "port": 443, "protocol": "TCP",
                                                  "targetPort": 6443}], "clusterIP": "10.96.0.1"}})
            self._create_raw({"apiVersion": "v1", "kind": "Endpoints",
                              "metadata": {"name": "kubernetes", "namespace": "default",
                                           "labels": {"endpointslice.kubernetes.io/skip-mirror": "true"}},
                              "subsets": [{"addresses": [{"ip": "172.18.0.2"}],
                                           "ports": [{"name": "https", "port": 6443, "protocol": "TCP"}]}]})
            self._settle()

    def _node(self):
        return {"apiVersion": "v1", "kind": "Node",
                "metadata": {"name": controllers.NODE_NAME,
                             "labels": {"beta.kubernetes.io/arch": "amd64", "beta.kubernetes.io/os": "linux",
                                        "kubernetes.io/arch": "amd64", "kubernetes.io/hostname":
                                            controllers.NODE_NAME, "kubernetes.io/os": "linux",
                                        "node-role.kubernetes.io/control-plane": ""},
                             "annotations": {"node.alpha.kubernetes.io/ttl": "0",
                                             "volumes.kubernetes.io/controller-managed-attach-detach": "true"}},
                "spec": {"podCIDR": "10.244.0.0/24", "podCIDRs": ["10.244.0.0/24"]},
                "status": {
                    "addresses": [{"address": "172.18.0.2", "type": "InternalIP"},
                                  {"address": controllers.NODE_NAME, "type": "Hostname"}],
                    "allocatable": {"cpu": "4", "ephemeral-storage": "100Gi", "memory": "8Gi", "pods": "110"},
                    "capacity": {"cpu": "4", "ephemeral-storage": "100Gi", "memory": "8Gi", "pods": "110"},
                    "conditions": [
                        {"type": t, "status": "False", "reason": r, "message": m,
                         "lastHeartbeatTime": self.now_iso(), "lastTransitionTime": self.now_iso()}
                        for t, r, m in (("MemoryPressure", "KubeletHasSufficientMemory",
                                         "kubelet has sufficient memory available"),
                                        ("DiskPressure", "KubeletHasNoDiskPressure", "kubelet has no disk pressure"),
                                        ("PIDPressure", "KubeletHasSufficientPID", "kubelet has sufficient PID available"))
                    ] + [{"type": "Ready", "status": "True", "reason": "KubeletReady",
                          "message": "kubelet is posting ready status", "lastHeartbeatTime": self.now_iso(),
                          "lastTransitionTime": self.now_iso()}],
                    "daemonEndpoints": {"kubeletEndpoint": {"Port": 10250}},
                    "nodeInfo": {"architecture": "amd64", "bootID": "emu-boot", "containerRuntimeVersion":
                                 "containerd://1.7.24", "kernelVersion": "6.1.0-emu", "kubeProxyVersion": "v1.32.4",
                                 "kubeletVersion": "v1.32.4", "machineID": "emu-machine", "operatingSystem": "linux",
                                 "osImage": "Debian GNU/Linux 12 (bookworm)", "systemUUID": "emu-system"}}}

    def now(self):
        return self._clock()

    def now_iso(self):
        return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self._clock()))

    def allocate_pod_ip(self):
        self._ip += 1
        return "10.244.%d.%d" % (self._ip // 250, self._ip % 250 + 2)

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

    # ------------------------------------------------------ raw store helpers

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
        meta = obj["metadata"]
        meta["resourceVersion"] = self._next_rv()
        self._bucket(key)[(meta.get("namespace", ""), meta["name"])] = obj
        self._dirty.add(key, meta.get("namespace") or None)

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
        meta.setdefault("uid", str(uuid.UUID(int=self.rng.getrandbits(128), version=4)))
        meta.setdefault("creationTimestamp", self.now_iso())
        if rt.generation:
            meta["generation"] = 1
        obj["apiVersion"] = rt.group_version
        obj["kind"] = rt.kind
        supplied_logs = obj.pop("logs", None)
        controllers.apply_defaults(self, rt, obj)
        key = rt.storage_key
        self._put(key, obj)
        if rt.kind == "Pod":
            if supplied_logs is not None:
                self._set_supplied_logs(obj, supplied_logs)
            if obj.get("status", {}).get("phase") in (None, "Pending") and not obj["status"].get("containerStatuses"):
                controllers.start_pod(self, obj)
        self._after_create(rt, obj)
        return obj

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

    # controller-facing helpers

    def internal_create(self, obj):
        return self._create_raw(obj)

    def internal_update(self, key, ns, name, mutate, bump=False):
        cur = self.raw_get(key, ns, name)
        if cur is None:
            return None
        new = json.loads(json.dumps(cur))
        mutate(new)
        self._put(key, new)
        return new

    def internal_delete(self, key, ns, name):
        obj = self.raw_get(key, ns, name)
        if obj is not None:
            self._delete_now(key, obj)

    def _event_name(self, obj_name):
        # Real event names end in the hex of a nanosecond clock, so listing by name follows creation order.
        self._event_seq = max(getattr(self, "_event_seq", 0) + 1, int(self.now() * 1e9))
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

    # ------------------------------------------------------------ logs

    def ensure_logs(self, pod):
        key = (pod["metadata"]["namespace"], pod["metadata"]["name"])
        if key in self._logs:
            return
        start = self.now()
        entry = {}
        for c in pod["spec"].get("containers") or []:
            entry[c.get("name")] = logs.synthesize(pod["metadata"]["name"], c.get("name"), c.get("image", ""), start)
        self._logs[key] = {"current": entry, "previous": {}}

    def _set_supplied_logs(self, pod, supplied):
        key = (pod["metadata"]["namespace"], pod["metadata"]["name"])
        start = self.now() - 60
        names = [c.get("name") for c in pod["spec"].get("containers") or []]
        cur, prev = {}, {}
        if isinstance(supplied, str):
            supplied = {names[0] if names else "": supplied}
        for cname, text in supplied.items():
            if cname == "previous" and isinstance(text, dict):
                for pc, ptext in text.items():
                    prev[pc] = logs.from_text(ptext, start - 120)
                continue
            cur[cname] = logs.from_text(text, start)
        self._logs[key] = {"current": cur, "previous": prev}
        if prev:
            for cs in (pod.get("status") or {}).get("containerStatuses") or []:
                if cs.get("name") in prev:
                    cs["restartCount"] = max(cs.get("restartCount", 0), 1)

    # ------------------------------------------------------------ seeding

    def create_objects(self, objs):
        with self._lock:
            out = []
            for o in objs:
                o = json.loads(json.dumps(o))
                created = self._create_raw(o)
                if created["kind"] == "Pod":
                    self._restarts_from_previous(created)
                out.append(created)
            self._settle()
            return [json.loads(json.dumps(self.raw_get(self._type_for_object(o).storage_key,
                                                       o["metadata"].get("namespace", ""), o["metadata"]["name"])
                                          or o)) for o in out]

    def _restarts_from_previous(self, pod):
        prev = self._logs.get((pod["metadata"]["namespace"], pod["metadata"]["name"]), {}).get("previous") or {}
        if not prev:
            return

        def mutate(p):
            for cs in (p.get("status") or {}).get("containerStatuses") or []:
                if cs.get("name") in prev:
                    cs["restartCount"] = max(cs.get("restartCount", 0), 1)
                    cs["lastState"] = {"terminated": {"exitCode": 1, "reason": "Error",
                                                      "startedAt": self.now_iso(), "finishedAt": self.now_iso()}}
        self.internal_update(("", "pods"), pod["metadata"]["namespace"], pod["metadata"]["name"], mutate)

    def seed_demo(self):
        with self._lock:
            self._create_raw({"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": "demo"}})
            self._create_raw({
                "apiVersion": "apps/v1", "kind": "Deployment",
                "metadata": {"name": "web", "namespace": "demo", "labels": {"app": "web"}},
                "spec": {"replicas": 2, "selector": {"matchLabels": {"app": "web"}},
                         "template": {"metadata": {"labels": {"app": "web"}},
                                      "spec": {"containers": [{"name": "nginx", "image": "nginx:1.25",
                                                               "ports": [{"containerPort": 80}]}]}}}})
            self._create_raw({"apiVersion": "v1", "kind": "Service",
                              "metadata": {"name": "web", "namespace": "demo", "labels": {"app": "web"}},
                              "spec": {"selector": {"app": "web"},
                                       "ports": [{"port": 80, "targetPort": 80, "protocol": "TCP"}]}})
            self._create_raw({"apiVersion": "v1", "kind": "ConfigMap",
                              "metadata": {"name": "web-config", "namespace": "demo"},
                              "data": {"greeting": "hello", "mode": "demo"}})
            self._create_raw({"apiVersion": "v1", "kind": "Secret",
                              "metadata": {"name": "web-secret", "namespace": "demo"}, "type": "Opaque",
                              "data": {"password": base64.b64encode(b"s3cret").decode()}})
            self._create_raw({"apiVersion": "v1", "kind": "Pod",
                              "metadata": {"name": "standalone", "namespace": "demo", "labels": {"app": "standalone"}},
                              "spec": {"containers": [{"name": "main", "image": "busybox:1.36",
                                                       "command": ["sh", "-c", "sleep 3600"]}]}})
            self._settle()

    def _settle(self):
        controllers.reconcile(self, self._dirty)
        self._collect_garbage()

    # ------------------------------------------------------------ HTTP

    def handle(self, method, path, headers, body):
        """One Kubernetes HTTP exchange; returns (status, headers, body)."""
        try:
            with self._lock:
                resp = self._route(method.upper(), path, headers or {}, body or b"")
        except APIError as e:
            resp = Response(e.code, _json_bytes(e.status()))
        except Exception as e:  # a bug here must still look like a server error, not a dropped connection
            import traceback
            traceback.print_exc()
            resp = Response(500, _json_bytes(APIError(500, "InternalError", "Internal error occurred: %s" % e,
                                                      {}).status()))
        out_headers = {"Content-Type": [resp.content_type], "Cache-Control": ["no-cache, private"],
                       "Audit-Id": [str(uuid.uuid4())]}
        if resp.warnings:
            out_headers["Warning"] = ['299 - "%s"' % w.replace("\\", "\\\\").replace('"', '\\"')
                                      for w in resp.warnings]
        return resp.code, out_headers, resp.body

    def _route(self, method, raw_path, headers, body):
        split = urllib.parse.urlsplit(raw_path)
        q = {}
        for k, v in urllib.parse.parse_qsl(split.query, keep_blank_values=True):
            q.setdefault(k, v)
            if k == "dryRun":
                q["dryRun"] = v
        path = split.path.rstrip("/") or "/"
        accept = _header(headers, "Accept")
        parts = [urllib.parse.unquote(p) for p in path.strip("/").split("/")] if path != "/" else []
        if method == "GET":
            if path == "/version":
                return Response(200, _json_bytes(SERVER_VERSION))
            if path in ("/healthz", "/livez", "/readyz"):
                return Response(200, b"ok", "text/plain; charset=utf-8")
            if path == "/openapi/v2":
                return Response(200, openapi.v2_document(self))
            if path == "/openapi/v3":
                return Response(200, _json_bytes(openapi.v3_index(self)))
            if path.startswith("/openapi/v3/"):
                doc = openapi.v3_document(self, path[len("/openapi/v3/"):])
                if doc is None:
                    raise errors.generic_not_found()
                return Response(200, doc)
            if path == "/api":
                return discovery.core_versions(self, accept)
            if path == "/apis":
                return discovery.groups(self, accept)
            if path == "/api/v1":
                return Response(200, _json_bytes(discovery.resource_list(self, "", "v1")))
            if len(parts) == 2 and parts[0] == "apis":
                g = discovery.group(self, parts[1])
                if g is None:
                    raise errors.generic_not_found()
                return Response(200, _json_bytes(g))
            if len(parts) == 3 and parts[0] == "apis":
                rl = discovery.resource_list(self, parts[1], parts[2])
                if rl is None:
                    raise errors.generic_not_found()
                return Response(200, _json_bytes(rl))
        if parts[:2] == ["api", "v1"]:
            group, version, rest = "", "v1", parts[2:]
        elif len(parts) >= 3 and parts[0] == "apis":
            group, version, rest = parts[1], parts[2], parts[3:]
        else:
            raise errors.generic_not_found()
        ns = None
        if rest and rest[0] == "namespaces" and len(rest) >= 2:
            if len(rest) > 2 and rest[2] not in ("status", "finalize"):
                ns, rest = rest[1], rest[2:]
        if not rest:
            raise errors.generic_not_found()
        plural = rest[0]
        name = rest[1] if len(rest) > 1 else None
        sub = rest[2] if len(rest) > 2 else None
        if len(rest) > 3:
            raise errors.generic_not_found()
        rt = self._by_path.get((group, version, plural))
        if rt is None:
            raise errors.generic_not_found()
        if rt.namespaced is False and ns is not None:
            raise errors.generic_not_found()
        if sub is not None and not rt.has_sub(sub):
            raise errors.generic_not_found()
        warnings = [rt.deprecated] if rt.deprecated else []
        ctx = {"rt": rt, "ns": ns, "name": name, "sub": sub, "q": q, "headers": headers, "accept": accept,
               "body": body, "warnings": warnings}
        if sub == "log":
            if method != "GET":
                raise errors.method_not_allowed()
            resp = self._pod_log(ctx)
        elif sub == "scale":
            resp = self._scale(method, ctx)
        elif sub in ("status", "finalize", "ephemeralcontainers"):
            resp = self._status_sub(method, ctx)
        elif sub is not None:
            raise errors.method_not_allowed()
        elif name is None:
            if method == "GET":
                resp = self._watch(ctx) if _bool(q, "watch") else self._list(ctx)
            elif method == "POST":
                resp = self._create(ctx)
            elif method == "DELETE":
                resp = self._delete_collection(ctx)
            else:
                raise errors.method_not_allowed()
        else:
            if method == "GET":
                resp = self._get(ctx)
            elif method == "PUT":
                resp = self._update(ctx)
            elif method == "PATCH":
                resp = self._patch(ctx)
            elif method == "DELETE":
                resp = self._delete(ctx)
            else:
                raise errors.method_not_allowed()
        resp.warnings = ctx["warnings"] + resp.warnings
        return resp

    # ------------------------------------------------------------ helpers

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
        ctype = _header(ctx["headers"], "Content-Type").split(";")[0].strip()
        if ctype and ctype not in (JSON, "application/yaml", "*/*") and not ctype.endswith("+json"):
            raise errors.unsupported_media(["application/json", "application/yaml"])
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
            return Response(code, _json_bytes(self._table(rt, [obj], ctx["q"], tv, {"resourceVersion": ""})))
        self._check_acceptable(ctx["accept"])
        return Response(code, _json_bytes(obj))

    def _dry_run(self, ctx):
        v = ctx["q"].get("dryRun")
        if v is None:
            return False
        if v != "All":
            raise errors.bad_request('dryRun: Unsupported value: "%s": supported values: "All"' % v)
        return True

    # ------------------------------------------------------------ reads

    def _get(self, ctx):
        rt = ctx["rt"]
        self._check_verb(rt, "get")
        obj = self._get_or_404(rt, ctx["ns"], ctx["name"])
        return self._respond_object(ctx, obj)

    def _select(self, ctx):
        rt, q = ctx["rt"], ctx["q"]
        try:
            label_reqs = selectors.parse_label_selector(q.get("labelSelector", ""))
            field_terms = selectors.parse_field_selector(q.get("fieldSelector", ""))
        except selectors.SelectorError as e:
            raise errors.bad_request(str(e))
        for f, _, _ in field_terms:
            if f not in rt.fields and rt.crd is None:
                raise errors.bad_request('field label not supported: %s' % f)
            if rt.crd is not None and f not in ("metadata.name", "metadata.namespace"):
                raise errors.bad_request('field label not supported: %s' % f)
        items = self.raw_list(rt.storage_key, ctx["ns"] if rt.namespaced else None)
        out = []
        for o in items:
            meta = o["metadata"]
            if label_reqs and not selectors.labels_match(label_reqs, meta.get("labels")):
                continue
            if field_terms and not selectors.fields_match(field_terms, _field_values(o, field_terms)):
                continue
            out.append(o)
        return out

    def _list(self, ctx):
        rt, q = ctx["rt"], ctx["q"]
        self._check_verb(rt, "list")
        items = self._select(ctx)
        limit = _int(q, "limit")
        cont = q.get("continue")
        start = 0
        list_rv = str(self._rv)
        if cont:
            try:
                token = json.loads(base64.urlsafe_b64decode(cont + "=" * (-len(cont) % 4)).decode())
                after = tuple(token["start"])
                list_rv = token.get("rv", list_rv)
            except (ValueError, KeyError, TypeError):
                raise errors.bad_request("continue key is not valid: illegal base64 data")
            keys = [(o["metadata"].get("namespace", ""), o["metadata"]["name"]) for o in items]
            import bisect
            start = bisect.bisect_right(keys, after)
        meta = {"resourceVersion": list_rv}
        page = items[start:]
        if limit and limit > 0 and len(page) > limit:
            page = page[:limit]
            last = page[-1]["metadata"]
            token = {"rv": list_rv, "start": [last.get("namespace", ""), last["name"]]}
            meta["continue"] = base64.urlsafe_b64encode(json.dumps(token).encode()).decode().rstrip("=")
            meta["remainingItemCount"] = len(items) - start - limit
        tv = self._wants_table(ctx["accept"])
        if tv:
            return Response(200, _json_bytes(self._table(rt, [self._present(rt, o) for o in page], q, tv, meta)))
        self._check_acceptable(ctx["accept"])
        if rt.crd is not None:
            out_items = [self._present(rt, o) for o in page]
        else:
            out_items = [{k: v for k, v in o.items() if k not in ("apiVersion", "kind")} for o in page]
        doc = {"kind": rt.kind + "List", "apiVersion": rt.group_version, "metadata": meta, "items": out_items}
        return Response(200, _json_bytes(doc))

    def _watch(self, ctx):
        """A watch answers the current state as ADDED events and ends; clients simply re-list or re-watch."""
        rt = ctx["rt"]
        self._check_verb(rt, "watch")
        rv = ctx["q"].get("resourceVersion")
        lines = []
        for o in self._select(ctx):
            if rv and rv != "0" and int(o["metadata"].get("resourceVersion", "0")) <= int(rv):
                continue
            lines.append(_json_bytes({"type": "ADDED", "object": self._present(rt, o)}) + b"\n")
        return Response(200, b"".join(lines), "application/json;stream=watch")

    def _table(self, rt, objs, q, version, list_meta):
        cols, row_fn = tables.printer_for(rt)
        now = self.now()
        include = q.get("includeObject", "Metadata")
        rows = []
        for o in objs:
            cells, conds = row_fn(o, now)
            if cols[0].get("format") == "name" and cols[0]["name"] == "Name":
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

    # ------------------------------------------------------------ writes

    def _validate(self, rt, obj, name_rule=None):
        causes = validation.metadata_causes(obj, name_rule or rt.name_rule, rt.namespaced)
        causes += validation.object_causes(rt.kind, obj)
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

    def _field_validation(self, ctx, rt, obj):
        """Strict rejects fields the server does not know, Warn (the default) reports them in Warning headers."""
        mode = ctx["q"].get("fieldValidation", "Warn")
        if mode not in ("Ignore", "Warn", "Strict"):
            raise errors.bad_request('fieldValidation: Unsupported value: "%s": supported values: "Ignore", '
                                     '"Strict", "Warn"' % mode)
        if mode == "Ignore" or rt.crd is not None or not isinstance(obj, dict):
            return
        unknown = validation.unknown_fields(rt.kind, obj)
        if not unknown:
            return
        if mode == "Strict":
            detail = ", ".join('unknown field "%s"' % f for f in unknown)
            raise errors.bad_request('%s in version "%s" cannot be handled as a %s: strict decoding error: %s'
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
            meta["uid"] = str(uuid.uuid4())
            meta["creationTimestamp"] = self.now_iso()
            if rt.generation:
                meta["generation"] = 1
            controllers.apply_defaults(self, rt, obj)
            return self._respond_object(ctx, obj, 201)
        storage_rt = self._storage_type(rt.storage_key)
        if storage_rt is not rt:
            obj["apiVersion"] = storage_rt.group_version
        created = self._create_raw(obj)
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
        meta.pop("managedFields", None)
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
            _check_pod_update(rt, cur, new)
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
        if rt.kind == "Secret":
            new.setdefault("type", cur.get("type", "Opaque"))
            sd = new.pop("stringData", None)
            if sd:
                data = new.setdefault("data", {})
                for k, v in sd.items():
                    data[k] = base64.b64encode(str(v).encode()).decode()
        self._validate(rt, new)
        if rt.generation and json.dumps(new.get("spec"), sort_keys=True) != json.dumps(cur.get("spec"),
                                                                                       sort_keys=True):
            meta["generation"] = cur["metadata"].get("generation", 1) + 1
        return new

    def _store_update(self, rt, cur, new, ctx):
        if json.dumps(new, sort_keys=True) == json.dumps(cur, sort_keys=True):
            return cur  # a no-op write keeps the resource version, as the real server does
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
        ctype = _header(ctx["headers"], "Content-Type").split(";")[0].strip()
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
            raise APIError(e.code, e.reason, str(e))
        return result, doc

    def _patch(self, ctx):
        rt = ctx["rt"]
        self._check_verb(rt, "patch")
        cur = self._get_or_404(rt, ctx["ns"], ctx["name"])
        result, doc = self._apply_patch(rt, cur, ctx, schema.for_kind(rt.kind) if rt.crd is None else schema.GENERIC)
        if not isinstance(result, dict):
            raise errors.bad_request("the patched object is not a JSON object")
        self._field_validation(ctx, rt, result)
        new_rv = (result.get("metadata") or {}).get("resourceVersion")
        if new_rv and new_rv != cur["metadata"]["resourceVersion"]:
            raise errors.conflict(rt, ctx["name"])
        new = self._prepare_update(rt, cur, result, ctx, check_rv=False)
        return self._respond_object(ctx, self._store_update(rt, cur, new, ctx))

    # ------------------------------------------------------------ subresources

    def _scale(self, method, ctx):
        rt = ctx["rt"]
        cur = self._get_or_404(rt, ctx["ns"], ctx["name"])
        if method == "GET":
            return Response(200, _json_bytes(self._scale_of(rt, cur)))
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
            return Response(200, _json_bytes(self._scale_of(rt, updated)))

        def mutate(o):
            self._set_replicas(rt, o, replicas)
            if rt.generation:
                o["metadata"]["generation"] = o["metadata"].get("generation", 1) + 1
        if self._replicas_of(rt, cur) != replicas:
            self.internal_update(rt.storage_key, ctx["ns"] or "", ctx["name"], mutate)
            self._settle()
        return Response(200, _json_bytes(self._scale_of(rt, self._get_or_404(rt, ctx["ns"], ctx["name"]))))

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
        self._put(rt.storage_key, updated)
        self._settle()
        return self._respond_object(ctx, updated)

    def _pod_log(self, ctx):
        rt, q = ctx["rt"], ctx["q"]
        pod = self._get_or_404(rt, ctx["ns"], ctx["name"])
        names = [c.get("name") for c in pod["spec"].get("containers") or []]
        init_names = [c.get("name") for c in pod["spec"].get("initContainers") or []]
        container = q.get("container")
        if not container:
            if len(names) != 1:
                raise errors.bad_request("a container name must be specified for pod %s, choose one of: [%s]"
                                         % (pod["metadata"]["name"], " ".join(names))
                                         + (" or one of the init containers: [%s]" % " ".join(init_names)
                                            if init_names else ""))
            container = names[0]
        elif container not in names and container not in init_names:
            raise errors.bad_request("container %s is not valid for pod %s" % (container, pod["metadata"]["name"]))
        store = self._logs.get((pod["metadata"]["namespace"], pod["metadata"]["name"]), {})
        if _bool(q, "previous"):
            entries = (store.get("previous") or {}).get(container)
            if entries is None:
                raise errors.bad_request('previous terminated container "%s" in pod "%s" not found'
                                         % (container, pod["metadata"]["name"]))
        else:
            entries = (store.get("current") or {}).get(container, [])
        since_time = None
        if q.get("sinceTime"):
            t = tables.parse_time(q["sinceTime"])
            if t is None:
                raise errors.bad_request('parsing time "%s" as "2006-01-02T15:04:05Z07:00": cannot parse'
                                         % q["sinceTime"])
            since_time = t
        tail = _int(q, "tailLines")
        since_s = _int(q, "sinceSeconds")
        limit = _int(q, "limitBytes")
        for n, v in (("tailLines", tail), ("sinceSeconds", since_s), ("limitBytes", limit)):
            if v is not None and (v < 0 or (v == 0 and n != "tailLines")):
                pod_rt = self._by_path[("", "v1", "pods")]
                raise errors.invalid(resources.ResourceType("", "v1", "pods", "PodLogOptions"), "", [
                    validation.invalid(n, v, "must be greater than %s" % ("or equal to 0" if n == "tailLines"
                                                                         else "0"))]) if pod_rt else None
        data = logs.render(entries, self.now(), tail, since_s, since_time, _bool(q, "timestamps"), limit)
        return Response(200, data, "text/plain")

    # ------------------------------------------------------------ deletion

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
        grace = _int(q, "gracePeriodSeconds")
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
        if result is None:
            status = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Success",
                      "details": {"name": ctx["name"], "group": rt.group, "kind": rt.plural,
                                  "uid": cur["metadata"]["uid"]}}
            return Response(200, _json_bytes(status))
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

    def _delete_now(self, key, obj):
        meta = obj["metadata"]
        bucket = self._store.get(key) or {}
        bucket.pop((meta.get("namespace", ""), meta["name"]), None)
        self._rv += 1
        self._dirty.add(key, meta.get("namespace") or None)
        self._gc_pending = True
        if key == ("", "pods"):
            self._logs.pop((meta.get("namespace", ""), meta["name"]), None)
        if key == ("apiextensions.k8s.io", "customresourcedefinitions"):
            spec = obj.get("spec") or {}
            self._store.pop((spec.get("group", ""), (spec.get("names") or {}).get("plural", "")), None)
            self._refresh_crds()

    def _terminate_namespace(self, nsobj):
        name = nsobj["metadata"]["name"]
        for key, bucket in list(self._store.items()):
            for k, o in list(bucket.items()):
                if k[0] == name and key != ("", "namespaces"):
                    bucket.pop(k, None)
        for k in [k for k in self._logs if k[0] == name]:
            del self._logs[k]
        self._delete_now(("", "namespaces"), nsobj)
        self._settle()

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
        return Response(200, _json_bytes({"kind": rt.kind + "List", "apiVersion": rt.group_version,
                                          "metadata": {"resourceVersion": str(self._rv)}, "items": items}))

    # ------------------------------------------------------------ CRDs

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

    # ------------------------------------------------------------ direct HTTP

    def serve_direct(self, host="127.0.0.1", port=0):
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _do(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                hdrs = {}
                for k, v in self.headers.items():
                    hdrs.setdefault(k, []).append(v)
                code, out_headers, data = server.handle(self.command, self.path, hdrs, body)
                self.send_response(code)
                for k, vs in out_headers.items():
                    for v in vs:
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _do

            def log_message(self, *args):
                pass

        httpd = ThreadingHTTPServer((host, port), Handler)
        httpd.daemon_threads = True
        t = threading.Thread(target=httpd.serve_forever, daemon=True)
        t.start()
        self._httpd.append(httpd)
        return httpd.server_address[1]

    def stop_direct(self):
        for h in self._httpd:
            h.shutdown()
            h.server_close()
        self._httpd = []

    def write_kubeconfig(self, path, server_url):
        cfg = {"apiVersion": "v1", "kind": "Config", "preferences": {},
               "clusters": [{"name": "emulator", "cluster": {"server": server_url}}],
               "users": [{"name": "emulator", "user": {"token": "emulator-token"}}],
               "contexts": [{"name": "emulator", "context": {"cluster": "emulator", "user": "emulator",
                                                             "namespace": "default"}}],
               "current-context": "emulator"}
        with open(path, "w") as f:
            yaml.safe_dump(cfg, f, default_flow_style=False)


def _field_values(o, terms):
    out = {}
    for f, _, _ in terms:
        cur = o
        for p in f.split("."):
            cur = cur.get(p) if isinstance(cur, dict) else None
        if f == "source" and isinstance(o.get("source"), dict):
            cur = o["source"].get("component")
        if isinstance(cur, bool):
            cur = "true" if cur else "false"
        out[f] = "" if cur is None else str(cur)
    return out


def _check_pod_update(rt, cur, new):
    """Pod specs are immutable apart from images and a few scheduling fields."""
    old_spec, new_spec = cur.get("spec") or {}, new.get("spec") or {}
    mutable = {"activeDeadlineSeconds", "tolerations", "terminationGracePeriodSeconds"}

    def strip(spec):
        s = json.loads(json.dumps(spec))
        for k in mutable:
            s.pop(k, None)
        for c in s.get("containers") or []:
            c.pop("image", None)
        for c in s.get("initContainers") or []:
            c.pop("image", None)
        return s

    if strip(old_spec) != strip(new_spec):
        raise errors.invalid(rt, cur["metadata"]["name"], [validation.cause(
            "spec", "FieldValueForbidden",
            "Forbidden: pod updates may not change fields other than `spec.containers[*].image`,"
            "`spec.initContainers[*].image`,`spec.activeDeadlineSeconds`,`spec.tolerations` (only additions "
            "to existing tolerations),`spec.terminationGracePeriodSeconds` (allow it to be set to 1 if it was "
            "previously negative)")])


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
