"""The catalogue of resource types the server serves, with their discovery facts.

One ResourceType describes one plural in one group/version: its kind, scope,
short names, categories, verbs, subresources, how its names are validated and
which field selectors it supports.  Several versions of one resource share a
storage key so that, for example, policy/v1 and policy/v1beta1 disruption
budgets are the same objects.
"""

import base64
import hashlib

ALL_VERBS = ["create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"]
STATUS_VERBS = ["get", "patch", "update"]


class ResourceType:
    def __init__(self, group, version, plural, kind, namespaced=True, singular=None, short=(), categories=(),
                 verbs=None, subresources=(), name_rule="subdomain", fields=(), deprecated=None, generation=True,
                 crd=None, storage=None):
        self.group, self.version, self.plural, self.kind = group, version, plural, kind
        self.namespaced = namespaced
        self.singular = singular or kind.lower()
        self.short_names = list(short)
        self.categories = list(categories)
        self.verbs = list(verbs or ALL_VERBS)
        # Each subresource: (name, kind, group or None, version or None, verbs).
        self.subresources = list(subresources)
        self.name_rule = name_rule
        self.fields = set(fields) | {"metadata.name", "metadata.namespace"}
        self.deprecated = deprecated
        self.generation = generation
        self.crd = crd
        # Another group's objects served under this one (events.k8s.io serves the core events).
        self.storage = storage

    @property
    def group_version(self):
        return "%s/%s" % (self.group, self.version) if self.group else self.version

    @property
    def storage_key(self):
        return self.storage or (self.group, self.plural)

    @property
    def qualified(self):
        """The resource[.group] form used in error messages."""
        return "%s.%s" % (self.plural, self.group) if self.group else self.plural

    def has_sub(self, name):
        return any(s[0] == name for s in self.subresources)

    def storage_version_hash(self):
        digest = hashlib.sha256(("%s/%s/%s" % (self.group, self.version, self.kind)).encode()).digest()
        return base64.b64encode(digest[:8]).decode()

    def discovery_entry(self):
        entry = {"name": self.plural, "singularName": self.singular, "namespaced": self.namespaced,
                 "kind": self.kind, "verbs": self.verbs}
        if self.short_names:
            entry["shortNames"] = self.short_names
        if self.categories:
            entry["categories"] = self.categories
        entry["storageVersionHash"] = self.storage_version_hash()
        return entry


def _status():
    return ("status", None, None, None, STATUS_VERBS)


def _scale():
    return ("scale", "Scale", "autoscaling", "v1", STATUS_VERBS)


# Streaming and proxy subresources (attach, exec, portforward, proxy) are left out: this server
# cannot upgrade connections, and advertising them would promise what it cannot answer.
POD_FIELDS = ("spec.nodeName", "spec.restartPolicy", "spec.schedulerName", "spec.serviceAccountName",
              "spec.hostNetwork", "status.phase", "status.podIP", "status.nominatedNodeName")
EVENT_FIELDS = ("involvedObject.kind", "involvedObject.namespace", "involvedObject.name", "involvedObject.uid",
                "involvedObject.apiVersion", "involvedObject.resourceVersion", "involvedObject.fieldPath",
                "reason", "reportingComponent", "source", "type")

BUILTIN = [
    ResourceType("", "v1", "bindings", "Binding", verbs=["create"], generation=False),
    ResourceType("", "v1", "componentstatuses", "ComponentStatus", namespaced=False, short=["cs"],
                 verbs=["get", "list"], generation=False),
    ResourceType("", "v1", "configmaps", "ConfigMap", short=["cm"], generation=False),
    ResourceType("", "v1", "endpoints", "Endpoints", singular="endpoints", short=["ep"], generation=False),
    ResourceType("", "v1", "events", "Event", short=["ev"], fields=EVENT_FIELDS, generation=False,
                 name_rule="path"),
    ResourceType("", "v1", "limitranges", "LimitRange", short=["limits"], generation=False),
    ResourceType("", "v1", "namespaces", "Namespace", namespaced=False, short=["ns"],
                 verbs=["create", "delete", "get", "list", "patch", "update", "watch"],
                 subresources=[("finalize", None, None, None, ["update"]), _status()], name_rule="label",
                 fields=("status.phase",), generation=False),
    ResourceType("", "v1", "nodes", "Node", namespaced=False, short=["no"],
                 subresources=[_status()], fields=("spec.unschedulable",), generation=False),
    ResourceType("", "v1", "persistentvolumeclaims", "PersistentVolumeClaim", short=["pvc"],
                 subresources=[_status()], generation=False),
    ResourceType("", "v1", "persistentvolumes", "PersistentVolume", namespaced=False, short=["pv"],
                 subresources=[_status()], generation=False),
    ResourceType("", "v1", "pods", "Pod", short=["po"], categories=["all"], fields=POD_FIELDS, generation=False,
                 subresources=[
                     ("binding", "Binding", None, None, ["create"]),
                     ("ephemeralcontainers", "Pod", None, None, STATUS_VERBS),
                     ("eviction", "Eviction", "policy", "v1", ["create"]),
                     ("log", "Pod", None, None, ["get"]),
                     _status()]),
    ResourceType("", "v1", "podtemplates", "PodTemplate", generation=False),
    ResourceType("", "v1", "replicationcontrollers", "ReplicationController", short=["rc"], categories=["all"],
                 subresources=[_scale(), _status()], fields=("status.replicas",)),
    ResourceType("", "v1", "resourcequotas", "ResourceQuota", short=["quota"], subresources=[_status()],
                 generation=False),
    ResourceType("", "v1", "secrets", "Secret", fields=("type",), generation=False),
    ResourceType("", "v1", "serviceaccounts", "ServiceAccount", short=["sa"],
                 subresources=[("token", "TokenRequest", "authentication.k8s.io", "v1", ["create"])],
                 generation=False),
    ResourceType("", "v1", "services", "Service", short=["svc"], categories=["all"], name_rule="label",
                 subresources=[_status()], generation=False),
    ResourceType("apps", "v1", "controllerrevisions", "ControllerRevision", generation=False),
    ResourceType("apps", "v1", "daemonsets", "DaemonSet", short=["ds"], categories=["all"],
                 subresources=[_status()]),
    ResourceType("apps", "v1", "deployments", "Deployment", short=["deploy"], categories=["all"],
                 subresources=[_scale(), _status()]),
    ResourceType("apps", "v1", "replicasets", "ReplicaSet", short=["rs"], categories=["all"],
                 subresources=[_scale(), _status()], fields=("status.replicas",)),
    ResourceType("apps", "v1", "statefulsets", "StatefulSet", short=["sts"], categories=["all"],
                 subresources=[_scale(), _status()]),
    ResourceType("batch", "v1", "cronjobs", "CronJob", short=["cj"], categories=["all"], subresources=[_status()]),
    ResourceType("batch", "v1", "jobs", "Job", categories=["all"], subresources=[_status()],
                 fields=("status.successful",)),
    ResourceType("networking.k8s.io", "v1", "ingressclasses", "IngressClass", namespaced=False),
    ResourceType("networking.k8s.io", "v1", "ingresses", "Ingress", short=["ing"], subresources=[_status()]),
    ResourceType("networking.k8s.io", "v1", "networkpolicies", "NetworkPolicy", short=["netpol"]),
    ResourceType("autoscaling", "v2", "horizontalpodautoscalers", "HorizontalPodAutoscaler", short=["hpa"],
                 categories=["all"], subresources=[_status()]),
    ResourceType("autoscaling", "v1", "horizontalpodautoscalers", "HorizontalPodAutoscaler", short=["hpa"],
                 categories=["all"], subresources=[_status()]),
    ResourceType("policy", "v1", "poddisruptionbudgets", "PodDisruptionBudget", short=["pdb"],
                 subresources=[_status()]),
    ResourceType("rbac.authorization.k8s.io", "v1", "clusterrolebindings", "ClusterRoleBinding", namespaced=False,
                 generation=False, name_rule="path"),
    ResourceType("rbac.authorization.k8s.io", "v1", "clusterroles", "ClusterRole", namespaced=False,
                 generation=False, name_rule="path"),
    ResourceType("rbac.authorization.k8s.io", "v1", "rolebindings", "RoleBinding", generation=False,
                 name_rule="path"),
    ResourceType("rbac.authorization.k8s.io", "v1", "roles", "Role", generation=False, name_rule="path"),
    ResourceType("storage.k8s.io", "v1", "csidrivers", "CSIDriver", namespaced=False, generation=False),
    ResourceType("storage.k8s.io", "v1", "csinodes", "CSINode", namespaced=False, generation=False),
    ResourceType("storage.k8s.io", "v1", "csistoragecapacities", "CSIStorageCapacity", generation=False),
    ResourceType("storage.k8s.io", "v1", "storageclasses", "StorageClass", namespaced=False, short=["sc"],
                 generation=False),
    ResourceType("storage.k8s.io", "v1", "volumeattachments", "VolumeAttachment", namespaced=False,
                 subresources=[_status()], generation=False),
    ResourceType("scheduling.k8s.io", "v1", "priorityclasses", "PriorityClass", namespaced=False, short=["pc"],
                 generation=False),
    ResourceType("coordination.k8s.io", "v1", "leases", "Lease", generation=False),
    ResourceType("discovery.k8s.io", "v1", "endpointslices", "EndpointSlice", generation=False),
    ResourceType("events.k8s.io", "v1", "events", "Event", short=["ev"], generation=False, name_rule="path",
                 storage=("", "events"),
                 fields=("regarding.kind", "regarding.namespace", "regarding.name", "regarding.uid",
                         "reason", "reportingController", "type")),
    ResourceType("apiextensions.k8s.io", "v1", "customresourcedefinitions", "CustomResourceDefinition",
                 namespaced=False, short=["crd", "crds"], categories=["api-extensions"], subresources=[_status()]),
]

# Group order as the real server lists it in /apis, with the preferred version first.
GROUP_ORDER = ["apps", "events.k8s.io", "autoscaling", "batch", "networking.k8s.io", "policy",
               "rbac.authorization.k8s.io", "storage.k8s.io", "apiextensions.k8s.io", "scheduling.k8s.io",
               "coordination.k8s.io", "discovery.k8s.io"]
PREFERRED = {"": "v1", "apps": "v1", "batch": "v1", "networking.k8s.io": "v1", "autoscaling": "v2",
             "policy": "v1", "apiextensions.k8s.io": "v1", "rbac.authorization.k8s.io": "v1",
             "storage.k8s.io": "v1", "scheduling.k8s.io": "v1", "coordination.k8s.io": "v1",
             "discovery.k8s.io": "v1", "events.k8s.io": "v1"}


def from_crd(crd, version_name):
    spec = crd.get("spec") or {}
    names = spec.get("names") or {}
    subs = []
    deprecated = None
    for v in spec.get("versions") or []:
        if v.get("name") == version_name:
            if v.get("deprecated"):
                deprecated = v.get("deprecationWarning") or "%s/%s %s is deprecated" % (
                    spec.get("group", ""), version_name, names.get("kind", ""))
            s = v.get("subresources") or {}
            if "scale" in s:
                subs.append(_scale())
            if "status" in s:
                subs.append(_status())
    return ResourceType(spec.get("group", ""), version_name, names.get("plural", ""), names.get("kind", ""),
                        namespaced=spec.get("scope", "Namespaced") == "Namespaced",
                        singular=names.get("singular") or names.get("kind", "").lower(),
                        short=names.get("shortNames") or (), categories=names.get("categories") or (),
                        subresources=subs, crd=crd, deprecated=deprecated)
