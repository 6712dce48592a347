"""Watches stay open, deliver every change through their selectors, resume from
a resource version (or answer 410 Expired for a compacted one), and end at
their time-out; through the tunnel a watch is one reply."""

import json
import threading
import time

import pytest

from emulator.kube import KubeAPIServer

JSON_HDRS = {"Accept": ["application/json"], "Content-Type": ["application/json"]}
CM = "/api/v1/namespaces/demo/configmaps"


@pytest.fixture
def server():
    s = KubeAPIServer()
    s.seed_demo()
    return s


def write(server, method, path, body=None, ctype="application/json"):
    data = b"" if body is None else json.dumps(body).encode()
    code, _, out = server.handle(method, path, {"Content-Type": [ctype], "Accept": ["application/json"]}, data)
    assert code in (200, 201), out
    return json.loads(out)


def events(body, count, limit=5.0, first=b""):
    """Reads count events from a watch stream (after its already read first chunk), then stops watching."""
    out, until = [json.loads(line) for line in first.splitlines()], time.monotonic() + limit
    try:
        for chunk in body:
            out += [json.loads(line) for line in chunk.splitlines()]
            if len(out) >= count or time.monotonic() > until:
                break
    finally:
        body.close()
    return out


def watch(server, query):
    code, headers, body = server.handle_stream("GET", CM + "?watch=true&" + query, JSON_HDRS, b"")
    assert code == 200 and headers["Content-Type"] == ["application/json"]
    return body


def seen(evs):
    return [(e["type"], e["object"]["metadata"].get("name")) for e in evs]


def test_changes_arrive_through_the_selectors(server):
    """One sequence of writes, seen by watches with different selectors."""
    rv = write(server, "GET", CM)["metadata"]["resourceVersion"]
    streams = {
        "all": watch(server, "resourceVersion=" + rv),
        "by-name": watch(server, "resourceVersion=%s&fieldSelector=metadata.name%%3Dweb-config" % rv),
        "by-label": watch(server, "resourceVersion=%s&labelSelector=tier%%3Dfront" % rv),
        "initial": watch(server, "fieldSelector=metadata.name%3Dweb-config"),
    }
    # Each stream is open (its first chunk read) before the writes.
    first = {name: next(body) for name, body in streams.items()}
    merge = "application/merge-patch+json"
    write(server, "POST", CM, {"metadata": {"name": "other"}, "data": {"a": "1"}})
    write(server, "PATCH", CM + "/web-config", {"metadata": {"labels": {"tier": "front"}}}, merge)
    write(server, "PATCH", CM + "/web-config", {"data": {"greeting": "hi"}}, merge)
    write(server, "PATCH", CM + "/web-config", {"metadata": {"labels": {"tier": None}}}, merge)
    write(server, "DELETE", CM + "/web-config")
    want = {
        "all": [("ADDED", "other"), ("MODIFIED", "web-config"), ("MODIFIED", "web-config"),
                ("MODIFIED", "web-config"), ("DELETED", "web-config")],
        "by-name": [("MODIFIED", "web-config")] * 3 + [("DELETED", "web-config")],
        # Entering the selection is ADDED, leaving it DELETED.
        "by-label": [("ADDED", "web-config"), ("MODIFIED", "web-config"), ("DELETED", "web-config")],
        "initial": [("ADDED", "web-config")] + [("MODIFIED", "web-config")] * 3 + [("DELETED", "web-config")],
    }
    for name, body in streams.items():
        assert seen(events(body, len(want[name]), first=first[name])) == want[name], name


def test_events_carry_increasing_resource_versions_and_the_deletion_its_own(server):
    body = watch(server, "fieldSelector=metadata.name%3Dweb-config")
    write(server, "PATCH", CM + "/web-config", {"data": {"x": "1"}}, "application/merge-patch+json")
    write(server, "DELETE", CM + "/web-config")
    evs = events(body, 3)
    rvs = [int(e["object"]["metadata"]["resourceVersion"]) for e in evs]
    assert rvs == sorted(rvs) and len(set(rvs)) == 3
    assert evs[2]["type"] == "DELETED" and evs[2]["object"]["data"]["x"] == "1"


def test_stale_resource_version_gets_an_expired_error_event(server):
    body = watch(server, "resourceVersion=5")
    assert events(body, 1) == [{"type": "ERROR", "object": {
        "kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
        "message": "too old resource version: 5 (1000)", "reason": "Expired", "code": 410}}]
    # After a compaction, resuming from before it is just as stale.
    rv = int(write(server, "GET", CM)["metadata"]["resourceVersion"])
    with server._lock:
        server._changes.compact(rv)
    assert events(watch(server, "resourceVersion=%d" % (rv - 1)), 1)[0]["object"]["code"] == 410
    assert events(watch(server, "resourceVersion=%d&timeoutSeconds=1" % rv), 1) == []


def test_send_initial_events_ends_with_a_marked_bookmark(server):
    body = watch(server, "sendInitialEvents=true&resourceVersionMatch=NotOlderThan&allowWatchBookmarks=true")
    evs = events(body, 3)
    assert [e["type"] for e in evs] == ["ADDED", "ADDED", "BOOKMARK"]
    assert evs[2]["object"] == {"kind": "ConfigMap", "apiVersion": "v1", "metadata": {
        "resourceVersion": str(server._rv), "annotations": {"k8s.io/initial-events-end": "true"},
        "creationTimestamp": None}}


@pytest.mark.parametrize("query,message", [
    ("sendInitialEvents=true", "resourceVersionMatch: Forbidden: sendInitialEvents requires setting "
                               "resourceVersionMatch to NotOlderThan"),
    ("resourceVersionMatch=NotOlderThan", "resourceVersionMatch: Forbidden: resourceVersionMatch is forbidden "
                                          "for watch unless sendInitialEvents is provided"),
])
def test_invalid_watch_options(server, query, message):
    code, _, out = server.handle("GET", CM + "?watch=true&" + query, JSON_HDRS, b"")
    status = json.loads(out)
    assert code == 422 and status["message"] == 'ListOptions.meta.k8s.io "" is invalid: ' + message


def test_bookmarks_come_periodically_when_allowed(server):
    server.bookmark_interval = 0.05
    body = watch(server, "resourceVersion=%d&allowWatchBookmarks=true" % server._rv)
    assert events(body, 1)[0]["type"] == "BOOKMARK"


def test_tunnel_watch_is_one_reply_when_the_watch_ends(server):
    def change():
        deadline = time.monotonic() + 5
        while server.open_streams == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        write(server, "PATCH", CM + "/web-config", {"data": {"x": "1"}}, "application/merge-patch+json")

    t = threading.Thread(target=change)
    t.start()
    code, _, out = server.handle("GET", CM + "?watch=true&timeoutSeconds=1&resourceVersion=%d" % server._rv,
                                 JSON_HDRS, b"")
    t.join()
    assert code == 200 and [json.loads(x)["type"] for x in out.splitlines()] == ["MODIFIED"]


def test_kubectl_waits_for_deletion_and_rollout_without_warnings(kubectl):
    server = kubectl.server
    kubectl("apply", "-f", "-", stdin="apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: held\n  namespace: demo\n"
                                      "  finalizers: [example.com/hold]\n")

    def release():
        deadline = time.monotonic() + 10
        while server.open_streams == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        server.handle("PATCH", CM + "/held", {"Content-Type": ["application/merge-patch+json"]},
                      b'{"metadata":{"finalizers":null}}')

    t = threading.Thread(target=release)
    t.start()
    out = kubectl("delete", "cm", "held", "-n", "demo", "--wait", "--timeout=20s")
    t.join()
    assert (out.stdout, out.stderr) == ('configmap "held" deleted\n', "")
    out = kubectl("rollout", "status", "deploy/web", "-n", "demo", "--timeout=20s")
    assert (out.stdout, out.stderr) == ('deployment "web" successfully rolled out\n', "")
