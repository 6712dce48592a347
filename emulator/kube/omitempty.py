"""Empty maps and lists left out of stored objects, as the real server's encoding leaves out empty
omitempty fields: a patch that empties `annotations` stores no `annotations: {}`.

Which fields are maps or lists comes from the protobuf field tables; kinds they do not describe
get the rule applied to their metadata only.  Empty structs (`resources: {}`, `status: {}`) stay.
"""

from . import protobuf

_META = "k8s.io.apimachinery.pkg.apis.meta.v1.ObjectMeta"
_KEEP = {"containers"}  # a required list the Go type does not mark omitempty
_by_name = {}


def _fields(msg):
    if not _by_name:
        _by_name.update(protobuf.json_fields({m: {fd[1]: fd for fd in t.values()}
                                              for m, t in protobuf._tables().items()}))
    return _by_name.get(msg, {})


def _walk(msg, obj):
    fields = _fields(msg)
    for key in list(obj):
        fd = fields.get(key)
        if fd is None:
            continue
        value = obj[key]
        is_map = fd[2] == "map"
        if (is_map or fd[3]) and key not in _KEEP and (value is None or value == {} or value == []):
            del obj[key]
            continue
        sub = fd[4] if is_map else fd[2]
        if not _fields(sub):
            continue
        if is_map and isinstance(value, dict):
            for v in value.values():
                if isinstance(v, dict):
                    _walk(sub, v)
        elif fd[3] and isinstance(value, list):
            for v in value:
                if isinstance(v, dict):
                    _walk(sub, v)
        elif isinstance(value, dict):
            _walk(sub, value)


def prune(obj):
    """Drops empty omitempty maps and lists from a stored object, in place."""
    msg = protobuf.message_for(obj.get("apiVersion", ""), obj.get("kind", ""))
    if msg is not None:
        _walk(msg, obj)
    elif isinstance(obj.get("metadata"), dict):
        _walk(_META, obj["metadata"])
    return obj
