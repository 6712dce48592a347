#pragma once
// Parsing of RFC 7234 "Warning" response headers: `299 - "text"`, optionally with a date, several
// per header separated by commas. The REST client hands each parsed warning to the process-wide
// warning handler.
#include <string>
#include <string_view>
#include <vector>

#include "kube/rest/http.h"

namespace kube::rest {

struct WarningHeader {
  int code = 0;
  std::string agent;
  std::string text;  // unquoted
};

// Parses one header value; malformed parts end the parse and what was read before is kept.
std::vector<WarningHeader> ParseWarningHeader(std::string_view value);

// Every warning of every "Warning" value of a response header, in order.
std::vector<WarningHeader> ParseWarningHeaders(const Header& header);

// Passes each warning of `header` to DefaultWarningHandler().
void HandleWarnings(const Header& header);

}  // namespace kube::rest
