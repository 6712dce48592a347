/*
 * Sorts command-line words into assignments and removals in one pass, holding back malformed ones
 * so that a single error names them all.
 */
#include "kube/cmdutil/pairs.h"

#include <fmt/format.h>

namespace kube::cmdutil {

Result<Pairs> ParsePairs(const std::vector<std::string>& args, const std::string& pair_type,
                         bool support_remove) {
  Pairs pairs;
  std::vector<std::string> invalid;
  for (const auto& arg : args) {
    // The "=" test comes first, so "a=b-" sets "a" to "b-" instead of removing a key.
    if (auto eq = arg.find('='); eq != std::string::npos && eq != 0) {
      pairs.set[arg.substr(0, eq)] = arg.substr(eq + 1);
    } else if (support_remove && arg.ends_with('-') && arg != "-") {
      pairs.remove.push_back(arg.substr(0, arg.size() - 1));
    } else {
      invalid.push_back(arg);
    }
  }
  if (!invalid.empty()) {
    return Fail(Error::Format("invalid {} format: {}", pair_type, fmt::join(invalid, ", ")));
  }
  return pairs;
}

}  // namespace kube::cmdutil
