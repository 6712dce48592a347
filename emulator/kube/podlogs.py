"""Container logs: what each pod has written, and the log subresource that reads it."""

from . import errors, logs, resources, tables, validation
from .protocol import bool_param, int_param, Response


class PodLogs:
    """Keeps container logs per pod and answers the log subresource."""

    def ensure_logs(self, pod):
        key = (pod["metadata"]["namespace"], pod["metadata"]["name"])
        if key in self._logs:
            return
        start = self.now()
        entry = {}
        for c in pod["spec"].get("containers") or []:
            entry[c.get("name")] = logs.synthesize(pod["metadata"]["name"], c.get("name"), c.get("image", ""), start)
        self._logs[key] = {"current": entry, "previous": {}}

    def _set_supplied_logs(self, pod, supplied):
        key = (pod["metadata"]["namespace"], pod["metadata"]["name"])
        start = self.now() - 60
        names = [c.get("name") for c in pod["spec"].get("containers") or []]
        cur, prev = {}, {}
        if isinstance(supplied, str):
            supplied = {names[0] if names else "": supplied}
        for cname, text in supplied.items():
            if cname == "previous" and isinstance(text, dict):
                for pc, ptext in text.items():
                    prev[pc] = logs.from_text(ptext, start - 120)
                continue
            cur[cname] = logs.from_text(text, start)
        self._logs[key] = {"current": cur, "previous": prev}
        if prev:
            for cs in (pod.get("status") or {}).get("containerStatuses") or []:
                if cs.get("name") in prev:
                    cs["restartCount"] = max(cs.get("restartCount", 0), 1)

    def _pod_log(self, ctx):
        rt, q = ctx["rt"], ctx["q"]
        pod = self._get_or_404(rt, ctx["ns"], ctx["name"])
        names = [c.get("name") for c in pod["spec"].get("containers") or []]
        init_names = [c.get("name") for c in pod["spec"].get("initContainers") or []]
        container = q.get("container")
        if not container:
            if len(names) != 1:
                raise errors.bad_request("a container name must be specified for pod %s, choose one of: [%s]"
                                         % (pod["metadata"]["name"], " ".join(names))
                                         + (" or one of the init containers: [%s]" % " ".join(init_names)
                                            if init_names else ""))
            container = names[0]
        elif container not in names and container not in init_names:
            raise errors.bad_request("container %s is not valid for pod %s" % (container, pod["metadata"]["name"]))
        store = self._logs.get((pod["metadata"]["namespace"], pod["metadata"]["name"]), {})
        if bool_param(q, "previous"):
            entries = (store.get("previous") or {}).get(container)
            if entries is None:
                raise errors.bad_request('previous terminated container "%s" in pod "%s" not found'
                                         % (container, pod["metadata"]["name"]))
        else:
            entries = (store.get("current") or {}).get(container, [])
        since_time = None
        if q.get("sinceTime"):
            t = tables.parse_time(q["sinceTime"])
            if t is None:
                raise errors.bad_request('parsing time "%s" as "2006-01-02T15:04:05Z07:00": cannot parse'
                                         % q["sinceTime"])
            since_time = t
        tail = int_param(q, "tailLines")
        since_s = int_param(q, "sinceSeconds")
        limit = int_param(q, "limitBytes")
        for n, v in (("tailLines", tail), ("sinceSeconds", since_s), ("limitBytes", limit)):
            if v is not None and (v < 0 or (v == 0 and n != "tailLines")):
                pod_rt = self._by_path[("", "v1", "pods")]
                raise errors.invalid(resources.ResourceType("", "v1", "pods", "PodLogOptions"), "", [
                    validation.invalid(n, v, "must be greater than %s" % ("or equal to 0" if n == "tailLines"
                                                                         else "0"))]) if pod_rt else None
        data = logs.render(entries, self.now(), tail, since_s, since_time, bool_param(q, "timestamps"), limit)
        return Response(200, data, "text/plain")
