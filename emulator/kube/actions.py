"""Subresources that perform an action instead of reading or writing the parent object:
service account tokens, pod eviction and pod binding."""

import base64
import hashlib

from . import errors, resources, validation
from .protocol import json_bytes, Response

DEFAULT_AUDIENCE = "https://kubernetes.default.svc.cluster.local"
DEFAULT_TOKEN_SECONDS = 3600
MIN_TOKEN_SECONDS = 600
TOKEN_RT = resources.ResourceType("authentication.k8s.io", "v1", "tokenrequests", "TokenRequest")


def _b64url(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def _success(code):
    return {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Success", "code": code}


class Actions:
    """POST-only subresources: serviceaccounts/token, pods/eviction, pods/binding."""

    def _action_body(self, ctx):
        body = self._decode_body(ctx)
        if not isinstance(body, dict):
            raise errors.bad_request("the body of the request was not a JSON object")
        return body

    def _token(self, ctx):
        sa = self._get_or_404(ctx["rt"], ctx["ns"], ctx["name"])
        req = self._action_body(ctx)
        spec = dict(req.get("spec") or {})
        seconds = spec.get("expirationSeconds")
        if seconds is None:
            seconds = DEFAULT_TOKEN_SECONDS
        if seconds < MIN_TOKEN_SECONDS:
            raise errors.invalid(TOKEN_RT, "", [validation.invalid(
                "spec.expirationSeconds", seconds, "may not specify a duration less than 10 minutes")])
        spec["expirationSeconds"] = seconds
        spec["audiences"] = spec.get("audiences") or [DEFAULT_AUDIENCE]
        spec.setdefault("boundObjectRef", None)
        issued = int(self.now())
        meta = sa["metadata"]
        claims = {"aud": spec["audiences"], "exp": issued + seconds, "iat": issued,
                  "iss": DEFAULT_AUDIENCE, "jti": self.new_uid(),
                  "kubernetes.io": {"namespace": meta["namespace"],
                                    "serviceaccount": {"name": meta["name"], "uid": meta["uid"]}},
                  "nbf": issued, "sub": "system:serviceaccount:%s:%s" % (meta["namespace"], meta["name"])}
        head = _b64url(json_bytes({"alg": "RS256", "kid": "emulator"}))
        payload = _b64url(json_bytes(claims))
        # Not a real signature: the emulator only needs a well-formed, deterministic token.
        signature = _b64url(hashlib.sha256((head + "." + payload).encode()).digest() * 8)
        out = {"kind": "TokenRequest", "apiVersion": "authentication.k8s.io/v1",
               "metadata": {"name": meta["name"], "namespace": meta["namespace"], "creationTimestamp": None},
               "spec": spec,
               "status": {"token": "%s.%s.%s" % (head, payload, signature),
                          "expirationTimestamp": self.iso_at(issued + seconds)}}
        return Response(201, json_bytes(out))

    def _eviction(self, ctx):
        rt = ctx["rt"]
        pod = self._get_or_404(rt, ctx["ns"], ctx["name"])
        ev = self._action_body(ctx)
        name = (ev.get("metadata") or {}).get("name")
        if name != ctx["name"]:
            raise errors.bad_request("name in URL does not match name in Eviction object")
        opts = ev.get("deleteOptions") or {}
        if self._dry_run(ctx) or "All" in (opts.get("dryRun") or []):
            return Response(201, json_bytes(_success(201)))
        grace = opts.get("gracePeriodSeconds")
        self._delete_one(rt, pod, opts.get("propagationPolicy"), False, grace)
        return Response(201, json_bytes(_success(201)))

    def _binding(self, ctx):
        """pods/NAME/binding, or the older namespaced bindings collection naming the pod in metadata."""
        name = ctx["name"] if ctx["sub"] else None
        binding = self._action_body(ctx)
        name = name or (binding.get("metadata") or {}).get("name", "")
        pods_rt = self._by_path[("", "v1", "pods")]
        pod = self._get_or_404(pods_rt, ctx["ns"], name)
        target = (binding.get("target") or {}).get("name", "")
        if not target:
            raise errors.invalid(resources.ResourceType("", "v1", "bindings", "Binding"), name,
                                 [validation.required("target.name")])
        if pod["spec"].get("nodeName"):
            raise errors.APIError(409, "Conflict", 'Operation cannot be fulfilled on pods/binding "%s": pod %s is '
                                  'already assigned to node "%s"' % (name, name, pod["spec"]["nodeName"]),
                                  {"name": name, "kind": "pods/binding"})
        if not self._dry_run(ctx):
            self.internal_update(pods_rt.storage_key, ctx["ns"], name,
                                 lambda p: p["spec"].__setitem__("nodeName", target))
            self._settle()
        return Response(201, json_bytes(_success(201)))
