#pragma once

#include <string>
#include <string_view>

namespace kube {

// The name suffix kubectl and kustomize derive from an object's encoded content: the first ten hex
// digits of its SHA-256, with the digits and letters that could spell words swapped for letters
// outside the hex alphabet.
std::string ContentHashSuffix(std::string_view encoded);

}  // namespace kube
