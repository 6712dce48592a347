"""Container logs: what each pod has written, and the log subresource that reads it."""

import threading
import time

from . import errors, logs, resources, validation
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

    # ------------------------------------------------------------ control hooks

    def append_log(self, ns, pod_name, container, text):
        """Adds lines a running container printed now; followed logs see them at once."""
        with self._lock:
            pod, container = self._log_target(ns, pod_name, container)
            self.ensure_logs(pod)
            entries = self._logs[(ns, pod_name)]["current"].setdefault(container, [])
            entries.extend(logs.from_text(text, self.now()))
            self._changes.cond.notify_all()
            return len(entries)

    def start_writer(self, ns, pod_name, container, rate, count, text="{n}", exit_code=None):
        """The container prints `count` lines at `rate` a second, each `text` with {n} the line's
        number (from 1) and {t} the time it is printed in unix seconds; then, unless exit_code
        is None, it exits with that code.  The lines come from a thread of their own, on time
        however long each takes; a reset or the pod's deletion stops them."""
        if rate <= 0 or count < 0:
            raise errors.bad_request("rate must be above 0 and count at least 0")
        with self._lock:
            _, container = self._log_target(ns, pod_name, container)
            changes = self._changes

        def run():
            start = time.monotonic()
            try:
                for n in range(1, count + 1):
                    delay = start + (n - 1) / rate - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                    if changes.closed:
                        return
                    self.append_log(ns, pod_name, container, text.format(n=n, t=time.time()) + "\n")
                if exit_code is not None:
                    self.end_container(ns, pod_name, container, exit_code)
            except errors.APIError:
                return  # the pod is gone

        threading.Thread(target=run, name="log-writer", daemon=True).start()
        return container

    def end_container(self, ns, pod_name, container, exit_code=0):
        """The container exits: its state turns terminated and followed logs end."""
        with self._lock:
            _, container = self._log_target(ns, pod_name, container)
            now = self.now_iso()

            def finish(pod):
                statuses = (pod.get("status") or {}).get("containerStatuses") or []
                for cs in statuses:
                    if cs.get("name") != container:
                        continue
                    started = ((cs.get("state") or {}).get("running") or {}).get("startedAt", now)
                    cs["state"] = {"terminated": {"exitCode": exit_code, "reason": "Completed" if exit_code == 0
                                                  else "Error", "startedAt": started, "finishedAt": now,
                                                  "containerID": cs.get("containerID", "")}}
                    cs["ready"], cs["started"] = False, False
                status = pod["status"]
                for cond in status.get("conditions") or []:
                    if cond.get("type") in ("Ready", "ContainersReady") and cond.get("status") == "True":
                        cond.update({"status": "False", "lastTransitionTime": now, "reason": "PodCompleted"})
                ended = [cs for cs in statuses if "terminated" in (cs.get("state") or {})]
                if statuses and len(ended) == len(statuses):
                    ok = all(cs["state"]["terminated"]["exitCode"] == 0 for cs in ended)
                    status["phase"] = "Succeeded" if ok else "Failed"
            pod = self.internal_update(("", "pods"), ns, pod_name, finish)
            self._settle()
            return pod

    def _log_target(self, ns, pod_name, container):
        pod = self.raw_get(("", "pods"), ns, pod_name)
        if pod is None:
            raise errors.not_found("pods", pod_name)
        names = [c.get("name") for c in (pod.get("spec") or {}).get("containers") or []]
        if not container:
            if len(names) != 1:
                raise errors.bad_request("a container name must be specified for pod %s" % pod_name)
            container = names[0]
        elif container not in names:
            raise errors.bad_request("container %s is not valid for pod %s" % (container, pod_name))
        return pod, container

    # ------------------------------------------------------------ the log subresource

    def _pod_log(self, ctx):
        rt, q = ctx["rt"], ctx["q"]
        tail = int_param(q, "tailLines")
        since_s = int_param(q, "sinceSeconds")
        limit = int_param(q, "limitBytes")
        causes = []
        if tail is not None and tail < 0:
            causes.append(validation.invalid("tailLines", tail, "must be greater than or equal to 0"))
        if limit is not None and limit < 1:
            causes.append(validation.invalid("limitBytes", limit, "must be greater than 0"))
        if since_s is not None and q.get("sinceTime"):
            causes.append(validation.cause("", "FieldValueForbidden",
                                           "Forbidden: at most one of `sinceTime` or `sinceSeconds` may be specified"))
        elif since_s is not None and since_s < 1:
            causes.append(validation.invalid("sinceSeconds", since_s, "must be greater than 0"))
        if causes:
            raise errors.invalid(resources.ResourceType("", "v1", "pods", "PodLogOptions"), ctx["name"], causes)
        since_time = None
        if q.get("sinceTime"):
            since_time = logs.parse_since_time(q["sinceTime"])
            if since_time is None:
                raise errors.bad_request('parsing time "%s" as "2006-01-02T15:04:05Z07:00": cannot parse'
                                         % q["sinceTime"])
        pod = self._get_or_404(rt, ctx["ns"], ctx["name"])
        pod_name = pod["metadata"]["name"]
        names = [c.get("name") for c in pod["spec"].get("containers") or []]
        init_names = [c.get("name") for c in pod["spec"].get("initContainers") or []]
        container = q.get("container")
        if not container:
            if len(names) != 1:
                raise errors.bad_request("a container name must be specified for pod %s, choose one of: [%s]"
                                         % (pod_name, " ".join(names))
                                         + (" or one of the init containers: [%s]" % " ".join(init_names)
                                            if init_names else ""))
            container = names[0]
        elif container not in names and container not in init_names:
            raise errors.bad_request("container %s is not valid for pod %s" % (container, pod_name))
        if not pod["spec"].get("nodeName"):
            return Response(200, b"", "text/plain")  # not scheduled yet: nothing to read
        previous = bool_param(q, "previous")
        state = _container_status(pod, container)
        _check_log_state(pod_name, container, state, previous)
        store = self._logs.get((pod["metadata"]["namespace"], pod_name), {})
        if previous:
            entries = (store.get("previous") or {}).get(container)
            if entries is None:
                raise errors.bad_request('previous terminated container "%s" in pod "%s" not found'
                                         % (container, pod_name))
        else:
            entries = (store.get("current") or {}).get(container, [])
        timestamps = bool_param(q, "timestamps")
        data = logs.render(entries, self.now(), tail, since_s, since_time, timestamps, limit)
        running = "running" in ((state or {}).get("state") or {})
        if not bool_param(q, "follow") or previous or not running or (limit is not None and len(data) >= limit):
            return Response(200, data, "text/plain")
        left = None if limit is None else limit - len(data)
        return Response(200, self._follow_log(ctx, pod, container, len(entries), data, timestamps, left),
                        "text/plain")

    def _follow_log(self, ctx, pod, container, seen, first, timestamps, left):
        """Streams what the container prints next until it stops running (or the pod goes)."""
        ns, name, uid = pod["metadata"]["namespace"], pod["metadata"]["name"], pod["metadata"]["uid"]
        log = self._changes
        generation = log.generation
        limit = ctx.get("stream_limit")

        def stream():
            nonlocal seen, left
            deadline = None if limit is None else time.monotonic() + limit
            with self._lock:
                self.open_streams += 1
            try:
                yield first
                while True:
                    with self._lock:
                        if log.closed or log.generation != generation:
                            return
                        cur = self.raw_get(("", "pods"), ns, name)
                        if cur is None or cur["metadata"]["uid"] != uid:
                            return
                        entries = ((self._logs.get((ns, name)) or {}).get("current") or {}).get(container, [])
                        fresh, seen = entries[seen:], len(entries)
                        running = "running" in ((_container_status(cur, container) or {}).get("state") or {})
                        now = time.monotonic()
                        if not fresh:
                            if not running or (deadline is not None and now >= deadline):
                                return
                            wake = now + 1.0 if deadline is None else min(deadline, now + 1.0)
                            log.cond.wait(max(0.0, wake - now))
                    out = logs.render(fresh, 0, timestamps=timestamps)
                    if left is not None:
                        out, left = out[:left], left - len(out)
                    yield out
                    if left is not None and left <= 0:
                        return
            finally:
                with self._lock:
                    self.open_streams -= 1
        return stream()


def _container_status(pod, container):
    status = pod.get("status") or {}
    for field in ("containerStatuses", "initContainerStatuses", "ephemeralContainerStatuses"):
        for cs in status.get(field) or []:
            if cs.get("name") == container:
                return cs
    return None


def _check_log_state(pod_name, container, cs, previous):
    """The kubelet reads logs only of a container that has run; others get its 400 texts."""
    if cs is None:
        raise errors.bad_request('container "%s" in pod "%s" is not available' % (container, pod_name))
    if previous:
        return
    state, last = cs.get("state") or {}, cs.get("lastState") or {}
    if "running" in state or "terminated" in state or "terminated" in last:
        return
    if "waiting" in state:
        reason = (state.get("waiting") or {}).get("reason", "")
        text = {"ErrImagePull": "image can't be pulled",
                "ImagePullBackOff": "trying and failing to pull image"}.get(reason, reason)
        raise errors.bad_request('container "%s" in pod "%s" is waiting to start: %s' % (container, pod_name, text))
    raise errors.bad_request('container "%s" in pod "%s" is waiting to start - no logs yet' % (container, pod_name))
