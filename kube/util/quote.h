#pragma once
// Go's %q for strings: double quotes with backslash escapes. Error texts that users compare
// with kubectl's ("unknown command \"gte\" for \"tavorctl\"") quote names this way.
#include <string>
#include <string_view>

namespace kube {

std::string Quote(std::string_view text);

}  // namespace kube
