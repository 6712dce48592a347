#pragma once
// Syntax checks of label keys and values, qualified names and DNS-1123 names. Each returns the
// list of problems in the server's own words (empty when the value is valid), so client-side
// messages read the same as the server's.
#include <string>
#include <string_view>
#include <vector>

namespace kube::api {

// "[prefix/]name": the key form of labels and annotations.
std::vector<std::string> IsQualifiedName(std::string_view value);
std::vector<std::string> IsValidLabelValue(std::string_view value);
std::vector<std::string> IsDNS1123Subdomain(std::string_view value);
std::vector<std::string> IsDNS1123Label(std::string_view value);

}  // namespace kube::api
