"""HTTP routing: one Kubernetes exchange is parsed into a request context and handed to the handler
for its verb or subresource."""

import urllib.parse
import uuid

from . import discovery, errors, openapi, openapi_proto
from .errors import APIError
from .protocol import bool_param, header_value, json_bytes, Response, SERVER_VERSION


class Router:
    """Maps method and path to the handler that answers them."""

    # Through the tunnel a watch or a followed log is one reply that comes when the stream ends, and
    # the service call carrying it times out after a minute: such streams end after this many seconds.
    tunnel_stream_limit = 30

    def handle(self, method, path, headers, body):
        """One Kubernetes HTTP exchange; returns (status, headers, body) with the whole body."""
        code, out_headers, data = self.handle_stream(method, path, headers, body, self.tunnel_stream_limit)
        if not isinstance(data, bytes):
            chunks = data
            try:
                data = b"".join(chunks)
            finally:
                getattr(chunks, "close", lambda: None)()
        return code, out_headers, data

    def handle_stream(self, method, path, headers, body, stream_limit=None):
        """Like handle, but a watch or followed log answers with an iterator of byte chunks (empty
        chunks while idle) that ends with the stream; stream_limit caps its duration in seconds."""
        try:
            with self._lock:
                resp = self._route(method.upper(), path, headers or {}, body or b"", stream_limit)
        except APIError as e:
            resp = Response(e.code, json_bytes(e.status()))
        except Exception as e:  # a bug here must still look like a server error, not a dropped connection
            import traceback
            traceback.print_exc()
            resp = Response(500, json_bytes(APIError(500, "InternalError", "Internal error occurred: %s" % e,
                                                      {}).status()))
        out_headers = {"Content-Type": [resp.content_type], "Cache-Control": ["no-cache, private"],
                       "Audit-Id": [str(uuid.uuid4())]}
        if resp.warnings:
            out_headers["Warning"] = ['299 - "%s"' % w.replace("\\", "\\\\").replace('"', '\\"')
                                      for w in resp.warnings]
        return resp.code, out_headers, resp.body

    def _route(self, method, raw_path, headers, body, stream_limit=None):
        split = urllib.parse.urlsplit(raw_path)
        q = {}
        for k, v in urllib.parse.parse_qsl(split.query, keep_blank_values=True):
            q.setdefault(k, v)
            if k == "dryRun":
                q["dryRun"] = v
        path = split.path.rstrip("/") or "/"
        accept = header_value(headers, "Accept")
        parts = [urllib.parse.unquote(p) for p in path.strip("/").split("/")] if path != "/" else []
        if method == "GET":
            if path == "/version":
                return Response(200, json_bytes(SERVER_VERSION))
            if path in ("/healthz", "/livez", "/readyz"):
                return Response(200, b"ok", "text/plain; charset=utf-8")
            if path == "/openapi/v2":
                if openapi_proto.wants_protobuf(accept):
                    return Response(200, openapi.v2_document(self, True), openapi_proto.CONTENT_TYPE)
                return Response(200, openapi.v2_document(self))
            if path == "/openapi/v3":
                return Response(200, json_bytes(openapi.v3_index(self)))
            if path.startswith("/openapi/v3/"):
                doc = openapi.v3_document(self, path[len("/openapi/v3/"):])
                if doc is None:
                    raise errors.generic_not_found()
                return Response(200, doc)
            if path == "/api":
                return discovery.core_versions(self, accept)
            if path == "/apis":
                return discovery.groups(self, accept)
            if path == "/api/v1":
                return Response(200, json_bytes(discovery.resource_list(self, "", "v1")))
            if len(parts) == 2 and parts[0] == "apis":
                g = discovery.group(self, parts[1])
                if g is None:
                    raise errors.generic_not_found()
                return Response(200, json_bytes(g))
            if len(parts) == 3 and parts[0] == "apis":
                rl = discovery.resource_list(self, parts[1], parts[2])
                if rl is None:
                    raise errors.generic_not_found()
                return Response(200, json_bytes(rl))
        if parts[:2] == ["api", "v1"]:
            group, version, rest = "", "v1", parts[2:]
        elif len(parts) >= 3 and parts[0] == "apis":
            group, version, rest = parts[1], parts[2], parts[3:]
        else:
            raise errors.generic_not_found()
        ns = None
        if rest and rest[0] == "namespaces" and len(rest) >= 2:
            if len(rest) > 2 and rest[2] not in ("status", "finalize"):
                ns, rest = rest[1], rest[2:]
        if not rest:
            raise errors.generic_not_found()
        plural = rest[0]
        name = rest[1] if len(rest) > 1 else None
        sub = rest[2] if len(rest) > 2 else None
        if len(rest) > 3:
            raise errors.generic_not_found()
        rt = self._by_path.get((group, version, plural))
        if rt is None:
            raise errors.generic_not_found()
        if rt.namespaced is False and ns is not None:
            raise errors.generic_not_found()
        if sub is not None and not rt.has_sub(sub):
            raise errors.generic_not_found()
        warnings = [rt.deprecated] if rt.deprecated else []
        ctx = {"rt": rt, "ns": ns, "name": name, "sub": sub, "q": q, "headers": headers, "accept": accept,
               "body": body, "warnings": warnings, "stream_limit": stream_limit}
        if sub == "log":
            if method != "GET":
                raise errors.method_not_allowed()
            resp = self._pod_log(ctx)
        elif sub == "scale":
            resp = self._scale(method, ctx)
        elif sub in ("status", "finalize", "ephemeralcontainers"):
            resp = self._status_sub(method, ctx)
        elif sub in ("token", "eviction", "binding") or (plural == "bindings" and name is None):
            if method != "POST":
                raise errors.method_not_allowed()
            resp = {"token": self._token, "eviction": self._eviction}.get(sub, self._binding)(ctx)
        elif sub is not None:
            raise errors.method_not_allowed()
        elif group == "events.k8s.io" and method in ("POST", "PUT", "PATCH") and (name is None) == (method == "POST"):
            resp = self._events_v1_write(method, ctx)
        elif name is None:
            if method == "GET":
                resp = self._watch(ctx) if bool_param(q, "watch") else self._list(ctx)
            elif method == "POST":
                resp = self._create(ctx)
            elif method == "DELETE":
                resp = self._delete_collection(ctx)
            else:
                raise errors.method_not_allowed()
        else:
            if method == "GET":
                resp = self._watch(ctx) if bool_param(q, "watch") else self._get(ctx)
            elif method == "PUT":
                resp = self._update(ctx)
            elif method == "PATCH":
                resp = self._patch(ctx)
            elif method == "DELETE":
                resp = self._delete(ctx)
            else:
                raise errors.method_not_allowed()
        resp.warnings = ctx["warnings"] + resp.warnings
        return resp
