#pragma once
// Which requests a local API proxy lets through: the Host header must match one of the accepted
// host patterns (a web page on another origin cannot reach the proxy through DNS rebinding, since
// its requests carry that origin's host name), and the path must match none of the rejected path
// patterns. Patterns are regular expressions searched anywhere in the text, as kubectl's proxy
// does, so anchors are the caller's to write.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kube/util/error.h"

namespace re2 {
class RE2;
}

namespace kube::proxy {

inline constexpr std::string_view kDefaultAcceptHosts = R"(^localhost$,^127\.0\.0\.1$,^\[::1\]$)";
inline constexpr std::string_view kDefaultRejectPaths =
    "^/api/.*/pods/.*/exec,^/api/.*/pods/.*/attach";

class Filter {
 public:
  // Each argument is a comma-separated list of patterns; an empty list accepts no host or
  // rejects no path. A pattern that does not compile is an error naming it.
  static Result<Filter> New(std::string_view accept_hosts, std::string_view reject_paths);

  // `host_header` is the request's Host value; its port is not part of the match, while an IPv6
  // address keeps its brackets ("[::1]:8001" is matched as "[::1]").
  bool AcceptsHost(std::string_view host_header) const;
  bool RejectsPath(std::string_view path) const;

 private:
  std::vector<std::shared_ptr<const re2::RE2>> accept_hosts_;
  std::vector<std::shared_ptr<const re2::RE2>> reject_paths_;
};

// The host of a Host header value without its port.
std::string_view HostWithoutPort(std::string_view host_header);

}  // namespace kube::proxy
