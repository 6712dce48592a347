"""Container logs as the kubelet serves them through the API server: a followed
log stays open while the container runs and ends when it exits, containers
that never ran get the kubelet's 400 texts, and the options are validated."""

import json
import threading
import time

import pytest

from emulator.kube import KubeAPIServer

NS = "/api/v1/namespaces/demo"
HDRS = {"Accept": ["*/*"]}


@pytest.fixture
def server():
    s = KubeAPIServer()
    s.create_objects([{"apiVersion": "v1", "kind": "Pod", "metadata": {"name": "app", "namespace": "demo"},
                       "spec": {"containers": [{"name": "main", "image": "busybox:1.36"}]},
                       "logs": "one\ntwo\n"}])
    return s


def chunks(body):
    """Every chunk a stream yields until it ends (empty idle chunks left out)."""
    return [c for c in body if c]


def test_follow_streams_new_lines_until_the_container_exits(server):
    code, headers, body = server.handle_stream("GET", NS + "/pods/app/log?follow=true", HDRS, b"")
    assert (code, next(body)) == (200, b"one\ntwo\n")
    server.append_log("demo", "app", "", "three\n")
    assert next(body) == b"three\n"
    server.append_log("demo", "app", "main", "four\nfive\n")
    server.end_container("demo", "app", "main", 0)
    assert chunks(body) == [b"four\nfive\n"]
    # Once the container has ended, a followed log is the whole log at once.
    code, _, out = server.handle("GET", NS + "/pods/app/log?follow=true", HDRS, b"")
    assert (code, out) == (200, b"one\ntwo\nthree\nfour\nfive\n")
    status = json.loads(server.handle("GET", NS + "/pods/app", HDRS, b"")[2])["status"]
    assert status["phase"] == "Succeeded"
    assert status["containerStatuses"][0]["state"]["terminated"]["reason"] == "Completed"


def test_follow_honours_tail_timestamps_and_byte_limit_across_the_stream(server):
    _, _, body = server.handle_stream("GET", NS + "/pods/app/log?follow=true&tailLines=1&limitBytes=9", HDRS, b"")
    assert next(body) == b"two\n"
    server.append_log("demo", "app", "", "three\nfour\n")
    assert chunks(body) == [b"three"]  # the limit ends the stream mid-line
    _, _, body = server.handle_stream("GET", NS + "/pods/app/log?follow=true&tailLines=0&timestamps=true",
                                      HDRS, b"")
    assert next(body) == b""
    server.append_log("demo", "app", "", "late\n")
    line = next(body)
    assert line.endswith(b"Z late\n") and line[:4].isdigit()
    body.close()


def test_follow_ends_when_the_pod_is_deleted_and_through_the_tunnel_at_its_limit(server):
    _, _, body = server.handle_stream("GET", NS + "/pods/app/log?follow=true", HDRS, b"")
    next(body)
    server.handle("DELETE", NS + "/pods/app", HDRS, b"")
    assert chunks(body) == []
    server.create_objects([{"apiVersion": "v1", "kind": "Pod", "metadata": {"name": "b", "namespace": "demo"},
                            "spec": {"containers": [{"name": "main", "image": "busybox:1.36"}]}, "logs": "x\n"}])
    server.tunnel_stream_limit = 0.2
    assert server.handle("GET", NS + "/pods/b/log?follow=true", HDRS, b"")[::2] == (200, b"x\n")


def waiting(reason):
    return {"state": {"waiting": {"reason": reason}}, "lastState": {}}


@pytest.mark.parametrize("status,query,code,message", [
    (waiting("ContainerCreating"), "", 400, 'container "main" in pod "p" is waiting to start: ContainerCreating'),
    (waiting("ErrImagePull"), "", 400, 'container "main" in pod "p" is waiting to start: image can\'t be pulled'),
    (waiting("ImagePullBackOff"), "", 400,
     'container "main" in pod "p" is waiting to start: trying and failing to pull image'),
    ({"state": {}, "lastState": {}}, "", 400, 'container "main" in pod "p" is waiting to start - no logs yet'),
    (None, "", 400, 'container "main" in pod "p" is not available'),
    ({"state": {"running": {}}}, "?tailLines=-1&limitBytes=0&sinceSeconds=0", 422,
     'PodLogOptions "p" is invalid: [tailLines: Invalid value: -1: must be greater than or equal to 0, '
     'limitBytes: Invalid value: 0: must be greater than 0, sinceSeconds: Invalid value: 0: must be greater than 0]'),
    ({"state": {"running": {}}}, "?sinceSeconds=5&sinceTime=2026-01-01T00:00:00Z", 422,
     'PodLogOptions "p" is invalid: : Forbidden: at most one of `sinceTime` or `sinceSeconds` may be specified'),
])
def test_logs_of_containers_that_cannot_be_read(status, query, code, message):
    s = KubeAPIServer()
    cs = [dict(status, name="main", image="busybox:1.36", ready=False, restartCount=0)] if status else []
    s.create_objects([{"apiVersion": "v1", "kind": "Pod", "metadata": {"name": "p", "namespace": "demo"},
                       "spec": {"nodeName": "emu-node-1", "containers": [{"name": "main", "image": "busybox:1.36"}]},
                       # (a pod seeded without container statuses would be started)
                       "status": {"phase": "Pending" if cs else "Unknown", "containerStatuses": cs}}])
    got, _, out = s.handle("GET", NS + "/pods/p/log" + query, HDRS, b"")
    assert (got, json.loads(out)["message"]) == (code, message)


def test_kubectl_follows_until_the_container_ends_and_waits_for_a_pod(kubectl):
    server = kubectl.server
    server.create_objects([{"apiVersion": "v1", "kind": "Pod", "metadata": {"name": "chatty", "namespace": "demo"},
                            "spec": {"containers": [{"name": "main", "image": "busybox:1.36"}]},
                            "logs": "first\n"}])

    def speak():
        deadline = time.monotonic() + 10
        while server.open_streams == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        server.append_log("demo", "chatty", "", "second\n")
        server.end_container("demo", "chatty", "", 0)

    t = threading.Thread(target=speak)
    t.start()
    out = kubectl("logs", "-f", "chatty", "-n", "demo")
    t.join()
    assert (out.stdout, out.stderr) == ("first\nsecond\n", "")
    kubectl("apply", "-f", "-", stdin="apiVersion: apps/v1\nkind: Deployment\nmetadata: {name: idle, namespace: demo}\n"
                                      "spec:\n  replicas: 0\n  selector: {matchLabels: {app: idle}}\n  template:\n"
                                      "    metadata: {labels: {app: idle}}\n"
                                      "    spec: {containers: [{name: c, image: busybox:1.36}]}\n")
    started = time.monotonic()
    out = kubectl("logs", "deploy/idle", "-n", "demo", "--pod-running-timeout=1s", check=False)
    assert time.monotonic() - started >= 1
    assert (out.returncode, out.stdout, out.stderr) == (1, "", "error: timed out waiting for the condition\n")


def test_since_time_tail_and_timestamps_together_as_the_kubelet_reads_them():
    now = [1767225600.0]
    s = KubeAPIServer(clock=lambda: now[0])
    s.create_objects([{"apiVersion": "v1", "kind": "Pod", "metadata": {"name": "app", "namespace": "demo"},
                       "spec": {"containers": [{"name": "main", "image": "busybox:1.36"}]}, "logs": ""}])
    for at, text in ((0.25, "a\n"), (1.5, "b\n"), (1.75, "c\n"), (2.75, "unfinished "), (3.0, "line\n")):
        now[0] = 1767225600 + at
        s.append_log("demo", "app", "", text)

    def log(query):
        code, _, body = s.handle("GET", NS + "/pods/app/log?" + query, HDRS, b"")
        assert code == 200, body
        return body.decode()

    # sinceTime counts in whole seconds (a fraction or an offset changes nothing); each line
    # carries its own time with nanoseconds, and what follows an unfinished line continues it.
    expected = ("2026-01-01T00:00:01.500000000Z b\n2026-01-01T00:00:01.750000000Z c\n"
                "2026-01-01T00:00:02.750000000Z unfinished line\n")
    assert log("sinceTime=2026-01-01T00:00:01Z&timestamps=true") == expected
    assert log("sinceTime=2026-01-01T02:00:01.9%2B02:00&timestamps=true") == expected
    assert log("sinceTime=2026-01-01T00:00:01Z&tailLines=3&timestamps=true") == expected.split("\n", 1)[1]
    assert log("sinceSeconds=2&tailLines=1") == "line\n"
    code, _, body = s.handle("GET", NS + "/pods/app/log?sinceTime=2026-13-01T00:00:00Z", HDRS, b"")
    assert code == 400


def test_a_writer_prints_numbered_lines_then_the_container_exits(server):
    server.start_writer("demo", "app", "", 200, 5, "n={n}", 0)
    deadline = time.time() + 30
    while time.time() < deadline:
        pod = json.loads(server.handle("GET", NS + "/pods/app", HDRS, b"")[2])
        if "terminated" in pod["status"]["containerStatuses"][0]["state"]:
            break
        time.sleep(0.05)
    assert server.handle("GET", NS + "/pods/app/log", HDRS, b"")[2] == b"one\ntwo\n" + b"".join(
        b"n=%d\n" % n for n in range(1, 6))
