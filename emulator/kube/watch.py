"""The watch verb: a stream of ADDED, MODIFIED, DELETED, BOOKMARK and ERROR events
that stays open until its time-out, the way the API server's watch cache
serves it.

The answer's body is an iterator of byte chunks.  The direct endpoint sends
each chunk as it comes; `handle` (the tunnel) joins them, so there a watch is
one reply that arrives when the watch ends.  While nothing happens the
iterator yields empty chunks about once a second, so the transport can notice
a client that went away.
"""

import time

from . import errors, validation
from .protocol import bool_param, int_param, json_bytes, Response

# A real server picks a random time-out between 30 and 60 minutes when the client sets none.
DEFAULT_TIMEOUT = 1800
INITIAL_EVENTS_END = "k8s.io/initial-events-end"
IDLE_TICK = 1.0


class Watch:
    """Streams watch events for a collection (or one named object)."""

    bookmark_interval = 60.0
    open_streams = 0  # watches and followed logs being served now

    def _watch_options(self, ctx):
        """sendInitialEvents and resourceVersionMatch as the server validates them for a watch."""
        q = ctx["q"]
        raw = q.get("sendInitialEvents")
        send_initial = None if raw is None else raw.lower() in ("true", "1")
        match = q.get("resourceVersionMatch", "")
        causes = []
        if send_initial is not None and match != "NotOlderThan":
            causes.append(validation.cause("resourceVersionMatch", "FieldValueForbidden",
                                           "Forbidden: sendInitialEvents requires setting resourceVersionMatch "
                                           "to NotOlderThan"))
        if match:
            if send_initial is None:
                causes.append(validation.cause("resourceVersionMatch", "FieldValueForbidden",
                                               "Forbidden: resourceVersionMatch is forbidden for watch unless "
                                               "sendInitialEvents is provided"))
            if match != "NotOlderThan":
                causes.append(validation.cause("resourceVersionMatch", "FieldValueNotSupported",
                                               'Unsupported value: %s: supported values: "NotOlderThan"'
                                               % validation.go_quote(match)))
        if causes:
            raise errors.invalid(_LIST_OPTIONS, "", causes)
        rv = q.get("resourceVersion", "")
        if rv and not rv.isdigit():
            raise errors.invalid(_LIST_OPTIONS, "", [validation.cause(
                "resourceVersion", "FieldValueInvalid", "Invalid value: %s: invalid resource version"
                % validation.go_quote(rv))])
        if send_initial is None:
            send_initial = rv in ("", "0")
        return send_initial, rv

    def _watch(self, ctx):
        rt, q = ctx["rt"], ctx["q"]
        self._check_verb(rt, "watch")
        if ctx["name"] is not None:
            # The old per-object form (GET .../pods/x?watch=true) watches with a name selector.
            q["fieldSelector"] = ",".join(filter(None, [q.get("fieldSelector"), "metadata.name=" + ctx["name"]]))
        send_initial, rv = self._watch_options(ctx)
        matches = self._matcher(ctx)
        timeout = int_param(q, "timeoutSeconds")
        timeout = DEFAULT_TIMEOUT if not timeout or timeout < 0 else timeout
        if ctx.get("stream_limit") is not None:
            timeout = min(timeout, ctx["stream_limit"])
        bookmarks = bool_param(q, "allowWatchBookmarks")
        table = self._wants_table(ctx["accept"])
        key, log = rt.storage_key, self._changes

        def line(typ, obj):
            if table and typ in ("ADDED", "MODIFIED", "DELETED"):
                obj = self._table(rt, [obj], q, table, {"resourceVersion": obj["metadata"].get("resourceVersion", "")})
            return json_bytes({"type": typ, "object": obj}) + b"\n"

        first = []
        if send_initial:
            first = [line("ADDED", self._present(rt, o)) for o in self._select(ctx)]
            if bookmarks and q.get("sendInitialEvents") is not None:
                first.append(line("BOOKMARK", self._bookmark(rt, {INITIAL_EVENTS_END: "true"})))
            start = self._rv
        else:
            start = int(rv) if rv not in ("", "0") else self._rv
            if start < log.floor(key):
                expired = errors.APIError(410, "Expired", "too old resource version: %d (%d)"
                                          % (start, log.floor(key)))
                return Response(200, _once(line("ERROR", expired.status())), "application/json")

        generation = log.generation

        def stream():
            with self._lock:
                self.open_streams += 1
            try:
                yield b"".join(first)
                yield from follow()
            finally:
                with self._lock:
                    self.open_streams -= 1

        def follow():
            deadline = time.monotonic() + timeout
            next_bookmark = self._next_bookmark(deadline) if bookmarks else None
            last = start
            while True:
                out = []
                with self._lock:
                    if log.closed or log.generation != generation:
                        return
                    now = time.monotonic()
                    changes = log.since(key, last)
                    if not changes:
                        if now >= deadline:
                            return
                        if next_bookmark is not None and now >= next_bookmark:
                            out.append(line("BOOKMARK", self._bookmark(rt)))
                            next_bookmark = self._next_bookmark(deadline)
                        else:
                            wake = min(deadline, next_bookmark or deadline, now + IDLE_TICK)
                            log.cond.wait(max(0.0, wake - now))
                    for c in changes:
                        last = c.rv
                        typ = _visible_as(c, matches)
                        if typ:
                            out.append(line(typ, self._present(rt, c.new)))
                yield b"".join(out)

        return Response(200, stream(), "application/json")

    def _next_bookmark(self, deadline):
        # Bookmarks go out periodically and once shortly before the watch times out.
        now = time.monotonic()
        at = min(now + self.bookmark_interval, deadline - 2)
        return at if at > now else None

    def _bookmark(self, rt, annotations=None):
        meta = {"resourceVersion": str(self._rv)}
        if annotations:
            meta["annotations"] = annotations
        if rt.crd is None:
            meta["creationTimestamp"] = None
        return {"kind": rt.kind, "apiVersion": rt.group_version, "metadata": meta}


def _once(chunk):
    yield chunk


def _visible_as(change, matches):
    """The event type a filtered watch shows for a change: objects entering the
    selection are ADDED, objects leaving it DELETED."""
    if change.type == "ADDED":
        return "ADDED" if matches(change.new) else None
    if change.type == "DELETED":
        return "DELETED" if matches(change.old or change.new) else None
    was, now = change.old is not None and matches(change.old), matches(change.new)
    if was and now:
        return "MODIFIED"
    if now:
        return "ADDED"
    return "DELETED" if was else None


class _ListOptionsType:
    kind, group = "ListOptions", "meta.k8s.io"


_LIST_OPTIONS = _ListOptionsType()
