#pragma once
// Case-insensitive header look-ups. Request headers are kept canonical, but response headers
// arrive as the transport delivered them (the tunnel does not re-canonicalise names).
#include <string>
#include <string_view>
#include <vector>

#include "kube/rest/http.h"

namespace kube::rest {

// All values of `name`, from every spelling of the name present.
std::vector<std::string> HeaderValues(const Header& header, std::string_view name);
// The first value of `name`, or "".
std::string HeaderGet(const Header& header, std::string_view name);
// Replaces the values of `name` (canonicalised).
void HeaderSet(Header& header, std::string_view name, std::string value);

}  // namespace kube::rest
