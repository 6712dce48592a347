"""describe against the seeded emulator, side by side with a stock kubectl on the direct endpoint.

Descriptions must match byte for byte, ages aside: the two commands run a moment apart, so ages
are normalised, and when an age changed width the columns after it are compared loosely.
"""
import re

import pytest

from test_get import AGE, assert_same

SAME_AS_KUBECTL = [
    # One object of each kind the shop namespace fills, every section shown.
    ["describe", "pod", "api-7d9f", "-n", "shop"],
    ["describe", "deploy", "web", "-n", "shop"],
    ["describe", "rs", "-n", "shop"],
    ["describe", "sts", "db", "-n", "shop"],
    ["describe", "ds", "agent", "-n", "shop"],
    ["describe", "job", "seed-catalog", "-n", "shop"],
    ["describe", "cronjob", "nightly-report", "-n", "shop"],
    ["describe", "svc", "-n", "shop"],
    ["describe", "ep", "-n", "shop"],
    ["describe", "cm", "app-config", "-n", "shop"],
    ["describe", "secret", "app-secret", "-n", "shop"],
    ["describe", "ns", "shop"],
    ["describe", "quota,limits", "-n", "shop"],
    ["describe", "sa", "builder", "-n", "shop"],
    ["describe", "pvc", "data", "-n", "shop"],
    ["describe", "nodes"],
    ["describe", "pv", "pv-data"],
    ["describe", "ingress", "web", "-n", "shop"],
    ["describe", "hpa", "web", "-n", "shop"],
    ["describe", "role,rolebinding", "-n", "shop"],
    ["describe", "clusterrole", "cluster-admin", "view"],
    ["describe", "clusterrolebinding", "cluster-admin"],
    ["describe", "storageclass,priorityclass"],
    # Kinds without a describer of their own: the generic one.
    ["describe", "events", "-n", "demo"],
    # The demo namespace: a pod, a deployment, a service, a namespace without quotas.
    ["describe", "pods", "-n", "demo"],
    ["describe", "deploy,svc", "-n", "demo"],
    ["describe", "ns", "demo"],
    ["describe", "svc", "kubernetes"],
    # Selection: type/name pairs, labels, all namespaces, events off, small pages.
    ["describe", "deploy/web", "svc/web", "-n", "demo"],
    ["describe", "pods", "-l", "app=web", "-n", "shop"],
    ["describe", "deploy", "-A"],
    ["describe", "pods", "-n", "shop", "--show-events=false"],
    ["describe", "pods", "-n", "shop", "--chunk-size=1"],
    # The name-prefix fallback, and names that match neither way.
    ["describe", "pods", "web", "-n", "shop"],
    ["describe", "pods", "nosuch", "-n", "shop"],
    ["describe", "pod", "nope", "standalone", "-n", "demo"],
    ["describe", "pods", "-l", "tavor-e2e=none"],
    ["describe", "pods", "-A", "-l", "tavor-e2e=none"],
    ["describe", "nosuchtype"],
]


LIMIT_ROW = re.compile(r"^ *(Container|Pod|PersistentVolumeClaim) ")


def limit_rows_sorted(result):
    """kubectl prints a limit range's resources in Go map order, which changes from run to run;
    sort each run of limit rows so that only their content is compared."""
    lines, run, out = result.out.split("\n"), [], []
    for line in lines + [None]:
        if line is not None and LIMIT_ROW.match(line):
            run.append(line)
            continue
        out += sorted(run)
        run = []
        if line is not None:
            out.append(line)
    result.out = "\n".join(out)
    return result


@pytest.mark.parametrize("args", SAME_AS_KUBECTL, ids=lambda a: " ".join(a))
def test_describes_what_kubectl_describes(tavorctl, kubectl, args):
    compare = lambda: assert_same(limit_rows_sorted(tavorctl(*args)), limit_rows_sorted(kubectl(*args)))
    try:
        compare()
    except AssertionError:
        # Live status (a quota's usage) may change between the two runs; compare a second pair.
        compare()


def test_describe_from_a_manifest(tavorctl, kubectl, tmp_path):
    manifest = kubectl("get", "deploy", "web", "-n", "shop", "-o", "yaml").out
    (tmp_path / "deploy.yaml").write_text(manifest)
    assert_same(tavorctl("describe", "-f", str(tmp_path / "deploy.yaml")),
                kubectl("describe", "-f", str(tmp_path / "deploy.yaml")))


def test_descriptions_are_separated_by_a_blank_line(tavorctl):
    r = tavorctl("describe", "pods", "-n", "shop", "-l", "app=web")
    assert r.code == 0, r
    blocks = r.out.split("\n\n\nName:")
    assert len(blocks) == 3
    assert not r.out.endswith("\n\n")


def test_prefix_matches_end_with_one_line_feed_each(tavorctl):
    r = tavorctl("describe", "pods", "web", "-n", "shop")
    assert r.code == 0, r
    assert r.out.count("\nName:") + r.out.startswith("Name:") == 3
    assert r.out.endswith("\n\n")


@pytest.mark.parametrize("args, err", [
    ([], 'error: You must specify the type of resource to describe. Use "tavorctl api-resources" for a complete '
         "list of supported resources.\n"),
    (["pods", "nosuch", "-n", "shop"], 'Error from server (NotFound): pods "nosuch" not found\n'),
])
def test_failures_print_their_text_and_exit_1(tavorctl, args, err):
    r = tavorctl("describe", *args)
    assert (r.code, r.out, r.err) == (1, "", err)


def test_no_resources_found(tavorctl):
    r = tavorctl("describe", "pods", "-n", "shop", "-l", "tavor-e2e=none")
    assert (r.code, r.out, r.err) == (0, "", "No resources found in shop namespace.\n")
    r = tavorctl("describe", "pods", "-A", "-l", "tavor-e2e=none")
    assert (r.code, r.out, r.err) == (0, "", "No resources found\n")


def test_events_are_found_by_the_objects_reference(tavorctl, emulator):
    journal = emulator.control("GET", "/journal")
    since = journal[-1]["seq"] if journal else 0
    assert tavorctl("describe", "deploy", "web", "-n", "shop", "--chunk-size=7").code == 0
    paths = [e["inner"]["path"] for e in emulator.control("GET", f"/journal?since={since}")
             if e.get("inner") and "/events" in e["inner"]["path"]]
    assert len(paths) == 1, paths
    assert paths[0].startswith("/api/v1/namespaces/shop/events?")
    query = paths[0].split("?", 1)[1]
    assert "limit=7" in query
    assert "involvedObject.name%3Dweb" in query and "involvedObject.kind%3DDeployment" in query


def test_show_events_false_leaves_the_section_out(tavorctl):
    r = tavorctl("describe", "pod", "api-7d9f", "-n", "shop", "--show-events=false")
    assert r.code == 0, r
    assert "Events:" not in r.out
    assert "Events:" in tavorctl("describe", "pod", "api-7d9f", "-n", "shop").out
