"""Texts side by side with a stock kubectl on the emulator's direct endpoint: go-template printf
under flags and ambiguous short names."""
import json

import pytest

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
