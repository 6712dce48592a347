"""The EndpointSlice controller: one IPv4 slice per selector service, listing the pods it selects
with their readiness, as `kubectl describe service` reads them."""

from . import controllers

KEY = ("discovery.k8s.io", "endpointslices")
MANAGED_BY = "endpointslice-controller.k8s.io"


def _pod_port(pod, target):
    """A named target port resolves against the pod's container ports."""
    if isinstance(target, int):
        return target
    for c in pod["spec"].get("containers") or []:
        for p in c.get("ports") or []:
            if p.get("name") == target:
                return p.get("containerPort")
    return None


def _desired(svc, pods):
    spec = svc.get("spec") or {}
    sel = spec["selector"]
    ns = svc["metadata"]["namespace"]
    chosen = [p for p in sorted(pods, key=lambda p: p["metadata"]["name"])
              if all((p["metadata"].get("labels") or {}).get(k) == v for k, v in sel.items())]
    endpoints = []
    for p in chosen:
        ready = controllers._pod_ready(p)
        endpoints.append({"addresses": [p["status"]["podIP"]],
                          "conditions": {"ready": ready, "serving": ready, "terminating": False},
                          "nodeName": p["spec"].get("nodeName"),
                          "targetRef": {"kind": "Pod", "name": p["metadata"]["name"], "namespace": ns,
                                        "uid": p["metadata"]["uid"]}})
    ports = []
    for sp in spec.get("ports") or []:
        target = sp.get("targetPort", sp.get("port"))
        number = next((n for n in (_pod_port(p, target) for p in chosen) if n), None) if chosen else None
        port = {"name": sp.get("name", ""), "port": number if number is not None else (
            target if isinstance(target, int) else sp.get("port")), "protocol": sp.get("protocol", "TCP")}
        ports.append(port)
    return endpoints or None, ports if chosen else None


def reconcile(api, ns):
    services = [s for s in api.raw_list(("", "services"), ns) if (s.get("spec") or {}).get("selector")]
    slices = [s for s in api.raw_list(KEY, ns)
              if (s["metadata"].get("labels") or {}).get("endpointslice.kubernetes.io/managed-by") == MANAGED_BY]
    if not services and not slices:
        return
    pods = [p for p in api.raw_list(("", "pods"), ns) if (p.get("status") or {}).get("podIP")
            and not p["metadata"].get("deletionTimestamp")]
    by_service = {(s["metadata"].get("labels") or {}).get("kubernetes.io/service-name"): s for s in slices}
    for svc in services:
        name = svc["metadata"]["name"]
        endpoints, ports = _desired(svc, pods)
        existing = by_service.pop(name, None)
        if existing is None:
            labels = dict(svc["metadata"].get("labels") or {})
            labels.update({"endpointslice.kubernetes.io/managed-by": MANAGED_BY,
                           "kubernetes.io/service-name": name})
            obj = {"apiVersion": "discovery.k8s.io/v1", "kind": "EndpointSlice",
                   "metadata": {"generateName": name + "-", "namespace": ns, "labels": labels,
                                "annotations": {"endpoints.kubernetes.io/last-change-trigger-time":
                                                api.now_iso()},
                                "ownerReferences": [controllers.owner_ref(svc)]},
                   "addressType": "IPv4", "endpoints": endpoints, "ports": ports}
            api.internal_create(obj)
        elif existing.get("endpoints") != endpoints or existing.get("ports") != ports:
            def update(o):
                o["endpoints"], o["ports"] = endpoints, ports
                o["metadata"].setdefault("annotations", {})[
                    "endpoints.kubernetes.io/last-change-trigger-time"] = api.now_iso()
            api.internal_update(KEY, ns, existing["metadata"]["name"], update)
    for stale in by_service.values():
        api.internal_delete(KEY, ns, stale["metadata"]["name"])
