"""An in-memory Kubernetes API server.

`KubeAPIServer.handle` answers one HTTP exchange (method, path with query,
headers, body) the way a real API server would for the verbs kubectl-style
clients use: discovery, CRUD with resource versions, the three patch types,
selectors, chunked lists, server-side Tables, scale and log subresources,
deletion with finalizers and garbage collection, and custom resources served
from their definitions.  The same state can be exposed over plain HTTP for a
stock kubectl with `serve_direct`."""

import threading
import time

from .actions import Actions
from .deletion import Deletion
from .direct import DirectHTTP
from .events_v1 import EventsV1
from .gc import GarbageCollector
from .negotiation import Negotiation
from .podlogs import PodLogs
from .reads import Reads
from .router import Router
from .seed import Seeding
from .store import Store
from .subresources import Subresources
from .watch import Watch
from .writes import Writes


class KubeAPIServer(Router, Negotiation, Reads, Watch, Writes, Subresources, Actions, EventsV1, PodLogs,
                    Deletion, GarbageCollector, Store, Seeding, DirectHTTP):
    """The whole server: each base class is one job (storage, a verb family, controllers, transport)."""

    def __init__(self, clock=None, seed=""):
        self._clock = clock or time.time
        self._seed = seed or ""
        self._lock = threading.RLock()
        self._httpd = []
        self.reset()
