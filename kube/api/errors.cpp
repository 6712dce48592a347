/*
 * Builds the texts of the error kinds whose message is assembled from several fields; each method
 * reads its own object and changes nothing.
 */
#include "kube/api/errors.h"

#include <cctype>

namespace kube::api {

std::string NoMatchError::Message() const {
  if (kind) {
    std::string gv = group.empty() ? version : group + "/" + version;
    return fmt::format("no matches for kind \"{}\" in version \"{}\"", resource, gv);
  }
  // Empty parts are left out together with their dot: resource "foos" in group "apps" without a
  // version reads "no matches for foos.apps".
  std::string what = resource;
  if (!version.empty()) what += "." + version;
  if (!group.empty()) what += "." + group;
  return fmt::format("no matches for {}", what);
}

std::string TransportError::Message() const {
  std::string verb = method;
  // Starts at the second letter, turning "GET" into "Get".
  for (size_t i = 1; i < verb.size(); ++i) verb[i] = static_cast<char>(std::tolower(verb[i]));
  return fmt::format("{} \"{}\": {}", verb, url, cause.Message());
}

std::string ClientConfigError::Message() const {
  if (problems.size() == 1) return "invalid configuration: " + problems.front();
  std::string text = "invalid configuration: [";
  for (size_t i = 0; i < problems.size(); ++i) text += (i ? ", " : "") + problems[i];
  return text + "]";
}

}  // namespace kube::api
