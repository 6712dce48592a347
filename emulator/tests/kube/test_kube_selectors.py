"""The label selector grammar and field selector parsing."""

import pytest

from emulator.kube import selectors

LABELS = {"app": "web", "tier": "fe", "n": "5", "empty": ""}


@pytest.mark.parametrize("text,matches", [
    ("", True),
    ("app=web", True),
    ("app==web", True),
    ("app!=web", False),
    ("missing!=x", True),
    ("app in (web,api)", True),
    ("app in (api)", False),
    ("app notin (api, db)", True),
    ("missing notin (x)", True),
    ("tier", True),
    ("!tier", False),
    ("!missing", True),
    ("app=web,tier=fe", True),
    ("app=web, tier=be", False),
    ("empty=", True),
    ("empty in ()", True),
    ("n>4", True),
    ("n<5", False),
    ("app>1", False),
    (" app = web ,\ttier\n", True),
    ("example.com/role in (x,,y)", False),
])
def test_label_selector_matching(text, matches):
    assert selectors.labels_match(selectors.parse_label_selector(text), LABELS) is matches


@pytest.mark.parametrize("text", ["app=", "x in (a", "app in a", "=x", "a,", "!", "a b", "bad key!=1",
                                  "a=b=c", "n>x", "a in (b c)", "k=" + "v" * 64])
def test_label_selector_rejects(text):
    if text == "app=":
        selectors.parse_label_selector(text)  # an empty value is legal
        return
    with pytest.raises(selectors.SelectorError):
        selectors.parse_label_selector(text)


@pytest.mark.parametrize("text,want", [
    ("metadata.name=web", [("metadata.name", "=", "web")]),
    ("status.phase!=Running,spec.nodeName==n1", [("status.phase", "!=", "Running"), ("spec.nodeName", "=", "n1")]),
    (r"metadata.name=a\,b\=c", [("metadata.name", "=", "a,b=c")]),
    ("", []),
])
def test_field_selector_parsing(text, want):
    assert selectors.parse_field_selector(text) == want


@pytest.mark.parametrize("text", [r"metadata.name=a\x", "metadata.name=a=b", "nooperator"])
def test_field_selector_rejects(text):
    with pytest.raises(selectors.SelectorError):
        selectors.parse_field_selector(text)
