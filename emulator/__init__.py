"""A local stand-in for the Tavor service: signed OpenAPI gateway, Kubernetes API
server, web shell and object storage, run with `python3 -m emulator serve`."""
