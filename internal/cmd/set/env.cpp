/*
 * Implements the env subcommand, which adds, changes, removes, imports and lists container
 * variables. NewCmdEnv binds flags to one shared EnvOptions, and its run callback calls Complete,
 * Validate and Run in that order, stopping at the first error. Run merges variables from --env,
 * the arguments and --from into one parsed set, then applies that set to each target object
 * through update, which edits the pod spec in place. With --list the edited variables are printed
 * during that same pass and nothing is sent; otherwise the resulting patches go out through
 * SendPatches.
 */
#include "kube/set/env.h"

#include <fmt/format.h>

#include <algorithm>

#include "cmd/help/help.h"
#include "internal/cmd/set/set.h"
#include "internal/cmd/set/targets.h"
#include "kube/cmdutil/check_err.h"
#include "kube/set/pod_template.h"
#include "kube/typed/json_printer.h"
#include "kube/util/errors.h"
#include "kube/util/quote.h"
#include "kube/util/terminal.h"

namespace tavor::cmd::set {
namespace {

using nlohmann::json;

// Ends in a colon because WithPodTemplateKinds supplies the list of kinds that follows it.
constexpr const char* kEnvLong = R"(
		Update environment variables on a pod template.

		List environment variable definitions in one or more pods, pod templates.
		Add, update, or remove container environment variable definitions in one or
		more pod templates (within replication controllers or deployment configurations).
		View or modify the environment variable definitions on all containers in the
		specified pods or pod templates, or just those that match a wildcard.

		If "--env -" is passed, environment variables can be read from STDIN using the standard env
		syntax.

		Possible resources include (case insensitive):)";

// Holds eleven %s placeholders for the program name, the same number that NewCmdEnv passes to
// help::Wrapper. Adding or dropping an example means changing that number too.
constexpr const char* kEnvExample = R"(
          # Update deployment 'registry' with a new environment variable
	  %s set env deployment/registry STORAGE_DIR=/local

	  # List the environment variables defined on a deployments 'sample-build'
	  %s set env deployment/sample-build --list

	  # List the environment variables defined on all pods
	  %s set env pods --all --list

	  # Output modified deployment in YAML, and does not alter the object on the server
	  %s set env deployment/sample-build STORAGE_DIR=/data -o yaml

	  # Update all containers in all replication controllers in the project to have ENV=prod
	  %s set env rc --all ENV=prod

	  # Import environment from a secret
	  %s set env --from=secret/mysecret deployment/myapp

	  # Import environment from a config map with a prefix
	  %s set env --from=configmap/myconfigmap --prefix=MYSQL_ deployment/myapp

          # Import specific keys from a config map
          %s set env --keys=my-example-key --from=configmap/myconfigmap deployment/myapp

	  # Remove the environment variable ENV from container 'c1' in all deployment configs
	  %s set env deployments --all --containers="c1" ENV-

	  # Remove the environment variable ENV from a deployment definition on disk and
	  # update the deployment config on the server
	  %s set env -f deploy.json ENV-

	  # Set some of the local shell environment into a deployment config on the server
	  env | grep RAILS_ | %s set env -e - deployment/registry)";

// State of one invocation. Flags write straight into the fields, Complete derives the rest from
// the arguments, and Validate and Run rely on what Complete has stored, so the three can't be
// reordered.
struct EnvOptions {
  Targets targets{"env updated", "the resource to update the env"};
  // env_params holds the --env values and env_args the positional KEY=VAL and KEY- words. They
  // stay apart until Run joins them, because the check made after a patch looks at env_args alone.
  std::vector<std::string> env_params, keys, resources, env_args;
  std::string containers = "*", from, prefix;
  bool list = false, resolve = false, overwrite = true;
  std::shared_ptr<kube::rest::DynamicClient> client;
  kube::IOStreams streams;

  explicit EnvOptions(kube::IOStreams s) : streams(s) {}

  kube::Status Complete(kube::cmdutil::Factory& f, const std::vector<std::string>& args);
  kube::Status Validate() const;
  kube::Status Run(kube::cmdutil::Factory& f);

 private:
  void warn(const std::string& message) const;
  kube::Result<std::vector<json>> fromVariables(kube::cmdutil::Factory& f);
  kube::Result<bool> update(kube::api::Object& obj, const kube::set::ParsedEnv& parsed);
  bool listContainer(const kube::api::Object& obj, const std::string& kind, const json& container,
                     kube::set::RefStore& store) const;
};

// Colours the word Warning bold yellow only where the error stream allows it, so redirected output
// holds no escape codes. A warning leaves the exit code alone.
void EnvOptions::warn(const std::string& message) const {
  if (kube::term::AllowsColor(streams.err_fd)) {
    streams.err << "\033[33;1mWarning:\033[0m " << message << "\n";
  } else {
    streams.err << "Warning: " << message << "\n";
  }
}

// Checks the selectors first, then splits the arguments and prepares the printer, client and
// namespace. It contacts no target object itself; Run looks those up later, after Validate has
// accepted the flags.
kube::Status EnvOptions::Complete(kube::cmdutil::Factory& f, const std::vector<std::string>& args) {
  if (targets.all && !targets.selector.empty()) {
    return kube::Fail(kube::Error::New("cannot set --all and --selector at the same time"));
  }
  // Resources have to come before changes. "deploy/web X=1" splits into one resource and one
  // change, while "X=1 deploy/web" gives no split and ends in the error below.
  auto split = kube::set::SplitEnvironmentFromResources(args);
  if (!split) {
    return kube::Fail(kube::Error::Format(
        "all resources must be specified before environment changes: {}", fmt::join(args, " ")));
  }
  std::tie(resources, env_args) = std::move(*split);
  targets.strategy = KUBE_TRY(kube::cmdutil::GetDryRunStrategy(targets.dry_run));
  // The suffix has to be in the print values before the printer is built from them on the next
  // line, and it depends on the strategy parsed just above.
  targets.print.Values().dry_run_suffix = kube::cmdutil::DryRunSuffix(targets.strategy);
  targets.printer = KUBE_TRY(kube::typed::TypedPrinterFor(targets.print.Values()));
  client = KUBE_TRY(f.DynamicClient());
  targets.ns = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
  return {};
}

// Returns the first problem found. It reads targets.strategy and resources, which hold only their
// defaults until Complete has run.
kube::Status EnvOptions::Validate() const {
  if (targets.local && targets.strategy == kube::cmdutil::DryRunStrategy::kServer) {
    return kube::Fail(kube::Error::New(
        "cannot specify --local and --dry-run=server - did you mean --dry-run=client?"));
  }
  // A file counts as a target just as a named resource does, so the error needs both to be absent.
  if (targets.files.ToOptions().filenames.empty() && resources.empty()) {
    return kube::Fail(kube::Error::New(
        "one or more resources must be specified as <resource> <name> or <resource>/<name>"));
  }
  if (list && !targets.print.Values().output_format.empty()) {
    return kube::Fail(kube::Error::New("--list and --output may not be specified together"));
  }
  if (!keys.empty() && from.empty()) {
    return kube::Fail(kube::Error::New(
        "when specifying --keys, a configmap or secret must be provided with --from"));
  }
  return {};
}

// Variables referring to the keys of the config maps and secrets named by --from.
kube::Result<std::vector<json>> EnvOptions::fromVariables(kube::cmdutil::Factory& f) {
  // The entries refer to the source object by name and key and don't copy its values, so no secret
  // content lands in the pod template. An empty --from yields an empty list.
  std::vector<json> env;
  if (from.empty()) return env;
  auto infos = KUBE_TRY(targets.Infos(f, {from}));
  for (const auto& info : infos) {
    const auto kind = kube::api::GetGVK(info->object);
    const char* ref = nullptr;
    // The group must be empty as well as the kind matching, so a kind called Secret in some other
    // API group is refused as unsupported.
    if (kind.group.empty() && kind.kind == "Secret") ref = "secretKeyRef";
    if (kind.group.empty() && kind.kind == "ConfigMap") ref = "configMapKeyRef";
    if (ref == nullptr)
      return kube::Fail(kube::Error::New("unsupported resource specified in --from"));
    const json* data = kube::api::NestedField(info->object, {"data"});
    // A source object without a data map contributes no variables and isn't an error.
    if (data == nullptr || !data->is_object()) continue;
    for (const auto& [key, value] : data->items()) {
      // An empty --keys imports every key. A listed key that the object doesn't have is passed
      // over silently, since the filter runs over the object's own keys.
      if (!keys.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
      // The variable takes the converted name while the reference keeps the original key: db-host
      // becomes the variable DB_HOST that still points at key db-host. The prefix isn't part of
      // the name yet, so the warning shows it without one.
      const std::string name = kube::set::KeyToEnvName(key);
      if (name != key) warn(fmt::format("key {} transferred to {}", key, name));
      env.push_back(
          {{"name", name},
           {"valueFrom", {{ref, {{"name", kube::api::GetName(info->object)}, {"key", key}}}}}});
    }
  }
  return env;
}

// Prints a container's variables for --list; false when a reference could not be resolved.
bool EnvOptions::listContainer(const kube::api::Object& obj, const std::string& kind,
                               const json& container, kube::set::RefStore& store) const {
  auto text = [](const json& v, const char* key) {
    return v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : std::string();
  };
  streams.out << fmt::format("# {} {}, container {}\n", kind, kube::api::GetName(obj),
                             text(container, "name"));
  // Grouping by message means that several variables failing for the same reason share one line on
  // the error stream.
  std::map<std::string, std::vector<std::string>> failures;  // error -> variables
  const json* env = kube::api::NestedField(container, {"env"});
  // A missing or malformed env list is treated as an empty one, so the container's heading is
  // still printed.
  for (const auto& v : env != nullptr && env->is_array() ? *env : json::array()) {
    const std::string name = text(v, "name");
    if (!v.contains("valueFrom") || v["valueFrom"].is_null()) {
      streams.out << name << "=" << text(v, "value") << "\n";
      continue;
    }
    // On success the value is printed and the loop moves on. On failure control falls through to
    // the line below, so the variable still appears on the output as a commented reference besides
    // being reported as an error.
    if (resolve) {
      auto value = kube::set::EnvVarRefValue(store, v["valueFrom"], obj, container);
      if (value) {
        streams.out << name << "=" << *value << "\n";
        continue;
      }
      failures[value.error().Message()].push_back(name);
    }
    streams.out << "# " << name << " from " << kube::set::EnvVarRefString(v["valueFrom"]) << "\n";
  }
  std::vector<std::string> lines;
  for (auto& [error, names] : failures) {
    std::sort(names.begin(), names.end());
    lines.push_back(
        fmt::format("error retrieving reference for {}: {}", fmt::join(names, ", "), error));
  }
  // Sorted again because the map orders by error text, while the printed lines start with the
  // variable names.
  std::sort(lines.begin(), lines.end());
  for (const auto& line : lines) streams.err << line << "\n";
  return failures.empty();
}

// Applies the parsed set to every container that matches --containers, in init order or otherwise
// as SelectContainers returns them. It returns an error when the object has no pod spec, when an
// overwrite is refused, or when a listed reference can't be resolved.
kube::Result<bool> EnvOptions::update(kube::api::Object& obj, const kube::set::ParsedEnv& parsed) {
  json* spec = KUBE_TRY(kube::set::PodSpecOf(obj));
  const std::string kind = kube::api::GetKind(obj);
  auto selected = kube::set::SelectContainers(*spec, containers);
  // No match is only a warning here. The object stays as it was, so it produces no patch and the
  // command can still succeed.
  if (selected.empty()) {
    warn(fmt::format("{}/{} does not have any containers matching {}", kind,
                     kube::api::GetName(obj), kube::Quote(containers)));
    return true;
  }
  const std::string ns = targets.ns.name;
  // Fetches referenced objects from the core v1 API for --resolve. One store serves all containers
  // of this object.
  kube::set::RefStore store([this, ns](const std::string& resource, const std::string& name) {
    return client->Resource({"", "v1", resource}, ns).Get(name);
  });
  bool resolved = true;
  for (json* c : selected) {
    // A copy, because the container's own list is erased or replaced below while the old entries
    // are still the input of UpdateEnv.
    const json existing = c->contains("env") ? (*c)["env"] : json::array();
    // Only additions are checked. With A=1 in the container and A=9 requested, --overwrite=false
    // fails the object, while a removal such as A- passes.
    if (!overwrite) KUBE_TRY_STATUS(kube::set::ValidateNoOverwrites(existing, parsed.env));
    json updated = kube::set::UpdateEnv(existing, parsed.env, parsed.remove);
    // An empty list is left out, as the typed objects leave it out.
    if (updated.empty()) {
      c->erase("env");
    } else {
      (*c)["env"] = std::move(updated);
    }
    // Runs after the edit, so the listing shows the variables as they would become. Failure is
    // noted in a flag instead of returned at once, so that the remaining containers are listed
    // too.
    if (list && !listContainer(obj, kind, *c, store)) resolved = false;
  }
  if (!resolved) return kube::Fail(kube::Error::New("failed to retrieve valueFrom references"));
  return true;
}

kube::Status EnvOptions::Run(kube::cmdutil::Factory& f) {
  std::vector<std::string> spec = env_params;
  spec.insert(spec.end(), env_args.begin(), env_args.end());
  // The --env values precede the positional ones, which fixes the order of appended variables. A
  // "-" among them makes ParseEnv read from the input stream.
  auto parsed = KUBE_TRY(kube::set::ParseEnv(spec, &streams.in));
  auto referred = KUBE_TRY(fromVariables(f));
  parsed.env.insert(parsed.env.end(), referred.begin(), referred.end());
  // Applies to typed and imported variables alike: with P_, an imported DB_HOST becomes P_DB_HOST
  // and a typed X=1 becomes P_X=1. Names in parsed.remove are left unprefixed.
  if (!prefix.empty()) {
    for (auto& v : parsed.env) v["name"] = prefix + v["name"].get<std::string>();
  }

  auto infos = KUBE_TRY(targets.Infos(f, resources));
  // update both edits and, with --list, prints, so this call has to happen even when no patch will
  // be sent.
  auto patches = kube::set::CalculatePatches(
      infos, [&](kube::api::Object& obj) { return update(obj, parsed); });
  // Listing changes nothing; its failures have been reported on the way.
  if (list) return {};

  std::vector<kube::Error> errors;
  auto sending = targets.Sending("failed to patch env update to pod template: ");
  sending.after_patch = [&]() -> kube::Status {
    // kubectl asks for a change only once a patch has gone through.
    if (parsed.env.empty() && env_args.empty()) {
      return kube::Fail(kube::Error::New("at least one environment variable must be provided"));
    }
    return {};
  };
  KUBE_TRY_STATUS(kube::set::SendPatches(patches, sending, *targets.printer, streams.out, errors));
  if (auto agg = kube::NewAggregate(std::move(errors))) return kube::Fail(*agg);
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdEnv(std::shared_ptr<kube::cmdutil::Factory> factory,
                                        kube::IOStreams streams) {
  // Shared because the flags keep pointers into it and the callback uses it after this function
  // has returned; Retain ties its lifetime to the command.
  auto o = std::make_shared<EnvOptions>(streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "env RESOURCE/NAME KEY_1=VAL_1 ... KEY_N=VAL_N";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Update environment variables on a pod template";
  cmd->long_text = WithPodTemplateKinds(help::LongDesc(kEnvLong));
  cmd->example = help::Examples(help::Wrapper(kEnvExample, 11));
  cmd->run = [o, factory](cli::Command&, const cli::Args& args) {
    if (kube::cmdutil::CheckErr(o->Complete(*factory, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->Run(*factory));
  };
  auto& flags = cmd->Flags();
  o->targets.AddFlags(flags,
                      "If true, select all resources in the namespace of the specified resource "
                      "types",
                      "If true, set env will NOT contact api-server but run locally.");
  flags.StringVarP(&o->containers, "containers", "c", o->containers,
                   "The names of containers in the selected pod templates to change - may use "
                   "wildcards");
  flags.StringVar(&o->from, "from", "",
                  "The name of a resource from which to inject environment variables");
  flags.StringVar(&o->prefix, "prefix", "", "Prefix to append to variable names");
  flags.StringArrayVarP(&o->env_params, "env", "e", {},
                        "Specify a key-value pair for an environment variable to set into each "
                        "container.");
  flags.StringSliceVar(&o->keys, "keys", {},
                       "Comma-separated list of keys to import from specified resource");
  flags.BoolVar(&o->list, "list", false,
                "If true, display the environment and any changes in the standard format. this "
                "flag will removed when we have kubectl view env.");
  flags.BoolVar(&o->resolve, "resolve", false,
                "If true, show secret or configmap references when listing variables");
  flags.BoolVar(&o->overwrite, "overwrite", true,
                "If true, allow environment to be overwritten, otherwise reject updates that "
                "overwrite existing environment.");
  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::set
