"""Just enough cluster behaviour to look alive: defaulting, pod start-up,
workload controllers, endpoints, events and garbage collection.

Everything runs synchronously after each write, so a client that creates a
deployment sees its replica set and running pods on the very next request.
The functions take the server (`api`) and use its raw store helpers; they
never go through the HTTP layer.
"""

import hashlib
import json

from . import managedfields

NODE_NAME = "emu-node-1"
HASH_ALPHABET = "bcdfghjklmnpqrstvwxz2456789"
WORKLOAD_KINDS = ("Deployment", "ReplicaSet", "StatefulSet", "DaemonSet", "Job", "ReplicationController")


def safe_hash(data, length=10):
    h = int.from_bytes(hashlib.sha256(data.encode()).digest()[:8], "big")
    out = []
    for _ in range(length):
        h, r = divmod(h, len(HASH_ALPHABET))
        out.append(HASH_ALPHABET[r])
    return "".join(out)


def rand_suffix(rng, n=5):
    return "".join(rng.choice(HASH_ALPHABET) for _ in range(n))


def template_hash(template):
    return safe_hash(json.dumps(template, sort_keys=True), 10)


# ------------------------------------------------------------------ defaults

def default_container(c):
    c.setdefault("terminationMessagePath", "/dev/termination-log")
    c.setdefault("terminationMessagePolicy", "File")
    image = c.get("image", "")
    tagged = ":" in image.rsplit("/", 1)[-1] or "@" in image
    if "imagePullPolicy" not in c:
        c["imagePullPolicy"] = "IfNotPresent" if tagged and not image.endswith(":latest") else "Always"
    resources = c.setdefault("resources", {})
    if isinstance(resources, dict) and isinstance(resources.get("limits"), dict):
        # A limit without a request requests the limit.
        requests = resources.setdefault("requests", {})
        for name, value in resources["limits"].items():
            requests.setdefault(name, value)
    for p in c.get("ports") or []:
        if isinstance(p, dict):
            p.setdefault("protocol", "TCP")
    for kind in ("livenessProbe", "readinessProbe", "startupProbe"):
        probe = c.get(kind)
        if isinstance(probe, dict):
            for k, v in (("timeoutSeconds", 1), ("periodSeconds", 10), ("successThreshold", 1),
                         ("failureThreshold", 3)):
                probe.setdefault(k, v)
            if isinstance(probe.get("httpGet"), dict):
                probe["httpGet"].setdefault("scheme", "HTTP")
                probe["httpGet"].setdefault("path", "/")
    return c


SA_MOUNT_PATH = "/var/run/secrets/kubernetes.io/serviceaccount"


def add_service_account_volume(api, pod):
    """What the ServiceAccount admission plug-in adds: a projected token volume mounted in every container."""
    spec = pod["spec"]
    sa = api.raw_get(("", "serviceaccounts"), pod["metadata"].get("namespace", ""), spec.get("serviceAccountName"))
    automount = spec.get("automountServiceAccountToken")
    if automount is None and sa is not None:
        automount = sa.get("automountServiceAccountToken")
    if automount is False:
        return
    containers = [c for key in ("initContainers", "containers") for c in spec.get(key) or [] if isinstance(c, dict)]
    if any(m.get("mountPath") == SA_MOUNT_PATH for c in containers for m in c.get("volumeMounts") or []):
        return
    name = "kube-api-access-" + rand_suffix(api.rng)
    spec.setdefault("volumes", []).append({"name": name, "projected": {"defaultMode": 420, "sources": [
        {"serviceAccountToken": {"expirationSeconds": 3607, "path": "token"}},
        {"configMap": {"name": "kube-root-ca.crt", "items": [{"key": "ca.crt", "path": "ca.crt"}]}},
        {"downwardAPI": {"items": [{"path": "namespace", "fieldRef": {"apiVersion": "v1",
                                                                        "fieldPath": "metadata.namespace"}}]}}]}})
    for c in containers:
        c.setdefault("volumeMounts", []).append({"name": name, "readOnly": True, "mountPath": SA_MOUNT_PATH})


def qos_class(spec):
    """Guaranteed when every container limits and requests cpu and memory equally, BestEffort with none."""
    containers = [c for key in ("initContainers", "containers") for c in spec.get(key) or [] if isinstance(c, dict)]
    res = [(c.get("resources") or {}) for c in containers]
    if not any(r.get("requests") or r.get("limits") for r in res):
        return "BestEffort"
    for r in res:
        limits, requests = r.get("limits") or {}, r.get("requests") or {}
        for name in ("cpu", "memory"):
            if name not in limits or str(requests.get(name, limits[name])) != str(limits[name]):
                return "Burstable"
    return "Guaranteed"


def image_id(image):
    """The image digest as containerd reports it: short names live under docker.io, a registry host stays."""
    ref = image.split("@")[0]
    first, slash, rest = ref.partition("/")
    has_host = slash and ("." in first or ":" in first or first == "localhost")
    repo = ref.rsplit(":", 1)[0] if ":" in ref.rsplit("/", 1)[-1] else ref
    if not has_host:
        repo = "docker.io/" + (repo if slash else "library/" + repo)
    return "%s@sha256:%s" % (repo, hashlib.sha256(image.encode()).hexdigest())


def default_pod_spec(spec):
    for c in spec.get("containers") or []:
        if isinstance(c, dict):
            default_container(c)
    for c in spec.get("initContainers") or []:
        if isinstance(c, dict):
            default_container(c)
    spec.setdefault("restartPolicy", "Always")
    spec.setdefault("terminationGracePeriodSeconds", 30)
    spec.setdefault("dnsPolicy", "ClusterFirst")
    spec.setdefault("securityContext", {})
    spec.setdefault("schedulerName", "default-scheduler")
    return spec


def default_pod(pod):
    spec = default_pod_spec(pod.setdefault("spec", {}))
    if "serviceAccountName" not in spec and "serviceAccount" in spec:
        spec["serviceAccountName"] = spec["serviceAccount"]
    spec.setdefault("serviceAccountName", "default")
    spec.setdefault("serviceAccount", spec["serviceAccountName"])
    spec.setdefault("enableServiceLinks", True)
    spec.setdefault("preemptionPolicy", "PreemptLowerPriority")
    spec.setdefault("priority", 0)
    spec.setdefault("tolerations", [
        {"key": "node.kubernetes.io/not-ready", "operator": "Exists", "effect": "NoExecute",
         "tolerationSeconds": 300},
        {"key": "node.kubernetes.io/unreachable", "operator": "Exists", "effect": "NoExecute",
         "tolerationSeconds": 300}])


def default_workload(obj):
    kind = obj.get("kind")
    spec = obj.setdefault("spec", {})
    tmpl = spec.get("template")
    if isinstance(tmpl, dict):
        tmpl.setdefault("metadata", {})
        if isinstance(tmpl.get("spec"), dict):
            default_pod_spec(tmpl["spec"])
    if kind in ("Deployment", "ReplicaSet", "StatefulSet", "ReplicationController"):
        spec.setdefault("replicas", 1)
    if kind == "Deployment":
        spec.setdefault("progressDeadlineSeconds", 600)
        spec.setdefault("revisionHistoryLimit", 10)
        strategy = spec.setdefault("strategy", {})
        if isinstance(strategy, dict):
            strategy.setdefault("type", "RollingUpdate")
            if strategy["type"] == "RollingUpdate":
                rolling = strategy.setdefault("rollingUpdate", {})
                if isinstance(rolling, dict):
                    rolling.setdefault("maxSurge", "25%")
                    rolling.setdefault("maxUnavailable", "25%")
    elif kind == "StatefulSet":
        spec.setdefault("podManagementPolicy", "OrderedReady")
        spec.setdefault("revisionHistoryLimit", 10)
        spec.setdefault("updateStrategy", {"type": "RollingUpdate", "rollingUpdate": {"partition": 0}})
        spec.setdefault("persistentVolumeClaimRetentionPolicy", {"whenDeleted": "Retain", "whenScaled": "Retain"})
    elif kind == "DaemonSet":
        spec.setdefault("revisionHistoryLimit", 10)
        spec.setdefault("updateStrategy", {"type": "RollingUpdate",
                                           "rollingUpdate": {"maxSurge": 0, "maxUnavailable": 1}})
    elif kind == "ReplicationController":
        if "selector" not in spec and isinstance(tmpl, dict):
            spec["selector"] = dict((tmpl.get("metadata") or {}).get("labels") or {})
    elif kind == "Job":
        spec.setdefault("backoffLimit", 6)
        spec.setdefault("completionMode", "NonIndexed")
        spec.setdefault("completions", 1)
        spec.setdefault("parallelism", 1)
        spec.setdefault("suspend", False)
        spec.setdefault("manualSelector", False)
        spec.setdefault("podReplacementPolicy", "TerminatedOrFailed")
        uid = obj["metadata"]["uid"]
        labels = {"batch.kubernetes.io/controller-uid": uid, "batch.kubernetes.io/job-name": obj["metadata"]["name"],
                  "controller-uid": uid, "job-name": obj["metadata"]["name"]}
        if "selector" not in spec:
            spec["selector"] = {"matchLabels": {"batch.kubernetes.io/controller-uid": uid}}
        if isinstance(tmpl, dict):
            tmpl["metadata"].setdefault("labels", {}).update(labels)
            if isinstance(tmpl.get("spec"), dict):
                tmpl["spec"].setdefault("restartPolicy", "Never")
        obj["metadata"].setdefault("labels", {}).update(
            {k: v for k, v in labels.items() if k in ("batch.kubernetes.io/controller-uid",
                                                      "batch.kubernetes.io/job-name", "controller-uid",
                                                      "job-name")})
    elif kind == "CronJob":
        spec.setdefault("concurrencyPolicy", "Allow")
        spec.setdefault("failedJobsHistoryLimit", 1)
        spec.setdefault("successfulJobsHistoryLimit", 3)
        spec.setdefault("suspend", False)
        jt = (spec.get("jobTemplate") or {}).get("spec") or {}
        t = jt.get("template") or {}
        if isinstance(t.get("spec"), dict):
            default_pod_spec(t["spec"])


def apply_defaults(api, rt, obj):
    """Fills the fields the real server defaults on create."""
    kind = rt.kind
    if kind == "Pod":
        default_pod(obj)
        add_service_account_volume(api, obj)
        obj.setdefault("status", {"phase": "Pending", "qosClass": qos_class(obj["spec"])})
    elif kind in WORKLOAD_KINDS or kind == "CronJob":
        default_workload(obj)
        obj.setdefault("status", {})
    elif kind == "Service":
        spec = obj.setdefault("spec", {})
        spec.setdefault("type", "ClusterIP")
        if spec["type"] != "ExternalName":
            if "clusterIP" not in spec:
                spec["clusterIP"] = api.allocate_cluster_ip()
            spec.setdefault("clusterIPs", [spec["clusterIP"]])
            spec.setdefault("ipFamilies", ["IPv4"])
            spec.setdefault("ipFamilyPolicy", "SingleStack")
            spec.setdefault("internalTrafficPolicy", "Cluster")
        spec.setdefault("sessionAffinity", "None")
        for p in spec.get("ports") or []:
            if isinstance(p, dict):
                p.setdefault("protocol", "TCP")
                p.setdefault("targetPort", p.get("port"))
                if spec["type"] in ("NodePort", "LoadBalancer") and not p.get("nodePort"):
                    p["nodePort"] = api.allocate_node_port()
        if spec["type"] in ("NodePort", "LoadBalancer"):
            spec.setdefault("externalTrafficPolicy", "Cluster")
        obj.setdefault("status", {"loadBalancer": {}})
    elif kind == "Secret":
        obj.setdefault("type", "Opaque")
        sd = obj.pop("stringData", None)
        if sd:
            import base64
            data = obj.setdefault("data", {})
            for k, v in sd.items():
                data[k] = base64.b64encode(str(v).encode()).decode()
    elif kind == "Namespace":
        spec = obj.setdefault("spec", {})
        if isinstance(spec, dict):
            spec.setdefault("finalizers", ["kubernetes"])
        obj["status"] = {"phase": "Active"}
        obj["metadata"].setdefault("labels", {})["kubernetes.io/metadata.name"] = obj["metadata"]["name"]
    elif kind == "PersistentVolumeClaim":
        spec = obj.setdefault("spec", {})
        spec.setdefault("volumeMode", "Filesystem")
        spec.setdefault("storageClassName", "standard")
        spec.setdefault("volumeName", "pvc-" + obj["metadata"]["uid"])
        obj["status"] = {"phase": "Bound", "accessModes": spec.get("accessModes") or ["ReadWriteOnce"],
                         "capacity": {"storage": ((spec.get("resources") or {}).get("requests") or {})
                                      .get("storage", "1Gi")}}
    elif kind == "PersistentVolume":
        spec = obj.setdefault("spec", {})
        spec.setdefault("persistentVolumeReclaimPolicy", "Retain")
        spec.setdefault("volumeMode", "Filesystem")
        obj.setdefault("status", {"phase": "Available"})
    elif kind == "HorizontalPodAutoscaler":
        spec = obj.setdefault("spec", {})
        spec.setdefault("minReplicas", 1)
        obj.setdefault("status", {"currentReplicas": 0, "desiredReplicas": 0})
    elif kind == "PodDisruptionBudget":
        obj.setdefault("status", {"currentHealthy": 0, "desiredHealthy": 0, "disruptionsAllowed": 0,
                                  "expectedPods": 0, "observedGeneration": 1})
    elif kind == "NetworkPolicy":
        spec = obj.setdefault("spec", {})
        # Every policy without types affects ingress, and egress too when it has egress rules.
        if not spec.get("policyTypes"):
            spec["policyTypes"] = ["Ingress"] + (["Egress"] if spec.get("egress") else [])
        for rule in (spec.get("ingress") or []) + (spec.get("egress") or []):
            for port in (rule.get("ports") or []) if isinstance(rule, dict) else []:
                if isinstance(port, dict):
                    port.setdefault("protocol", "TCP")
    elif kind == "Ingress":
        obj.setdefault("status", {"loadBalancer": {}})
    elif kind == "CustomResourceDefinition":
        spec = obj.setdefault("spec", {})
        names = dict(spec.get("names") or {})
        names.setdefault("singular", (names.get("kind") or "").lower())
        names.setdefault("listKind", (names.get("kind") or "") + "List")
        spec["names"] = names
        spec.setdefault("conversion", {"strategy": "None"})
        now = api.now_iso()
        obj["status"] = {
            "acceptedNames": names,
            "conditions": [
                {"type": "NamesAccepted", "status": "True", "lastTransitionTime": now,
                 "reason": "NoConflicts", "message": "no conflicts found"},
                {"type": "Established", "status": "True", "lastTransitionTime": now,
                 "reason": "InitialNamesAccepted", "message": "the initial names have been accepted"}],
            "storedVersions": [v["name"] for v in spec.get("versions") or [] if v.get("storage")]}


# ------------------------------------------------------------------ pods

def start_pod(api, pod):
    """Moves a freshly created pod to Running (or Succeeded for run-to-completion jobs)."""
    meta, spec = pod["metadata"], pod["spec"]
    if spec.get("nodeName") is None:
        spec["nodeName"] = NODE_NAME
    now = api.now_iso()
    completes = pod.get("_completes", False)
    pod.pop("_completes", None)
    ip = api.allocate_pod_ip()
    statuses = []
    for c in spec.get("containers") or []:
        image = c.get("image", "")
        cs = {"name": c.get("name"), "image": image if ":" in image.rsplit("/", 1)[-1] else image + ":latest",
              "imageID": image_id(image),
              "containerID": "containerd://" + hashlib.sha256((meta["uid"] + c.get("name", "")).encode()).hexdigest(),
              "restartCount": 0, "started": not completes, "ready": not completes,
              "lastState": {}}
        if completes:
            cs["state"] = {"terminated": {"exitCode": 0, "reason": "Completed", "startedAt": now, "finishedAt": now,
                                          "containerID": cs["containerID"]}}
        else:
            cs["state"] = {"running": {"startedAt": now}}
        statuses.append(cs)
    ready = "False" if completes else "True"
    conds = [
        {"type": "PodReadyToStartContainers", "status": ready, "lastProbeTime": None, "lastTransitionTime": now},
        {"type": "Initialized", "status": "True", "lastProbeTime": None, "lastTransitionTime": now},
        {"type": "Ready", "status": ready, "lastProbeTime": None, "lastTransitionTime": now},
        {"type": "ContainersReady", "status": ready, "lastProbeTime": None, "lastTransitionTime": now},
        {"type": "PodScheduled", "status": "True", "lastProbeTime": None, "lastTransitionTime": now},
    ]
    if completes:
        for c in conds[2:4]:
            c["reason"] = "PodCompleted"
    pod["status"] = {"phase": "Succeeded" if completes else "Running", "conditions": conds,
                     "hostIP": "172.18.0.2", "hostIPs": [{"ip": "172.18.0.2"}], "podIP": ip,
                     "podIPs": [{"ip": ip}], "startTime": now, "containerStatuses": statuses,
                     "qosClass": qos_class(spec)}
    init_statuses = []
    for c in spec.get("initContainers") or []:
        # Init containers have run to completion before the app containers start.
        cid = "containerd://" + hashlib.sha256((meta["uid"] + "init/" + c.get("name", "")).encode()).hexdigest()
        init_statuses.append({"name": c.get("name"), "image": c.get("image", ""), "imageID": image_id(c.get("image", "")),
                              "containerID": cid, "restartCount": 0, "started": False, "ready": True,
                              "lastState": {}, "state": {"terminated": {
                                  "exitCode": 0, "reason": "Completed", "startedAt": now, "finishedAt": now,
                                  "containerID": cid}}})
    if init_statuses:
        pod["status"]["initContainerStatuses"] = init_statuses
    managedfields.add_owner_of_all(pod, "kubelet", "v1", now, "status")
    api.ensure_logs(pod)
    api.record_event(pod, "Normal", "Scheduled", "Successfully assigned %s/%s to %s" % (
        meta["namespace"], meta["name"], spec["nodeName"]), component="default-scheduler", host=False)
    for c in spec.get("containers") or []:
        path = "spec.containers{%s}" % c.get("name")
        api.record_event(pod, "Normal", "Pulled", 'Container image "%s" already present on machine'
                         % c.get("image"), field_path=path)
        api.record_event(pod, "Normal", "Created", "Created container: %s" % c.get("name"), field_path=path)
        api.record_event(pod, "Normal", "Started", "Started container %s" % c.get("name"), field_path=path)


# ------------------------------------------------------- workload controllers

def owner_ref(owner, block=True):
    return {"apiVersion": owner["apiVersion"], "kind": owner["kind"], "name": owner["metadata"]["name"],
            "uid": owner["metadata"]["uid"], "controller": True, "blockOwnerDeletion": block}


def controlled_by(obj, owner_uid):
    for r in (obj.get("metadata") or {}).get("ownerReferences") or []:
        if r.get("controller") and r.get("uid") == owner_uid:
            return True
    return False


def _pod_from_template(owner, template, name, extra_labels=None, completes=False):
    meta = json.loads(json.dumps(template.get("metadata") or {}))
    meta.pop("creationTimestamp", None)
    labels = meta.setdefault("labels", {})
    labels.update(extra_labels or {})
    meta["name"] = name
    meta["namespace"] = owner["metadata"]["namespace"]
    meta["ownerReferences"] = [owner_ref(owner)]
    pod = {"apiVersion": "v1", "kind": "Pod", "metadata": meta,
           "spec": json.loads(json.dumps(template.get("spec") or {}))}
    if completes:
        pod["_completes"] = True
    return pod


def _pod_ready(p):
    return any(c.get("type") == "Ready" and c.get("status") == "True" for c in (p.get("status") or {}).get("conditions") or [])


def reconcile_deployment(api, dep):
    ns, name, uid = dep["metadata"]["namespace"], dep["metadata"]["name"], dep["metadata"]["uid"]
    if dep["metadata"].get("deletionTimestamp"):
        return
    spec = dep.get("spec") or {}
    template = spec.get("template") or {}
    h = template_hash(template)
    rs_name = "%s-%s" % (name, h)
    _adopt_orphans(api, dep, ("apps", "replicasets"))
    owned = [rs for rs in api.raw_list(("apps", "replicasets"), ns) if controlled_by(rs, uid)]
    replicas = spec.get("replicas", 1)
    current = None
    max_rev = 0
    for rs in owned:
        rev = int((rs["metadata"].get("annotations") or {}).get("deployment.kubernetes.io/revision", "0") or 0)
        max_rev = max(max_rev, rev)
        if rs["metadata"]["name"] == rs_name:
            current = rs
    revision = str(max_rev if current is not None and int(
        (current["metadata"].get("annotations") or {}).get("deployment.kubernetes.io/revision", "0")) == max_rev
        else max_rev + 1)
    annotations = {"deployment.kubernetes.io/desired-replicas": str(replicas),
                   "deployment.kubernetes.io/max-replicas": str(replicas + max(1, (replicas + 3) // 4)),
                   "deployment.kubernetes.io/revision": revision}
    if current is None:
        tmpl = json.loads(json.dumps(template))
        tmpl.setdefault("metadata", {}).setdefault("labels", {})["pod-template-hash"] = h
        sel = json.loads(json.dumps(spec.get("selector") or {}))
        sel.setdefault("matchLabels", {})["pod-template-hash"] = h
        labels = dict((template.get("metadata") or {}).get("labels") or {})
        labels["pod-template-hash"] = h
        rs = {"apiVersion": "apps/v1", "kind": "ReplicaSet",
              "metadata": {"name": rs_name, "namespace": ns, "labels": labels, "annotations": annotations,
                           "ownerReferences": [owner_ref(dep)]},
              "spec": {"replicas": replicas, "selector": sel, "template": tmpl}}
        api.internal_create(rs)
        api.record_event(dep, "Normal", "ScalingReplicaSet", "Scaled up replica set %s from 0 to %d"
                         % (rs_name, replicas), component="deployment-controller")
        if revision != "1" or owned:
            pass
    else:
        old = current["spec"].get("replicas", 1)
        ann = current["metadata"].get("annotations") or {}
        if old != replicas or any(ann.get(k) != v for k, v in annotations.items()):
            def mutate(o):
                o["spec"]["replicas"] = replicas
                o["metadata"].setdefault("annotations", {}).update(annotations)
            api.internal_update(("apps", "replicasets"), ns, rs_name, mutate)
            if old != replicas:
                api.record_event(dep, "Normal", "ScalingReplicaSet", "Scaled %s replica set %s from %d to %d" % (
                    "up" if replicas > old else "down", rs_name, old, replicas), component="deployment-controller")
    for rs in owned:
        if rs["metadata"]["name"] != rs_name and rs["spec"].get("replicas", 0) != 0:
            old = rs["spec"].get("replicas", 0)

            def zero(o):
                o["spec"]["replicas"] = 0
            api.internal_update(("apps", "replicasets"), ns, rs["metadata"]["name"], zero)
            api.record_event(dep, "Normal", "ScalingReplicaSet", "Scaled down replica set %s from %d to 0" % (
                rs["metadata"]["name"], old), component="deployment-controller")
    # Status from the replica sets as they are now.
    owned = [rs for rs in api.raw_list(("apps", "replicasets"), ns) if controlled_by(rs, uid)]
    total = sum((rs.get("status") or {}).get("replicas", 0) for rs in owned)
    ready = sum((rs.get("status") or {}).get("readyReplicas", 0) for rs in owned)
    cur = next((rs for rs in owned if rs["metadata"]["name"] == rs_name), None)
    updated = (cur.get("status") or {}).get("replicas", 0) if cur else 0
    now = api.now_iso()
    old_status = dep.get("status") or {}
    old_conds = {c["type"]: c for c in old_status.get("conditions") or []}

    def cond(typ, status, reason, message):
        prev = old_conds.get(typ)
        if prev and prev.get("status") == status and prev.get("reason") == reason:
            prev = dict(prev)
            prev["message"] = message
            return prev
        return {"type": typ, "status": status, "lastUpdateTime": now, "lastTransitionTime": now,
                "reason": reason, "message": message}

    status = {"observedGeneration": dep["metadata"].get("generation", 1), "replicas": total,
              "updatedReplicas": updated, "readyReplicas": ready, "availableReplicas": ready,
              "conditions": [
                  cond("Available", "True", "MinimumReplicasAvailable", "Deployment has minimum availability."),
                  cond("Progressing", "True", "NewReplicaSetAvailable",
                       'ReplicaSet "%s" has successfully progressed.' % rs_name)]}
    if total - ready:
        status["unavailableReplicas"] = total - ready
    for k in ("readyReplicas", "availableReplicas", "updatedReplicas", "replicas"):
        if status[k] == 0:
            del status[k]
    ann = dep["metadata"].get("annotations") or {}
    if status != old_status or ann.get("deployment.kubernetes.io/revision") != revision:
        def set_status(o):
            o["status"] = status
            o["metadata"].setdefault("annotations", {})["deployment.kubernetes.io/revision"] = revision
        api.internal_update(("apps", "deployments"), ns, name, set_status, bump=True)


def _has_controller(obj):
    return any(r.get("controller") for r in obj["metadata"].get("ownerReferences") or [])


def _adopt_orphans(api, owner, key):
    """Like the real controllers, an owner takes back matching objects that have no controller (left
    behind by an orphaning delete) instead of creating duplicates."""
    sel = (owner.get("spec") or {}).get("selector") or {}
    match = sel.get("matchLabels") if isinstance(sel.get("matchLabels"), dict) else (
        sel if owner["kind"] == "ReplicationController" else None)
    if not match or sel.get("matchExpressions"):
        return
    ns = owner["metadata"]["namespace"]
    for o in api.raw_list(key, ns):
        labels = o["metadata"].get("labels") or {}
        if _has_controller(o) or o["metadata"].get("deletionTimestamp") or \
                any(labels.get(k) != v for k, v in match.items()):
            continue
        api.internal_update(key, ns, o["metadata"]["name"],
                            lambda x: x["metadata"].setdefault("ownerReferences", []).append(owner_ref(owner)))


def _sync_replica_count(api, owner, key, pod_labels, template, desired, name_for, completes=False):
    ns, uid = owner["metadata"]["namespace"], owner["metadata"]["uid"]
    if owner["kind"] in ("ReplicaSet", "ReplicationController"):
        _adopt_orphans(api, owner, ("", "pods"))
    pods = [p for p in api.raw_list(("", "pods"), ns) if controlled_by(p, uid)
            and not p["metadata"].get("deletionTimestamp")]
    changed = False
    if len(pods) < desired:
        for i in range(desired - len(pods)):
            pod = _pod_from_template(owner, template, name_for(pods, i), pod_labels, completes)
            created = api.internal_create(pod)
            api.record_event(owner, "Normal", "SuccessfulCreate", "Created pod: %s" % created["metadata"]["name"],
                             component=key)
            changed = True
    elif len(pods) > desired:
        # Newest first; creation order rather than timestamps, which tie within a second.
        victims = sorted(pods, key=api.creation_order, reverse=True)[:len(pods) - desired]
        for p in victims:
            api.internal_delete(("", "pods"), ns, p["metadata"]["name"])
            api.record_event(owner, "Normal", "SuccessfulDelete", "Deleted pod: %s" % p["metadata"]["name"],
                             component=key)
        changed = True
    return changed


def reconcile_replicaset(api, rs, kind_key=("apps", "replicasets")):
    if rs["metadata"].get("deletionTimestamp"):
        return
    spec = rs.get("spec") or {}
    desired = spec.get("replicas", 1)
    base = rs["metadata"]["name"]

    def name_for(existing, i):
        return "%s-%s" % (base, rand_suffix(api.rng))

    _sync_replica_count(api, rs, "replicaset-controller", {}, spec.get("template") or {}, desired, name_for)
    ns, uid = rs["metadata"]["namespace"], rs["metadata"]["uid"]
    pods = [p for p in api.raw_list(("", "pods"), ns) if controlled_by(p, uid)]
    ready = sum(1 for p in pods if _pod_ready(p))
    status = {"replicas": len(pods), "fullyLabeledReplicas": len(pods), "readyReplicas": ready,
              "availableReplicas": ready, "observedGeneration": rs["metadata"].get("generation", 1)}
    for k in ("readyReplicas", "availableReplicas", "fullyLabeledReplicas"):
        if status[k] == 0:
            del status[k]
    if status != rs.get("status"):
        def set_status(o):
            o["status"] = status
        api.internal_update(kind_key, ns, base, set_status, bump=True)


def reconcile_statefulset(api, sts):
    if sts["metadata"].get("deletionTimestamp"):
        return
    ns, name, uid = sts["metadata"]["namespace"], sts["metadata"]["name"], sts["metadata"]["uid"]
    spec = sts.get("spec") or {}
    desired = spec.get("replicas", 1)
    template = spec.get("template") or {}
    rev = "%s-%s" % (name, template_hash(template)[:10])
    pods = {p["metadata"]["name"]: p for p in api.raw_list(("", "pods"), ns) if controlled_by(p, uid)}
    for i in range(desired):
        pname = "%s-%d" % (name, i)
        if pname not in pods:
            labels = {"apps.kubernetes.io/pod-index": str(i), "controller-revision-hash": rev,
                      "statefulset.kubernetes.io/pod-name": pname}
            pod = _pod_from_template(sts, template, pname, labels)
            pod["spec"].setdefault("hostname", pname)
            if spec.get("serviceName"):
                pod["spec"].setdefault("subdomain", spec["serviceName"])
            api.internal_create(pod)
            api.record_event(sts, "Normal", "SuccessfulCreate",
                             "create Pod %s in StatefulSet %s successful" % (pname, name),
                             component="statefulset-controller")
    for pname in sorted(pods, key=lambda n: -int(n.rsplit("-", 1)[-1]) if n.rsplit("-", 1)[-1].isdigit() else 0):
        idx = pname.rsplit("-", 1)[-1]
        if idx.isdigit() and int(idx) >= desired:
            api.internal_delete(("", "pods"), ns, pname)
            api.record_event(sts, "Normal", "SuccessfulDelete",
                             "delete Pod %s in StatefulSet %s successful" % (pname, name),
                             component="statefulset-controller")
    pods = [p for p in api.raw_list(("", "pods"), ns) if controlled_by(p, uid)]
    ready = sum(1 for p in pods if _pod_ready(p))
    status = {"observedGeneration": sts["metadata"].get("generation", 1), "replicas": len(pods),
              "readyReplicas": ready, "currentReplicas": len(pods), "updatedReplicas": len(pods),
              "availableReplicas": ready, "currentRevision": rev, "updateRevision": rev, "collisionCount": 0}
    for k in ("readyReplicas", "currentReplicas", "updatedReplicas", "availableReplicas"):
        if status[k] == 0:
            del status[k]
    if status != sts.get("status"):
        def set_status(o):
            o["status"] = status
        api.internal_update(("apps", "statefulsets"), ns, name, set_status, bump=True)


def reconcile_daemonset(api, ds):
    if ds["metadata"].get("deletionTimestamp"):
        return
    ns, name, uid = ds["metadata"]["namespace"], ds["metadata"]["name"], ds["metadata"]["uid"]
    template = (ds.get("spec") or {}).get("template") or {}
    nodes = api.raw_list(("", "nodes"), None)
    h = template_hash(template)[:10]

    def name_for(existing, i):
        return "%s-%s" % (name, rand_suffix(api.rng))

    _sync_replica_count(api, ds, "daemonset-controller", {"controller-revision-hash": h,
                                                          "pod-template-generation": str(
                                                              ds["metadata"].get("generation", 1))},
                        template, len(nodes), name_for)
    pods = [p for p in api.raw_list(("", "pods"), ns) if controlled_by(p, uid)]
    ready = sum(1 for p in pods if _pod_ready(p))
    n = len(nodes)
    status = {"currentNumberScheduled": n, "desiredNumberScheduled": n, "numberMisscheduled": 0,
              "numberReady": ready, "numberAvailable": ready, "updatedNumberScheduled": len(pods),
              "observedGeneration": ds["metadata"].get("generation", 1)}
    if status != ds.get("status"):
        def set_status(o):
            o["status"] = status
        api.internal_update(("apps", "daemonsets"), ns, name, set_status, bump=True)


def reconcile_job(api, job):
    if job["metadata"].get("deletionTimestamp"):
        return
    ns, name, uid = job["metadata"]["namespace"], job["metadata"]["name"], job["metadata"]["uid"]
    spec = job.get("spec") or {}
    if spec.get("suspend"):
        return
    completions = spec.get("completions", 1)

    def name_for(existing, i):
        return "%s-%s" % (name, rand_suffix(api.rng))

    if not (job.get("status") or {}).get("completionTime"):
        _sync_replica_count(api, job, "job-controller", {}, spec.get("template") or {}, completions, name_for,
                            completes=True)
    pods = [p for p in api.raw_list(("", "pods"), ns) if controlled_by(p, uid)]
    succeeded = sum(1 for p in pods if (p.get("status") or {}).get("phase") == "Succeeded")
    st = dict(job.get("status") or {})
    now = api.now_iso()
    if "startTime" not in st:
        st["startTime"] = now
    st["succeeded"] = succeeded
    st.setdefault("ready", 0)
    st.setdefault("terminating", 0)
    st["uncountedTerminatedPods"] = {}
    if succeeded >= completions and "completionTime" not in st:
        st["completionTime"] = now
        st["conditions"] = [
            {"type": "SuccessCriteriaMet", "status": "True", "lastProbeTime": now, "lastTransitionTime": now,
             "reason": "CompletionsReached", "message": "Reached expected number of succeeded pods"},
            {"type": "Complete", "status": "True", "lastProbeTime": now, "lastTransitionTime": now,
             "reason": "CompletionsReached", "message": "Reached expected number of succeeded pods"}]
        api.record_event(job, "Normal", "Completed", "Job completed", component="job-controller")
    if st != job.get("status"):
        def set_status(o):
            o["status"] = st
        api.internal_update(("batch", "jobs"), ns, name, set_status, bump=True)


def reconcile_endpoints(api, ns):
    """Keeps one Endpoints object per selector service in step with its ready pods."""
    if not any((s.get("spec") or {}).get("selector") for s in api.raw_list(("", "services"), ns)):
        return
    pods = [p for p in api.raw_list(("", "pods"), ns) if (p.get("status") or {}).get("podIP")
            and not p["metadata"].get("deletionTimestamp")]
    for svc in api.raw_list(("", "services"), ns):
        spec = svc.get("spec") or {}
        sel = spec.get("selector")
        if not sel:
            continue
        name = svc["metadata"]["name"]
        addrs, not_ready = [], []
        for p in sorted(pods, key=lambda p: p["status"]["podIP"]):
            labels = p["metadata"].get("labels") or {}
            if all(labels.get(k) == v for k, v in sel.items()):
                a = {"ip": p["status"]["podIP"], "nodeName": p["spec"].get("nodeName"),
                     "targetRef": {"kind": "Pod", "namespace": ns, "name": p["metadata"]["name"],
                                   "uid": p["metadata"]["uid"]}}
                (addrs if _pod_ready(p) else not_ready).append(a)
        ports = []
        for sp in spec.get("ports") or []:
            port = {"port": sp.get("targetPort", sp.get("port")), "protocol": sp.get("protocol", "TCP")}
            if not isinstance(port["port"], int):
                port["port"] = sp.get("port")
            if sp.get("name"):
                port["name"] = sp["name"]
            ports.append(port)
        subsets = []
        if addrs or not_ready:
            sub = {}
            if addrs:
                sub["addresses"] = addrs
            if not_ready:
                sub["notReadyAddresses"] = not_ready
            sub["ports"] = ports
            subsets.append(sub)
        existing = api.raw_get(("", "endpoints"), ns, name)
        labels = dict(svc["metadata"].get("labels") or {})
        if existing is None:
            ep = {"apiVersion": "v1", "kind": "Endpoints", "metadata": {"name": name, "namespace": ns,
                                                                       "labels": labels}}
            if subsets:
                ep["subsets"] = subsets
            if not labels:
                del ep["metadata"]["labels"]
            api.internal_create(ep)
        elif (existing.get("subsets") or []) != subsets:
            def set_subsets(o):
                if subsets:
                    o["subsets"] = subsets
                else:
                    o.pop("subsets", None)
            api.internal_update(("", "endpoints"), ns, name, set_subsets)


RECONCILERS = {
    ("apps", "deployments"): reconcile_deployment,
    ("apps", "replicasets"): reconcile_replicaset,
    ("", "replicationcontrollers"): lambda api, o: reconcile_replicaset(api, o, ("", "replicationcontrollers")),
    ("apps", "statefulsets"): reconcile_statefulset,
    ("apps", "daemonsets"): reconcile_daemonset,
    ("batch", "jobs"): reconcile_job,
}

# Which owner kinds need another pass when objects of a key change.
TRIGGERS = {
    ("apps", "deployments"): [("apps", "deployments")],
    ("apps", "replicasets"): [("apps", "replicasets"), ("apps", "deployments")],
    ("", "replicationcontrollers"): [("", "replicationcontrollers")],
    ("apps", "statefulsets"): [("apps", "statefulsets")],
    ("apps", "daemonsets"): [("apps", "daemonsets")],
    ("batch", "jobs"): [("batch", "jobs")],
    ("", "pods"): [("apps", "replicasets"), ("", "replicationcontrollers"), ("apps", "statefulsets"),
                   ("apps", "daemonsets"), ("batch", "jobs")],
    ("", "nodes"): [("apps", "daemonsets")],
}


def reconcile(api, dirty):
    """Runs controllers for the namespaces and kinds touched by the last write until things settle."""
    for _ in range(8):
        if not dirty:
            return
        current = dirty.items
        dirty.items = {}
        keys = set()
        for key in current:
            keys.update(TRIGGERS.get(key, []))
        namespaces = set()
        for nss in current.values():
            namespaces |= nss
        for key in [("apps", "deployments"), ("apps", "replicasets"), ("", "replicationcontrollers"),
                    ("apps", "statefulsets"), ("apps", "daemonsets"), ("batch", "jobs")]:
            if key not in keys:
                continue
            fn = RECONCILERS[key]
            ns_list = [None] if None in namespaces or key == ("apps", "daemonsets") and ("", "nodes") in current \
                else sorted(n for n in namespaces if n)
            for ns in ns_list:
                for obj in list(api.raw_list(key, ns)):
                    fn(api, api.raw_get(key, obj["metadata"]["namespace"], obj["metadata"]["name"]) or obj)
        if ("", "pods") in current or ("", "services") in current:
            from . import endpointslices
            for ns in sorted(n for n in namespaces if n):
                reconcile_endpoints(api, ns)
                endpointslices.reconcile(api, ns)
