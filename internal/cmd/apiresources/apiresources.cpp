/*
 * Lists the resource kinds that discovery reports. The run function fetches the lists, filters
 * each resource, collects the survivors as rows, sorts them and writes them through a tab-aligning
 * writer. Errors from discovery and output are gathered instead of ending the run, so partial
 * results are still printed before the combined error is returned. Only a failure to create the
 * discovery client returns early. The command constructor binds the flags to the options object
 * that the run function reads.
 */
#include "internal/cmd/apiresources/apiresources.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "cmd/help/help.h"
#include "kube/api/schema.h"
#include "kube/cmdutil/check_err.h"
#include "kube/printers/tabwriter.h"
#include "kube/util/errors.h"

namespace tavor::cmd::apiresources {
namespace {

// The five %s placeholders must match the count passed to help::Wrapper in the command
// constructor.
constexpr const char* kExample = R"(
		# Print the supported API resources
		%s api-resources

		# Print the supported API resources with more information
		%s api-resources -o wide

		# Print the supported API resources sorted by a column
		%s api-resources --sort-by=name

		# Print the supported namespaced resources
		%s api-resources --namespaced=true

		# Print the supported non-namespaced resources
		%s api-resources --namespaced=false)";

// True if every wanted verb is present, in whatever order. An empty `want` gives true; extra verbs
// in `have` do not matter.
bool SupportsAll(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  return std::all_of(want.begin(), want.end(), [&](const std::string& verb) {
    return std::find(have.begin(), have.end(), verb) != have.end();
  });
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

// Compares by position in `resources`, not by value. The group order puts the core group first
// because its name is the empty string, and a sortBy other than "kind" or "name" falls through to
// that order without an error.
bool sortableResource::Less(size_t i, size_t j) const {
  const groupResource& a = resources[i];
  const groupResource& b = resources[j];
  auto by = [&](const std::string& left, const std::string& right) {
    if (left != right) return left < right;
    return a.APIResource.name < b.APIResource.name;
  };
  if (sortBy == "kind") return by(a.APIResource.kind, b.APIResource.kind);
  if (sortBy == "name") return a.APIResource.name < b.APIResource.name;
  return by(a.APIGroup, b.APIGroup);
}

// Sorts a list of positions first, since Less looks resources up by index and they must stay in
// place until the order is settled. For pods (core), deployments (apps), bindings (core) sorted by
// group, the positions 0, 1, 2 become 2, 0, 1.
void sortableResource::Sort() {
  std::vector<size_t> order(resources.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [this](size_t i, size_t j) { return Less(i, j); });
  std::vector<groupResource> sorted;
  sorted.reserve(resources.size());
  // Moving leaves emptied entries behind in `resources`, so Less must not be called again until
  // the sorted vector has replaced it.
  for (size_t i : order) sorted.push_back(std::move(resources[i]));
  resources = std::move(sorted);
}

kube::Status printContextHeaders(std::ostream& out, const std::string& output) {
  std::vector<std::string> columns = {"NAME", "SHORTNAMES", "APIVERSION", "NAMESPACED", "KIND"};
  if (output == "wide") columns.push_back("VERBS");
  out << Join(columns, "\t") << "\n";
  if (!out) return kube::Fail("write error: the output stream is not writable");
  return {};
}

kube::Status RunAPIResources(const APIResourceOptions& o, cli::Command& cmd,
                             kube::cmdutil::Factory& factory) {
  kube::printers::TabWriter w(o.IOStreams.out);
  // The writer flushes on every path, so whatever was found is printed before an error.
  struct FlushOnExit {
    // Declared after the writer, so it is destroyed first and the reference is still valid when
    // the destructor flushes.
    kube::printers::TabWriter& w;
    ~FlushOnExit() { w.Flush(); }
  } flush{w};

  // On failure KUBE_TRY returns from here, before the header or any row is written.
  auto discovery = KUBE_TRY(factory.ToDiscoveryClient());
  // Drops what the client has kept, so that without --cached the next call asks the server again.
  if (!o.Cached) discovery->Invalidate();

  std::vector<kube::Error> errs;
  auto preferred = discovery->ServerPreferredResources();
  std::vector<kube::discovery::APIResourceList> lists;
  // A result can hold both resources and an error, when only some groups could be read; both are
  // kept. With no result at all the lists stay empty and the run continues with just the error.
  if (preferred) {
    lists = std::move(preferred->resources);
    if (preferred->error) errs.push_back(*preferred->error);
  } else {
    errs.push_back(preferred.error());
  }

  // Whether a flag was given matters apart from its value. "--api-group=" selects the core group,
  // while leaving it out selects all groups; likewise Namespaced defaults to true, but
  // cluster-scoped resources are hidden only if the flag was set.
  const bool group_changed = cmd.Flags().Changed("api-group");
  const bool namespaced_changed = cmd.Flags().Changed("namespaced");

  sortableResource sorted{.resources = {}, .sortBy = o.SortBy};
  for (const auto& list : lists) {
    if (list.resources.empty()) continue;
    auto gv = kube::api::ParseGroupVersion(list.group_version);
    // A list whose group version cannot be parsed is skipped silently and adds no error.
    if (!gv) continue;
    for (const auto& resource : list.resources) {
      if (resource.verbs.empty()) continue;
      if (group_changed && gv->group != o.APIGroup) continue;
      if (namespaced_changed && resource.namespaced != o.Namespaced) continue;
      if (!o.Verbs.empty() && !SupportsAll(resource.verbs, o.Verbs)) continue;
      // The core group has no name, so its version stands alone as "v1"; otherwise the two are
      // joined, as in "apps/v1".
      sorted.resources.push_back(groupResource{
          .APIGroup = gv->group,
          .APIGroupVersion = gv->group.empty() ? gv->version : gv->group + "/" + gv->version,
          .APIResource = resource,
      });
    }
  }

  // An unrecognised format still gets the header but no rows, because the loop below has no branch
  // for it.
  if (!o.NoHeaders && o.Output != "name") {
    if (auto st = printContextHeaders(w, o.Output); !st) errs.push_back(st.error());
  }

  sorted.Sort();
  for (const auto& r : sorted.resources) {
    const auto& res = r.APIResource;
    if (o.Output == "name") {
      // The group is appended after a dot, giving "deployments.apps", while core resources stay
      // bare, as in "pods".
      w << res.name;
      if (!r.APIGroup.empty()) w << "." << r.APIGroup;
      w << "\n";
    } else if (o.Output == "wide") {
      w << res.name << "\t" << Join(res.short_names, ",") << "\t" << r.APIGroupVersion << "\t"
        << (res.namespaced ? "true" : "false") << "\t" << res.kind << "\t[" << Join(res.verbs, " ")
        << "]\n";
    } else if (o.Output.empty()) {
      w << res.name << "\t" << Join(res.short_names, ",") << "\t" << r.APIGroupVersion << "\t"
        << (res.namespaced ? "true" : "false") << "\t" << res.kind << "\n";
    }
  }
  // A closed pipe or full disk shows only once the aligned text reaches the stream.
  w.Flush();
  if (!o.IOStreams.out)
    errs.push_back(kube::Error::New("write error: the output stream is not writable"));

  // With no errors collected the aggregate is empty and the run succeeds; otherwise all of them
  // come back as one error.
  if (auto agg = kube::NewAggregate(std::move(errs))) return kube::Fail(*agg);
  return {};
}

std::unique_ptr<cli::Command> NewCmdAPIResources(std::shared_ptr<kube::cmdutil::Factory> factory,
                                                 kube::IOStreams streams) {
  auto o = std::make_shared<APIResourceOptions>(streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "api-resources";
  cmd->short_text = "Print the supported API resources on the server";
  cmd->long_text = help::LongDesc("Print the supported API resources on the server.");
  cmd->example = help::Examples(help::Wrapper(kExample, 5));
  // Takes the command as a parameter because RunAPIResources needs its flag set to see which flags
  // were given.
  cmd->run = [o, factory](cli::Command& c, const cli::Args&) {
    kube::cmdutil::CheckErr(RunAPIResources(*o, c, *factory));
  };

  auto& flags = cmd->Flags();
  flags.BoolVar(&o->NoHeaders, "no-headers", o->NoHeaders,
                "When using the default or custom-column output format, don't print headers "
                "(default print headers).");
  flags.StringVarP(&o->Output, "output", "o", o->Output, "Output format. One of: (wide, name).");
  flags.StringVar(&o->APIGroup, "api-group", o->APIGroup,
                  "Limit to resources in the specified API group.");
  flags.BoolVar(&o->Namespaced, "namespaced", o->Namespaced,
                "If false, non-namespaced resources will be returned, otherwise returning "
                "namespaced resources by "
                "default.");
  flags.StringSliceVar(&o->Verbs, "verbs", o->Verbs,
                       "Limit to resources that support the specified verbs.");
  flags.StringVar(&o->SortBy, "sort-by", o->SortBy,
                  "If non-empty, sort list of resources using specified field. The field can be "
                  "either 'name' or "
                  "'kind'.");
  flags.BoolVar(&o->Cached, "cached", o->Cached, "Use the cached list of resources if available.");
  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::apiresources
