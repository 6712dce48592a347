/*
 * Supplies the two defaults that RESTClient::New derives from a Config: the user agent string and
 * the normalized base URL.
 */
#include "kube/rest/config.h"

#include <fmt/format.h>
#include <sys/utsname.h>

namespace kube::rest {

std::string DefaultUserAgent() {
  std::string os = "linux";
  std::string arch = "amd64";
  utsname u{};
  if (uname(&u) == 0) {
    std::string machine = u.machine;
    if (machine == "aarch64") arch = "arm64";
  }
  return fmt::format("tavorctl ({}/{})", os, arch);
}

Result<URL> DefaultServerURL(const Config& config) {
  if (config.host.empty()) return Fail("host must be a URL or a host:port pair");
  std::string host = config.host;
  if (host.find("://") == std::string::npos) host = "http://" + host;
  auto url = KUBE_TRY(URL::Parse(host));
  if (url.host.empty())
    return Fail(fmt::format("host must be a URL or a host:port pair: \"{}\"", config.host));
  while (!url.path.empty() && url.path.back() == '/') url.path.pop_back();
  url.query.clear();
  return url;
}

}  // namespace kube::rest
