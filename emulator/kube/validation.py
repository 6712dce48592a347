"""Field validation the API server performs before it stores an object.

Each check returns a list of causes (field, reason, message) in the shape of
a Status's details.causes; the server joins them into an Invalid (422) error.
Only the rules a client is likely to trip over are modelled: object names,
label keys and values, annotation keys, and the required fields of the
workload kinds.
"""

import json
import re

from . import gotext

_DNS1123_LABEL = re.compile(r"[a-z0-9]([-a-z0-9]*[a-z0-9])?")
_DNS1123_SUBDOMAIN = re.compile(r"[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*")
_QUALIFIED_NAME = re.compile(r"([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]")

LABEL_MSG = ("a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', "
             "and must start and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', "
             "regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')")
SUBDOMAIN_MSG = ("a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', "
                 "and must start and end with an alphanumeric character (e.g. 'example.com', "
                 "regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')")
QUALIFIED_MSG = ("name part must consist of alphanumeric characters, '-', '_' or '.', and must start and end "
                 "with an alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for "
                 "validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')")
VALUE_MSG = ("a valid label must be an empty string or consist of alphanumeric characters, '-', '_' or '.', "
             "and must start and end with an alphanumeric character (e.g. 'MyValue',  or 'my_value',  or "
             "'12345', regex used for validation is '(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')")


def go_quote(s):
    """Quotes a string the way Go's %q does for the printable ASCII we meet."""
    return json.dumps(s, ensure_ascii=False)


def dns1123_label_errors(name):
    errs = []
    if len(name) > 63:
        errs.append("must be no more than 63 characters")
    if not _DNS1123_LABEL.fullmatch(name):
        errs.append(LABEL_MSG)
    return errs


def dns1123_subdomain_errors(name):
    errs = []
    if len(name) > 253:
        errs.append("must be no more than 253 characters")
    if not _DNS1123_SUBDOMAIN.fullmatch(name):
        errs.append(SUBDOMAIN_MSG)
    return errs


def path_segment_errors(name):
    if name in (".", ".."):
        return ["may not be '%s'" % name]
    for bad in ("/", "%"):
        if bad in name:
            return ["may not contain '%s'" % bad]
    return []


def qualified_name_errors(key):
    errs = []
    parts = key.split("/")
    if len(parts) == 1:
        name = parts[0]
    elif len(parts) == 2:
        prefix, name = parts
        if not prefix:
            errs.append("prefix part must be non-empty")
        else:
            errs.extend("prefix part " + e for e in dns1123_subdomain_errors(prefix))
    else:
        return ["a qualified name " + QUALIFIED_MSG.replace("name part must", "must", 1)
                + " with an optional DNS subdomain prefix and '/' (e.g. 'example.com/MyName')"]
    if not name:
        errs.append("name part must be non-empty")
    else:
        if len(name) > 63:
            errs.append("name part must be no more than 63 characters")
        if not _QUALIFIED_NAME.fullmatch(name):
            errs.append(QUALIFIED_MSG)
    return errs


def label_value_errors(value):
    errs = []
    if len(value) > 63:
        errs.append("must be no more than 63 characters")
    if value and not _QUALIFIED_NAME.fullmatch(value):
        errs.append(VALUE_MSG)
    return errs


def cause(field, reason, message):
    return {"reason": reason, "message": message, "field": field}


def invalid(field, value, detail):
    """A FieldValueInvalid cause whose message shows the value as Go prints it (`"x"`, `3`,
    `map[string]string{"app":"web"}`)."""
    return cause(field, "FieldValueInvalid", "Invalid value: %s: %s" % (gotext.field_value(value), detail))


def label_selector_value(sel):
    """A label selector as a field error shows it: the Go struct the server validated."""
    sel = sel if isinstance(sel, dict) else {}
    ml = sel.get("matchLabels")
    labels = gotext.sharp_v(ml) if ml else "map[string]string(nil)"
    exprs = sel.get("matchExpressions") or []
    if exprs:
        items = ", ".join('v1.LabelSelectorRequirement{Key:%s, Operator:%s, Values:%s}' % (
            gotext.quote(e.get("key", "")), gotext.quote(e.get("operator", "")),
            gotext.sharp_v(e.get("values")) if e.get("values") else "[]string(nil)") for e in exprs)
        expr_text = "[]v1.LabelSelectorRequirement{%s}" % items
    else:
        expr_text = "[]v1.LabelSelectorRequirement(nil)"
    return gotext.GoText("v1.LabelSelector{MatchLabels:%s, MatchExpressions:%s}" % (labels, expr_text))



def required(field):
    return cause(field, "FieldValueRequired", "Required value")


def metadata_causes(obj, name_rule, namespaced):
    causes = []
    meta = obj.get("metadata") or {}
    name = meta.get("name")
    if not name:
        if not meta.get("generateName"):
            causes.append(cause("metadata.name", "FieldValueRequired",
                                "Required value: name or generateName is required"))
    else:
        if name_rule == "label":
            errs = dns1123_label_errors(name)
        elif name_rule == "path":
            errs = path_segment_errors(name)
        else:
            errs = dns1123_subdomain_errors(name)
        for e in errs:
            causes.append(invalid("metadata.name", name, e))
    for k, v in (meta.get("labels") or {}).items():
        for e in qualified_name_errors(k):
            causes.append(invalid("metadata.labels", k, e))
        if not isinstance(v, str):
            causes.append(invalid("metadata.labels", v, "must be a string"))
            continue
        for e in label_value_errors(v):
            causes.append(invalid("metadata.labels", v, e))
    annotations = meta.get("annotations") or {}
    for k in annotations:
        for e in qualified_name_errors(k.lower()):
            causes.append(invalid("metadata.annotations", k, e))
    if isinstance(annotations, dict) and sum(len(k) + len(str(v)) for k, v in annotations.items()) > \
            ANNOTATIONS_MAX_BYTES:
        causes.append(too_long("metadata.annotations", ANNOTATIONS_MAX_BYTES))
    return causes


ANNOTATIONS_MAX_BYTES = 256 * 1024
DATA_MAX_BYTES = 1024 * 1024  # ConfigMap and Secret payloads, so the object fits the store's 1.5 MiB limit


def too_long(field, limit):
    return cause(field, "FieldValueTooLong", "Too long: may not be more than %d bytes" % limit)


def data_size_causes(kind, obj):
    """ConfigMaps and Secrets may carry at most 1 MiB of data."""
    if kind == "ConfigMap":
        total = sum(len(k) + len(str(v)) for k, v in (obj.get("data") or {}).items()) + \
            sum(len(k) + len(str(v)) * 3 // 4 for k, v in (obj.get("binaryData") or {}).items())
        return [too_long("", DATA_MAX_BYTES)] if total > DATA_MAX_BYTES else []
    if kind == "Secret":
        total = sum(len(k) + len(str(v)) * 3 // 4 for k, v in (obj.get("data") or {}).items())
        return [too_long("data", DATA_MAX_BYTES)] if total > DATA_MAX_BYTES else []
    return []


def _container_causes(containers, path, required_list=True):
    causes = []
    if required_list and not containers:
        causes.append(required(path))
        return causes
    seen = set()
    for i, c in enumerate(containers or []):
        p = "%s[%d]" % (path, i)
        if not isinstance(c, dict):
            causes.append(invalid(p, c, "must be an object"))
            continue
        n = c.get("name")
        if not n:
            causes.append(required(p + ".name"))
        else:
            for e in dns1123_label_errors(n):
                causes.append(invalid(p + ".name", n, e))
            if n in seen:
                causes.append(cause(p + ".name", "FieldValueDuplicate", "Duplicate value: %s" % go_quote(n)))
            seen.add(n)
        if not c.get("image"):
            causes.append(required(p + ".image"))
        for j, port in enumerate(c.get("ports") or []):
            cp = port.get("containerPort") if isinstance(port, dict) else None
            pp = "%s.ports[%d].containerPort" % (p, j)
            if cp is None:
                causes.append(required(pp))
            elif not isinstance(cp, int) or not 0 < cp < 65536:
                causes.append(invalid(pp, cp, "must be between 1 and 65535, inclusive"))
    return causes


def pod_spec_causes(spec, path):
    if not isinstance(spec, dict):
        return [required(path + ".containers")]
    return (_container_causes(spec.get("containers"), path + ".containers")
            + _container_causes(spec.get("initContainers"), path + ".initContainers", False))


def _selector_template_causes(spec, template_path="spec.template"):
    causes = []
    sel = spec.get("selector")
    if not sel:
        causes.append(required("spec.selector"))
    tmpl = spec.get("template") or {}
    labels = (tmpl.get("metadata") or {}).get("labels") or {}
    if sel and isinstance(sel, dict):
        ml = sel.get("matchLabels") or {}
        if not ml and not sel.get("matchExpressions"):
            causes.append(invalid("spec.selector", label_selector_value(sel), "empty selector is invalid for deployment"))
        elif any(labels.get(k) != v for k, v in ml.items()):
            causes.append(invalid(template_path + ".metadata.labels", labels,
                                  "`selector` does not match template `labels`"))
    causes += pod_spec_causes(tmpl.get("spec"), template_path + ".spec")
    return causes


def object_causes(kind, obj):
    """Kind-specific required fields beyond metadata."""
    size = data_size_causes(kind, obj)
    if size:
        return size
    spec = obj.get("spec")
    if kind == "Pod":
        return pod_spec_causes(spec, "spec")
    if kind in ("Deployment", "ReplicaSet", "StatefulSet", "DaemonSet"):
        spec = spec if isinstance(spec, dict) else {}
        causes = _selector_template_causes(spec)
        r = spec.get("replicas")
        if r is not None and (not isinstance(r, int) or r < 0):
            causes.append(invalid("spec.replicas", r, "must be greater than or equal to 0"))
        return causes
    if kind == "Job":
        spec = spec if isinstance(spec, dict) else {}
        return pod_spec_causes((spec.get("template") or {}).get("spec"), "spec.template.spec")
    if kind == "CronJob":
        spec = spec if isinstance(spec, dict) else {}
        causes = []
        if not spec.get("schedule"):
            causes.append(required("spec.schedule"))
        jt = ((spec.get("jobTemplate") or {}).get("spec") or {}).get("template") or {}
        causes += pod_spec_causes(jt.get("spec"), "spec.jobTemplate.spec.template.spec")
        return causes
    if kind == "Service":
        spec = spec if isinstance(spec, dict) else {}
        causes = []
        if spec.get("type", "ClusterIP") != "ExternalName" and not spec.get("ports") and spec.get("clusterIP") != "None":
            causes.append(required("spec.ports"))
        for i, p in enumerate(spec.get("ports") or []):
            port = p.get("port") if isinstance(p, dict) else None
            if port is None:
                causes.append(required("spec.ports[%d].port" % i))
            elif not isinstance(port, int) or not 0 < port < 65536:
                causes.append(invalid("spec.ports[%d].port" % i, port, "must be between 1 and 65535, inclusive"))
        if spec.get("type") not in (None, "ClusterIP", "NodePort", "LoadBalancer", "ExternalName"):
            causes.append(cause("spec.type", "FieldValueNotSupported",
                                'Unsupported value: %s: supported values: "ClusterIP", "ExternalName", '
                                '"LoadBalancer", "NodePort"' % go_quote(spec.get("type"))))
        return causes
    if kind in ("ConfigMap", "Secret"):
        causes = []
        for field in ("data", "binaryData", "stringData"):
            for k in (obj.get(field) or {}):
                if not re.fullmatch(r"[-._a-zA-Z0-9]+", k) or len(k) > 253:
                    causes.append(invalid("%s[%s]" % (field, k), k,
                                          "a valid config key must consist of alphanumeric characters, '-', '_' "
                                          "or '.' (e.g. 'key.name',  or 'KEY_NAME',  or 'key-name', regex used "
                                          "for validation is '[-._a-zA-Z0-9]+')"))
        return causes
    return []


# Known fields for server-side field validation (fieldValidation=Strict|Warn).
# Only the outer layers are checked: a typo there is what users make most, and
# deeper structures would need the full type schema.
_META_FIELDS = {"name", "generateName", "namespace", "selfLink", "uid", "resourceVersion", "generation",
                "creationTimestamp", "deletionTimestamp", "deletionGracePeriodSeconds", "labels", "annotations",
                "ownerReferences", "finalizers", "managedFields"}
_TOP = {"apiVersion", "kind", "metadata", "spec", "status"}
_TOP_EXTRA = {
    "ConfigMap": {"data", "binaryData", "immutable"},
    "Secret": {"data", "stringData", "type", "immutable"},
    "ServiceAccount": {"secrets", "imagePullSecrets", "automountServiceAccountToken"},
    "Endpoints": {"subsets"},
    "Event": {"involvedObject", "reason", "message", "source", "firstTimestamp", "lastTimestamp", "count", "type",
              "eventTime", "series", "action", "related", "reportingComponent", "reportingInstance"},
    "PodTemplate": {"template"},
    "Role": {"rules"},
    "ClusterRole": {"rules", "aggregationRule"},
    "RoleBinding": {"roleRef", "subjects"},
    "ClusterRoleBinding": {"roleRef", "subjects"},
    "EndpointSlice": {"addressType", "endpoints", "ports"},
    "StorageClass": {"provisioner", "parameters", "reclaimPolicy", "mountOptions", "allowVolumeExpansion",
                     "volumeBindingMode", "allowedTopologies"},
    "PriorityClass": {"value", "globalDefault", "description", "preemptionPolicy"},
    "CSIStorageCapacity": {"storageClassName", "capacity", "maximumVolumeSize", "nodeTopology"},
}
_SPEC_FIELDS = {
    "Deployment": {"replicas", "selector", "template", "strategy", "minReadySeconds", "revisionHistoryLimit",
                   "paused", "progressDeadlineSeconds"},
    "ReplicaSet": {"replicas", "minReadySeconds", "selector", "template"},
    "StatefulSet": {"replicas", "selector", "template", "volumeClaimTemplates", "serviceName", "podManagementPolicy",
                    "updateStrategy", "revisionHistoryLimit", "minReadySeconds", "persistentVolumeClaimRetentionPolicy",
                    "ordinals"},
    "DaemonSet": {"selector", "template", "updateStrategy", "minReadySeconds", "revisionHistoryLimit"},
    "Service": {"ports", "selector", "clusterIP", "clusterIPs", "type", "externalIPs", "sessionAffinity",
                "loadBalancerIP", "loadBalancerSourceRanges", "externalName", "externalTrafficPolicy",
                "healthCheckNodePort", "publishNotReadyAddresses", "sessionAffinityConfig", "ipFamilies",
                "ipFamilyPolicy", "allocateLoadBalancerNodePorts", "loadBalancerClass", "internalTrafficPolicy",
                "trafficDistribution"},
}
_POD_SPEC_FIELDS = {
    "volumes", "initContainers", "containers", "ephemeralContainers", "restartPolicy",
    "terminationGracePeriodSeconds", "activeDeadlineSeconds", "dnsPolicy", "nodeSelector", "serviceAccountName",
    "serviceAccount", "automountServiceAccountToken", "nodeName", "hostNetwork", "hostPID", "hostIPC",
    "shareProcessNamespace", "securityContext", "imagePullSecrets", "hostname", "subdomain", "affinity",
    "schedulerName", "tolerations", "hostAliases", "priorityClassName", "priority", "dnsConfig", "readinessGates",
    "runtimeClassName", "enableServiceLinks", "preemptionPolicy", "overhead", "topologySpreadConstraints",
    "setHostnameAsFQDN", "os", "hostUsers", "schedulingGates", "resourceClaims", "resources"}
_CONTAINER_FIELDS = {
    "name", "image", "command", "args", "workingDir", "ports", "envFrom", "env", "resources", "resizePolicy",
    "restartPolicy", "volumeMounts", "volumeDevices", "livenessProbe", "readinessProbe", "startupProbe",
    "lifecycle", "terminationMessagePath", "terminationMessagePolicy", "imagePullPolicy", "securityContext",
    "stdin", "stdinOnce", "tty"}


def unknown_fields(kind, obj):
    """Returns the dotted paths of fields this server does not know, in document order."""
    out = []
    if not isinstance(obj, dict):
        return out
    allowed = _TOP | _TOP_EXTRA.get(kind, set())
    if kind in _TOP_EXTRA and kind not in ("PodTemplate",):
        allowed = allowed - ({"spec", "status"} if kind != "Event" else set())
    for k in obj:
        if k not in allowed:
            out.append(k)
    meta = obj.get("metadata")
    if isinstance(meta, dict):
        out += ["metadata." + k for k in meta if k not in _META_FIELDS]
    spec = obj.get("spec")
    if not isinstance(spec, dict):
        return out
    pod_spec, prefix = None, None
    if kind == "Pod":
        pod_spec, prefix = spec, "spec"
    elif kind in _SPEC_FIELDS:
        out += ["spec." + k for k in spec if k not in _SPEC_FIELDS[kind]]
        tmpl = spec.get("template")
        if isinstance(tmpl, dict):
            pod_spec, prefix = tmpl.get("spec"), "spec.template.spec"
    if isinstance(pod_spec, dict):
        out += ["%s.%s" % (prefix, k) for k in pod_spec if k not in _POD_SPEC_FIELDS]
        for field in ("containers", "initContainers"):
            for i, c in enumerate(pod_spec.get(field) or []):
                if isinstance(c, dict):
                    out += ["%s.%s[%d].%s" % (prefix, field, i, k) for k in c if k not in _CONTAINER_FIELDS]
    return out
