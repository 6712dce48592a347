"""create and edit side by side with a stock kubectl: each runs the same session on its own
twin namespace (editor scripts stand in for the user), and both must print the same and leave
the same objects. Temporary file names and the namespace names are the only masked words."""
import json
import re
import stat

import pytest

NAMESPACES = ("e2e-ce-t", "e2e-ce-k")

FILES = {
    "manifests/cm.yaml": "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: from-file\n"
                         "data:\n  a: b\n---\napiVersion: v1\nkind: Secret\nmetadata:\n"
                         "  name: sec\nstringData:\n  k: v\n",
    "manifests/sub/pod.json": '{"apiVersion":"v1","kind":"Pod","metadata":{"name":"p"},'
                              '"spec":{"containers":[{"name":"c","image":"nginx"}]}}',
    "typo.yaml": "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: typo\ndatta:\n  a: b\n",
    "bare.yaml": "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: bare\n",
    "files/one.txt": "first file\n",
    "files/two.cfg": "x=1\n",
    "app.env": "# settings\nMODE=fast\nLEVEL=3\n",
}

EDITORS = {
    "noop": "true",
    "value": "sed -i 's/^  a: b$/  a: changed/' \"$1\"",
    "image": "sed -i 's/image: nginx$/image: nginx:1.25/' \"$1\"",
    "badport": "if [ ! -e \"$1.seen\" ]; then sed -i 's/targetPort: 8080$/targetPort: 99999/' "
               "\"$1\"; fi; touch \"$1.seen\"",
    "empty": ": > \"$1\"",
    "adddata": "echo 'data: {added: yes}' >> \"$1\"",
    "second": "awk '/^- apiVersion/{i++} {if (i == 2) sub(/a: b/, \"a: second\"); print}' "
              "\"$1\" > \"$1.new\" && mv \"$1.new\" \"$1\"",
}

# (arguments, editor or None, stdin or None); paths starting with "@" are in the fixture folder.
SESSION = [
    (["create", "-f", "@manifests", "-R"], None, None),
    (["create", "-f", "@manifests/cm.yaml"], None, None),
    (["create", "-f", "@manifests/sub/pod.json", "--dry-run=client", "-o", "yaml"], None, None),
    (["create", "-f", "@bare.yaml", "--dry-run=server", "-o", "name"], None, None),
    (["create", "-f", "-", "--save-config", "-o", "jsonpath={.metadata.annotations}"], None,
     "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: piped\ndata:\n  q: r\n"),
    (["create", "-f", "@typo.yaml"], None, None),
    (["create", "-f", "@typo.yaml", "--validate=ignore", "-o", "name"], None, None),
    (["create", "-f", "@bare.yaml", "--dry-run=maybe"], None, None),
    (["create", "configmap", "gen", "--from-file=@files", "--from-literal=k=v"], None, None),
    (["create", "cm", "env", "--from-env-file=@app.env", "--append-hash", "-o", "name"], None,
     None),
    (["create", "cm", "gen", "--from-literal=k=v"], None, None),
    (["create", "deployment", "web", "--image=nginx", "--replicas=2", "--port=80", "--",
      "sleep", "3600"], None, None),
    (["create", "deploy", "web", "--image=nginx"], None, None),
    (["create", "service", "clusterip", "svc", "--tcp=80:8080"], None, None),
    (["create", "svc", "nodeport", "np", "--tcp=81:http", "-o", "name"], None, None),
    (["create", "service", "loadbalancer", "lb", "--tcp=82", "--dry-run=server"], None, None),
    (["create", "service", "externalname", "ext", "--external-name=example.com"], None, None),
    (["create", "cm", "dry", "--from-literal=a=b", "--dry-run=client", "-o", "yaml"], None,
     None),
    (["edit", "cm", "from-file"], "noop", None),
    (["edit", "cm", "from-file", "--output-patch"], "value", None),
    (["edit", "deploy", "web"], "image", None),
    (["edit", "cm", "piped", "bare-missing"], "noop", None),
    (["edit", "cm", "gen", "piped"], "noop", None),
    (["edit", "svc", "svc"], "badport", None),
    (["edit", "cm", "typo"], "empty", None),
    (["edit", "cm", "typo", "--validate=false"], "empty", None),
    (["edit", "cm", "typo", "-o", "json"], "noop", None),
    (["create", "-f", "@bare.yaml", "--edit"], "adddata", None),
    (["edit", "-f", "@manifests/cm.yaml"], "second", None),
]

TEMP_FILE = re.compile(r'"[^"]*-edit-[0-9]+\.(yaml|json)"')


def _mask(text, ns):
    return TEMP_FILE.sub('"TEMPFILE"', text.replace(ns, "NS"))


def _objects(kubectl, ns):
    r = kubectl("get", "cm,secret,deploy,svc,pod", "-n", ns, "-o", "json")
    assert r.code == 0, r
    kept = []
    for item in json.loads(r.out)["items"]:
        meta = item["metadata"]
        if item["kind"] == "ConfigMap" and meta["name"] == "kube-root-ca.crt":
            continue
        if item["kind"] == "Pod" and meta["name"] != "p":
            continue  # the deployment's pods carry random names
        spec = dict(item.get("spec", {}))
        if item["kind"] == "Pod":  # its service-account volume has a random name
            spec = {"containers": [[c["name"], c["image"]] for c in spec["containers"]]}
        for volatile in ("clusterIP", "clusterIPs", "nodeName"):
            spec.pop(volatile, None)
        for port in spec.get("ports", []):
            port.pop("nodePort", None)
        kept.append((item["kind"], meta["name"], meta.get("labels"), meta.get("annotations"),
                     item.get("data"), item.get("binaryData"), json.dumps(spec, sort_keys=True)))
    return json.dumps(sorted(kept, key=lambda k: (k[0], k[1])), indent=1).replace(ns, "NS")


@pytest.fixture
def twins(kubectl):
    for ns in NAMESPACES:
        kubectl("delete", "ns", ns, "--ignore-not-found", "--wait")
        assert kubectl("create", "ns", ns).code == 0
    yield NAMESPACES
    for ns in NAMESPACES:
        kubectl("delete", "ns", ns, "--wait=false")


def test_a_session_prints_and_leaves_what_kubectl_does(tavorctl, kubectl, twins, tmp_path,
                                                       monkeypatch):
    for name, content in FILES.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(content)
    editors = tmp_path / "editors"
    editors.mkdir()
    for name, body in EDITORS.items():
        script = editors / name
        script.write_text("#!/bin/sh\n" + body + "\n")
        script.chmod(stat.S_IRWXU)
    # Files either program keeps for the user land here, not in the shared /tmp.
    kept = tmp_path / "kept"
    kept.mkdir()
    monkeypatch.setenv("TMPDIR", str(kept))
    monkeypatch.delenv("EDITOR", raising=False)

    ours_ns, theirs_ns = twins
    for args, editor, stdin in SESSION:
        args = [a.replace("@", str(tmp_path) + "/") if "@" in a else a for a in args]
        monkeypatch.setenv("KUBE_EDITOR", str(editors / (editor or "noop")))
        ours = tavorctl("-n", ours_ns, *args, stdin=stdin)
        theirs = kubectl("-n", theirs_ns, *args, stdin=stdin)
        ours_seen = (ours.code, _mask(ours.out, ours_ns), _mask(ours.err, ours_ns))
        theirs_seen = (theirs.code, _mask(theirs.out, theirs_ns), _mask(theirs.err, theirs_ns))
        assert ours_seen == theirs_seen, f"{args}\ntavorctl {ours!r}\nkubectl {theirs!r}"
    assert _objects(kubectl, ours_ns) == _objects(kubectl, theirs_ns)
    # Each edit given up keeps one file with the user's work (kubectl also leaves the file of
    # the pass before behind; we remove it, since the kept one holds the same work).
    ours_kept = [p.name for p in kept.iterdir() if p.name.startswith("tavorctl-edit-")
                 and not p.name.endswith(".seen")]
    assert len(ours_kept) == 2, ours_kept


def test_generators_print_what_kubectl_prints(tavorctl, kubectl, tmp_path):
    (tmp_path / "d").mkdir()
    (tmp_path / "d" / "a.txt").write_text("one\n")
    (tmp_path / "d" / "b.bin").write_bytes(b"\xff\x00\x01")
    (tmp_path / "e.env").write_text("A=1\nB=two words\n")
    cases = [
        ["create", "configmap", "c", f"--from-file={tmp_path}/d", "--from-literal=x=y"],
        ["create", "cm", "c", f"--from-file=key={tmp_path}/d/a.txt", "--append-hash"],
        ["create", "cm", "c", f"--from-env-file={tmp_path}/e.env", "-n", "other"],
        ["create", "namespace", "n"],
        ["create", "service", "clusterip", "s", "--tcp=5678:8080,90"],
        ["create", "service", "clusterip", "s", "--clusterip=None"],
        ["create", "service", "nodeport", "s", "--tcp=80:http", "--node-port=30080"],
        ["create", "service", "loadbalancer", "s", "--tcp=443"],
        ["create", "service", "externalname", "s", "--external-name=db.example.com", "--tcp=1"],
        ["create", "deployment", "d", "--image=nginx:1.25", "--image=redis@sha256:abc",
         "--replicas=3"],
        ["create", "deployment", "d", "--image=busybox", "--port=5701", "--", "date", "-u"],
    ]
    for args in cases:
        for fmt in ("yaml", "json", "name"):
            full = args[:]
            insert = full.index("--") if "--" in full else len(full)
            full[insert:insert] = ["--dry-run=client", "-o", fmt]
            ours, theirs = tavorctl(*full), kubectl(*full)
            assert (ours.code, ours.out, ours.err) == (theirs.code, theirs.out, theirs.err), \
                f"{full}\ntavorctl {ours!r}\nkubectl {theirs!r}"


def test_temporary_directory_failures_match_kubectl(tavorctl, kubectl, tmp_path):
    """An empty TMPDIR means /tmp; a missing one, or a file, is an error naming the file."""
    plain = tmp_path / "plain"
    plain.write_text("x")
    manifest = tmp_path / "cm.yaml"
    manifest.write_text("apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: never-made\n")
    temp_file = re.compile(r"\S*-edit-[0-9]+\.yaml")
    for tmpdir in ("", str(tmp_path / "missing"), str(plain)):
        for args in (["edit", "cm", "kube-root-ca.crt"], ["create", "-f", str(manifest), "--edit"]):
            env = {"TMPDIR": tmpdir, "KUBE_EDITOR": "true"}
            ours = tavorctl("-n", "demo", *args, env=env)
            theirs = kubectl("-n", "demo", *args, env=env)
            assert (ours.code, ours.out, temp_file.sub("FILE", ours.err)) == \
                (theirs.code, theirs.out, temp_file.sub("FILE", theirs.err)), \
                f"TMPDIR={tmpdir!r} {args}\ntavorctl {ours!r}\nkubectl {theirs!r}"
