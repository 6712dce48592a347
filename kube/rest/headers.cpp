/*
 * Looks up and replaces header values without depending on how a name is spelled: reads compare
 * names ignoring case, writes go through the canonical key.
 */
#include "kube/rest/headers.h"

#include <strings.h>

namespace kube::rest {

std::vector<std::string> HeaderValues(const Header& header, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [key, values] : header) {
    // Without the size check, "Accept" would also match "Accept-Encoding".
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      out.insert(out.end(), values.begin(), values.end());
    }
  }
  return out;
}

std::string HeaderGet(const Header& header, std::string_view name) {
  auto values = HeaderValues(header, name);
  return values.empty() ? "" : values.front();
}

void HeaderSet(Header& header, std::string_view name, std::string value) {
  header[CanonicalHeaderKey(name)] = {std::move(value)};
}

}  // namespace kube::rest
