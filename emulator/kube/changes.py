"""Every write as a change with its resource version, kept per resource so that
watches can resume from a resource version and wait for the next change.

A resource keeps its latest `window` changes; a watch that wants to resume
from before the oldest kept change has missed some and gets 410 Expired, as
from a real server whose watch cache has moved on.
"""

import collections
import json


def snapshot(obj):
    return json.loads(json.dumps(obj)) if obj is not None else None


class Change:
    __slots__ = ("rv", "type", "old", "new")

    def __init__(self, rv, typ, old, new):
        self.rv, self.type, self.old, self.new = rv, typ, old, new


class ChangeLog:
    """Changes per storage key; writers record under the server lock, watchers wait on `cond`."""

    def __init__(self, cond, start_rv, window=5000):
        self.cond = cond
        self.window = window
        self.start_rv = start_rv
        self.closed = False
        self.generation = 0
        self._by_key = {}
        self._floor = {}
        self._latest = {}  # the last recorded state of each stored object

    def record(self, key, typ, new, rv, copied=False):
        """Records a write of new (a copy is kept unless copied says it is one already)."""
        meta = new["metadata"]
        at = (key, meta.get("namespace", ""), meta["name"])
        old = self._latest.pop(at, None) if typ == "DELETED" else self._latest.get(at)
        new = new if copied else snapshot(new)
        if typ != "DELETED":
            self._latest[at] = new
        log = self._by_key.setdefault(key, collections.deque())
        log.append(Change(rv, typ, old, new))
        while len(log) > self.window:
            self._floor[key] = log.popleft().rv
        self.cond.notify_all()

    def amend(self, key, obj):
        """Refreshes the latest change of obj after its writer finished it in place (a pod started on creation)."""
        log = self._by_key.get(key)
        if log and log[-1].rv == int(obj["metadata"]["resourceVersion"]):
            log[-1].new = snapshot(obj)
            meta = obj["metadata"]
            self._latest[(key, meta.get("namespace", ""), meta["name"])] = log[-1].new

    def floor(self, key):
        """The oldest resource version a watch of this resource may resume from."""
        return self._floor.get(key, self.start_rv)

    def compact(self, rv):
        """Forgets every change up to rv, as an etcd compaction does."""
        for key, log in self._by_key.items():
            while log and log[0].rv <= rv:
                log.popleft()
            self._floor[key] = max(self._floor.get(key, self.start_rv), rv)
        self.start_rv = max(self.start_rv, rv)

    def since(self, key, rv):
        """Changes of a resource after rv, oldest first."""
        out = []
        for c in reversed(self._by_key.get(key) or ()):
            if c.rv <= rv:
                break
            out.append(c)
        out.reverse()
        return out

    def close(self):
        """Ends every open watch for good (the state they follow is gone)."""
        self.closed = True
        self.cond.notify_all()

    def end_streams(self):
        """Ends the watches open now; later ones work as before."""
        self.generation += 1
        self.cond.notify_all()
