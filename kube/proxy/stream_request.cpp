/*
 * Recognises requests for watches and followed logs from method, path and query alone, without
 * contacting a server. AsWatch and AsFollow split the path into segments, match these by position
 * and copy the parts they need into the result; a shape they don't know gives nullopt.
 */
#include "kube/proxy/stream_request.h"

#include <vector>

namespace kube::proxy {
namespace {

// Skips empty segments, so "/api//v1/" gives "api" and "v1". The views point into path, which must
// outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    if (!seg.empty()) out.push_back(seg);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return out;
}

}  // namespace

bool QueryTrue(std::string_view v) {
  return v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True";
}

std::optional<std::string> QueryValue(const rest::URL& url, std::string_view key) {
  for (const auto& [k, v] : url.query) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::optional<WatchRequest> AsWatch(const rest::HTTPRequest& request) {
  if (request.method != "GET") return std::nullopt;
  auto segs = segments(request.url.path);
  WatchRequest w;
  size_t at = 0;
  if (segs.size() >= 2 && segs[0] == "api") {
    w.version = segs[1];
    at = 2;
  } else if (segs.size() >= 3 && segs[0] == "apis") {
    w.group = segs[1];
    w.version = segs[2];
    at = 3;
  } else {
    return std::nullopt;
  }
  // Here at is the index just past the version, 2 for "api" and 3 for "apis".
  bool old_path = at < segs.size() && segs[at] == "watch";
  if (old_path) ++at;
  auto watch = QueryValue(request.url, "watch");
  if (!old_path && !(watch && QueryTrue(*watch))) return std::nullopt;

  std::vector<std::string_view> rest(segs.begin() + static_cast<long>(at), segs.end());
  // Needs three segments, so "namespaces/dev" falls to the next branch as the object "dev" of the
  // resource "namespaces". Five or more would be a subresource.
  if (rest.size() >= 3 && rest[0] == "namespaces") {
    // namespaces/NS/RESOURCE[/NAME]
    if (rest.size() > 4) return std::nullopt;
    w.ns = rest[1];
    w.resource = rest[2];
    if (rest.size() == 4) w.name = rest[3];
  } else if (rest.size() == 1 || rest.size() == 2) {
    // RESOURCE[/NAME], namespaces themselves included
    w.resource = rest[0];
    if (rest.size() == 2) w.name = rest[1];
  } else {
    return std::nullopt;
  }
  return w;
}

std::optional<FollowRequest> AsFollow(const rest::HTTPRequest& request) {
  if (request.method != "GET") return std::nullopt;
  auto follow = QueryValue(request.url, "follow");
  if (!follow || !QueryTrue(*follow)) return std::nullopt;
  auto segs = segments(request.url.path);
  // The positions are fixed: in "/api/v1/namespaces/dev/pods/web/log" segment 3 is "dev" and
  // segment 5 is "web".
  if (segs.size() != 7 || segs[0] != "api" || segs[1] != "v1" || segs[2] != "namespaces" ||
      segs[4] != "pods" || segs[6] != "log") {
    return std::nullopt;
  }
  return FollowRequest{std::string(segs[3]), std::string(segs[5])};
}

}  // namespace kube::proxy
