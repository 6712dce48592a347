#pragma once
// The built-in per-API read time-outs: product code (lower case) to API name to seconds.
#include <chrono>
#include <optional>
#include <string>

namespace sdk {

// The table entry for the API, nullopt when there is none (or it is 0). The table text is
// parsed at each lookup, which only happens when no other read time-out is set.
std::optional<std::chrono::seconds> getAPIMaxTimeout(const std::string& product,
                                                     const std::string& actionName);

}  // namespace sdk
