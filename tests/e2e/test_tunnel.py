"""The REST layer through the tunnel: discovery cache, name resolution, configuration errors,
service and Kubernetes errors, malformed replies, signatures and connection reuse, all seen from
the real binary against the emulator."""
import json
import pathlib
import re

import pytest

DISCOVERY_PATHS = re.compile(r"^/(api|apis)(/[^/?]+){0,2}(\?.*)?$|^/openapi/")


def journal_since(emulator, seq):
    return emulator.control("GET", f"/journal?since={seq}")


def last_seq(emulator):
    entries = emulator.control("GET", "/journal")
    return entries[-1]["seq"] if entries else 0


def inner_paths(entries):
    return [e["inner"]["path"] for e in entries if "inner" in e]


def assert_all_accepted(entries):
    """Every call passed the gateway's independent signature check and client-header checks."""
    assert entries, "no call reached the gateway"
    for e in entries:
        assert e["verdict"] == "accepted", e
        assert e["kind"] == "roa", e
        assert e["action"] == "VirtualServerProxy", e
        assert not e.get("notes"), e


@pytest.fixture(autouse=True)
def clean_faults(emulator):
    emulator.control("DELETE", "/faults")
    yield
    emulator.control("DELETE", "/faults")


def port_of(emulator):
    return emulator.server.rsplit(":", 1)[1]


def test_discovery_is_cached_for_the_server_and_reused(emulator, tavorctl, cache_dir):
    seq = last_seq(emulator)
    first = tavorctl("get", "pods", "-n", "demo")
    assert first.code == 0, first
    assert "standalone" in first.out
    entries = journal_since(emulator, seq)
    assert_all_accepted(entries)
    paths = [p.split("?")[0] for p in inner_paths(entries)]
    assert any(DISCOVERY_PATHS.match(p) for p in paths), paths
    # The mapper and the rest of the command share one discovery client: each document once.
    assert paths.count("/api") == 1 and paths.count("/apis") == 1, paths

    server_dir = cache_dir / "discovery" / f"127.0.0.1_{port_of(emulator)}"
    assert server_dir.is_dir(), sorted(p.name for p in (cache_dir / "discovery").iterdir())
    assert (server_dir / "servergroups.json").is_file()
    assert (server_dir / "v1" / "serverresources.json").is_file()

    # Within the lifetime of the cache only the list request itself goes out.
    seq = last_seq(emulator)
    second = tavorctl("get", "pods", "-n", "demo")
    assert second.code == 0, second
    # The AGE column (last) may have moved on by a second between the runs.
    without_age = lambda out: [line.rsplit(None, 1)[0] for line in out.splitlines()]
    assert without_age(second.out) == without_age(first.out)
    entries = journal_since(emulator, seq)
    assert_all_accepted(entries)
    paths = inner_paths(entries)
    assert len(paths) == 1, paths
    assert paths[0].split("?")[0] == "/api/v1/namespaces/demo/pods"


def test_default_server_of_the_region(emulator, tavorctl, cache_dir):
    # No --server: the region's host under the API domain, which here carries a port.
    seq = last_seq(emulator)
    result = tavorctl("get", "configmaps", "-n", "demo", server=False)
    assert result.code == 0, result
    assert "web-config" in result.out
    assert_all_accepted(journal_since(emulator, seq))
    port = emulator.env["ORBISCLOUD_API_DOMAIN"].rsplit(":", 1)[1]
    assert (cache_dir / "discovery" / f"tavor.emu_local_1.localhost_{port}").is_dir()


@pytest.mark.parametrize("args, expect", [
    (("get", "po", "-n", "demo"), "standalone"),
    (("get", "deployments.v1.apps", "-n", "demo"), "web"),
    (("get", "deploy.apps", "web", "-n", "demo"), "web"),
    (("get", "cm", "web-config", "-n", "demo"), "web-config"),
])
def test_short_and_fully_qualified_names_resolve(tavorctl, args, expect):
    result = tavorctl(*args)
    assert result.code == 0, result
    assert re.search(rf"^{re.escape(expect)}\s", result.out, re.M), result


def test_unknown_resource_type(tavorctl):
    result = tavorctl("get", "x", "-n", "demo")
    assert result.code == 1, result
    assert result.err == 'error: the server doesn\'t have a resource type "x"\n'
    assert result.out == ""


NO_KEY = ("error: access key or access secret is empty\n"
          "Set the access key with --access-key-id and --access-key-secret, or with the ORBISCLOUD_ACCESS_KEY and "
          "ORBISCLOUD_SECRET_KEY environment variables (temporary credentials also need --sts-token or "
          "ORBISCLOUD_STS_TOKEN).\n")
NO_REGION = ("error: region not found\n"
             "Set the region with --region or with the ORBISCLOUD_REGION environment variable.\n")


@pytest.mark.parametrize("unset, message", [
    ({"ORBISCLOUD_ACCESS_KEY": None}, NO_KEY),
    ({"ORBISCLOUD_SECRET_KEY": None}, NO_KEY),
    # Credentials are checked before the region.
    ({"ORBISCLOUD_SECRET_KEY": None, "ORBISCLOUD_REGION": None}, NO_KEY),
    ({"ORBISCLOUD_REGION": None}, NO_REGION),
])
def test_missing_configuration_is_reported_before_any_request(emulator, tavorctl, unset, message):
    seq = last_seq(emulator)
    result = tavorctl("get", "pods", "-n", "demo", env=unset)
    assert result.code == 1, result
    assert result.err == message
    assert journal_since(emulator, seq) == []


def test_service_error_is_printed_as_a_connection_failure(emulator, tavorctl):
    tavorctl("get", "pods", "-n", "demo")  # discovery cached, so the fault meets the list call
    emulator.control("POST", "/faults", {"kind": "status", "status": 403, "code": "Forbidden",
                                         "message": "denied by policy", "inner_path": "/namespaces/demo/pods"})
    result = tavorctl("get", "pods", "-n", "demo")
    assert result.code == 1, result
    lines = result.err.splitlines()
    assert lines[0] == "Unable to connect to the server: SDK.ServerError", result
    assert lines[1] == "ErrorCode: Forbidden"
    assert lines[2].startswith("Recommend: ")
    assert lines[3].startswith("RequestId: ") and len(lines[3]) > len("RequestId: ")
    assert lines[4] == "Message: denied by policy"
    assert lines[5].startswith("RespHeaders: map[")
    assert result.out == ""


def test_kubernetes_not_found(emulator, tavorctl):
    seq = last_seq(emulator)
    result = tavorctl("get", "pod", "nosuch", "-n", "demo")
    assert result.code == 1, result
    assert result.err == 'Error from server (NotFound): pods "nosuch" not found\n'
    entries = journal_since(emulator, seq)
    assert_all_accepted(entries)
    # As kubectl does, a missing object is looked for once more as its namespace.
    assert [e["inner"]["status"] for e in entries if e["inner"]["path"].startswith("/api/v1/namespaces")] == [404, 200]


@pytest.mark.parametrize("fault, message", [
    ({"kind": "bad-base64"}, "Unable to connect to the server: illegal base64 data at input byte 0\n"),
    ({"kind": "text", "body": "upstream said no"},
     "Unable to connect to the server: fail to decode responses from tavor, response: upstream said no\n"),
])
def test_malformed_replies_fail_whole(emulator, tavorctl, fault, message):
    tavorctl("get", "pods", "-n", "demo")
    emulator.control("POST", "/faults", dict(fault, inner_path="/namespaces/demo/pods"))
    result = tavorctl("get", "pods", "-n", "demo")
    assert result.code == 1, result
    assert result.err == message
    assert result.out == ""


def test_security_token_credentials_are_accepted(emulator, tavorctl):
    sts = emulator.env["sts"]
    seq = last_seq(emulator)
    result = tavorctl("get", "pods", "-n", "demo", env={
        "ORBISCLOUD_ACCESS_KEY": sts["id"], "ORBISCLOUD_SECRET_KEY": sts["secret"],
        "ORBISCLOUD_STS_TOKEN": sts["token"]})
    assert result.code == 0, result
    entries = journal_since(emulator, seq)
    assert_all_accepted(entries)
    assert {e["accessKeyId"] for e in entries} == {sts["id"]}
    # Neither the token nor the secret shows in clear, not even in debug and request logs.
    assert sts["token"] not in result.out + result.err
    noisy = tavorctl("get", "pods", "-n", "demo", "-v=9", env={
        "ORBISCLOUD_ACCESS_KEY": sts["id"], "ORBISCLOUD_SECRET_KEY": sts["secret"],
        "ORBISCLOUD_STS_TOKEN": sts["token"], "DEBUG": "sdk"})
    assert noisy.code == 0, noisy
    assert "x-dresk-security-token" in noisy.out  # the debug lines are there...
    for secret in (sts["token"], sts["secret"]):
        assert secret not in noisy.out + noisy.err  # ...with the secrets masked


def test_wrong_secret_is_refused_by_the_gateway(emulator, tavorctl):
    result = tavorctl("get", "pods", "-n", "demo", env={"ORBISCLOUD_SECRET_KEY": "not-the-secret"})
    assert result.code == 1, result
    assert result.err.startswith("Unable to connect to the server: SDK.ServerError\nErrorCode: SignatureDoesNotMatch\n")
    assert result.err.endswith(
        "\nThe access key secret does not match the access key id: check --access-key-secret or "
        "ORBISCLOUD_SECRET_KEY against --access-key-id or ORBISCLOUD_ACCESS_KEY.\n"), result.err
    assert "not-the-secret" not in result.err


def test_many_requests_share_one_tls_connection(emulator, tavorctl):
    # A fresh cache: discovery and five lists, all over the one kept-alive connection.
    before = emulator.control("GET", "/connections")["accepted"]
    seq = last_seq(emulator)
    result = tavorctl("get", "pods,services,configmaps,secrets,deployments", "-n", "demo")
    assert result.code == 0, result
    entries = journal_since(emulator, seq)
    assert_all_accepted(entries)
    assert len(entries) >= 6, inner_paths(entries)
    assert len({e["connection"] for e in entries}) == 1
    after = emulator.control("GET", "/connections")["accepted"]
    assert after - before == 1


def test_secret_values_never_show_in_request_logs(tavorctl):
    # base64 of "s3cr3t-value" and the clear text given as stringData.
    manifest = ("apiVersion: v1\nkind: Secret\nmetadata:\n  name: masked-in-logs\n  namespace: demo\n"
                "data:\n  password: czNjcjN0LXZhbHVl\nstringData:\n  token: clear-text-token\n")
    applied = tavorctl("apply", "-f", "-", "-v=8", stdin=manifest)
    assert applied.code == 0, applied
    read = tavorctl("get", "secret", "masked-in-logs", "-n", "demo", "-o", "name", "-v=9")
    assert read.code == 0, read
    listed = tavorctl("get", "secrets", "-n", "demo", "-o", "json", "-v=8")
    assert listed.code == 0, listed
    for result in (applied, read, listed):
        logs = result.err
        assert "Response Body" in logs  # the bodies are logged...
        for secret in ("czNjcjN0LXZhbHVl", "clear-text-token", "Y2xlYXItdGV4dC10b2tlbg=="):
            assert secret not in logs  # ...with the Secret's values masked
    assert '\\"password\\":\\"<masked>\\"' in applied.err
    # The output itself is the user's: -o json still shows the data.
    assert "czNjcjN0LXZhbHVl" in listed.out
    tavorctl("delete", "secret", "masked-in-logs", "-n", "demo")
