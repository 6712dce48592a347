"""Status errors in the exact shape the Kubernetes API server returns them."""

import json


class APIError(Exception):
    def __init__(self, code, reason, message, details=None):
        super().__init__(message)
        self.code, self.reason, self.message, self.details = code, reason, message, details

    def status(self):
        st = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure", "message": self.message}
        if self.reason:
            st["reason"] = self.reason
        if self.details is not None:
            st["details"] = self.details
        st["code"] = self.code
        return st


def not_found(rt_qualified, name, group=None, kind=None):
    details = {"name": name, "kind": kind or rt_qualified.split(".")[0]}
    if group:
        details = {"name": name, "group": group, "kind": kind or rt_qualified.split(".")[0]}
    return APIError(404, "NotFound", '%s "%s" not found' % (rt_qualified, name), details)


def already_exists(rt, name):
    details = {"name": name, "kind": rt.plural}
    if rt.group:
        details = {"name": name, "group": rt.group, "kind": rt.plural}
    return APIError(409, "AlreadyExists", '%s "%s" already exists' % (rt.qualified, name), details)


def conflict(rt, name):
    details = {"name": name, "kind": rt.plural}
    if rt.group:
        details = {"name": name, "group": rt.group, "kind": rt.plural}
    return APIError(409, "Conflict", 'Operation cannot be fulfilled on %s "%s": the object has been modified; '
                                     'please apply your changes to the latest version and try again'
                    % (rt.qualified, name), details)


def invalid(rt, name, causes):
    # Duplicate causes are reported once, in order, the way the field error list aggregates them.
    seen, uniq = set(), []
    # A cause on the object as a whole has no field member (it is omitted when empty).
    causes = [c if c.get("field") else {k: v for k, v in c.items() if k != "field"} for c in causes]
    for c in causes:
        key = json.dumps(c, sort_keys=True)
        if key not in seen:
            seen.add(key)
            uniq.append(c)
    parts = ["%s: %s" % (c.get("field", ""), c["message"]) for c in uniq]
    # The message names the kind with its group (Deployment.apps), the details keep them apart.
    qualified = rt.kind + ("." + rt.group if rt.group else "")
    msg = "%s %s is invalid: " % (qualified, json.dumps(name or "")) + (
        parts[0] if len(parts) == 1 else "[" + ", ".join(parts) + "]")
    details = {"name": name or "", "kind": rt.kind, "causes": uniq}
    if rt.group:
        details = {"name": name or "", "group": rt.group, "kind": rt.kind, "causes": uniq}
    return APIError(422, "Invalid", msg, details)


def bad_request(message):
    return APIError(400, "BadRequest", message)


def method_not_allowed(message="the server does not allow this method on the requested resource"):
    return APIError(405, "MethodNotAllowed", message, {})


def not_acceptable(accepted):
    return APIError(406, "NotAcceptable", "only the following media types are accepted: " + ", ".join(accepted))


def unsupported_media(accepted):
    return APIError(415, "UnsupportedMediaType", "the body of the request was in an unknown format - accepted "
                                                 "media types include: " + ", ".join(accepted))


def generic_not_found():
    return APIError(404, "NotFound", "the server could not find the requested resource", {})


def invalid_patch(value_text, detail):
    """A patched object that does not decode into its type: one cause on field `patch`."""
    cause = {"reason": "FieldValueInvalid", "message": "Invalid value: %s: %s" % (json.dumps(value_text), detail),
             "field": "patch"}
    return APIError(422, "Invalid", ' "" is invalid: patch: %s' % cause["message"], {"causes": [cause]})


def rejected(server_message):
    """422 with the generic text and the underlying failure as its only cause."""
    return APIError(422, "Invalid", "the server rejected our request due to an error in our request",
                    {"causes": [{"reason": "UnexpectedServerResponse", "message": server_message}]})


def unclassified(message, code=500):
    """An error the server does not map to a reason: a Status with code and message only."""
    return APIError(code, "", message)
