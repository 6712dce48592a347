"""get against the seeded emulator, side by side with a stock kubectl on the direct endpoint.

Outputs must match byte for byte; only ages may differ (the two commands run a moment apart),
so AGE values are normalised, and column alignment is then compared loosely only when the
ages themselves differed.
"""
import os
import re
import shutil
import subprocess

import pytest

AGE = re.compile(r"(?<![\w.:/-])(?:\d+[smhdy](?:\d+[smhd])?|<unknown>|<invalid>)(?![\w.:/-])")


def normalised(text):
    return AGE.sub("AGE", text)


def assert_same(ours, theirs):
    assert (ours.code, ours.err) == (theirs.code, theirs.err), f"tavorctl {ours!r}\nkubectl {theirs!r}"
    if normalised(ours.out) == normalised(theirs.out):
        return
    # A width change of an age (59s -> 60s -> 2m) moves the columns after it.
    squeeze = lambda s: re.sub(r" +", " ", normalised(s))
    assert AGE.findall(ours.out) != AGE.findall(theirs.out) and squeeze(ours.out) == squeeze(theirs.out), \
        f"tavorctl:\n{ours.out}\nkubectl:\n{theirs.out}"


SAME_AS_KUBECTL = [
    # Tables: several types, all namespaces, wide, labels, kinds, sorting, chunking.
    ["get", "pods,svc", "-n", "demo"],
    ["get", "pods,svc", "-n", "demo", "--no-headers"],
    ["get", "deploy,rs,pods", "-n", "demo", "--show-labels"],
    ["get", "all", "-n", "demo"],
    ["get", "pods", "-A"],
    ["get", "pods", "-A", "-o", "wide"],
    ["get", "pods,ns", "-A"],
    ["get", "ns,pods", "-A", "--sort-by=.metadata.name"],
    ["get", "pods", "-n", "demo", "-L", "app", "-L", "pod-template-hash"],
    ["get", "pods", "-n", "demo", "--show-kind"],
    ["get", "pods", "-n", "demo", "--sort-by=.metadata.name"],
    ["get", "pods", "-n", "demo", "--chunk-size=1"],
    ["get", "pods", "-n", "demo", "--server-print=false"],
    ["get", "pods", "-n", "demo", "-l", "app=web"],
    ["get", "pods", "-A", "--field-selector", "metadata.namespace=demo"],
    ["get", "deploy/web", "svc/web", "-n", "demo"],
    ["get", "deploy", "-n", "demo", "-o", "wide"],
    ["get", "nodes"],
    # Custom columns and templates.
    ["get", "pods", "-n", "demo", "-o", "custom-columns=NAME:.metadata.name,IMAGE:.spec.containers[*].image"],
    ["get", "pods", "-n", "demo", "-o", "custom-columns=NAME:.metadata.name", "--no-headers"],
    ["get", "pods", "-n", "demo", "-o", 'jsonpath={range .items[*]}{.metadata.name}{"\\t"}{.status.phase}{"\\n"}{end}'],
    ["get", "pods", "-n", "demo", "-o",
     'jsonpath={.items[?(@.metadata.name=="standalone")].spec.containers[0].image}'],
    ["get", "pods", "-n", "demo", "-o", "jsonpath-as-json={.items[*].metadata.name}"],
    ["get", "pods", "-n", "demo", "-o",
     'go-template={{range .items}}{{printf "%s %s\\n" .metadata.name .status.phase}}{{end}}'],
    ["get", "pod", "standalone", "-n", "demo", "-o", "template", "--template={{.status.phase}}"],
    # Structured formats of one object and of lists.
    ["get", "pod", "standalone", "-n", "demo", "-o", "yaml"],
    ["get", "pod", "standalone", "-n", "demo", "-o", "json"],
    ["get", "pods", "-n", "demo", "-o", "yaml"],
    ["get", "pods", "-n", "demo", "-o", "json"],
    ["get", "pods", "-n", "demo", "-o", "json", "--sort-by=.metadata.name"],
    ["get", "deploy,svc", "-n", "demo", "-o", "name"],
    ["get", "pod", "standalone", "-n", "demo", "--subresource=status", "-o", "json"],
    ["get", "pods", "-l", "tavor-e2e=none", "-o", "json"],
    # Failures and their texts.
    ["get", "pod", "nope", "-n", "demo"],
    ["get", "pod", "nope", "standalone", "-n", "demo"],
    ["get", "pod", "nope", "-n", "demo", "-o", "json"],
    ["get", "pod", "nope", "-n", "demo", "--ignore-not-found"],
    ["get", "pod", "nope", "-n", "demo", "-o", "json", "--ignore-not-found"],
    ["get", "pods", "-l", "tavor-e2e=none"],
    ["get", "nodes", "-l", "tavor-e2e=none"],
    ["get", "pods", "--show-labels", "-o", "json"],
    ["get", "pods", "-n", "demo", "-o", "foo"],
    ["get", "pods", "-n", "demo", "-o", "jsonpath={.items[0].nope}", "--allow-missing-template-keys=false"],
    ["get", "nosuchtype"],
]


@pytest.mark.parametrize("args", SAME_AS_KUBECTL, ids=lambda a: " ".join(a))
def test_prints_what_kubectl_prints(tavorctl, kubectl, args):
    assert_same(tavorctl(*args), kubectl(*args))


def test_files_directories_and_stdin(tavorctl, kubectl, tmp_path):
    manifest = kubectl("get", "pod", "standalone", "-n", "demo", "-o", "yaml").out
    (tmp_path / "pod.yaml").write_text(manifest)
    for args in (["-f", str(tmp_path / "pod.yaml")], ["-f", str(tmp_path), "-o", "name"]):
        assert_same(tavorctl("get", *args), kubectl("get", *args))
    assert_same(tavorctl("get", "-f", "-", "-o", "name", stdin=manifest),
                kubectl("get", "-f", "-", "-o", "name", stdin=manifest))


@pytest.mark.parametrize("args, err", [
    ([], 'You must specify the type of resource to get. Use "tavorctl api-resources" for a complete list of '
         "supported resources.\n\nerror: Required resource not specified.\nSee 'tavorctl get -h' for help and "
         "examples\n"),
    (["pods", "--show-labels", "-o", "yaml"], "error: --show-labels option cannot be used with yaml printer\n"),
    (["pod", "standalone", "-n", "demo", "--subresource=foo"],
     'error: invalid subresource value: "foo". Must be one of [status scale]\n'),
    (["pod", "nope", "-n", "demo"], 'Error from server (NotFound): pods "nope" not found\n'),
])
def test_failures_print_their_text_and_exit_1(tavorctl, args, err):
    r = tavorctl("get", *args)
    assert (r.code, r.out, r.err) == (1, "", err)


def test_empty_results(tavorctl):
    r = tavorctl("get", "pods", "-l", "tavor-e2e=none")
    assert (r.code, r.out, r.err) == (0, "", "No resources found in default namespace.\n")
    r = tavorctl("get", "pods", "-A", "-l", "tavor-e2e=none")
    assert (r.code, r.out, r.err) == (0, "", "No resources found\n")
    r = tavorctl("get", "pod", "nope", "-n", "demo", "--ignore-not-found")
    assert (r.code, r.out, r.err) == (0, "", "")


def _inner_requests(emulator, since):
    return [e["inner"] for e in emulator.control("GET", f"/journal?since={since}")
            if e.get("inner") and "/pods" in e["inner"]["path"]]


def _last_seq(emulator):
    journal = emulator.control("GET", "/journal")
    return journal[-1]["seq"] if journal else 0


TABLE_ACCEPT = ("application/json;as=Table;v=v1;g=meta.k8s.io,application/json;as=Table;v=v1beta1;g=meta.k8s.io,"
                "application/json")


@pytest.mark.parametrize("args, accept, query", [
    ([], TABLE_ACCEPT, "limit=500"),
    (["-o", "wide"], TABLE_ACCEPT, "limit=500"),
    (["--sort-by=.metadata.name"], TABLE_ACCEPT, "includeObject=Object"),
    (["-o", "yaml"], "application/json", "limit=500"),
    (["-o", "custom-columns=N:.metadata.name"], "application/json", "limit=500"),
    (["--chunk-size=0"], TABLE_ACCEPT, ""),
])
def test_list_request_shape(tavorctl, emulator, args, accept, query):
    since = _last_seq(emulator)
    r = tavorctl("get", "pods", "-n", "demo", *args)
    assert r.code == 0, r
    lists = [i for i in _inner_requests(emulator, since) if i["method"] == "GET"]
    assert len(lists) == 1, lists
    path = lists[0]["path"]
    assert lists[0]["header"]["Accept"] == [accept]
    assert path.split("?", 1)[1:] == ([query] if query else [])


def test_help_names_the_program(tavorctl):
    r = tavorctl("get", "--help")
    assert r.code == 0
    assert r.out.startswith("Display one or many resources.\n\n Prints a table") or \
        r.out.startswith("Display one or many resources.")
    assert 'Use "tavorctl api-resources" for a complete list of supported resources.' in r.out
    assert "  # List all pods in ps output format\n  tavorctl get pods\n" in r.out
    assert ("tavorctl get [(-o|--output=)json|yaml|name|go-template|go-template-file|template|templatefile|jsonpath|"
            "jsonpath-as-json|jsonpath-file|custom-columns|custom-columns-file|wide] (TYPE[.VERSION][.GROUP] "
            "[NAME | -l label] | TYPE[.VERSION][.GROUP]/NAME ...) [flags]") in r.out
    assert "--use-openapi-print-columns" not in r.out


@pytest.mark.parametrize("words", [
    ["get", "po"],
    ["get", "pods", "-n", "demo", ""],
    ["get", "-n", "demo", "pods/w"],
    ["get", "-n", "demo", "pods/standalone", "p"],
    ["get", "-o", "j"],
])
def test_completion_matches_kubectl(tavorctl, emulator, tmp_path, words):
    kubectl = shutil.which("kubectl")
    if kubectl is None:
        pytest.skip("kubectl is not installed")
    # __complete must be the first word, so kubectl takes its configuration from the environment.
    env = dict(os.environ, KUBECONFIG=emulator.env["KUBECONFIG"], HOME=str(tmp_path))
    run_kubectl = lambda *a: subprocess.run([kubectl, *a], capture_output=True, text=True, env=env, timeout=60)
    # Type completion reads the discovery cache only; warm both caches first.
    tavorctl("api-resources")
    run_kubectl("api-resources")
    assert tavorctl("__complete", *words).out == run_kubectl("__complete", *words).stdout
