"""Server-side printing: meta.k8s.io Table columns and row cells per kind.

Column names, types and priorities follow what the API server prints for each
built-in kind; custom resources use their additionalPrinterColumns (or Age).
Kinds without a dedicated printer get the generic Name / Created At table.
"""

import calendar
import time

NAME_DESC = ("Name must be unique within a namespace. Is required when creating resources, although some "
             "resources may allow a client to request the generation of an appropriate name automatically. "
             "Name is primarily intended for creation idempotence and configuration definition. Cannot be "
             "updated. More info: https://kubernetes.io/docs/concepts/overview/working-with-objects/names#names")
AGE_DESC = ("CreationTimestamp is a timestamp representing the server time when this object was created. "
            "It is not guaranteed to be set in happens-before order across separate operations. Clients may "
            "not set this value. It is represented in RFC3339 form and is in UTC.\n\nPopulated by the system. "
            "Read-only. Null for lists. More info: "
            "https://git.k8s.io/community/contributors/devel/sig-architecture/api-conventions.md#metadata")


def parse_time(ts):
    if not ts:
        return None
    try:
        return calendar.timegm(time.strptime(ts[:19], "%Y-%m-%dT%H:%M:%S"))
    except ValueError:
        return None


def human_duration(seconds):
    s = int(seconds)
    if s < -1:
        return "<invalid>"
    if s < 0:
        return "0s"
    if s < 120:
        return "%ds" % s
    minutes = s // 60
    if minutes < 10:
        return "%dm%ds" % (minutes, s % 60) if s % 60 else "%dm" % minutes
    if minutes < 180:
        return "%dm" % minutes
    hours = s // 3600
    if hours < 8:
        return "%dh%dm" % (hours, minutes % 60) if minutes % 60 else "%dh" % hours
    if hours < 48:
        return "%dh" % hours
    if hours < 24 * 8:
        return "%dd%dh" % (hours // 24, hours % 24) if hours % 24 else "%dd" % (hours // 24)
    if hours < 24 * 365 * 2:
        return "%dd" % (hours // 24)
    if hours < 24 * 365 * 8:
        dy = (hours // 24) % 365
        return "%dy%dd" % (hours // 24 // 365, dy) if dy else "%dy" % (hours // 24 // 365)
    return "%dy" % (hours // 24 // 365)


def since(ts, now):
    t = parse_time(ts)
    if t is None:
        return "<unknown>"
    return human_duration(now - t)


def col(name, typ="string", desc="", priority=0, fmt=""):
    return {"name": name, "type": typ, "format": fmt, "description": desc, "priority": priority}


NAME = col("Name", fmt="name", desc=NAME_DESC)
AGE = col("Age", desc=AGE_DESC)


def _containers(spec):
    cs = (spec or {}).get("containers") or []
    return ",".join(c.get("name", "") for c in cs), ",".join(c.get("image", "") for c in cs)


def _selector_text(sel):
    if not sel:
        return "<none>"
    parts = ["%s=%s" % (k, v) for k, v in sorted((sel.get("matchLabels") or {}).items())]
    for e in sel.get("matchExpressions") or []:
        op = e.get("operator")
        vals = ",".join(sorted(e.get("values") or []))
        if op == "In":
            parts.append("%s in (%s)" % (e.get("key"), vals))
        elif op == "NotIn":
            parts.append("%s notin (%s)" % (e.get("key"), vals))
        elif op == "Exists":
            parts.append(e.get("key"))
        elif op == "DoesNotExist":
            parts.append("!" + e.get("key"))
    return ",".join(parts) if parts else "<none>"


def _map_selector(sel):
    if not sel:
        return "<none>"
    return ",".join("%s=%s" % (k, v) for k, v in sorted(sel.items()))


# ------------------------------------------------------------------- kinds

def pod_row(o, now):
    spec, st = o.get("spec") or {}, o.get("status") or {}
    cs = st.get("containerStatuses") or []
    total = len(spec.get("containers") or [])
    ready = sum(1 for c in cs if c.get("ready"))
    restarts = sum(c.get("restartCount", 0) for c in cs)
    reason = st.get("reason") or st.get("phase") or "Unknown"
    last_restart = None
    for c in cs:
        state = c.get("state") or {}
        if "waiting" in state and state["waiting"].get("reason"):
            reason = state["waiting"]["reason"]
        elif "terminated" in state:
            t = state["terminated"]
            reason = t.get("reason") or ("Signal:%d" % t["signal"] if t.get("signal")
                                         else "ExitCode:%d" % t.get("exitCode", 0))
        lt = ((c.get("lastState") or {}).get("terminated") or {}).get("finishedAt")
        if lt and (last_restart is None or lt > last_restart):
            last_restart = lt
    if (o.get("metadata") or {}).get("deletionTimestamp"):
        reason = "Terminating"
    restarts_text = str(restarts)
    if restarts and last_restart:
        restarts_text = "%d (%s ago)" % (restarts, since(last_restart, now))
    gates = spec.get("readinessGates") or []
    if gates:
        conds = {c.get("type"): c.get("status") for c in st.get("conditions") or []}
        gate_text = "%d/%d" % (sum(1 for g in gates if conds.get(g.get("conditionType")) == "True"), len(gates))
    else:
        gate_text = "<none>"
    cells = ["%d/%d" % (ready, total), reason, restarts_text, since(o["metadata"].get("creationTimestamp"), now),
             st.get("podIP") or "<none>", spec.get("nodeName") or "<none>",
             st.get("nominatedNodeName") or "<none>", gate_text]
    conditions = None
    if st.get("phase") in ("Succeeded", "Failed"):
        conditions = [{"type": "Completed", "status": "True"}]
    return cells, conditions


POD_COLS = [NAME, col("Ready", desc="The aggregate readiness state of this pod for accepting traffic."),
            col("Status", desc="The aggregate status of the containers in this pod."),
            col("Restarts", desc="The number of times the containers in this pod have been restarted and when "
                                 "the last container in this pod has restarted."),
            AGE,
            col("IP", priority=1, desc="IP address allocated to the pod. Routable at least within the cluster. "
                                       "Empty if not yet allocated."),
            col("Node", priority=1, desc="NodeName indicates in which node this pod is scheduled."),
            col("Nominated Node", priority=1, desc="nominatedNodeName is set only when this pod preempts other "
                                                   "pods on the node."),
            col("Readiness Gates", priority=1, desc="If specified, all readiness gates will be evaluated for pod "
                                                    "readiness.")]

WIDE_WORKLOAD = [col("Containers", priority=1, desc="Names of each container in the template."),
                 col("Images", priority=1, desc="Images referenced by each container in the template."),
                 col("Selector", priority=1, desc="Label selector for pods.")]


def deployment_row(o, now):
    spec, st = o.get("spec") or {}, o.get("status") or {}
    names, images = _containers((spec.get("template") or {}).get("spec"))
    return ["%d/%d" % (st.get("readyReplicas", 0), spec.get("replicas", 1)), st.get("updatedReplicas", 0),
            st.get("availableReplicas", 0), since(o["metadata"].get("creationTimestamp"), now), names, images,
            _selector_text(spec.get("selector"))], None


DEPLOYMENT_COLS = [NAME, col("Ready", desc="Number of the pod with ready state"),
                   col("Up-to-date", "integer", "Total number of non-terminated pods targeted by this deployment "
                                                "that have the desired template spec."),
                   col("Available", "integer", "Total number of available pods (ready for at least "
                                               "minReadySeconds) targeted by this deployment."),
                   AGE] + WIDE_WORKLOAD


def replicaset_row(o, now):
    spec, st = o.get("spec") or {}, o.get("status") or {}
    names, images = _containers((spec.get("template") or {}).get("spec"))
    sel = spec.get("selector")
    sel_text = _map_selector(sel) if o.get("kind") == "ReplicationController" else _selector_text(sel)
    return [spec.get("replicas", 1), st.get("replicas", 0), st.get("readyReplicas", 0),
            since(o["metadata"].get("creationTimestamp"), now), names, images, sel_text], None


REPLICASET_COLS = [NAME, col("Desired", "integer", "Replicas is the number of desired replicas."),
                   col("Current", "integer", "The most recently observed number of replicas."),
                   col("Ready", "integer", "The number of ready replicas for this replica set."),
                   AGE] + WIDE_WORKLOAD


def statefulset_row(o, now):
    spec, st = o.get("spec") or {}, o.get("status") or {}
    names, images = _containers((spec.get("template") or {}).get("spec"))
    return ["%d/%d" % (st.get("readyReplicas", 0), spec.get("replicas", 1)),
            since(o["metadata"].get("creationTimestamp"), now), names, images], None


STATEFULSET_COLS = [NAME, col("Ready", desc="Number of the pod with ready state"), AGE] + WIDE_WORKLOAD[:2]


def daemonset_row(o, now):
    spec, st = o.get("spec") or {}, o.get("status") or {}
    tspec = (spec.get("template") or {}).get("spec") or {}
    names, images = _containers(tspec)
    return [st.get("desiredNumberScheduled", 0), st.get("currentNumberScheduled", 0), st.get("numberReady", 0),
            st.get("updatedNumberScheduled", 0), st.get("numberAvailable", 0),
            _map_selector(tspec.get("nodeSelector")), since(o["metadata"].get("creationTimestamp"), now),
            names, images, _selector_text(spec.get("selector"))], None


DAEMONSET_COLS = [NAME, col("Desired", "integer", "The desired number of nodes that should be running the daemon pod."),
                  col("Current", "integer", "The number of nodes that are running at least 1 daemon pod."),
                  col("Ready", "integer", "The number of nodes that should be running the daemon pod and have one "
                                          "or more of the daemon pod running and ready."),
                  col("Up-to-date", "integer", "The total number of nodes that are running updated daemon pod"),
                  col("Available", "integer", "The number of nodes that should be running the daemon pod and have "
                                              "one or more of the daemon pod running and available."),
                  col("Node Selector", desc="NodeSelector is a selector which must be true for the pod to fit on a "
                                            "node."),
                  AGE] + WIDE_WORKLOAD


def _ports_text(ports):
    out = []
    for p in ports or []:
        proto = p.get("protocol", "TCP")
        if p.get("nodePort"):
            out.append("%s:%s/%s" % (p.get("port"), p["nodePort"], proto))
        else:
            out.append("%s/%s" % (p.get("port"), proto))
    return ",".join(out) if out else "<none>"


def service_row(o, now):
    spec = o.get("spec") or {}
    typ = spec.get("type", "ClusterIP")
    ext = "<none>"
    if typ == "LoadBalancer":
        ing = ((o.get("status") or {}).get("loadBalancer") or {}).get("ingress") or []
        ips = [i.get("ip") or i.get("hostname") for i in ing] + list(spec.get("externalIPs") or [])
        ext = ",".join(ips) if ips else "<pending>"
    elif typ == "ExternalName":
        ext = spec.get("externalName", "<none>")
    elif spec.get("externalIPs"):
        ext = ",".join(spec["externalIPs"])
    return [typ, spec.get("clusterIP") or "<none>", ext, _ports_text(spec.get("ports")),
            since(o["metadata"].get("creationTimestamp"), now), _map_selector(spec.get("selector"))], None


SERVICE_COLS = [NAME, col("Type", desc="type determines how the Service is exposed."),
                col("Cluster-IP", desc="clusterIP is the IP address of the service."),
                col("External-IP", desc="externalIPs is a list of IP addresses for which nodes in the cluster "
                                        "will also accept traffic for this service."),
                col("Port(s)", desc="The list of ports that are exposed by this service."),
                AGE, col("Selector", priority=1, desc="Route service traffic to pods with label keys and values "
                                                      "matching this selector.")]


def configmap_row(o, now):
    return [len(o.get("data") or {}) + len(o.get("binaryData") or {}),
            since(o["metadata"].get("creationTimestamp"), now)], None


CONFIGMAP_COLS = [NAME, col("Data", "integer", "Data contains the configuration data."), AGE]


def secret_row(o, now):
    return [o.get("type", "Opaque"), len(o.get("data") or {}), since(o["metadata"].get("creationTimestamp"), now)], None


SECRET_COLS = [NAME, col("Type", desc="The type of the secret"),
               col("Data", "integer", "The number of entries in the secret's data."), AGE]


def namespace_row(o, now):
    return [(o.get("status") or {}).get("phase", "Active"), since(o["metadata"].get("creationTimestamp"), now)], None


NAMESPACE_COLS = [NAME, col("Status", desc="The status of the namespace"), AGE]


def event_row(o, now):
    inv = o.get("involvedObject") or {}
    src = o.get("source") or {}
    source = src.get("component", "")
    if src.get("host"):
        source = "%s, %s" % (source, src["host"])
    last = o.get("lastTimestamp") or o.get("eventTime") or o["metadata"].get("creationTimestamp")
    first = o.get("firstTimestamp") or o.get("eventTime") or o["metadata"].get("creationTimestamp")
    count = o.get("count", 1)
    last_text = since(last, now)
    if count > 1:
        last_text = "%s (x%d over %s)" % (last_text, count, since(first, now))
    return [last_text, o.get("type", ""), o.get("reason", ""),
            "%s/%s" % ((inv.get("kind") or "").lower(), inv.get("name", "")), inv.get("fieldPath", ""), source,
            (o.get("message") or "").strip(), since(first, now), str(count), o["metadata"].get("name")], None


EVENT_COLS = [col("Last Seen", desc="Time when last occurrence of this event was recorded."),
              col("Type", desc="Type of this event (Normal, Warning), new types could be added in the future."),
              col("Reason", desc="This should be a short, machine understandable string that gives the reason "
                                 "for the transition into the object's current status."),
              col("Object", desc="The object that this event is about."),
              col("Subobject", priority=1, desc="The sub-object within the involved object."),
              col("Source", priority=1, desc="The component reporting this event."),
              col("Message", desc="A human-readable description of the status of this operation."),
              col("First Seen", priority=1, desc="The time at which the event was first recorded."),
              col("Count", priority=1, desc="The number of times this event has occurred."),
              col("Name", priority=1, fmt="name", desc=NAME_DESC)]


def node_row(o, now):
    st = o.get("status") or {}
    conds = {c.get("type"): c.get("status") for c in st.get("conditions") or []}
    status = "Ready" if conds.get("Ready") == "True" else "NotReady"
    if (o.get("spec") or {}).get("unschedulable"):
        status += ",SchedulingDisabled"
    roles = sorted(k.split("/", 1)[1] for k in (o["metadata"].get("labels") or {})
                   if k.startswith("node-role.kubernetes.io/"))
    info = st.get("nodeInfo") or {}
    addrs = {a.get("type"): a.get("address") for a in st.get("addresses") or []}
    return [status, ",".join(roles) if roles else "<none>", since(o["metadata"].get("creationTimestamp"), now),
            info.get("kubeletVersion", ""), addrs.get("InternalIP", "<none>"), addrs.get("ExternalIP", "<none>"),
            info.get("osImage", "<unknown>"), info.get("kernelVersion", "<unknown>"),
            info.get("containerRuntimeVersion", "<unknown>")], None


NODE_COLS = [NAME, col("Status", desc="The status of the node"), col("Roles", desc="The roles of the node"), AGE,
             col("Version", desc="Kubelet Version reported by the node."),
             col("Internal-IP", priority=1, desc="List of internal IPs of the node."),
             col("External-IP", priority=1, desc="List of external IPs of the node."),
             col("OS-Image", priority=1, desc="OS Image reported by the node from /etc/os-release."),
             col("Kernel-Version", priority=1, desc="Kernel Version reported by the node from 'uname -r'."),
             col("Container-Runtime", priority=1, desc="Container runtime Version reported by the node.")]


def job_row(o, now):
    spec, st = o.get("spec") or {}, o.get("status") or {}
    names, images = _containers((spec.get("template") or {}).get("spec"))
    completions = spec.get("completions")
    comp_text = "%d/%d" % (st.get("succeeded", 0), completions) if completions is not None \
        else "%d/1 of %d" % (st.get("succeeded", 0), spec.get("parallelism", 1))
    conds = {c.get("type"): c.get("status") for c in st.get("conditions") or []}
    status = "Complete" if conds.get("Complete") == "True" else "Failed" if conds.get("Failed") == "True" \
        else "Suspended" if conds.get("Suspended") == "True" else "Running"
    start, end = parse_time(st.get("startTime")), parse_time(st.get("completionTime"))
    duration = human_duration((end or now) - start) if start else ""
    conditions = [{"type": "Completed", "status": "True"}] if status in ("Complete", "Failed") else None
    return [status, comp_text, duration, since(o["metadata"].get("creationTimestamp"), now), names, images,
            _selector_text(spec.get("selector"))], conditions


JOB_COLS = [NAME, col("Status", desc="Status of the job."),
            col("Completions", desc="The completion status of the job."),
            col("Duration", desc="Time required to complete the job."), AGE] + WIDE_WORKLOAD


def cronjob_row(o, now):
    spec, st = o.get("spec") or {}, o.get("status") or {}
    tspec = (((spec.get("jobTemplate") or {}).get("spec") or {}).get("template") or {}).get("spec")
    names, images = _containers(tspec)
    last = st.get("lastScheduleTime")
    sel = ((spec.get("jobTemplate") or {}).get("spec") or {}).get("selector")
    return [spec.get("schedule", ""), spec.get("timeZone") or "<none>", "True" if spec.get("suspend") else "False",
            len(st.get("active") or []), since(last, now) if last else "<none>",
            since(o["metadata"].get("creationTimestamp"), now), names, images, _selector_text(sel)], None


CRONJOB_COLS = [NAME, col("Schedule", desc="The schedule in Cron format."),
                col("Timezone", desc="The time zone name for the given schedule."),
                col("Suspend", "boolean", "This flag tells the controller to suspend subsequent executions."),
                col("Active", "integer", "A list of pointers to currently running jobs."),
                col("Last Schedule", desc="Information when was the last time the job was successfully scheduled."),
                AGE] + WIDE_WORKLOAD


def ingress_row(o, now):
    spec = o.get("spec") or {}
    hosts = [r.get("host") for r in spec.get("rules") or [] if r.get("host")]
    ing = ((o.get("status") or {}).get("loadBalancer") or {}).get("ingress") or []
    addr = ",".join(i.get("ip") or i.get("hostname") or "" for i in ing)
    return [spec.get("ingressClassName") or "<none>", ",".join(hosts) if hosts else "*", addr,
            "80, 443" if spec.get("tls") else "80", since(o["metadata"].get("creationTimestamp"), now)], None


INGRESS_COLS = [NAME, col("Class", desc="The name of the IngressClass resource."),
                col("Hosts", desc="Hosts that incoming requests are matched against before the ingress rule"),
                col("Address", desc="Address is a list containing ingress points for the load-balancer"),
                col("Ports", desc="Ports of TLS configurations that open"), AGE]


def hpa_row(o, now):
    spec, st = o.get("spec") or {}, o.get("status") or {}
    ref = spec.get("scaleTargetRef") or {}
    targets = []
    current = {((m.get("resource") or {}).get("name")): m for m in st.get("currentMetrics") or []}
    for m in spec.get("metrics") or []:
        if m.get("type") == "Resource":
            r = m.get("resource") or {}
            t = r.get("target") or {}
            cur = ((current.get(r.get("name")) or {}).get("resource") or {}).get("current") or {}
            if "averageUtilization" in t:
                have = cur.get("averageUtilization")
                targets.append("%s: %s/%d%%" % (r.get("name"), "%d%%" % have if have is not None else "<unknown>",
                                                t["averageUtilization"]))
            else:
                targets.append("%s: %s/%s" % (r.get("name"), cur.get("averageValue", "<unknown>"),
                                              t.get("averageValue", t.get("value", ""))))
        else:
            targets.append("<unknown>")
    if "targetCPUUtilizationPercentage" in spec:
        targets.append("cpu: <unknown>/%d%%" % spec["targetCPUUtilizationPercentage"])
    return ["%s/%s" % (ref.get("kind", ""), ref.get("name", "")), ", ".join(targets) if targets else "<none>",
            spec.get("minReplicas", 1), spec.get("maxReplicas", 0), st.get("currentReplicas", 0),
            since(o["metadata"].get("creationTimestamp"), now)], None


HPA_COLS = [NAME, col("Reference", desc="reference to scaled resource"),
            col("Targets", desc="the current and target metrics"),
            col("MinPods", desc="lower limit for the number of pods that can be set by the autoscaler"),
            col("MaxPods", "integer", "upper limit for the number of pods that can be set by the autoscaler"),
            col("Replicas", "integer", "current number of replicas of pods managed by this autoscaler"), AGE]


def pdb_row(o, now):
    spec, st = o.get("spec") or {}, o.get("status") or {}
    return [str(spec["minAvailable"]) if "minAvailable" in spec else "N/A",
            str(spec["maxUnavailable"]) if "maxUnavailable" in spec else "N/A",
            st.get("disruptionsAllowed", 0), since(o["metadata"].get("creationTimestamp"), now)], None


PDB_COLS = [NAME, col("Min Available", desc="The minimum number of pods that must be available."),
            col("Max Unavailable", desc="The maximum number of pods that may be unavailable."),
            col("Allowed Disruptions", "integer", "Number of pod disruptions that are currently allowed."), AGE]


def _access_modes(modes):
    short = {"ReadWriteOnce": "RWO", "ReadOnlyMany": "ROX", "ReadWriteMany": "RWX", "ReadWriteOncePod": "RWOP"}
    return ",".join(short.get(m, m) for m in modes or [])


def pvc_row(o, now):
    spec, st = o.get("spec") or {}, o.get("status") or {}
    phase = st.get("phase", "Pending")
    if o["metadata"].get("deletionTimestamp"):
        phase = "Terminating"
    cap = (st.get("capacity") or {}).get("storage", "")
    return [phase, spec.get("volumeName", ""), cap, _access_modes(st.get("accessModes")),
            spec.get("storageClassName") or "", spec.get("volumeAttributesClassName") or "<unset>",
            since(o["metadata"].get("creationTimestamp"), now), spec.get("volumeMode", "Filesystem")], None


PVC_COLS = [NAME, col("Status"), col("Volume"), col("Capacity"), col("Access Modes"), col("StorageClass"),
            col("VolumeAttributesClass"), AGE, col("VolumeMode", priority=1)]


def pv_row(o, now):
    spec, st = o.get("spec") or {}, o.get("status") or {}
    ref = spec.get("claimRef") or {}
    claim = "%s/%s" % (ref.get("namespace", ""), ref.get("name", "")) if ref else ""
    return [(spec.get("capacity") or {}).get("storage", ""), _access_modes(spec.get("accessModes")),
            spec.get("persistentVolumeReclaimPolicy", "Retain"), st.get("phase", "Available"), claim,
            spec.get("storageClassName", ""), spec.get("volumeAttributesClassName") or "<unset>",
            st.get("reason", ""), since(o["metadata"].get("creationTimestamp"), now),
            spec.get("volumeMode", "Filesystem")], None


PV_COLS = [NAME, col("Capacity"), col("Access Modes"), col("Reclaim Policy"), col("Status"), col("Claim"),
           col("StorageClass"), col("VolumeAttributesClass"), col("Reason"), AGE, col("VolumeMode", priority=1)]


def serviceaccount_row(o, now):
    return [len(o.get("secrets") or []), since(o["metadata"].get("creationTimestamp"), now)], None


SERVICEACCOUNT_COLS = [NAME, col("Secrets", "integer", "Secrets is a list of the secrets in the same namespace "
                                                       "that pods running using this ServiceAccount are allowed "
                                                       "to use."), AGE]


def endpoints_row(o, now):
    eps = []
    for s in o.get("subsets") or []:
        ports = [p.get("port") for p in s.get("ports") or []] or [None]
        for a in s.get("addresses") or []:
            for p in ports:
                eps.append("%s:%s" % (a.get("ip"), p) if p is not None else a.get("ip"))
    if not eps:
        text = "<none>"
    elif len(eps) > 3:
        text = ",".join(eps[:3]) + " + %d more..." % (len(eps) - 3)
    else:
        text = ",".join(eps)
    return [text, since(o["metadata"].get("creationTimestamp"), now)], None


ENDPOINTS_COLS = [NAME, col("Endpoints", desc="Endpoints is the list of endpoints"), AGE]


def binding_row(o, now):
    ref = o.get("roleRef") or {}
    subjects = o.get("subjects") or []

    def names(kind):
        return ", ".join(("%s:%s" % (s.get("namespace", ""), s.get("name")) if kind == "ServiceAccount"
                          else s.get("name", "")) for s in subjects if s.get("kind") == kind)
    return ["%s/%s" % (ref.get("kind", ""), ref.get("name", "")), since(o["metadata"].get("creationTimestamp"), now),
            names("User"), names("Group"), names("ServiceAccount")], None


BINDING_COLS = [NAME, col("Role", desc="RoleRef is the reference to the role."), AGE,
                col("Users", priority=1, desc="Users in the binding"),
                col("Groups", priority=1, desc="Groups in the binding"),
                col("ServiceAccounts", priority=1, desc="ServiceAccounts in the binding")]


def lease_row(o, now):
    return [(o.get("spec") or {}).get("holderIdentity", ""), since(o["metadata"].get("creationTimestamp"), now)], None


LEASE_COLS = [NAME, col("Holder", desc="holderIdentity contains the identity of the holder of a current lease."),
              AGE]


def _first_three(items):
    if not items:
        return "<unset>"
    text = ",".join(str(i) for i in items[:3])
    return text + " + %d more..." % (len(items) - 3) if len(items) > 3 else text


def endpointslice_row(o, now):
    ports = [p.get("port") if p.get("port") is not None else (p.get("name") or "*") for p in o.get("ports") or []]
    addresses = [a for e in o.get("endpoints") or [] for a in e.get("addresses") or []]
    return [o.get("addressType", ""), _first_three(ports), _first_three(addresses),
            since(o["metadata"].get("creationTimestamp"), now)], None


ENDPOINTSLICE_COLS = [NAME, col("AddressType", desc="addressType specifies the type of address carried by this "
                                                    "EndpointSlice."),
                      col("Ports", desc="ports specifies the list of network ports exposed by each endpoint in this "
                                        "slice."),
                      col("Endpoints", desc="endpoints is a list of unique endpoints in this slice."), AGE]


def storageclass_row(o, now):
    name = o["metadata"]["name"]
    ann = o["metadata"].get("annotations") or {}
    if "true" in (ann.get("storageclass.kubernetes.io/is-default-class"),
                  ann.get("storageclass.beta.kubernetes.io/is-default-class")):
        name += " (default)"
    return [name, o.get("provisioner", ""), o.get("reclaimPolicy") or "Delete",
            o.get("volumeBindingMode") or "Immediate", bool(o.get("allowVolumeExpansion")),
            since(o["metadata"].get("creationTimestamp"), now)], None


storageclass_row.names = True  # the row carries its own name cell: the default class is marked there
STORAGECLASS_COLS = [NAME, col("Provisioner", desc="provisioner indicates the type of the provisioner."),
                     col("ReclaimPolicy", desc="reclaimPolicy controls the reclaimPolicy for dynamically "
                                               "provisioned PersistentVolumes of this storage class."),
                     col("VolumeBindingMode", desc="volumeBindingMode indicates how PersistentVolumeClaims should "
                                                   "be provisioned and bound."),
                     col("AllowVolumeExpansion", "boolean", "allowVolumeExpansion shows whether the storage class "
                                                           "allow volume expand."), AGE]


def priorityclass_row(o, now):
    return [o.get("value", 0), bool(o.get("globalDefault")), since(o["metadata"].get("creationTimestamp"), now),
            o.get("preemptionPolicy", "")], None


PRIORITYCLASS_COLS = [NAME, col("Value", "integer", "value represents the integer value of this priority class."),
                      col("Global-Default", "boolean", "globalDefault specifies whether this PriorityClass should "
                                                       "be considered as the default priority."), AGE,
                      col("PreemptionPolicy", desc="preemptionPolicy is the Policy for preempting pods with lower "
                                                   "priority.")]


def generic_row(o, now):
    return [o["metadata"].get("creationTimestamp")], None


GENERIC_COLS = [NAME, col("Created At", "date", AGE_DESC)]

PRINTERS = {
    "Pod": (POD_COLS, pod_row),
    "Deployment": (DEPLOYMENT_COLS, deployment_row),
    "ReplicaSet": (REPLICASET_COLS, replicaset_row),
    "ReplicationController": (REPLICASET_COLS, replicaset_row),
    "StatefulSet": (STATEFULSET_COLS, statefulset_row),
    "DaemonSet": (DAEMONSET_COLS, daemonset_row),
    "Service": (SERVICE_COLS, service_row),
    "ConfigMap": (CONFIGMAP_COLS, configmap_row),
    "Secret": (SECRET_COLS, secret_row),
    "Namespace": (NAMESPACE_COLS, namespace_row),
    "Event": (EVENT_COLS, event_row),
    "Node": (NODE_COLS, node_row),
    "Job": (JOB_COLS, job_row),
    "CronJob": (CRONJOB_COLS, cronjob_row),
    "Ingress": (INGRESS_COLS, ingress_row),
    "HorizontalPodAutoscaler": (HPA_COLS, hpa_row),
    "PodDisruptionBudget": (PDB_COLS, pdb_row),
    "PersistentVolumeClaim": (PVC_COLS, pvc_row),
    "PersistentVolume": (PV_COLS, pv_row),
    "ServiceAccount": (SERVICEACCOUNT_COLS, serviceaccount_row),
    "Endpoints": (ENDPOINTS_COLS, endpoints_row),
    "RoleBinding": (BINDING_COLS, binding_row),
    "ClusterRoleBinding": (BINDING_COLS, binding_row),
    "Lease": (LEASE_COLS, lease_row),
    "EndpointSlice": (ENDPOINTSLICE_COLS, endpointslice_row),
    "StorageClass": (STORAGECLASS_COLS, storageclass_row),
    "PriorityClass": (PRIORITYCLASS_COLS, priorityclass_row),
}


# ---------------------------------------------------------- custom resources

def _jsonpath_value(obj, path):
    """Evaluates the simple JSONPath forms printer columns use: .a.b, .a[0].b, .a['x.y']."""
    cur = obj
    i, path = 0, path.strip()
    if path.startswith("{") and path.endswith("}"):
        path = path[1:-1]
    while i < len(path) and cur is not None:
        c = path[i]
        if c == ".":
            j = i + 1
            while j < len(path) and path[j] not in ".[":
                j += 1
            key = path[i + 1:j]
            if key:
                cur = cur.get(key) if isinstance(cur, dict) else None
            i = j
        elif c == "[":
            j = path.index("]", i)
            inner = path[i + 1:j].strip("'\"")
            if isinstance(cur, list):
                try:
                    cur = cur[int(inner)]
                except (ValueError, IndexError):
                    cur = None
            elif isinstance(cur, dict):
                cur = cur.get(inner)
            else:
                cur = None
            i = j + 1
        else:
            return None
    return cur


def crd_printer(columns):
    cols = [NAME]
    if not columns:
        columns = [{"name": "Age", "type": "date", "jsonPath": ".metadata.creationTimestamp"}]
    for c in columns:
        cols.append(col(c.get("name", ""), c.get("type", "string"), c.get("description", ""),
                        c.get("priority", 0), c.get("format", "")))

    def row(o, now):
        cells = []
        for c in columns:
            v = _jsonpath_value(o, c.get("jsonPath", ""))
            if c.get("type") == "date":
                v = since(v, now) if isinstance(v, str) else "<unknown>" if v is None else v
            elif isinstance(v, (dict, list)):
                import json
                v = json.dumps(v, separators=(",", ":"))
            cells.append(v)
        return cells, None

    return cols, row


def printer_for(rt):
    if rt.group == "events.k8s.io":
        from . import events_v1
        return EVENT_COLS, lambda o, now: event_row(events_v1.to_core(o), now)
    if rt.crd is not None:
        for v in (rt.crd.get("spec") or {}).get("versions") or []:
            if v.get("name") == rt.version:
                return crd_printer(v.get("additionalPrinterColumns"))
        return crd_printer(None)
    return PRINTERS.get(rt.kind, (GENERIC_COLS, generic_row))
