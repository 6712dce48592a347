"""Container logs: what each emulated container "printed", and the pods/log
query options (tailLines, sinceSeconds, sinceTime, timestamps, limitBytes,
previous) applied to it the way the kubelet applies them.

A log is a list of (unix seconds as float, line text) per container.
"""

import calendar
import re
import time

_RFC3339 = re.compile(r"^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(Z|[+-]\d{2}:\d{2})$")


def parse_since_time(text):
    """sinceTime in unix seconds, or None when it is not RFC 3339.  The API server passes it on
    to the kubelet in whole seconds, so a fraction is dropped."""
    m = _RFC3339.match(text or "")
    if not m:
        return None
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    if not (1 <= month <= 12 and 1 <= day <= 31 and hour <= 23 and minute <= 59 and second <= 59):
        return None
    try:
        t = calendar.timegm((year, month, day, hour, minute, second, 0, 0, 0))
    except (ValueError, OverflowError):
        return None
    zone = m.group(7)
    if zone != "Z":
        offset = int(zone[1:3]) * 3600 + int(zone[4:6]) * 60
        t -= offset if zone[0] == "+" else -offset
    return t


def rfc3339nano(t):
    whole = int(t)
    frac = int(round((t - whole) * 1e9))
    if frac >= 1000000000:
        whole, frac = whole + 1, frac - 1000000000
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(whole)) + ".%09dZ" % frac


def synthesize(pod_name, container, image, start):
    """Plausible start-up output for a container that was not given explicit logs."""
    base = image.rsplit("/", 1)[-1].split(":")[0].split("@")[0]
    if base == "nginx":
        lines = [
            "/docker-entrypoint.sh: /docker-entrypoint.d/ is not empty, will attempt to perform configuration",
            "/docker-entrypoint.sh: Looking for shell scripts in /docker-entrypoint.d/",
            "/docker-entrypoint.sh: Configuration complete; ready for start up",
            "%s [notice] 1#1: using the \"epoll\" event method" % time.strftime("%Y/%m/%d %H:%M:%S",
                                                                          time.gmtime(start)),
            "%s [notice] 1#1: start worker processes" % time.strftime("%Y/%m/%d %H:%M:%S", time.gmtime(start)),
        ]
    else:
        lines = [
            "starting %s (container %s)" % (pod_name, container),
            "loaded configuration",
            "listening on :8080",
            "ready to serve requests",
        ]
    return [(start + 0.25 * i, line) for i, line in enumerate(lines)]


class Unterminated(str):
    """The last line of a log that does not end in a line feed: it is printed without one."""


def from_text(text, start):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    elif lines:
        lines[-1] = Unterminated(lines[-1])
    return [(start + 0.001 * i, line) for i, line in enumerate(lines)]


def render(entries, now, tail_lines=None, since_seconds=None, since_time=None, timestamps=False, limit_bytes=None):
    if since_seconds is not None:
        entries = [e for e in entries if e[0] >= now - since_seconds]
    if since_time is not None:
        entries = [e for e in entries if e[0] >= since_time]
    if tail_lines is not None:
        entries = entries[-tail_lines:] if tail_lines > 0 else []
    out = []
    continued = False
    for t, line in entries:
        end = "" if isinstance(line, Unterminated) else "\n"
        # What a container prints after an unfinished line continues that line: the kubelet
        # stamps only the start of a line.
        stamp = timestamps and not continued
        out.append(("%s %s%s" % (rfc3339nano(t), line, end)) if stamp else line + end)
        continued = not end
    data = "".join(out).encode()
    if limit_bytes is not None:
        data = data[:limit_bytes]
    return data
