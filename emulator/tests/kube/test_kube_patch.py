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


# What the API server's JSON patch library does where it departs from RFC 6902, and its texts.
@pytest.mark.parametrize("ops,want", [
    # A missing member reads as null: replace adds it, and only a null test value matches it.
    ([{"op": "replace", "path": "/m/new", "value": 1}], {"m": {"k": "v", "new": 1}, "l": [1, 2, 3]}),
    ([{"op": "test", "path": "/m/nope", "value": None}], None),
    # The pointer's first segment is ignored, whatever it holds.
    ([{"op": "add", "path": "m/top", "value": 1}], {"m": {"k": "v"}, "l": [1, 2, 3], "top": 1}),
    # List indexes may count from the end, also on the way to the last segment.
    ([{"op": "replace", "path": "/l/-1", "value": 9}], {"m": {"k": "v"}, "l": [1, 2, 9]}),
    ([{"op": "add", "path": "/l/-1", "value": 9}], {"m": {"k": "v"}, "l": [1, 2, 3, 9]}),
    ([{"op": "copy", "from": "/m/nope", "path": "/m/c"}], {"m": {"k": "v", "c": None}, "l": [1, 2, 3]}),
    # A test compares only the members the object holds.
    ([{"op": "test", "path": "/m", "value": {"k": "v", "extra": 1}}], None),
])
def test_json_patch_library_quirks(ops, want):
    doc = {"m": {"k": "v"}, "l": [1, 2, 3]}
    assert patch.json_patch(doc, ops) == (doc if want is None else want)


@pytest.mark.parametrize("op,message", [
    ({"op": "replace", "path": "/nope/x", "value": 1},
     "replace operation does not apply: doc is missing path: /nope/x: missing value"),
    ({"op": "replace", "path": "/l/3", "value": 1},
     "replace operation does not apply: doc is missing key: /l/3: missing value"),
    ({"op": "replace", "path": "x", "value": 1},
     "replace operation does not apply: doc is missing path: x: missing value"),
    ({"op": "add", "path": "x", "value": 1}, 'add operation does not apply: doc is missing path: "x": missing value'),
    ({"op": "add", "path": "/l/x", "value": 1},
     "error in add for path: '/l/x': value was not a proper array index: 'x': "
     'strconv.Atoi: parsing "x": invalid syntax'),
    ({"op": "add", "path": "/l/5", "value": 1},
     "error in add for path: '/l/5': Unable to access invalid index: 5: invalid index referenced"),
    ({"op": "remove", "path": "/m/nope"},
     "error in remove for path: '/m/nope': Unable to remove nonexistent key: nope: missing value"),
    ({"op": "remove", "path": "/l/-4"},
     "error in remove for path: '/l/-4': Unable to access invalid index: -4: invalid index referenced"),
    ({"op": "move", "from": "/m/nope", "path": "/m/x"},
     "error in move for path: 'nope': Unable to remove nonexistent key: nope: missing value"),
    ({"op": "copy", "from": "/l/7", "path": "/m/x"},
     "error in copy for from: '/l/7': Unable to access invalid index: 7: invalid index referenced"),
    ({"op": "test", "path": "/m/k", "value": "w"}, "testing value /m/k failed: test failed"),
    ({"op": "test", "path": "/m/nope", "value": 1}, "testing value /m/nope failed: test failed"),
    ({"op": "test", "path": "/nope/k", "value": 1}, "test operation does not apply: is missing path: /nope/k: missing value"),
    ({"op": "test", "path": "/l/x", "value": 1},
     "error in test for path: '/l/x': strconv.Atoi: parsing \"x\": invalid syntax"),
    ({"op": "frob", "path": "/m"}, "Unexpected kind: frob"),
])
def test_json_patch_failures_are_rejected(op, message):
    with pytest.raises(patch.PatchError) as failure:
        patch.json_patch({"m": {"k": "v"}, "l": [1, 2, 3]}, [op])
    assert (failure.value.kind, str(failure.value)) == ("rejected", message)
