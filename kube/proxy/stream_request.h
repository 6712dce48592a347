#pragma once
// Which requests ask for an answer that keeps coming: watches (`watch=true`, or the old
// `/watch/` paths) and followed logs (`follow=true` on a pod's log). A proxy whose upstream
// carries one complete reply per request serves these as streams of its own.
#include <optional>
#include <string>
#include <string_view>

#include "kube/rest/http.h"

namespace kube::proxy {

// A watch of a collection, or of one object when `name` is set.
struct WatchRequest {
  std::string group;  // "" for the core group
  std::string version;
  std::string ns;  // "" for all namespaces or a resource without namespaces
  std::string resource;
  std::string name;
};

// The watch `request` asks for; nullopt for anything else (a subresource, another method).
std::optional<WatchRequest> AsWatch(const rest::HTTPRequest& request);

struct FollowRequest {
  std::string ns;
  std::string pod;
};

// The followed log `request` asks for; nullopt for anything else.
std::optional<FollowRequest> AsFollow(const rest::HTTPRequest& request);

// A boolean query value as the API server reads it ("1", "t", "T", "true", "TRUE", "True").
bool QueryTrue(std::string_view value);

// The first value of the query parameter `key`, or nullopt.
std::optional<std::string> QueryValue(const rest::URL& url, std::string_view key);

}  // namespace kube::proxy
