"""The state a fresh cluster starts with, the demo seed, and objects loaded through the control API."""

import base64
import json
import random
import threading

from . import changes, controllers, seed_shop
from .store import Dirty


_CLUSTER_DEFAULTS = [
    {"apiVersion": "storage.k8s.io/v1", "kind": "StorageClass",
     "metadata": {"name": "standard", "annotations": {"storageclass.kubernetes.io/is-default-class": "true"}},
     "provisioner": "rancher.io/local-path", "reclaimPolicy": "Delete", "volumeBindingMode": "WaitForFirstConsumer"},
    {"apiVersion": "scheduling.k8s.io/v1", "kind": "PriorityClass",
     "metadata": {"name": "system-cluster-critical"}, "value": 2000000000, "preemptionPolicy": "PreemptLowerPriority",
     "description": "Used for system critical pods that must run in the cluster, but can be moved to another node "
                    "if necessary."},
    {"apiVersion": "scheduling.k8s.io/v1", "kind": "PriorityClass",
     "metadata": {"name": "system-node-critical"}, "value": 2000001000, "preemptionPolicy": "PreemptLowerPriority",
     "description": "Used for system critical pods that must not be moved from their current node."},
    {"apiVersion": "rbac.authorization.k8s.io/v1", "kind": "ClusterRole",
     "metadata": {"name": "cluster-admin", "labels": {"kubernetes.io/bootstrapping": "rbac-defaults"},
                  "annotations": {"rbac.authorization.kubernetes.io/autoupdate": "true"}},
     "rules": [{"apiGroups": ["*"], "resources": ["*"], "verbs": ["*"]}, {"nonResourceURLs": ["*"], "verbs": ["*"]}]},
    {"apiVersion": "rbac.authorization.k8s.io/v1", "kind": "ClusterRole",
     "metadata": {"name": "view", "labels": {"kubernetes.io/bootstrapping": "rbac-defaults",
                                             "rbac.authorization.k8s.io/aggregate-to-edit": "true"},
                  "annotations": {"rbac.authorization.kubernetes.io/autoupdate": "true"}},
     "rules": [{"apiGroups": [""], "resources": ["configmaps", "endpoints", "pods", "services"],
                "verbs": ["get", "list", "watch"]}]},
    {"apiVersion": "rbac.authorization.k8s.io/v1", "kind": "ClusterRoleBinding",
     "metadata": {"name": "cluster-admin", "labels": {"kubernetes.io/bootstrapping": "rbac-defaults"},
                  "annotations": {"rbac.authorization.kubernetes.io/autoupdate": "true"}},
     "roleRef": {"apiGroup": "rbac.authorization.k8s.io", "kind": "ClusterRole", "name": "cluster-admin"},
     "subjects": [{"apiGroup": "rbac.authorization.k8s.io", "kind": "Group", "name": "system:masters"}]},
]


class Seeding:
    """Builds the initial cluster and loads seed objects."""

    def reset(self):
        """Back to the initial state: the default namespaces and one node."""
        with self._lock:
            self._rv = 1000
            self.direct_requests = 0
            if getattr(self, "_changes", None) is not None:
                self._changes.close()
            self._changes = changes.ChangeLog(threading.Condition(self._lock), self._rv)
            self._store = {}
            self._born = {}
            self._logs = {}
            self._crd_types = []
            self._rebuild_types()
            self._ip = 0
            self._svc_ip = 0
            # Everything generated (uids, name suffixes, node ports, event names) comes from this generator
            # and the order of writes, so two servers with the same seed fed the same writes agree.
            self.rng = random.Random("kube-apiserver/" + self._seed)
            self._event_seq = 0x1800000000000000 + self.rng.getrandbits(52)
            self._dirty = Dirty()
            self._internal = 0
            for ns in ("default", "kube-system", "kube-public", "kube-node-lease"):
                self._create_raw({"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": ns}})
            node = self._create_raw(self._node())
            self._create_raw(self._node_lease(node))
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
            self._create_raw({"apiVersion": "discovery.k8s.io/v1", "kind": "EndpointSlice",
                              "metadata": {"name": "kubernetes", "namespace": "default",
                                           "labels": {"kubernetes.io/service-name": "kubernetes"}},
                              "addressType": "IPv4",
                              "endpoints": [{"addresses": ["172.18.0.2"], "conditions": {"ready": True}}],
                              "ports": [{"name": "https", "port": 6443, "protocol": "TCP"}]})
            for obj in _CLUSTER_DEFAULTS:
                self._create_raw(json.loads(json.dumps(obj)))
            self._settle()

    def _node_lease(self, node):
        """The heartbeat lease the kubelet keeps in kube-node-lease (`describe node` shows it)."""
        name = node["metadata"]["name"]
        renew = self.now()
        return {"apiVersion": "coordination.k8s.io/v1", "kind": "Lease",
                "metadata": {"name": name, "namespace": "kube-node-lease",
                             "ownerReferences": [{"apiVersion": "v1", "kind": "Node", "name": name,
                                                  "uid": node["metadata"]["uid"]}]},
                "spec": {"holderIdentity": name, "leaseDurationSeconds": 40,
                         "renewTime": self.iso_at(renew)[:-1] + ".%06dZ" % int(renew % 1 * 1e6)}}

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
            seed_shop.add(self)
            self._settle()
            seed_shop.roll(self)
            self._settle()
