"""The watch verb."""

from .protocol import json_bytes, Response


class Watch:
    """Streams watch events for a collection."""

    def _watch(self, ctx):
        """A watch answers the current state as ADDED events and ends; clients simply re-list or re-watch."""
        rt = ctx["rt"]
        self._check_verb(rt, "watch")
        rv = ctx["q"].get("resourceVersion")
        lines = []
        for o in self._select(ctx):
            if rv and rv != "0" and int(o["metadata"].get("resourceVersion", "0")) <= int(rv):
                continue
            lines.append(json_bytes({"type": "ADDED", "object": self._present(rt, o)}) + b"\n")
        return Response(200, b"".join(lines), "application/json;stream=watch")
