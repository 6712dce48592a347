"""A second demo namespace, "shop", whose objects fill every section of kubectl's descriptions:
a pod with init containers, probes, environment from config maps and secrets, volumes of many
types and a container that restarted; a deployment with two revisions; a stateful set with claim
templates; a daemon set, job and cron job; services; a bound claim; a quota and limit range; a
service account; an ingress and an autoscaler."""

import base64
import time


def _b64(text):
    return base64.b64encode(text.encode()).decode()


def _iso(api, seconds_ago):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(api.now() - seconds_ago))


def _container_status(name, image, state, ready, restarts=0, last=None):
    return {"name": name, "image": image, "imageID": "docker.io/library/%s@sha256:%s" % (image.split(":")[0], "ab" * 32),
            "containerID": "containerd://" + ("%s0" % name * 64)[:64], "ready": ready, "restartCount": restarts,
            "started": ready, "state": state, "lastState": last or {}}


def _api_pod(api):
    start = _iso(api, 600)
    return {
        "apiVersion": "v1", "kind": "Pod",
        "metadata": {"name": "api-7d9f", "namespace": "shop", "labels": {"app": "api", "tier": "backend"},
                     "annotations": {"shop.example.com/owner": "team-checkout"}},
        "spec": {
            "nodeName": "emu-node-1",
            "nodeSelector": {"kubernetes.io/os": "linux"},
            "tolerations": [{"key": "dedicated", "operator": "Equal", "value": "shop", "effect": "NoSchedule"},
                            {"key": "node.kubernetes.io/not-ready", "operator": "Exists", "effect": "NoExecute",
                             "tolerationSeconds": 300}],
            "initContainers": [{"name": "migrate", "image": "shop/migrate:2.1", "command": ["/bin/migrate", "--up"],
                                "env": [{"name": "DB_HOST", "value": "db-0.db"}]}],
            "containers": [
                {"name": "api", "image": "shop/api:2.1",
                 "ports": [{"name": "http", "containerPort": 8080, "protocol": "TCP"},
                           {"name": "metrics", "containerPort": 9090, "protocol": "TCP"}],
                 "args": ["--listen=:8080", "--verbose"],
                 "resources": {"requests": {"cpu": "250m", "memory": "128Mi"},
                               "limits": {"cpu": "500m", "memory": "256Mi"}},
                 "livenessProbe": {"httpGet": {"path": "/healthz", "port": 8080, "scheme": "HTTP"},
                                   "initialDelaySeconds": 5, "timeoutSeconds": 1, "periodSeconds": 10,
                                   "successThreshold": 1, "failureThreshold": 3},
                 "readinessProbe": {"tcpSocket": {"port": "http"}, "timeoutSeconds": 1, "periodSeconds": 5,
                                    "successThreshold": 1, "failureThreshold": 3},
                 "startupProbe": {"exec": {"command": ["cat", "/tmp/ready"]}, "timeoutSeconds": 1,
                                  "periodSeconds": 10, "successThreshold": 1, "failureThreshold": 30},
                 "envFrom": [{"configMapRef": {"name": "app-config"}},
                             {"secretRef": {"name": "app-secret", "optional": True}, "prefix": "SECRET_"}],
                 "env": [{"name": "GREETING", "value": "hello\nworld"},
                         {"name": "MODE", "valueFrom": {"configMapKeyRef": {"name": "app-config", "key": "APP_MODE"}}},
                         {"name": "DB_PASSWORD", "valueFrom": {"secretKeyRef": {"name": "app-secret",
                                                                               "key": "password"}}},
                         {"name": "POD_NAME", "valueFrom": {"fieldRef": {"apiVersion": "v1",
                                                                          "fieldPath": "metadata.name"}}},
                         {"name": "POD_IP", "valueFrom": {"fieldRef": {"apiVersion": "v1",
                                                                        "fieldPath": "status.podIP"}}},
                         {"name": "MEM_LIMIT", "valueFrom": {"resourceFieldRef": {"resource": "limits.memory",
                                                                                   "divisor": "1Mi"}}}],
                 "volumeMounts": [{"name": "config", "mountPath": "/etc/shop", "readOnly": True},
                                  {"name": "data", "mountPath": "/var/lib/shop"},
                                  {"name": "cache", "mountPath": "/cache", "subPath": "api"},
                                  {"name": "secret", "mountPath": "/etc/secret", "readOnly": True}]},
                {"name": "log-shipper", "image": "busybox:1.36", "command": ["sh", "-c"],
                 "args": ["tail -F /var/log/app.log"],
                 "volumeMounts": [{"name": "cache", "mountPath": "/var/log"}]}],
            "volumes": [
                {"name": "config", "configMap": {"name": "app-config"}},
                {"name": "secret", "secret": {"secretName": "app-secret", "optional": False}},
                {"name": "data", "persistentVolumeClaim": {"claimName": "data"}},
                {"name": "cache", "emptyDir": {"medium": "Memory", "sizeLimit": "64Mi"}},
                {"name": "host-logs", "hostPath": {"path": "/var/log/shop", "type": "DirectoryOrCreate"}},
                {"name": "podinfo", "downwardAPI": {"items": [{"path": "labels",
                                                               "fieldRef": {"fieldPath": "metadata.labels"}}]}},
                {"name": "bundle", "projected": {"sources": [
                    {"configMap": {"name": "app-config"}},
                    {"downwardAPI": {"items": [{"path": "name", "fieldRef": {"fieldPath": "metadata.name"}}]}},
                    {"serviceAccountToken": {"path": "token", "expirationSeconds": 3600}}]}}]},
        "status": {
            "phase": "Running", "hostIP": "172.18.0.2", "hostIPs": [{"ip": "172.18.0.2"}],
            "podIP": "10.244.1.10", "podIPs": [{"ip": "10.244.1.10"}], "startTime": start, "qosClass": "Burstable",
            "conditions": [{"type": t, "status": s, "lastProbeTime": None, "lastTransitionTime": start}
                           for t, s in (("PodReadyToStartContainers", "True"), ("Initialized", "True"),
                                        ("Ready", "False"), ("ContainersReady", "False"), ("PodScheduled", "True"))],
            "initContainerStatuses": [_container_status(
                "migrate", "shop/migrate:2.1",
                {"terminated": {"exitCode": 0, "reason": "Completed", "startedAt": start, "finishedAt": start}}, True)],
            "containerStatuses": [
                _container_status("api", "shop/api:2.1", {"running": {"startedAt": _iso(api, 120)}}, True, 2,
                                  {"terminated": {"exitCode": 137, "reason": "OOMKilled", "startedAt": _iso(api, 300),
                                                  "finishedAt": _iso(api, 125)}}),
                _container_status("log-shipper", "busybox:1.36", {"waiting": {"reason": "CrashLoopBackOff",
                                                                              "message": "back-off 5m0s"}}, False, 5,
                                  {"terminated": {"exitCode": 1, "reason": "Error", "message": "tail: no file",
                                                  "startedAt": _iso(api, 200), "finishedAt": _iso(api, 199)}})]}}


def _event(api, obj, typ, reason, message, count, first_ago, last_ago, component="kubelet", field_path=None):
    meta = obj["metadata"]
    ev = {"apiVersion": "v1", "kind": "Event",
          "metadata": {"name": api._event_name(meta["name"]), "namespace": meta["namespace"]},
          "involvedObject": {"apiVersion": obj["apiVersion"], "kind": obj["kind"], "name": meta["name"],
                             "namespace": meta["namespace"], "uid": meta["uid"]},
          "reason": reason, "message": message, "type": typ, "count": count,
          "firstTimestamp": _iso(api, first_ago), "lastTimestamp": _iso(api, last_ago),
          "source": {"component": component}, "reportingComponent": component, "reportingInstance": ""}
    if field_path:
        ev["involvedObject"]["fieldPath"] = field_path
    api._create_raw(ev)


def add(api):
    """Creates the shop namespace's objects; the caller settles the controllers afterwards."""
    create = api._create_raw
    create({"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": "shop", "labels": {"team": "checkout"}}})
    create({"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "app-config", "namespace": "shop"},
            "data": {"APP_MODE": "production"}, "binaryData": {"logo.png": _b64("PNG-bytes")}})
    create({"apiVersion": "v1", "kind": "Secret", "metadata": {"name": "app-secret", "namespace": "shop",
                                                               "labels": {"app": "api"}},
            "type": "Opaque", "data": {"password": _b64("hunter2-but-longer")}})
    create({"apiVersion": "v1", "kind": "PersistentVolume",
            "metadata": {"name": "pv-data", "labels": {"type": "local"}},
            "spec": {"capacity": {"storage": "1Gi"}, "accessModes": ["ReadWriteOnce"],
                     "persistentVolumeReclaimPolicy": "Retain", "storageClassName": "standard",
                     "hostPath": {"path": "/mnt/data", "type": ""},
                     "claimRef": {"kind": "PersistentVolumeClaim", "namespace": "shop", "name": "data",
                                  "apiVersion": "v1"}, "volumeMode": "Filesystem"},
            "status": {"phase": "Bound"}})
    create({"apiVersion": "v1", "kind": "PersistentVolumeClaim",
            "metadata": {"name": "data", "namespace": "shop", "finalizers": ["kubernetes.io/pvc-protection"]},
            "spec": {"accessModes": ["ReadWriteOnce"], "resources": {"requests": {"storage": "1Gi"}},
                     "storageClassName": "standard", "volumeName": "pv-data", "volumeMode": "Filesystem"},
            "status": {"phase": "Bound", "accessModes": ["ReadWriteOnce"], "capacity": {"storage": "1Gi"}}})
    pod = _api_pod(api)
    create(pod)
    _event(api, pod, "Normal", "Scheduled", "Successfully assigned shop/api-7d9f to emu-node-1", 1, 600, 600,
           component="default-scheduler")
    _event(api, pod, "Warning", "OOMKilling", "Memory cgroup out of memory: Killed process 4242 (api)", 2, 400, 125,
           field_path="spec.containers{api}")
    _event(api, pod, "Warning", "BackOff", "Back-off restarting failed container log-shipper in pod api-7d9f",
           14, 500, 30, field_path="spec.containers{log-shipper}")
    create({"apiVersion": "v1", "kind": "ResourceQuota", "metadata": {"name": "compute", "namespace": "shop"},
            "spec": {"hard": {"pods": "20", "requests.cpu": "4", "requests.memory": "8Gi"}},
            "status": {"hard": {"pods": "20", "requests.cpu": "4", "requests.memory": "8Gi"},
                       "used": {"pods": "5", "requests.cpu": "750m", "requests.memory": "384Mi"}}})
    create({"apiVersion": "v1", "kind": "LimitRange", "metadata": {"name": "defaults", "namespace": "shop"},
            "spec": {"limits": [{"type": "Container", "default": {"cpu": "500m", "memory": "256Mi"},
                                 "defaultRequest": {"cpu": "100m", "memory": "64Mi"},
                                 "max": {"cpu": "2", "memory": "1Gi"}}]}})
    create({"apiVersion": "v1", "kind": "ServiceAccount", "metadata": {"name": "builder", "namespace": "shop"},
            "secrets": [{"name": "app-secret"}], "imagePullSecrets": [{"name": "registry-cred"}]})
    create({"apiVersion": "rbac.authorization.k8s.io/v1", "kind": "Role",
            "metadata": {"name": "reader", "namespace": "shop"},
            "rules": [{"apiGroups": [""], "resources": ["pods", "configmaps"], "verbs": ["get", "list", "watch"]},
                      {"apiGroups": ["apps"], "resources": ["deployments/scale"], "verbs": ["update"]},
                      {"apiGroups": [""], "resources": ["secrets"], "resourceNames": ["app-secret"],
                       "verbs": ["get"]}]})
    create({"apiVersion": "rbac.authorization.k8s.io/v1", "kind": "RoleBinding",
            "metadata": {"name": "builder-reads", "namespace": "shop"},
            "roleRef": {"apiGroup": "rbac.authorization.k8s.io", "kind": "Role", "name": "reader"},
            "subjects": [{"kind": "ServiceAccount", "name": "builder", "namespace": "shop"},
                         {"apiGroup": "rbac.authorization.k8s.io", "kind": "User", "name": "jane"}]})
    create({"apiVersion": "apps/v1", "kind": "Deployment",
            "metadata": {"name": "web", "namespace": "shop", "labels": {"app": "web"},
                         "annotations": {"kubernetes.io/change-cause": "image update to nginx:1.27"}},
            "spec": {"replicas": 3, "selector": {"matchLabels": {"app": "web"}},
                     "template": {"metadata": {"labels": {"app": "web"}},
                                  "spec": {"containers": [{"name": "nginx", "image": "nginx:1.25",
                                                           "ports": [{"containerPort": 80}]}]}}}})
    create({"apiVersion": "apps/v1", "kind": "StatefulSet",
            "metadata": {"name": "db", "namespace": "shop", "labels": {"app": "db"}},
            "spec": {"replicas": 1, "serviceName": "db", "selector": {"matchLabels": {"app": "db"}},
                     "template": {"metadata": {"labels": {"app": "db"}},
                                  "spec": {"containers": [{"name": "postgres", "image": "postgres:16",
                                                           "ports": [{"name": "pg", "containerPort": 5432}],
                                                           "volumeMounts": [{"name": "pgdata",
                                                                             "mountPath": "/var/lib/postgresql"}]}]}},
                     "volumeClaimTemplates": [{"metadata": {"name": "pgdata"},
                                               "spec": {"accessModes": ["ReadWriteOnce"],
                                                        "storageClassName": "standard",
                                                        "resources": {"requests": {"storage": "2Gi"}}}}]}})
    create({"apiVersion": "apps/v1", "kind": "DaemonSet",
            "metadata": {"name": "agent", "namespace": "shop", "labels": {"app": "agent"}},
            "spec": {"selector": {"matchLabels": {"app": "agent"}},
                     "template": {"metadata": {"labels": {"app": "agent"}},
                                  "spec": {"nodeSelector": {"kubernetes.io/os": "linux"},
                                           "containers": [{"name": "agent", "image": "shop/agent:1.0"}]}}}})
    create({"apiVersion": "batch/v1", "kind": "Job", "metadata": {"name": "seed-catalog", "namespace": "shop"},
            "spec": {"template": {"spec": {"containers": [{"name": "seed", "image": "busybox:1.36",
                                                           "command": ["sh", "-c", "echo seeded"]}]}}}})
    create({"apiVersion": "batch/v1", "kind": "CronJob", "metadata": {"name": "nightly-report", "namespace": "shop"},
            "spec": {"schedule": "0 2 * * *",
                     "jobTemplate": {"spec": {"template": {"spec": {
                         "restartPolicy": "OnFailure",
                         "containers": [{"name": "report", "image": "shop/report:1.0", "args": ["--since=24h"]}]}}}}}})
    create({"apiVersion": "v1", "kind": "Service", "metadata": {"name": "web", "namespace": "shop",
                                                                "labels": {"app": "web"}},
            "spec": {"selector": {"app": "web"}, "sessionAffinity": "ClientIP",
                     "ports": [{"name": "http", "port": 80, "targetPort": 80, "protocol": "TCP"},
                               {"name": "admin", "port": 8081, "targetPort": "admin", "protocol": "TCP"}]}})
    create({"apiVersion": "v1", "kind": "Service", "metadata": {"name": "db", "namespace": "shop"},
            "spec": {"clusterIP": "None", "selector": {"app": "db"},
                     "ports": [{"name": "pg", "port": 5432, "protocol": "TCP"}]}})
    create({"apiVersion": "networking.k8s.io/v1", "kind": "Ingress",
            "metadata": {"name": "web", "namespace": "shop"},
            "spec": {"ingressClassName": "nginx",
                     "tls": [{"hosts": ["shop.example.com"], "secretName": "shop-tls"}],
                     "rules": [{"host": "shop.example.com", "http": {"paths": [
                         {"path": "/", "pathType": "Prefix",
                          "backend": {"service": {"name": "web", "port": {"number": 80}}}},
                         {"path": "/api", "pathType": "Prefix",
                          "backend": {"service": {"name": "api", "port": {"name": "http"}}}}]}}]}})
    create({"apiVersion": "autoscaling/v2", "kind": "HorizontalPodAutoscaler",
            "metadata": {"name": "web", "namespace": "shop"},
            "spec": {"scaleTargetRef": {"apiVersion": "apps/v1", "kind": "Deployment", "name": "web"},
                     "minReplicas": 2, "maxReplicas": 10,
                     "metrics": [{"type": "Resource", "resource": {"name": "cpu", "target": {
                         "type": "Utilization", "averageUtilization": 70}}}]}})


def roll(api):
    """Gives the shop deployment a second revision, so it has an old and a new replica set."""
    def mutate(o):
        o["spec"]["template"]["spec"]["containers"][0]["image"] = "nginx:1.27"
    api.internal_update(("apps", "deployments"), "shop", "web", mutate, bump=True)
