"""Patch metadata of the built-in kinds: which lists merge, on which key.

A schema node is a dict from JSON field name to (strategy, merge key, child
node).  The child node describes list elements for lists and the value for
objects.  Fields without an entry have no strategy (lists are replaced,
objects merge key by key).  Both the strategic merge patch and the OpenAPI
document are driven from these trees, so they can never disagree.
"""

CONDITIONS = {"conditions": ("merge", "type", None)}

OBJECT_META = {
    "finalizers": ("merge", None, None),
    "ownerReferences": ("merge", "uid", None),
}

CONTAINER = {
    "ports": ("merge", "containerPort", None),
    "env": ("merge", "name", None),
    "volumeMounts": ("merge", "mountPath", None),
    "volumeDevices": ("merge", "devicePath", None),
}

POD_SPEC = {
    "containers": ("merge", "name", CONTAINER),
    "initContainers": ("merge", "name", CONTAINER),
    "ephemeralContainers": ("merge", "name", CONTAINER),
    "volumes": ("merge,retainKeys", "name", None),
    "imagePullSecrets": ("merge", "name", None),
    "hostAliases": ("merge", "ip", None),
    "topologySpreadConstraints": ("merge", "topologyKey", None),
    "schedulingGates": ("merge", "name", None),
    "resourceClaims": ("merge,retainKeys", "name", None),
}

POD_STATUS = {
    "conditions": ("merge", "type", None),
    "podIPs": ("merge", "ip", None),
    "hostIPs": ("merge", "ip", None),
}

POD_TEMPLATE_SPEC = {"metadata": (None, None, OBJECT_META), "spec": (None, None, POD_SPEC)}


def _root(spec=None, status=None, **extra):
    node = {"metadata": (None, None, OBJECT_META)}
    if spec is not None:
        node["spec"] = (None, None, spec)
    if status is not None:
        node["status"] = (None, None, status)
    node.update({k: (None, None, v) for k, v in extra.items()})
    return node


_WORKLOAD_SPEC = {"template": (None, None, POD_TEMPLATE_SPEC)}

BY_KIND = {
    "Pod": _root(POD_SPEC, POD_STATUS),
    "PodTemplate": _root(template=POD_TEMPLATE_SPEC),
    "ReplicationController": _root(_WORKLOAD_SPEC, CONDITIONS),
    "Service": _root({"ports": ("merge", "port", None)}, CONDITIONS),
    "ServiceAccount": {"metadata": (None, None, OBJECT_META), "secrets": ("merge", "name", None)},
    "Node": _root({"podCIDRs": ("merge", None, None)},
                  {"conditions": ("merge", "type", None), "addresses": ("merge", "type", None)}),
    "Namespace": _root({}, CONDITIONS),
    "PersistentVolumeClaim": _root({}, CONDITIONS),
    "Deployment": _root(dict(_WORKLOAD_SPEC, strategy=("retainKeys", None, None)), CONDITIONS),
    "ReplicaSet": _root(_WORKLOAD_SPEC, CONDITIONS),
    "StatefulSet": _root(_WORKLOAD_SPEC, CONDITIONS),
    "DaemonSet": _root(_WORKLOAD_SPEC, CONDITIONS),
    "Job": _root(_WORKLOAD_SPEC, CONDITIONS),
    "CronJob": _root({"jobTemplate": (None, None, {"spec": (None, None, _WORKLOAD_SPEC)})}),
    "HorizontalPodAutoscaler": _root({}, CONDITIONS),
    "PodDisruptionBudget": _root({"selector": ("replace", None, None)}, CONDITIONS),
}

GENERIC = _root()


def for_kind(kind):
    return BY_KIND.get(kind, GENERIC)
