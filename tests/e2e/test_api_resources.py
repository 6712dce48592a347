"""api-resources against the seeded emulator: the table kubectl prints, filters, sorting, the
formats of our own (wide with bracketed verbs, unknown formats print only the header), and
when discovery is read from the server."""
import pytest


@pytest.mark.parametrize("args", [
    [],
    ["-o", "name"],
    ["--namespaced=false"],
    ["--namespaced=true", "--no-headers"],
    ["--api-group="],
    ["--api-group=apps"],
    ["--verbs=list,watch"],
    ["--verbs=create", "--verbs=delete", "-o", "name"],
    ["--sort-by=kind"],
    ["--sort-by=name"],
])
def test_prints_what_kubectl_prints(tavorctl, kubectl, args):
    ours, theirs = tavorctl("api-resources", *args), kubectl("api-resources", *args)
    assert (ours.code, ours.out, ours.err) == (theirs.code, theirs.out, theirs.err)


def test_wide_lists_verbs_in_brackets(tavorctl, kubectl):
    r = tavorctl("api-resources", "-o", "wide", "--api-group=apps", "--sort-by=name")
    assert r.code == 0, r
    lines = r.out.splitlines()
    assert lines[0].split() == ["NAME", "SHORTNAMES", "APIVERSION", "NAMESPACED", "KIND", "VERBS"]
    deployments = next(line for line in lines if line.startswith("deployments "))
    assert deployments.split(None, 5) == [
        "deployments", "deploy", "apps/v1", "true", "Deployment",
        "[create delete deletecollection get list patch update watch]"]
    # The five leading columns are aligned as in the plain table.
    plain = tavorctl("api-resources", "--api-group=apps", "--sort-by=name").out.splitlines()
    width = len(plain[0]) - len("KIND")
    assert [line[:width] for line in lines] == [line[:width] for line in plain]


def test_other_formats_print_only_the_header(tavorctl):
    r = tavorctl("api-resources", "-o", "json")
    assert (r.code, r.out, r.err) == (0, "NAME   SHORTNAMES   APIVERSION   NAMESPACED   KIND\n", "")


def _discovery_requests(emulator, since):
    return [e["inner"]["path"] for e in emulator.control("GET", f"/journal?since={since}")
            if e.get("inner") and e["inner"]["path"].split("?")[0] in ("/api", "/apis", "/api/v1")]


def test_cached_reuses_discovery_and_plain_runs_refresh_it(tavorctl, emulator):
    assert tavorctl("api-resources").code == 0
    journal = emulator.control("GET", "/journal")
    since = journal[-1]["seq"] if journal else 0
    assert tavorctl("api-resources", "--cached").code == 0
    assert _discovery_requests(emulator, since) == []
    assert tavorctl("api-resources").code == 0
    assert _discovery_requests(emulator, since) != []


def test_missing_credentials_end_before_output(tavorctl):
    r = tavorctl("api-resources", env={"ORBISCLOUD_ACCESS_KEY": None, "ORBISCLOUD_SECRET_KEY": None})
    assert r.code == 1 and r.out == "" and r.err.startswith("error: ")
