/*
 * Decides which proxy requests pass, by matching host and path against two lists of regular
 * expressions. Filter::New compiles both lists once, and the const checks search them, with the
 * port stripped from the host first.
 */
#include "kube/proxy/filter.h"

#include <re2/re2.h>

namespace kube::proxy {
namespace {

// Splits at each comma, so a pattern cannot contain one itself. The first pattern that fails to
// compile ends the whole call with an error.
Result<std::vector<std::shared_ptr<const re2::RE2>>> compileList(std::string_view list) {
  std::vector<std::shared_ptr<const re2::RE2>> out;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view pattern = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // An empty expression would match any text, so the gaps in "a,,b" or "a," must not become
    // patterns.
    if (pattern.empty()) continue;
    // RE2 objects cannot be copied; shared pointers let copies of a Filter use the same compiled
    // patterns.
    auto re = std::make_shared<const re2::RE2>(pattern, re2::RE2::Quiet);
    if (!re->ok()) {
      return Fail("error parsing regexp: " + re->error() + ": `" + std::string(pattern) + "`");
    }
    out.push_back(std::move(re));
  }
  return out;
}

bool matchesAny(std::string_view text, const std::vector<std::shared_ptr<const re2::RE2>>& list) {
  for (const auto& re : list) {
    if (re2::RE2::PartialMatch(text, *re)) return true;
  }
  return false;
}

}  // namespace

Result<Filter> Filter::New(std::string_view accept_hosts, std::string_view reject_paths) {
  Filter f;
  f.accept_hosts_ = KUBE_TRY(compileList(accept_hosts));
  f.reject_paths_ = KUBE_TRY(compileList(reject_paths));
  return f;
}

// "localhost:8001" gives "localhost", while "::1" and an unclosed "[::1" come back whole. The
// result points into the argument's text and must not outlive it.
std::string_view HostWithoutPort(std::string_view host) {
  if (host.starts_with('[')) {
    auto close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  auto colon = host.find(':');
  // Two colons or more without brackets is a bare IPv6 address, not host:port.
  if (colon == std::string_view::npos || host.find(':', colon + 1) != std::string_view::npos) {
    return host;
  }
  return host.substr(0, colon);
}

bool Filter::AcceptsHost(std::string_view host_header) const {
  return matchesAny(HostWithoutPort(host_header), accept_hosts_);
}

bool Filter::RejectsPath(std::string_view path) const { return matchesAny(path, reject_paths_); }

}  // namespace kube::proxy
