"""GET of one object and of collections: selectors, chunked lists."""

import base64
import json

from . import errors, selectors
from .protocol import int_param, json_bytes, Response


class Reads:
    """The get and list verbs."""

    def _get(self, ctx):
        rt = ctx["rt"]
        self._check_verb(rt, "get")
        obj = self._get_or_404(rt, ctx["ns"], ctx["name"])
        return self._respond_object(ctx, obj)

    def _matcher(self, ctx):
        """The label and field selectors of a request as one test of an object (bad selectors are 400)."""
        rt, q = ctx["rt"], ctx["q"]
        try:
            label_reqs = selectors.parse_label_selector(q.get("labelSelector", ""))
            field_terms = selectors.parse_field_selector(q.get("fieldSelector", ""))
        except selectors.SelectorError as e:
            raise errors.bad_request(str(e))
        for f, _, _ in field_terms:
            if f not in rt.fields and rt.crd is None:
                raise errors.bad_request('field label not supported: %s' % f)
            if rt.crd is not None and f not in ("metadata.name", "metadata.namespace"):
                raise errors.bad_request('field label not supported: %s' % f)
        ns = ctx["ns"] if rt.namespaced else None

        def matches(o):
            meta = o["metadata"]
            if ns is not None and meta.get("namespace") != ns:
                return False
            if label_reqs and not selectors.labels_match(label_reqs, meta.get("labels")):
                return False
            return not field_terms or selectors.fields_match(
                field_terms, _field_values(self._present(rt, o), field_terms))
        return matches

    def _select(self, ctx):
        rt = ctx["rt"]
        matches = self._matcher(ctx)
        return [o for o in self.raw_list(rt.storage_key, ctx["ns"] if rt.namespaced else None) if matches(o)]

    def _list(self, ctx):
        rt, q = ctx["rt"], ctx["q"]
        self._check_verb(rt, "list")
        items = self._select(ctx)
        limit = int_param(q, "limit")
        cont = q.get("continue")
        start = 0
        list_rv = str(self._rv)
        if cont:
            try:
                token = json.loads(base64.urlsafe_b64decode(cont + "=" * (-len(cont) % 4)).decode())
                after = tuple(token["start"])
                list_rv = token.get("rv", list_rv)
            except (ValueError, KeyError, TypeError):
                raise errors.bad_request("continue key is not valid: illegal base64 data")
            keys = [(o["metadata"].get("namespace", ""), o["metadata"]["name"]) for o in items]
            import bisect
            start = bisect.bisect_right(keys, after)
        meta = {"resourceVersion": list_rv}
        page = items[start:]
        if limit and limit > 0 and len(page) > limit:
            page = page[:limit]
            last = page[-1]["metadata"]
            token = {"rv": list_rv, "start": [last.get("namespace", ""), last["name"]]}
            meta["continue"] = base64.urlsafe_b64encode(json.dumps(token).encode()).decode().rstrip("=")
            meta["remainingItemCount"] = len(items) - start - limit
        tv = self._wants_table(ctx["accept"])
        if tv:
            return Response(200, json_bytes(self._table(rt, [self._present(rt, o) for o in page], q, tv, meta)))
        self._check_acceptable(ctx["accept"])
        if rt.crd is not None:
            out_items = [self._present(rt, o) for o in page]
        else:
            out_items = [{k: v for k, v in self._present(rt, o).items() if k not in ("apiVersion", "kind")}
                         for o in page]
        doc = {"kind": rt.kind + "List", "apiVersion": rt.group_version, "metadata": meta, "items": out_items}
        return Response(200, json_bytes(doc))


def _field_values(o, terms):
    out = {}
    for f, _, _ in terms:
        cur = o
        for p in f.split("."):
            cur = cur.get(p) if isinstance(cur, dict) else None
        if f == "source" and isinstance(o.get("source"), dict):
            cur = o["source"].get("component")
        if isinstance(cur, bool):
            cur = "true" if cur else "false"
        out[f] = "" if cur is None else str(cur)
    return out
