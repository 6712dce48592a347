#pragma once
// Shell completion of resource arguments, shared by the commands that take "TYPE NAME...",
// "TYPE/NAME..." or "TYPE1,TYPE2" arguments (get, describe, delete, label, scale, logs, edit):
// resource types first, then names of the chosen type.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "kube/cmdutil/factory.h"

namespace kube::cmdutil {

// Completes resource types ("pods", "pods,svc", "pods/") and, after a type, the names of that
// type, also in the TYPE/NAME form; names already given are not offered again.
cli::CompletionFunc ResourceTypeAndNameCompletionFunc(std::shared_ptr<Factory> f);
// The same with the types limited to `allowed_types` (scale offers only the kinds it scales).
cli::CompletionFunc SpecifiedResourceTypeAndNameCompletionFunc(
    std::shared_ptr<Factory> f, std::optional<std::vector<std::string>> allowed_types);

// The resource types that support "get" (from cached discovery, as api-resources -o name
// prints them), completing the last element of a comma-separated list.
std::vector<std::string> CompGetResourceList(Factory& f, std::string_view to_complete);

// The names of one resource type in the command's namespace that begin with `to_complete`.
std::vector<std::string> CompGetResource(Factory& f, const std::string& resource,
                                         std::string_view to_complete);

}  // namespace kube::cmdutil
