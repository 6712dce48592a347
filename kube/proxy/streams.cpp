#include "kube/proxy/streams.h"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "kube/api/errors.h"
#include "kube/proxy/request.h"
#include "kube/proxy/stream_request.h"
#include "kube/rest/client.h"
#include "kube/rest/headers.h"
#include "kube/util/log.h"
#include "kube/watch/watch.h"

namespace kube::proxy {
namespace {

// Stops a stream when its client goes away: the chain behind it would otherwise go on calling
// the server for nobody until something happened to be written.
class ClientWatch {
 public:
  ClientWatch(StreamWriter& out, std::stop_source stop, std::chrono::milliseconds every)
      : thread_([&out, stop, every](std::stop_token done) mutable {
          std::mutex m;
          std::condition_variable_any cv;
          std::unique_lock lock(m);
          while (!done.stop_requested()) {
            cv.wait_for(lock, done, every, [] { return false; });
            if (done.stop_requested()) return;
            if (out.ClientGone()) {
              stop.request_stop();
              return;
            }
          }
        }) {}

 private:
  std::jthread thread_;
};

nlohmann::json statusObject(const api::StatusError& st) {
  return {{"kind", "Status"},    {"apiVersion", "v1"},    {"metadata", nlohmann::json::object()},
          {"status", "Failure"}, {"message", st.message}, {"reason", st.reason},
          {"code", st.code}};
}

// Writes a refused preflight as the answer, unchanged.
bool answer(StreamWriter& out, const rest::HTTPResponse& resp) {
  if (out.Start(resp.status_code, resp.header)) (void)out.Write(resp.body);
  return true;
}

class Streams {
 public:
  Streams(std::shared_ptr<rest::RoundTripper> upstream, rest::URL server,
          std::shared_ptr<Clock> clock, StreamSettings settings)
      : upstream_(std::move(upstream)),
        server_(std::move(server)),
        clock_(std::move(clock)),
        settings_(settings) {}

  bool Serve(const rest::HTTPRequest& request, StreamWriter& out) {
    if (auto w = AsWatch(request)) return serveWatch(request, *w, out);
    return false;
  }

 private:
  // A REST client whose requests ask for what the client asked for (JSON, or Table rows).
  std::shared_ptr<rest::RESTClient> clientFor(const rest::HTTPRequest& request) const {
    rest::ContentConfig content;
    std::string accept = rest::HeaderGet(request.header, "Accept");
    if (!accept.empty()) content.accept_content_types = accept;
    return std::make_shared<rest::RESTClient>(server_, upstream_, content, "", nullptr);
  }

  bool serveWatch(const rest::HTTPRequest& request, const WatchRequest& w, StreamWriter& out) {
    // Protobuf and the newer initial-events protocol travel as one exchange, as before.
    std::string accept = rest::HeaderGet(request.header, "Accept");
    if (accept.find("protobuf") != std::string::npos) return false;
    if (QueryValue(request.url, "sendInitialEvents")) return false;

    std::string label = QueryValue(request.url, "labelSelector").value_or("");
    std::string field = QueryValue(request.url, "fieldSelector").value_or("");
    std::string rv = QueryValue(request.url, "resourceVersion").value_or("");

    // The collection, listed once with the watch's selectors.
    rest::HTTPRequest preflight = request;
    std::string base = w.group.empty() ? "/api/" + w.version : "/apis/" + w.group + "/" + w.version;
    preflight.url.path = base + (w.ns.empty() ? "" : "/namespaces/" + w.ns) + "/" + w.resource;
    std::string fields = field;
    if (!w.name.empty()) {
      fields = (fields.empty() ? "" : fields + ",") + "metadata.name=" + w.name;
    }
    preflight.url.query = {{"limit", "1"}};
    if (!label.empty()) preflight.url.query.emplace_back("labelSelector", label);
    if (!fields.empty()) preflight.url.query.emplace_back("fieldSelector", fields);
    auto checked = upstream_->RoundTrip(preflight);
    if (!checked) return false;  // the plain exchange reports the failure
    if (checked->status_code < 200 || checked->status_code > 299) return answer(out, *checked);

    rest::Header header;
    header["Content-Type"] = {"application/json"};
    header["Cache-Control"] = {"no-cache, private"};
    if (!out.Start(200, header)) return true;

    watch::Options options;
    options.label_selector = label;
    options.field_selector = field;
    options.name = w.name;
    // "0" and no version both mean: the current state first, as ADDED events.
    options.resource_version = rv == "0" ? "" : rv;
    auto bookmarks = QueryValue(request.url, "allowWatchBookmarks");
    options.bookmarks = bookmarks && QueryTrue(*bookmarks);
    // A client that resumes from a version the server forgot must hear so (an ERROR event with
    // the 410 Status) and list again itself, as it would from the API server.
    options.relist_on_expired = false;
    if (auto t = QueryValue(request.url, "timeoutSeconds")) {
      char* end = nullptr;
      long secs = std::strtol(t->c_str(), &end, 10);
      if (end != t->c_str() && *end == '\0' && secs > 0)
        options.timeout = std::chrono::seconds(secs);
    }
    watch::Watcher watcher(clientFor(request),
                           watch::Target{{w.group, w.version}, w.resource, w.ns}, options, clock_);
    std::stop_source stop;
    ClientWatch gone(out, stop, settings_.client_check);
    auto st = watcher.Run(
        [&](const watch::Event& e) {
          nlohmann::json event = {{"type", e.type}, {"object", e.object}};
          return out
              .Write(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")
              .has_value();
        },
        stop.get_token());
    if (!st) {
      if (const auto* status = st.error().As<api::StatusError>()) {
        nlohmann::json event = {{"type", "ERROR"}, {"object", statusObject(*status)}};
        (void)out.Write(event.dump() + "\n");
      } else if (!stop.stop_requested()) {
        // The chain failed for good (the tunnel is down): the stream ends, and the client
        // watches again as it does when a server ends a watch.
        log::Error("Error while proxying a watch: " + st.error().Message());
      }
    }
    return true;
  }

  std::shared_ptr<rest::RoundTripper> upstream_;
  rest::URL server_;
  std::shared_ptr<Clock> clock_;
  StreamSettings settings_;
};

}  // namespace

StreamFunc NewStreamFunc(std::shared_ptr<rest::RoundTripper> upstream, rest::URL server,
                         std::shared_ptr<Clock> clock, StreamSettings settings) {
  auto streams =
      std::make_shared<Streams>(std::move(upstream), std::move(server), std::move(clock), settings);
  return [streams](const rest::HTTPRequest& request, StreamWriter& out) {
    return streams->Serve(request, out);
  };
}

}  // namespace kube::proxy
