#pragma once
// "key=value" arguments of the commands that take them after the resources (set image's
// CONTAINER=IMAGE), with "key-" removals where the command allows them.
#include <map>
#include <string>
#include <vector>

#include "kube/util/error.h"

namespace kube::cmdutil {

struct Pairs {
  std::map<std::string, std::string> set;  // the last value of a key wins
  std::vector<std::string> remove;         // in command-line order
};

// Splits each argument at its first "="; an argument that is neither "k=v" (with a key) nor,
// when `support_remove`, "k-" is refused with every such argument listed:
// "invalid <pair_type> format: a, b".
Result<Pairs> ParsePairs(const std::vector<std::string>& args, const std::string& pair_type,
                         bool support_remove);

}  // namespace kube::cmdutil
