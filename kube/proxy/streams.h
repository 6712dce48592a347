#pragma once
// Watches served by a local API proxy whose upstream carries one complete reply per request (the
// tunnel answers a watch only when it ends). Each is built from a chain of short calls by the
// toolkit's watch (kube/watch) and written to the client as one continuous chunked answer, as
// the API server writes it: one JSON event per line, each as soon as it is read.
//
// Before the stream starts, one plain request checks what the server thinks of it (a list of at
// most one item with the watch's selectors), so that a watch of a resource that does not exist,
// a forbidden one or a bad selector gets the server's own error answer rather than a stream.
#include <chrono>
#include <memory>

#include "kube/proxy/server.h"
#include "kube/rest/http.h"
#include "kube/util/clock.h"

namespace kube::proxy {

struct StreamSettings {
  // How often a quiet stream checks whether its client is still there.
  std::chrono::milliseconds client_check{1000};
};

// A StreamFunc serving watches over `upstream` to `server`.
StreamFunc NewStreamFunc(std::shared_ptr<rest::RoundTripper> upstream, rest::URL server,
                         std::shared_ptr<Clock> clock, StreamSettings settings = {});

}  // namespace kube::proxy
