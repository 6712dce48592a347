"""Fields an update may not change, with the texts the API server's update
validation gives: selectors of workloads, the data of ConfigMaps and Secrets
marked immutable, a Secret's type, a Service's cluster IPs, a StatefulSet's
spec outside its mutable fields, a Job's template, and a Pod's spec outside its
mutable fields (with a diff of the two specs appended, as the server does)."""

import json

from . import gotext, validation

IMMUTABLE = "field is immutable"
WHEN_SET = "Forbidden: field is immutable when `immutable` is set"
STS_MUTABLE = ("replicas", "ordinals", "template", "updateStrategy", "revisionHistoryLimit",
               "persistentVolumeClaimRetentionPolicy", "minReadySeconds")
POD_FORBIDDEN = ("pod updates may not change fields other than `spec.containers[*].image`,"
                 "`spec.initContainers[*].image`,`spec.activeDeadlineSeconds`,`spec.tolerations` (only additions "
                 "to existing tolerations),`spec.terminationGracePeriodSeconds` (allow it to be set to 1 if it was "
                 "previously negative)")


def _same(a, b):
    return json.dumps(a, sort_keys=True) == json.dumps(b, sort_keys=True)


def _immutable(field, value):
    return validation.invalid(field, value, IMMUTABLE)


def update_causes(kind, old, new):
    """Causes an update of old to new violates, in the order the server reports them."""
    spec, old_spec = new.get("spec") or {}, old.get("spec") or {}
    causes = []
    if kind in ("Deployment", "ReplicaSet", "DaemonSet", "StatefulSet", "Job"):
        if not _same(spec.get("selector"), old_spec.get("selector")):
            sel = spec.get("selector")
            causes.append(_immutable("spec.selector", validation.label_selector_value(sel) if sel else None))
    if kind == "StatefulSet":
        rest = {k: v for k, v in spec.items() if k not in STS_MUTABLE and k != "selector"}
        old_rest = {k: v for k, v in old_spec.items() if k not in STS_MUTABLE and k != "selector"}
        if not _same(rest, old_rest):
            causes.insert(0, validation.cause(
                "spec", "FieldValueForbidden", "Forbidden: updates to statefulset spec for fields other than "
                "'replicas', 'ordinals', 'template', 'updateStrategy', 'revisionHistoryLimit', "
                "'persistentVolumeClaimRetentionPolicy' and 'minReadySeconds' are forbidden"))
    elif kind == "Job":
        if not _same(_job_template(spec.get("template")), _job_template(old_spec.get("template"))):
            causes.append(_immutable("spec.template", gotext.GoText("core.PodTemplateSpec{...}")))
    elif kind in ("ConfigMap", "Secret"):
        if kind == "Secret" and new.get("type") != old.get("type"):
            causes.append(_immutable("type", new.get("type") or ""))
        if old.get("immutable") is True:
            if new.get("immutable") is not True:
                causes.append(validation.cause("immutable", "FieldValueForbidden", WHEN_SET))
            fields = ("data", "binaryData") if kind == "ConfigMap" else ("data",)
            for f in fields:
                if not _same(new.get(f) or None, old.get(f) or None):
                    causes.append(validation.cause(f, "FieldValueForbidden", WHEN_SET))
    elif kind == "Service":
        causes += _cluster_ip_causes(old_spec, spec)
    elif kind == "Pod":
        diff = _pod_spec_diff(old_spec, spec)
        if diff:
            causes.append(validation.cause("spec", "FieldValueForbidden", "Forbidden: %s\n%s" % (POD_FORBIDDEN, diff)))
    return causes


def _job_template(t):
    """A Job's template without what may change (labels and annotations, scheduling hints)."""
    t = json.loads(json.dumps(t or {}))
    meta = t.get("metadata") or {}
    meta.pop("labels", None)
    meta.pop("annotations", None)
    for k in ("nodeSelector", "tolerations", "affinity", "schedulingGates"):
        (t.get("spec") or {}).pop(k, None)
    return t


def _cluster_ip_causes(old_spec, spec):
    if "ExternalName" in (spec.get("type"), old_spec.get("type")):
        return []
    if old_spec.get("clusterIP") == "None" and spec.get("clusterIP") == "None":
        return []
    old_ips = old_spec.get("clusterIPs") or ([old_spec["clusterIP"]] if old_spec.get("clusterIP") else [])
    ips = spec.get("clusterIPs") or []
    if spec.get("clusterIP") and spec.get("clusterIP") != old_spec.get("clusterIP") and ips == old_ips:
        ips = [spec["clusterIP"]]  # a changed clusterIP alone stands for the list
    causes = []
    for i, ip in enumerate(old_ips[:len(ips)]):
        if ips[i] != ip:
            causes.append(validation.invalid("spec.clusterIPs[%d]" % i, ips, "may not change once set"))
    return causes


# ------------------------------------------------------------ pod spec diff

_POD_MUTABLE = ("activeDeadlineSeconds", "tolerations", "terminationGracePeriodSeconds")


def _go_name(json_name):
    special = {"hostIPC": "HostIPC", "hostPID": "HostPID", "os": "OS", "dnsConfig": "DNSConfig",
               "dnsPolicy": "DNSPolicy", "setHostnameAsFQDN": "SetHostnameAsFQDN"}
    return special.get(json_name, json_name[:1].upper() + json_name[1:])


def _pod_spec_diff(old, new):
    """A diff of the parts of two pod specs an update may not change, in the shape the server appends
    (one line per differing field of the spec, `-` the stored value, `+` the requested one); empty when
    only mutable fields differ."""

    def strip(spec):
        s = json.loads(json.dumps(spec))
        for k in _POD_MUTABLE:
            s.pop(k, None)
        for field in ("containers", "initContainers"):
            for c in s.get(field) or []:
                if isinstance(c, dict):
                    c.pop("image", None)
        return s

    a, b = strip(old), strip(new)
    if _same(a, b):
        return ""
    return "\n".join(["  core.PodSpec{"] + _struct_lines(a, b, 1) + ["  }"]) + "\n"


_LIST_TYPES = {"containers": "[]core.Container", "initContainers": "[]core.Container",
               "ephemeralContainers": "[]core.EphemeralContainer", "volumes": "[]core.Volume"}


def _literal(v):
    """A value as the diff prints it: Go literals with struct fields by their Go names."""
    if isinstance(v, dict):
        return "{%s}" % ", ".join("%s: %s" % (_go_name(k), _literal(x)) for k, x in v.items())
    if isinstance(v, list):
        if all(isinstance(x, str) for x in v):
            return gotext.sharp_v(v) if v else "{}"
        return "{%s}" % ", ".join(_literal(x) for x in v)
    if v is None:
        return "nil"
    return gotext.sharp_v(v)


def _struct_lines(a, b, depth):
    """Lines of a go-cmp style diff of two objects: unchanged fields are counted, changed ones shown."""
    tab = "\t" * depth
    out, same = [], 0

    def flush():
        nonlocal same
        if same:
            out.append("  %s... // %d identical fields" % (tab, same))
            same = 0

    for key in dict.fromkeys(list(a) + list(b)):
        x, y = a.get(key), b.get(key)
        if _same(x, y):
            same += 1
            continue
        flush()
        name = _go_name(key)
        if isinstance(x, dict) and isinstance(y, dict):
            out.append("  %s%s: {" % (tab, name))
            out += _struct_lines(x, y, depth + 1)
            out.append("  %s}," % tab)
        elif (isinstance(x, list) and isinstance(y, list) and len(x) == len(y)
              and all(isinstance(e, dict) for e in x + y)):
            out.append("  %s%s: %s{" % (tab, name, _LIST_TYPES.get(key, "[]")))
            for ex, ey in zip(x, y):
                if _same(ex, ey):
                    out.append("  %s\t{...}," % tab)
                    continue
                out.append("  %s\t{" % tab)
                out += _struct_lines(ex, ey, depth + 2)
                out.append("  %s\t}," % tab)
            out.append("  %s}," % tab)
        else:
            if key in a:
                out.append("- %s%s: %s," % (tab, name, _literal(x)))
            if key in b:
                out.append("+ %s%s: %s," % (tab, name, _literal(y)))
    flush()
    return out
