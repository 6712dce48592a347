"""delete side by side with a stock kubectl: each runs the same session of commands on its own
copy of a small set of objects (twin namespaces built alike in the one emulator), and both must
print the same and leave the same objects."""
import pytest

from conftest import list_objects

SETUP = """
apiVersion: v1
kind: List
items:
- {apiVersion: v1, kind: ConfigMap, metadata: {name: a, labels: {tier: one}}}
- {apiVersion: v1, kind: ConfigMap, metadata: {name: b, labels: {tier: one}}}
- {apiVersion: v1, kind: ConfigMap, metadata: {name: c, labels: {tier: two}}}
- {apiVersion: v1, kind: ConfigMap, metadata: {name: d}}
- {apiVersion: v1, kind: ConfigMap, metadata: {name: e}}
- {apiVersion: v1, kind: Secret, metadata: {name: s}}
- {apiVersion: v1, kind: Pod, metadata: {name: p}, spec: {containers: [{name: c, image: nginx}]}}
"""

# Every command of the session, run in order; each is followed by the namespace flag.
SESSION = [
    ["delete", "cm", "a", "--dry-run=client"],
    ["delete", "cm", "a", "--dry-run=server"],
    ["delete", "cm", "a", "-o", "name", "--dry-run=server"],
    ["delete", "cm", "a"],
    ["delete", "cm", "a"],
    ["delete", "cm", "a", "--ignore-not-found"],
    ["delete", "cm", "nope", "b"],
    ["delete", "cm", "-l", "tier=none"],
    ["delete", "cm", "-l", "tier=two", "-o", "name"],
    ["delete", "cm", "--all", "-l", "tier=two"],
    ["delete", "cm", "--all", "--field-selector", "metadata.name=d"],
    ["delete", "cm", "d", "-o", "yaml"],
    ["delete", "cm", "d", "--now", "--force"],
    ["delete", "cm", "d", "--now"],
    ["delete", "cm/e", "secret/s"],
    ["delete", "pod", "p", "--force"],
    ["delete", "cm"],
    ["delete", "cm", "../x"],
    ["delete", "cm", "--field-selector", "metadata.name=kube-root-ca.crt", "--dry-run=client"],
]


def _names(kubectl, ns):
    return sorted((i["kind"], i["metadata"]["name"]) for i in list_objects(kubectl.env, "cm,secret,pods", ns))


@pytest.fixture
def twins(kubectl):
    for ns in ("e2e-del-t", "e2e-del-k"):
        kubectl("delete", "ns", ns, "--ignore-not-found", "--wait")
        assert kubectl("create", "ns", ns).code == 0
        r = kubectl("apply", "-n", ns, "-f", "-", stdin=SETUP)
        assert r.code == 0, r
    yield "e2e-del-t", "e2e-del-k"
    for ns in ("e2e-del-t", "e2e-del-k"):
        kubectl("delete", "ns", ns, "--wait=false")


def test_a_session_prints_and_leaves_what_kubectl_does(tavorctl, kubectl, twins):
    ours_ns, theirs_ns = twins
    for args in SESSION:
        ours = tavorctl(*args, "-n", ours_ns)
        theirs = kubectl(*args, "-n", theirs_ns)
        # Hints name the program by the name it was started with.
        ours_err = ours.err.replace("'tavorctl ", "'kubectl ")
        assert (ours.code, ours.out, ours_err) == (theirs.code, theirs.out, theirs.err), \
            f"{args}\ntavorctl {ours!r}\nkubectl {theirs!r}"
        assert _names(kubectl, ours_ns) == _names(kubectl, theirs_ns), args
    assert _names(kubectl, ours_ns) == [("ConfigMap", "kube-root-ca.crt")]


def test_cluster_scoped_warning_and_files(tavorctl, kubectl, tmp_path):
    manifest = tmp_path / "ns.yaml"
    for ns in ("e2e-del-x", "e2e-del-y"):
        kubectl("create", "ns", ns)
    manifest.write_text("apiVersion: v1\nkind: Namespace\nmetadata:\n  name: e2e-del-x\n")
    for run in (tavorctl, kubectl):
        r = run("delete", "-f", str(manifest), "-n", "demo", "--dry-run=server")
        assert (r.code, r.out, r.err) == (
            0, 'namespace "e2e-del-x" deleted (server dry run)\n',
            "Warning: deleting cluster-scoped resources, not scoped to the provided namespace\n"), r
    ours = tavorctl("delete", "ns", "e2e-del-x", "e2e-del-y", "-n", "demo")
    assert (ours.code, ours.out, ours.err) == (
        0, 'namespace "e2e-del-x" deleted\nnamespace "e2e-del-y" deleted\n',
        "Warning: deleting cluster-scoped resources, not scoped to the provided namespace\n"), ours
