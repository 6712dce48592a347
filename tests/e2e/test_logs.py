"""logs against the emulator, side by side with a stock kubectl on the direct endpoint.

The objects live in a namespace of their own so that the listings of other tests stay as seeded.
Followed logs end when the emulator's control API ends the container; through the tunnel a
followed log is one reply that arrives when the stream ends.
"""
import json
import subprocess
import time
import urllib.request

import pytest

NS = "logs-e2e"

OBJECTS = [
    {"apiVersion": "v1", "kind": "Namespace", "metadata": {"name": NS}},
    {"apiVersion": "v1", "kind": "Pod", "metadata": {"name": "solo", "namespace": NS, "labels": {"app": "solo"}},
     "spec": {"containers": [{"name": "main", "image": "busybox"}]}},
    {"apiVersion": "v1", "kind": "Pod", "metadata": {"name": "multi", "namespace": NS, "labels": {"app": "multi"}},
     "spec": {"initContainers": [{"name": "setup", "image": "busybox"}],
              "containers": [{"name": "app", "image": "nginx"}, {"name": "sidecar", "image": "busybox"}]}},
    {"apiVersion": "v1", "kind": "Pod",
     "metadata": {"name": "annotated", "namespace": NS,
                  "annotations": {"kubectl.kubernetes.io/default-container": "side"}},
     "spec": {"containers": [{"name": "app", "image": "nginx"}, {"name": "side", "image": "busybox"}]}},
    {"apiVersion": "v1", "kind": "Pod",
     "metadata": {"name": "stale", "namespace": NS,
                  "annotations": {"kubectl.kubernetes.io/default-container": "gone"}},
     "spec": {"containers": [{"name": "app", "image": "nginx"}, {"name": "side", "image": "busybox"}]}},
    {"apiVersion": "apps/v1", "kind": "Deployment", "metadata": {"name": "web", "namespace": NS},
     "spec": {"replicas": 2, "selector": {"matchLabels": {"app": "web"}},
              "template": {"metadata": {"labels": {"app": "web"}},
                           "spec": {"containers": [{"name": "nginx", "image": "nginx"}]}}}},
    {"apiVersion": "apps/v1", "kind": "Deployment", "metadata": {"name": "empty", "namespace": NS},
     "spec": {"replicas": 0, "selector": {"matchLabels": {"app": "empty"}},
              "template": {"metadata": {"labels": {"app": "empty"}},
                           "spec": {"containers": [{"name": "c", "image": "nginx"}]}}}},
    {"apiVersion": "apps/v1", "kind": "StatefulSet", "metadata": {"name": "db", "namespace": NS},
     "spec": {"replicas": 1, "serviceName": "db", "selector": {"matchLabels": {"app": "db"}},
              "template": {"metadata": {"labels": {"app": "db"}},
                           "spec": {"containers": [{"name": "db", "image": "postgres"}]}}}},
    {"apiVersion": "batch/v1", "kind": "Job", "metadata": {"name": "pi", "namespace": NS},
     "spec": {"template": {"spec": {"restartPolicy": "Never", "containers": [{"name": "pi", "image": "perl"}]}}}},
    {"apiVersion": "v1", "kind": "Service", "metadata": {"name": "web", "namespace": NS},
     "spec": {"selector": {"app": "web"}, "ports": [{"port": 80}]}},
    {"apiVersion": "v1", "kind": "Service", "metadata": {"name": "ext", "namespace": NS},
     "spec": {"type": "ExternalName", "externalName": "example.com"}},
    {"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "cfg", "namespace": NS}},
]


def followed_pod(name, containers=("main",), app="follow"):
    return {"apiVersion": "v1", "kind": "Pod", "metadata": {"name": name, "namespace": NS, "labels": {"app": app}},
            "spec": {"containers": [{"name": c, "image": "busybox"} for c in containers]}}


@pytest.fixture(scope="module", autouse=True)
def seeded(emulator):
    emulator.control("POST", "/seed", OBJECTS)
    yield
    emulator.control("POST", "/settings", {"tunnel_stream_limit": 30})


def assert_same(ours, theirs):
    # Usage hints name the program.
    theirs.err = theirs.err.replace("'kubectl logs -h'", "'tavorctl logs -h'")
    assert (ours.code, ours.err, ours.out) == (theirs.code, theirs.err, theirs.out), \
        f"tavorctl {ours!r}\nkubectl {theirs!r}"


@pytest.mark.parametrize("args", [
    ["solo"],
    ["pod/solo", "--tail=2"],
    ["solo", "main", "--timestamps"],
    ["solo", "-c", "main", "--tail=0"],
    ["solo", "--limit-bytes=10"],  # the last line is cut: printed without a line feed
    ["solo", "--since=1h"],
    ["solo", "--since-time=2020-01-01T00:00:00Z"],
    ["solo", "-p"],
    ["multi"],
    ["multi", "-c", "sidecar", "--tail=1"],
    ["multi", "-c", "setup"],
    ["annotated", "--tail=1"],
    ["stale", "--tail=1"],
    ["deploy/web", "--tail=1"],
    ["svc/web", "--tail=1"],
    ["sts/db", "--tail=1"],
    ["job/pi"],
    ["-l", "app=solo"],
    ["-l", "app=solo", "--tail=-1"],
    ["-l", "app=none"],
    ["nosuch"],
    ["deploy/nosuch"],
    ["svc/ext"],
    ["configmap/cfg"],
    ["solo", "-c", "nope"],
    ["solo", "--since=1s", "--since-time=2020-01-01T00:00:00Z"],
    ["solo", "main", "-c", "main"],
    ["solo", "--limit-bytes=-1"],
    ["solo", "--since=-1s"],
    ["solo", "--tail=-2"],
    ["solo", "--since-time=yesterday"],
    ["solo", "--pod-running-timeout=0"],
    ["solo", "-l", "app=solo"],
    ["-f", "-l", "app=web", "--max-log-requests=1"],
], ids=lambda a: " ".join(a))
def test_prints_what_kubectl_prints(tavorctl, kubectl, args):
    assert_same(tavorctl("logs", "-n", NS, *args), kubectl("logs", "-n", NS, *args))


def test_selector_over_several_pods_prints_each_pods_lines(tavorctl, kubectl):
    # The order of the pods is kubectl's map order (random); the lines of each pod are not.
    ours, theirs = tavorctl("logs", "-n", NS, "-l", "app=web"), kubectl("logs", "-n", NS, "-l", "app=web")
    assert (ours.code, ours.err) == (theirs.code, theirs.err)
    assert sorted(ours.out.splitlines()) == sorted(theirs.out.splitlines())


@pytest.mark.parametrize("args", [[], ["solo", "main", "extra"]], ids=["none", "three"])
def test_wrong_argument_count(tavorctl, kubectl, args):
    ours, theirs = tavorctl("logs", "-n", NS, *args), kubectl("logs", "-n", NS, *args)
    # The use line is this program's own; kubectl's adds "[-c CONTAINER]".
    assert ours.code == theirs.code == 1
    assert ours.err == theirs.err.replace(" [-c CONTAINER]", "").replace("kubectl logs", "tavorctl logs")


def test_waits_for_a_pod_of_a_workload_without_one(tavorctl, kubectl):
    args = ("logs", "-n", NS, "deploy/empty", "--pod-running-timeout=2s")
    assert_same(tavorctl(*args), kubectl(*args))


def start(emulator, tavorctl_cmd, kubectl_cmd):
    procs = [subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
             for cmd, env in (tavorctl_cmd, kubectl_cmd)]
    time.sleep(1.5)  # both are waiting on the followed stream
    return procs


def finish(procs):
    out = []
    for p in procs:
        stdout, stderr = p.communicate(timeout=30)
        out.append((p.returncode, stdout, stderr))
    return out


def command_lines(emulator, tavorctl, tmp_path, *args):
    """The argv and environment of both programs, without running them."""
    import os
    binary = os.environ.get("TAVORCTL") or str(__import__("pathlib").Path(__file__).resolve().parents[2] / "build" / "tavorctl")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISCLOUD_")}
    env.update({k: emulator.env[k] for k in ("ORBISCLOUD_ACCESS_KEY", "ORBISCLOUD_SECRET_KEY", "ORBISCLOUD_REGION",
                                             "SSL_CERT_FILE", "ORBISCLOUD_API_DOMAIN", "ORBISCLOUD_LOCATION_ENDPOINT")
                if k in emulator.env})
    env.update({"TAVORCACHEDIR": str(tmp_path / "cache"), "HOME": str(tmp_path)})
    ours = ([binary, "--server", emulator.server, "logs", "-n", NS, *args], env)
    theirs = (["kubectl", "--kubeconfig", emulator.env["KUBECONFIG"], "--cache-dir", str(tmp_path / "kc"),
               "logs", "-n", NS, *args], None)
    return ours, theirs


def test_follow_ends_when_the_container_ends(emulator, tavorctl, tmp_path):
    emulator.control("POST", "/settings", {"tunnel_stream_limit": 10})
    emulator.control("POST", "/seed", [followed_pod("tail-one", app="tail-one")])
    procs = start(emulator, *command_lines(emulator, tavorctl, tmp_path, "tail-one", "-f", "--tail=1"))
    emulator.control("POST", "/kube/log", {"namespace": NS, "pod": "tail-one", "text": "first\nsecond\n"})
    emulator.control("POST", "/kube/log", {"namespace": NS, "pod": "tail-one", "text": "no feed"})
    started = time.time()
    emulator.control("POST", "/kube/exit", {"namespace": NS, "pod": "tail-one"})
    ours, theirs = finish(procs)
    assert time.time() - started < 8  # ended by the container, not by the tunnel's limit
    assert ours == theirs
    assert ours[1].splitlines()[-3:] == ["first", "second", "no feed"]


def test_follow_of_several_pods_in_parallel(emulator, tavorctl, tmp_path):
    emulator.control("POST", "/settings", {"tunnel_stream_limit": 10})
    emulator.control("POST", "/seed", [followed_pod("fa", app="fan"), followed_pod("fb", app="fan")])
    procs = start(emulator, *command_lines(emulator, tavorctl, tmp_path, "-l", "app=fan", "-f", "--tail=0"))
    for pod in ("fa", "fb"):
        emulator.control("POST", "/kube/log", {"namespace": NS, "pod": pod, "text": f"{pod} line 1\n{pod} line 2\n"})
    for pod in ("fa", "fb"):
        emulator.control("POST", "/kube/exit", {"namespace": NS, "pod": pod})
    ours, theirs = finish(procs)
    assert (ours[0], ours[2]) == (theirs[0], theirs[2])
    assert sorted(ours[1].splitlines()) == sorted(theirs[1].splitlines()) == \
        ["fa line 1", "fa line 2", "fb line 1", "fb line 2"]


def test_follow_through_the_tunnel_ends_at_the_services_limit(emulator, tavorctl):
    # A container that keeps running: the service ends the followed log after its limit, and
    # the command prints what came until then and succeeds.
    emulator.control("POST", "/settings", {"tunnel_stream_limit": 2})
    emulator.control("POST", "/seed", [followed_pod("long-runner", app="long")])
    emulator.control("POST", "/kube/log", {"namespace": NS, "pod": "long-runner", "text": "still here\n"})
    started = time.time()
    r = tavorctl("logs", "-n", NS, "long-runner", "-f", "--tail=1")
    assert time.time() - started >= 2
    assert (r.code, r.out, r.err) == (0, "still here\n", "")


def test_a_reply_that_breaks_halfway_ends_after_the_lines_before_the_break(emulator, tavorctl):
    # The log is written as the reply arrives, so a body that turns bad in the middle ends the
    # command with the error, after what came before it.
    text = "".join(f"{i:08d} {'x' * 90}\n" for i in range(4000))
    emulator.control("POST", "/seed", [followed_pod("broken-reply", app="broken")])
    emulator.control("POST", "/kube/log", {"namespace": NS, "pod": "broken-reply", "text": text})
    whole = tavorctl("logs", "-n", NS, "broken-reply")
    assert (whole.code, whole.err) == (0, "") and whole.out.endswith(text)
    emulator.control("POST", "/faults", {"kind": "bad-base64", "at": 300000, "inner_path": "/broken-reply/log"})
    r = tavorctl("logs", "-n", NS, "broken-reply")
    assert r.code == 1
    assert r.err == "Unable to connect to the server: illegal base64 data at input byte 300000\n"
    assert r.out and whole.out.startswith(r.out) and len(r.out) < 300000 / 4 * 3
