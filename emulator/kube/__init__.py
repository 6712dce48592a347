"""The emulator's in-memory Kubernetes API server (see apiserver.py)."""

from .apiserver import KubeAPIServer

__all__ = ["KubeAPIServer"]
