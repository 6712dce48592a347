"""Every write as a change with its resource version, kept per resource so that
watches can resume from a resource version and wait for the next change.

A resource keeps its latest `window` changes; a watch that wants to resume
from before the oldest kept change has missed some and gets 410 Expired, as
from a real server whose watch cache has moved on.
"""

import collections
import json


class Change:
    """One write.  The states are kept as JSON text and decoded only when a watch reads them:
    most writes are never watched, and encoding is half the price of a copy."""

    __slots__ = ("rv", "type", "_old", "_new", "_decoded")

    def __init__(self, rv, typ, old_text, new_text):
        self.rv, self.type, self._old, self._new, self._decoded = rv, typ, old_text, new_text, {}

    def _get(self, which, text):
        if text is None:
            return None
        if which not in self._decoded:
            self._decoded[which] = json.loads(text)
        return self._decoded[which]

    @property
    def old(self):
        return self._get("old", self._old)

    @property
    def new(self):
        return self._get("new", self._new)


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

    def record(self, key, typ, new, rv):
        """Records a write whose result is new (for a deletion: the object as it was, at rv)."""
        meta = new["metadata"]
        at = (key, meta.get("namespace", ""), meta["name"])
        old = self._latest.pop(at, None) if typ == "DELETED" else self._latest.get(at)
        text = json.dumps(new, separators=(",", ":"))
        if typ != "DELETED":
            self._latest[at] = text
        log = self._by_key.setdefault(key, collections.deque())
        log.append(Change(rv, typ, old, text))
        while len(log) > self.window:
            self._floor[key] = log.popleft().rv
        self.cond.notify_all()

    def amend(self, key, obj):
        """Refreshes the latest change of obj after its writer finished it in place (a pod started on creation)."""
        log = self._by_key.get(key)
        if log and log[-1].rv == int(obj["metadata"]["resourceVersion"]):
            last = log[-1]
            last._new, last._decoded = json.dumps(obj, separators=(",", ":")), {}
            meta = obj["metadata"]
            self._latest[(key, meta.get("namespace", ""), meta["name"])] = last._new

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
