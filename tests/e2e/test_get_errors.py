"""get's failure texts and edge cases, side by side with a stock kubectl on the direct endpoint."""
import re

import pytest

from test_get import assert_same

SAME_AS_KUBECTL = [
    # Argument forms.
    ["get", "pod/a/b"],
    ["get", "pod/"],
    ["get", "/a"],
    ["get", "pods,svc/a"],
    ["get", "pods,"],
    ["get", ",pods", "-n", "demo"],
    ["get", "pods", "x", "--field-selector", "metadata.name=x"],
    ["get", "pods", "x", "-l", "app=web"],
    ["get", "pod/x", "-l", "app=web"],
    ["get", "pods", "-n", "demo", "--subresource=status"],
    # A missing object in a namespace that does not exist names the namespace.
    ["get", "pod", "x", "-n", "nosuchns"],
    ["get", "deploy", "x", "y", "-n", "nosuchns", "-o", "name"],
    ["get", "pod", "x", "-n", "demo"],
    # List failures carry the resource and the selectors.
    ["get", "pods", "-n", "demo", "--field-selector", "foo=bar"],
    ["get", "pods,svc", "-n", "demo", "-l", "app=web", "--field-selector", "foo=bar", "-o", "json"],
    # Printers.
    ["get", "pods", "-n", "demo", "-o", "custom-columns=A:.metadata.name,B:.x["],
    ["get", "pod", "standalone", "-n", "demo", "-o",
     'go-template={{printf "%5.1f|%-6.3s|%[2]d|%[1]x|%[3]q|%!|%.*d" .spec.terminationGracePeriodSeconds '
     '.metadata.name "q" 3}}'],
    ["get", "pod", "standalone", "-n", "demo", "-o",
     'go-template={{printf "%[5]d %[0]d %d %[2]*d %.[2]d" 1 2}}'],
    ["get", "pods", "-n", "demo", "--sort-by=.foo"],
    ["get", "pods,svc", "-n", "demo", "--sort-by=.spec.clusterIP"],
]


@pytest.mark.parametrize("args", SAME_AS_KUBECTL, ids=lambda a: " ".join(a))
def test_fails_as_kubectl_does(tavorctl, kubectl, args):
    assert_same(tavorctl(*args), kubectl(*args))


def test_hint_names_the_program(tavorctl):
    r = tavorctl("get", "pods", "pod/x")
    assert (r.code, r.out) == (1, "")
    assert r.err == ("error: there is no need to specify a resource type as a separate argument when passing "
                     "arguments in resource/name form (e.g. 'tavorctl get resource/<resource_name>' instead of "
                     "'tavorctl get resource resource/<resource_name>'\n")


# kubectl stops on an unsortable field with a fatal log line; only its time and process id differ.
@pytest.mark.parametrize("output", [[], ["-o", "name"]])
def test_unsortable_field_is_fatal(tavorctl, kubectl, output):
    args = ["get", "pods", "-n", "demo", "--sort-by=.metadata.labels", *output]
    ours, theirs = tavorctl(*args), kubectl(*args)
    header = re.compile(r"^F\d{4} \d\d:\d\d:\d\d\.\d{6} +\d+ ", re.M)
    assert header.match(ours.err), ours.err
    assert (ours.code, ours.out, header.sub("", ours.err)) == (theirs.code, theirs.out, header.sub("", theirs.err))


MANIFEST_WITHOUT_NAMESPACE = "apiVersion: v1\nkind: Pod\nmetadata:\n  name: standalone\n"


def test_files(tavorctl, kubectl, tmp_path):
    pods = kubectl("get", "pods", "-n", "demo", "-o", "yaml").out
    (tmp_path / "pods.yaml").write_text(pods)
    (tmp_path / "plain.yaml").write_text(MANIFEST_WITHOUT_NAMESPACE)
    (tmp_path / "bad.yaml").write_text("a: [\n")
    (tmp_path / "empty").mkdir()
    cases = [
        # A selector filters the objects files name (a server table has no labels to match).
        ["-f", "pods.yaml", "-l", "app=web", "-o", "name"],
        ["-f", "pods.yaml", "-l", "app=web"],
        ["-f", "pods.yaml", "-l", "app in (web"],
        # Across all namespaces an object without a namespace cannot be fetched.
        ["-f", "plain.yaml", "-A"],
        ["-f", "plain.yaml", "-A", "-o", "name"],
        ["-f", "plain.yaml", "-n", "demo"],
        # Read errors: kubectl's wording and prefix.
        ["-f", "bad.yaml"],
        ["-f", "bad.yaml", "-o", "name"],
        ["-f", "bad.yaml", "-f", "plain.yaml", "-n", "demo", "-o", "name"],
        ["-f", "nosuch.yaml"],
        ["-f", "empty"],
        ["-f", "pods.yaml", "pods"],
        ["-f", "pods.yaml", "pod/x"],
    ]
    for case in cases:
        args = ["get", *[str(tmp_path / a) if a.endswith((".yaml", "empty")) else a for a in case]]
        assert_same(tavorctl(*args), kubectl(*args))
