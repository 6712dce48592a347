"""Strategic merge patch directives, JSON merge patch and JSON patch as the server applies them."""

import pytest

from emulator.kube import patch, schema

POD = schema.for_kind("Pod")
DEPLOY = schema.for_kind("Deployment")


def containers(*names, **extra):
    return {"spec": {"containers": [dict({"name": n, "image": n + ":1"}, **extra) for n in names]}}


@pytest.mark.parametrize("live,doc,want", [
    # Merge by key: a changed element is merged in place, a new one appended.
    (containers("a", "b"), {"spec": {"containers": [{"name": "b", "image": "b:2"}, {"name": "c", "image": "c:1"}]}},
     {"spec": {"containers": [{"name": "a", "image": "a:1"}, {"name": "b", "image": "b:2"},
                              {"name": "c", "image": "c:1"}]}}),
    # $patch: delete inside a merge list removes the element with that key.
    (containers("a", "b"), {"spec": {"containers": [{"name": "a", "$patch": "delete"}]}},
     containers("b")),
    # $patch: replace as a list element makes the list exactly the other elements.
    (containers("a", "b"), {"spec": {"containers": [{"$patch": "replace"}, {"name": "z", "image": "z:1"}]}},
     containers("z")),
    # $patch: replace on an object replaces it wholesale.
    ({"spec": {"nodeSelector": {"a": "1", "b": "2"}}}, {"spec": {"nodeSelector": {"$patch": "replace", "c": "3"}}},
     {"spec": {"nodeSelector": {"c": "3"}}}),
    # $patch: delete on an object empties it.
    ({"spec": {"nodeSelector": {"a": "1"}}}, {"spec": {"nodeSelector": {"$patch": "delete"}}},
     {"spec": {"nodeSelector": {}}}),
    # null deletes a key; absent keys are ignored.
    ({"metadata": {"labels": {"a": "1", "b": "2"}}}, {"metadata": {"labels": {"a": None, "zz": None}}},
     {"metadata": {"labels": {"b": "2"}}}),
    # Scalar set lists (finalizers) merge as a union and honour $deleteFromPrimitiveList.
    ({"metadata": {"finalizers": ["x", "y"]}},
     {"metadata": {"$deleteFromPrimitiveList/finalizers": ["x"], "$setElementOrder/finalizers": ["y", "z"],
                   "finalizers": ["z"]}},
     {"metadata": {"finalizers": ["y", "z"]}}),
    # $setElementOrder alone reorders the live list.
    (containers("a", "b"), {"spec": {"$setElementOrder/containers": [{"name": "b"}, {"name": "a"}]}},
     {"spec": {"containers": [{"name": "b", "image": "b:1"}, {"name": "a", "image": "a:1"}]}}),
    # Lists without a strategy (command) are replaced.
    ({"spec": {"containers": [{"name": "a", "command": ["x", "y"]}]}},
     {"spec": {"containers": [{"name": "a", "command": ["z"]}]}},
     {"spec": {"containers": [{"name": "a", "command": ["z"]}]}}),
    # Nested merge lists (env inside a container) merge on their own key.
    ({"spec": {"containers": [{"name": "a", "env": [{"name": "A", "value": "1"}, {"name": "B", "value": "2"}]}]}},
     {"spec": {"containers": [{"name": "a", "$setElementOrder/env": [{"name": "A"}],
                               "env": [{"name": "B", "$patch": "delete"}]}]}},
     {"spec": {"containers": [{"name": "a", "env": [{"name": "A", "value": "1"}]}]}}),
])
def test_strategic_merge_directives(live, doc, want):
    assert patch.strategic_merge(live, doc, POD) == want


def test_retain_keys_drops_unlisted_keys_of_the_strategy():
    live = {"spec": {"strategy": {"type": "RollingUpdate", "rollingUpdate": {"maxSurge": 1, "maxUnavailable": 0}}}}
    doc = {"spec": {"strategy": {"$retainKeys": ["type"], "rollingUpdate": None, "type": "Recreate"}}}
    assert patch.strategic_merge(live, doc, DEPLOY) == {"spec": {"strategy": {"type": "Recreate"}}}
    with pytest.raises(patch.PatchError, match="retainKeys"):
        patch.strategic_merge(live, {"spec": {"strategy": {"$retainKeys": ["type"], "other": 1}}}, DEPLOY)


def test_server_only_items_keep_their_place_before_patch_items():
    live = containers("a", "s", "b")
    doc = {"spec": {"$setElementOrder/containers": [{"name": "b"}, {"name": "a"}],
                    "containers": [{"name": "b", "image": "b:2"}]}}
    names = [c["name"] for c in patch.strategic_merge(live, doc, POD)["spec"]["containers"]]
    # s came before b in the live list, so it is emitted before b.
    assert names == ["s", "b", "a"]
    live = containers("b", "a", "s")
    names = [c["name"] for c in patch.strategic_merge(live, doc, POD)["spec"]["containers"]]
    assert names == ["b", "a", "s"]
    live = containers("s", "a", "b")
    names = [c["name"] for c in patch.strategic_merge(live, doc, POD)["spec"]["containers"]]
    assert names == ["s", "b", "a"]


@pytest.mark.parametrize("doc,message", [
    ({"spec": {"containers": [{"$patch": "merge"}]}}, "merging lists cannot yet be specified"),
    ({"spec": {"containers": [{"image": "x"}]}}, "does not contain declared merge key: name"),
    ({"spec": {"containers": [{"name": "a", "$patch": "bogus"}]}}, "unknown patch type: bogus"),
    ({"spec": {"$setElementOrder/containers": [{"name": "a"}], "containers": [{"name": "b", "image": "b"}]}},
     "doesn't match $setElementOrder list"),
])
def test_strategic_merge_errors(doc, message):
    with pytest.raises(patch.PatchError, match=message.replace("$", r"\$")):
        patch.strategic_merge(containers("a"), doc, POD)


@pytest.mark.parametrize("target,doc,want", [
    ({"a": "b"}, {"a": "c"}, {"a": "c"}),
    ({"a": "b"}, {"a": None}, {}),
    ({"a": {"b": "c", "d": "e"}}, {"a": {"d": None, "f": "g"}}, {"a": {"b": "c", "f": "g"}}),
    ({"a": [1, 2]}, {"a": [3]}, {"a": [3]}),
    ({"a": "x"}, {"a": {"b": None, "c": 1}}, {"a": {"c": 1}}),
])
def test_merge_patch(target, doc, want):
    assert patch.merge_patch(target, doc) == want


def test_json_patch_ops_and_failed_test():
    doc = {"a": {"b": [1, 2]}, "c": 1}
    ops = [{"op": "add", "path": "/a/b/-", "value": 3}, {"op": "replace", "path": "/c", "value": 2},
           {"op": "move", "from": "/c", "path": "/d"}, {"op": "copy", "from": "/d", "path": "/e"},
           {"op": "remove", "path": "/a/b/0"}, {"op": "test", "path": "/e", "value": 2},
           {"op": "add", "path": "/x~1y", "value": True}]
    assert patch.json_patch(doc, ops) == {"a": {"b": [2, 3]}, "d": 2, "e": 2, "x/y": True}
    with pytest.raises(patch.PatchError, match="test failed"):
        patch.json_patch(doc, [{"op": "test", "path": "/c", "value": 9}])
    with pytest.raises(patch.PatchError, match="missing"):
        patch.json_patch(doc, [{"op": "remove", "path": "/nope"}])
