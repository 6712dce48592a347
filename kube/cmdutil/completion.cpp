#include "kube/cmdutil/completion.h"

#include <algorithm>

#include "kube/api/schema.h"
#include "kube/resource/builder.h"

namespace kube::cmdutil {
namespace {

std::vector<std::string> Difference(std::vector<std::string> all,
                                    const std::vector<std::string>& remove) {
  std::erase_if(all, [&](const std::string& s) {
    return std::find(remove.begin(), remove.end(), s) != remove.end();
  });
  return all;
}

}  // namespace

std::vector<std::string> CompGetResourceList(Factory& f, std::string_view to_complete) {
  auto discovery = f.ToDiscoveryClient();
  if (!discovery) return {};
  // Errors of single groups are ignored: whatever discovery could list is still worth offering.
  auto preferred = (*discovery)->ServerPreferredResources();
  if (!preferred) return {};

  struct Type {
    std::string group, name;
  };
  std::vector<Type> types;
  for (const auto& list : preferred->resources) {
    auto gv = api::ParseGroupVersion(list.group_version);
    if (!gv) continue;
    for (const auto& r : list.resources) {
      if (std::find(r.verbs.begin(), r.verbs.end(), "get") == r.verbs.end()) continue;
      types.push_back({gv->group, r.name});
    }
  }
  // The order of api-resources: the core group first, then by group, each by name.
  std::stable_sort(types.begin(), types.end(), [](const Type& a, const Type& b) {
    return a.group != b.group ? a.group < b.group : a.name < b.name;
  });

  // Types may be a comma-separated list; only its last element is being completed.
  std::string prefix;
  std::string_view last = to_complete;
  if (auto comma = to_complete.rfind(','); comma != std::string_view::npos) {
    prefix = std::string(to_complete.substr(0, comma + 1));
    last = to_complete.substr(comma + 1);
  }
  std::vector<std::string> comps;
  for (const auto& t : types) {
    std::string name = t.group.empty() ? t.name : t.name + "." + t.group;
    if (name.starts_with(last)) comps.push_back(prefix + name);
  }
  return comps;
}

std::vector<std::string> CompGetResource(Factory& f, const std::string& resource,
                                         std::string_view to_complete) {
  auto ns = f.ToRawKubeConfigLoader()->Namespace();
  if (!ns) return {};
  auto r = f.NewBuilder()
               ->Unstructured()
               .NamespaceParam(ns->name)
               .DefaultNamespace()
               .ResourceTypeOrNameArgs(true, {resource})
               .ContinueOnError()
               .Latest()
               .Flatten()
               .Do();
  std::vector<std::string> comps;
  // A failure (unknown type, no access) just ends the list early.
  (void)r.Visit([&](resource::Info& info) -> Status {
    if (!info.name.empty() && info.name.starts_with(to_complete)) comps.push_back(info.name);
    return {};
  });
  return comps;
}

cli::CompletionFunc ResourceTypeAndNameCompletionFunc(std::shared_ptr<Factory> f) {
  return SpecifiedResourceTypeAndNameCompletionFunc(std::move(f), std::nullopt);
}

cli::CompletionFunc SpecifiedResourceTypeAndNameCompletionFunc(
    std::shared_ptr<Factory> f, std::optional<std::vector<std::string>> allowed_types) {
  // The shell filters offered types by what was typed; server types are filtered here.
  auto types = [f, allowed_types](std::string_view to_complete) {
    return allowed_types ? *allowed_types : CompGetResourceList(*f, to_complete);
  };
  return [f, types](cli::Command&, const cli::Args& args,
                    std::string_view to_complete) -> cli::Completions {
    cli::Completions result;
    result.directive = cli::kShellCompDirectiveNoFileComp;
    auto& comps = result.candidates;

    if (!args.empty() && args[0].find('/') == std::string::npos) {
      // "TYPE NAME...": every further argument is a name of that type.
      comps = Difference(CompGetResource(*f, args[0], to_complete), {args.begin() + 1, args.end()});
      return result;
    }
    auto slash = to_complete.find('/');
    if (slash == std::string_view::npos) {
      if (args.empty()) {
        comps = types(to_complete);
      } else {
        // The first argument was TYPE/NAME, so every argument takes that form: offer "type/".
        result.directive |= cli::kShellCompDirectiveNoSpace;
        for (auto& type : types(to_complete)) comps.push_back(type + "/");
      }
      return result;
    }
    // "TYPE/NA": complete the name after the slash.
    std::string type(to_complete.substr(0, slash));
    for (auto& name : CompGetResource(*f, type, to_complete.substr(slash + 1))) {
      comps.push_back(type + "/" + name);
    }
    comps = Difference(std::move(comps), args);
    return result;
  };
}

}  // namespace kube::cmdutil
