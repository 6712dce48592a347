/*
 * Implements the resources subcommand, which sets CPU, memory and other limits and requests on
 * containers. Complete loads the target objects, Validate turns the --limits and --requests text
 * into maps of canonical quantities, and Run merges those maps into each selected container and
 * sends the patches. Validate therefore does work that Run depends on and can't be skipped.
 * Merging leaves resource names that weren't given as they are.
 */
#include <fmt/format.h>
#include <re2/re2.h>

#include "cmd/help/help.h"
#include "internal/cmd/set/set.h"
#include "internal/cmd/set/targets.h"
#include "kube/cmdutil/check_err.h"
#include "kube/describe/quantity.h"
#include "kube/set/pod_template.h"
#include "kube/util/errors.h"

namespace tavor::cmd::set {
namespace {

using nlohmann::json;

// Passed through fmt::format to fill in the closing sentence, so a literal brace added to this
// text would have to be doubled.
constexpr const char* kResourcesLong = R"(
		Specify compute resource requirements (CPU, memory) for any resource that defines a pod template.  If a pod is successfully scheduled, it is guaranteed the amount of resource requested, but may burst up to its specified limits.

		For each compute resource, if a limit is specified and a request is omitted, the request will default to the limit.

		Possible resources include (case insensitive): {}.)";

// Its four %s placeholders match the count given to help::Wrapper below.
constexpr const char* kResourcesExample = R"(
		# Set a deployments nginx container cpu limits to "200m" and memory to "512Mi"
		%s set resources deployment nginx -c=nginx --limits=cpu=200m,memory=512Mi

		# Set the resource request and limits for all containers in nginx
		%s set resources deployment nginx --limits=cpu=200m,memory=512Mi --requests=cpu=100m,memory=256Mi

		# Remove the resource requests for resources on containers in nginx
		%s set resources deployment nginx --limits=cpu=0,memory=0 --requests=cpu=0,memory=0

		# Print the result (in yaml format) of updating nginx container limits from a local, without hitting the server
		%s set resources -f path/to/file.yaml --limits=cpu=200m,memory=512Mi --local -o yaml)";

// "cpu=100m,memory=256Mi" as a resource list with the quantities in their canonical form.
kube::Result<std::map<std::string, std::string>> ParseResourceList(const std::string& spec) {
  // Empty text gives an empty list, which is how an omitted flag passes through. A repeated name
  // keeps its last quantity.
  std::map<std::string, std::string> list;
  if (spec.empty()) return list;
  size_t start = 0;
  // For "cpu=200m,memory=512Mi" the first comma is at 8, so the first statement is "cpu=200m" and
  // start becomes 9; the next search finds no comma and takes the rest. A trailing comma leaves an
  // empty statement, which the check for "=" rejects.
  while (true) {
    const size_t comma = spec.find(',', start);
    const std::string statement =
        spec.substr(start, comma == std::string::npos ? comma : comma - start);
    const size_t eq = statement.find('=');
    // Exactly one "=" is allowed, so both "cpu" and "cpu=1=2" are refused.
    if (eq == std::string::npos || statement.find('=', eq + 1) != std::string::npos) {
      return kube::Fail(kube::Error::Format(
          "Invalid argument syntax {}, expected <resource>=<value>", statement));
    }
    const std::string value = statement.substr(eq + 1);
    auto quantity = kube::describe::Quantity::Parse(value);
    // Parsing has already failed here; the expression only chooses the message. "lots" doesn't fit
    // the form at all, whereas "1KK" fits it, so a failure on the latter would be blamed on the
    // suffix.
    if (!quantity) {
      // RE2, not std::regex: the standard one recurses per character and overflows the stack
      // on a long value.
      static const re2::RE2 kForm(R"(^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$)");
      if (!re2::RE2::FullMatch(value, kForm)) {
        return kube::Fail(
            kube::Error::New("quantities must match the regular expression "
                             "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'"));
      }
      return kube::Fail(kube::Error::New("unable to parse quantity's suffix"));
    }
    // Stores the canonical text, so 0.5 becomes 500m and 1024Mi becomes 1Gi.
    list[statement.substr(0, eq)] = quantity->String();
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return list;
}

// limits and requests hold the raw flag text, limit_list and request_list their parsed form. Run
// uses the raw text to tell whether a flag was given and the parsed form for the values.
struct ResourcesOptions {
  Targets targets{"resource requirements updated",
                  "identifying the resource to get from a server."};
  std::string containers = "*", limits, requests;
  std::map<std::string, std::string> limit_list, request_list;
  std::vector<std::shared_ptr<kube::resource::Info>> infos;
  kube::IOStreams streams;

  explicit ResourcesOptions(kube::IOStreams s) : streams(s) {}

  kube::Status Complete(kube::cmdutil::Factory& f, const std::vector<std::string>& args) {
    KUBE_TRY_STATUS(targets.Complete(f));
    // Checked before Infos, because resources named in the arguments would need the server.
    if (targets.local && !args.empty()) return kube::Fail(LocalResourceError());
    infos = KUBE_TRY(targets.Infos(f, args));
    return {};
  }

  // Not const, unlike its counterparts in the other subcommands, since it fills limit_list and
  // request_list once the flag checks have passed.
  kube::Status Validate() {
    if (targets.local && targets.strategy == kube::cmdutil::DryRunStrategy::kServer) {
      return kube::Fail(kube::Error::New(
          "cannot specify --local and --dry-run=server - did you mean --dry-run=client?"));
    }
    if (targets.all && !targets.selector.empty()) {
      return kube::Fail(kube::Error::New("cannot set --all and --selector at the same time"));
    }
    if (limits.empty() && requests.empty()) {
      return kube::Fail(
          kube::Error::New("you must specify an update to requests or limits (in the form of "
                           "--requests/--limits)"));
    }
    limit_list = KUBE_TRY(ParseResourceList(limits));
    request_list = KUBE_TRY(ParseResourceList(requests));
    return {};
  }

  // Errors from the edits and from sending share one vector, so a container missing in one object
  // doesn't keep the others from being patched.
  kube::Status Run() {
    std::vector<kube::Error> errors;
    auto patches =
        kube::set::CalculatePatches(infos, [&](kube::api::Object& obj) -> kube::Result<bool> {
          json* spec = KUBE_TRY(kube::set::PodSpecOf(obj));
          auto selected = kube::set::SelectContainers(*spec, containers);
          // Counts as an error and returns false for this object, unlike env, which only warns
          // when no container matches.
          if (selected.empty()) {
            errors.push_back(
                kube::Error::New("error: unable to find container named " + containers));
            return false;
          }
          for (json* c : selected) {
            // Indexing creates a null member when resources is absent, and the next line turns
            // that, or any other non-object value, into an empty object that can be filled.
            json& resources = (*c)["resources"];
            if (!resources.is_object()) resources = json::object();
            // Handles both lists with the same steps. The tuples hold pointers, so the maps aren't
            // copied for each container.
            for (const auto& [list, given, values] :
                 {std::tuple{"limits", &limits, &limit_list},
                  std::tuple{"requests", &requests, &request_list}}) {
              // Skipping an omitted flag keeps an empty limits or requests object from being added
              // to the container.
              if (given->empty()) continue;
              json& map = resources[list];
              if (!map.is_object()) map = json::object();
              // Overwrites by resource name only: a container with a cpu limit of 1 that is given
              // memory=256Mi ends up with both.
              for (const auto& [name, quantity] : *values) map[name] = quantity;
            }
          }
          return true;
        });
    KUBE_TRY_STATUS(kube::set::SendPatches(
        patches, targets.Sending("failed to patch resources update to pod template "),
        *targets.printer, streams.out, errors));
    if (auto agg = kube::NewAggregate(std::move(errors))) return kube::Fail(*agg);
    return {};
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdResources(std::shared_ptr<kube::cmdutil::Factory> factory,
                                              kube::IOStreams streams) {
  auto o = std::make_shared<ResourcesOptions>(streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "resources (-f FILENAME | TYPE NAME)  ([--limits=LIMITS & --requests=REQUESTS]";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Update resource requests/limits on objects with pod templates";
  // The kinds sentence is wrapped first, with its single %s, and then inserted into the long text.
  cmd->long_text = help::LongDesc(fmt::format(
      fmt::runtime(kResourcesLong),
      help::Wrapper("Use \"%s api-resources\" for a complete list of supported resources.", 1)));
  cmd->example = help::Examples(help::Wrapper(kResourcesExample, 4));
  cmd->run = [o, factory](cli::Command&, const cli::Args& args) {
    if (kube::cmdutil::CheckErr(o->Complete(*factory, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->Run());
  };
  auto& flags = cmd->Flags();
  o->targets.AddFlags(flags,
                      "Select all resources, in the namespace of the specified resource types",
                      "If true, set resources will NOT contact api-server but run locally.");
  flags.StringVarP(&o->containers, "containers", "c", o->containers,
                   "The names of containers in the selected pod templates to change, all "
                   "containers are selected by default - may use wildcards");
  // One text serves both flags, so a change here shows up under --limits as well as --requests.
  const char* kListHelp =
      "The resource requirement requests for this container.  For example, "
      "'cpu=100m,memory=256Mi'.  Note that server side components may assign requests "
      "depending on the server configuration, such as limit ranges.";
  flags.StringVar(&o->limits, "limits", "", kListHelp);
  flags.StringVar(&o->requests, "requests", "", kListHelp);
  // The flags and the callback use the options after this function returns, so the command keeps
  // them alive.
  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::set
