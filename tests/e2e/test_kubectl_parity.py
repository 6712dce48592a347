"""Texts side by side with a stock kubectl on the emulator's direct endpoint: go-template printf
under flags, ambiguous short names, YAML input at its edges, transport and diff-program failures."""
import concurrent.futures
import http.server
import json
import os
import shutil
import threading

import pytest

import yaml_corpus
from conftest import _binary
from test_get import assert_same

NO_PROXIES = {k: None for k in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy")}


@pytest.fixture
def same(tavorctl, kubectl):
    def check(*args, stdin=None, env=None):
        ours = tavorctl(*args, stdin=stdin, env={**NO_PROXIES, **(env or {})})
        theirs = kubectl(*args, stdin=stdin, env=env)
        assert_same(ours, theirs)
        return ours
    return check


# --- go-template printf: a verb that does not fit its value, under flags ----------------------

OBJECT = json.dumps({"apiVersion": "v1", "kind": "ConfigMap", "metadata": {"name": "printf"},
                     "x": {"i": 7, "n": -12, "f": 2.5, "s": "ab", "t": True, "l": [1, "a"], "m": {"k": "v"}}})
VALUES = ".x.i .x.n .x.f .x.s .x.t .x.l .x.m .x.nope 2 -3 1.5 \"ab\" true"


def test_printf_bad_verbs_apply_the_flags_as_go_does(same):
    formats = ["%05.1f", "%-6.1d", "%+05s", "%#x", "% 05q", "%08.3t", "%#-7o", "%+.0e", "%#5v", "%6.2z"]
    template = "".join('{{printf "%s\\n" %s}}' % ("|".join([f] * 13), VALUES) for f in formats)
    same("create", "-f", "-", "--dry-run=client", "--validate=false", "-o", "go-template=" + template,
         stdin=OBJECT)


# --- short names that more than one resource declares --------------------------------------------

@pytest.mark.parametrize("args", [
    ["get", "ev", "-n", "demo", "-o", "name"],
    ["get", "ev.v1.", "-n", "demo", "-o", "name"],
    ["get", "ev.events.k8s.io", "-n", "demo", "-o", "name"],
    ["get", "ev,po", "-n", "demo", "-o", "name"],
    ["get", "EV", "-n", "demo"],
    ["describe", "ev", "nosuch", "-n", "demo"],
    ["delete", "ev", "nosuch", "-n", "demo"],
    ["label", "ev", "nosuch", "a=b", "-n", "demo"],
])
def test_ambiguous_short_names_warn(same, args):
    same(*args)


# --- YAML input ----------------------------------------------------------------------------------

def test_yaml_corpus_reads_as_kubectl(emulator, cache_dir):
    """Every probe of the corpus read by both programs; the differences are listed together."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORBISCLOUD_")}
    env.update({"ORBISCLOUD_ACCESS_KEY": emulator.env["ORBISCLOUD_ACCESS_KEY"],
                "ORBISCLOUD_SECRET_KEY": emulator.env["ORBISCLOUD_SECRET_KEY"],
                "ORBISCLOUD_REGION": emulator.env["ORBISCLOUD_REGION"],
                "TAVORCACHEDIR": str(cache_dir), "HOME": str(cache_dir.parent)})
    kubectl_env = {**env, "KUBECONFIG": emulator.env["KUBECONFIG"]}

    def compare(case):
        name, manifest = case
        ours = yaml_corpus.read_with(_binary(), manifest, env)
        theirs = yaml_corpus.read_with(shutil.which("kubectl"), manifest, kubectl_env)
        return None if ours == theirs else f"{name!r}\n  tavorctl {ours!r}\n  kubectl  {theirs!r}"

    # A few at a time: each probe is two short-lived processes.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        differ = [d for d in pool.map(compare, yaml_corpus.cases()) if d]
    assert not differ, "\n".join(differ)


@pytest.mark.parametrize("value", [b"[a?b]", b"a\xffb \xc3"])
def test_create_reads_yaml_as_kubectl(same, tmp_path, value):
    manifest = tmp_path / "cm.yaml"
    manifest.write_bytes(b"apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: probe\ndata:\n  k: " + value + b"\n")
    same("create", "-f", str(manifest), "--dry-run=client", "-o", "json", "-n", "demo")


# --- transport and program failures --------------------------------------------------------------

class Redirect(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(302)
        self.send_header("Location", "file:///etc/hostname")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def test_a_redirect_to_a_file_url_is_refused(same):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Redirect)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        r = same("apply", "--dry-run=client", "-f", f"http://127.0.0.1:{server.server_port}/m.yaml")
        assert 'unsupported protocol scheme "file"' in r.err
    finally:
        server.shutdown()
        server.server_close()


@pytest.mark.parametrize("program", [" ", " diff -u", "\tdiff"])
def test_a_blank_diff_program_is_refused(same, tmp_path, program):
    manifest = tmp_path / "cm.yaml"
    manifest.write_text("apiVersion: v1\nkind: ConfigMap\nmetadata: {name: difftarget, namespace: demo}\n")
    same("diff", "-f", str(manifest), env={"KUBECTL_EXTERNAL_DIFF": program})
