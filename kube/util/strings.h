#pragma once
// ASCII case folding and trimming, as Go's strings.ToLower / ToUpper / TrimSpace treat the ASCII
// text they meet here (header names, kinds, resource names, flag values, help text).
#include <string>
#include <string_view>

namespace kube {

std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Without leading and trailing spaces, tabs, line feeds, carriage returns, vertical tabs and
// form feeds.
std::string_view TrimSpace(std::string_view s);

}  // namespace kube
