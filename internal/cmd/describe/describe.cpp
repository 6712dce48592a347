/*
 * Prints detailed descriptions of the selected objects, falling back to a name-prefix search when
 * one named object is not found. Complete checks the arguments and stores two functions, one that
 * makes builders and one that picks a describer for a mapping; Run needs both, so it has to come
 * second. Run first gathers the objects, then describes them one after the other, collecting
 * errors so that one failure does not hide the rest. DescribeMatchingResources uses the same two
 * functions for the prefix search but gives up at the first error.
 */
#include "internal/cmd/describe/describe.h"

#include <fmt/format.h>

#include <set>

#include "cmd/help/help.h"
#include "kube/api/status.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/completion.h"
#include "kube/resource/builder.h"
#include "kube/util/errors.h"

namespace tavor::cmd::describe {
namespace {

constexpr const char* kDescribeLong = R"(
		Show details of a specific resource or group of resources.

		Print a detailed description of the selected resources, including related resources such
		as events or controllers. You may select a single object by name, all objects of that
		type, provide a name prefix, or label selector. For example:

		    $ tavorctl describe TYPE NAME_PREFIX

		will first check for an exact match on TYPE and NAME_PREFIX. If no such resource
		exists, it will output details for every resource that has a name prefixed with NAME_PREFIX.)";

// The four %s match the 4 passed to help::Wrapper in NewCmdDescribe; the two have to change
// together.
constexpr const char* kDescribeExample = R"(
		# Describe a pod
		%s describe pods/nginx

		# Describe a pod identified by type and name in "pod.json"
		%s describe -f pod.json

		# Describe all pods
		%s describe pods

		# Describe pods by label name=myLabel
		%s describe po -l name=myLabel)";

// Shared by the long help text and the error for missing arguments, so both give the same hint.
std::string SuggestAPIResources(const std::string& parent) {
  return help::LongDesc(
      fmt::format("Use \"{} api-resources\" for a complete list of supported resources.", parent));
}

}  // namespace

kube::Status DescribeOptions::Complete(std::shared_ptr<kube::cmdutil::Factory> f,
                                       const cli::Args& args) {
  auto ns = KUBE_TRY(f->ToRawKubeConfigLoader()->Namespace());
  Namespace = ns.name;
  // An explicit namespace is enforced on objects read from files, unless --all-namespaces lifts
  // the limit.
  EnforceNamespace = ns.explicitly_set && !AllNamespaces;

  if (args.empty() && FilenameOptions.Empty()) {
    return kube::Fail(fmt::format("You must specify the type of resource to describe. {}\n",
                                  SuggestAPIResources(CmdParent)));
  }
  BuilderArgs = args;
  kube::describe::Env env = kube::describe::NewEnv(f);
  // env is captured by value, so the function stays usable after Complete returns.
  Describer = [env](const kube::meta::RESTMapping& mapping) {
    return kube::describe::DescriberFor(mapping, env);
  };
  // A function rather than one stored builder, because a run may need two queries: the main one
  // and the prefix search. It holds the factory's shared pointer, which keeps the factory alive.
  NewBuilder = [f] { return f->NewBuilder(); };
  return {};
}

kube::Status DescribeOptions::Run() {
  auto r = NewBuilder()
               ->Unstructured()
               .ContinueOnError()
               .NamespaceParam(Namespace)
               .DefaultNamespace()
               .AllNamespaces(AllNamespaces)
               .FilenameParam(EnforceNamespace, FilenameOptions.ToOptions())
               .LabelSelectorParam(Selector)
               .ResourceTypeOrNameArgs(true, BuilderArgs)
               .RequestChunksOf(DescriberSettings.chunk_size)
               // Named objects are read here, so a name that does not exist is known before
               // describing starts and can fall back to a prefix match.
               .Latest()
               .Flatten()
               .Do();
  KUBE_TRY_STATUS(r.Err());

  std::vector<kube::Error> all_errs;
  // Visit rather than Infos: the objects found before a failure are still described.
  std::vector<kube::resource::Info> infos;
  auto visited = r.Visit([&](kube::resource::Info& info) -> kube::Status {
    infos.push_back(info);
    return {};
  });
  if (!visited) {
    // A single failure stands for itself; several (an aggregate) never mean "not found".
    auto failures = kube::Flatten(visited.error());
    // Two arguments mean a type and a name, as in "pods web". "pods/web" is one argument and "pods
    // a b" is three, so neither falls back to a prefix search and their error is reported as it
    // is.
    if (failures.size() == 1 && kube::api::IsNotFound(failures.front()) &&
        BuilderArgs.size() == 2) {
      return DescribeMatchingResources(failures.front(), BuilderArgs[0], BuilderArgs[1]);
    }
    all_errs.push_back(visited.error());
  }

  // Many objects can fail for the same reason, and equal messages are reported once. The visit
  // error above goes straight into all_errs and is not recorded in this set.
  std::set<std::string> seen;
  auto collect = [&](const kube::Error& e) {
    if (seen.insert(e.Message()).second) all_errs.push_back(e);
  };
  bool first = true;
  for (const auto& info : infos) {
    auto describer = Describer(info.mapping);
    if (!describer) {
      collect(describer.error());
      continue;
    }
    auto text = (*describer)->Describe(info.ns, info.name, DescriberSettings);
    if (!text) {
      collect(text.error());
      continue;
    }
    // The gap goes before every description but the first one printed. An object that failed does
    // not clear the flag, so it leaves no stray blank lines.
    if (!first) IOStreams.out << "\n\n";
    first = false;
    IOStreams.out << *text;
  }

  // An empty result is a notice on standard error and not a failure: the command still returns
  // success.
  if (infos.empty() && all_errs.empty()) {
    if (AllNamespaces) {
      IOStreams.err << "No resources found\n";
    } else {
      IOStreams.err << fmt::format("No resources found in {} namespace.\n", Namespace);
    }
  }
  // Descriptions already printed stay, yet a single collected error is enough to make the whole
  // command fail.
  if (auto agg = kube::NewAggregate(std::move(all_errs))) return kube::Fail(*agg);
  return {};
}

// Lists the objects of the given type and picks the matches by name on the client side. Unlike Run
// it stops at the first error, though descriptions printed by then remain.
kube::Status DescribeOptions::DescribeMatchingResources(const kube::Error& original_error,
                                                        const std::string& resource,
                                                        const std::string& prefix) {
  auto r = NewBuilder()
               ->Unstructured()
               .NamespaceParam(Namespace)
               .DefaultNamespace()
               .ResourceTypeOrNameArgs(true, {resource})
               .SingleResourceType()
               .RequestChunksOf(DescriberSettings.chunk_size)
               .Flatten()
               .Do();
  KUBE_TRY_STATUS(r.Err());
  // Guards front() below: one describer serves all matches, so there has to be exactly one
  // mapping.
  if (r.Mappings().size() != 1) {
    return kube::Fail("expected only a single resource type");
  }
  auto describer = KUBE_TRY(Describer(r.Mappings().front()));
  auto infos = KUBE_TRY(r.Infos());
  bool found = false;
  for (const auto& info : infos) {
    // Searching backwards from position 0 can match at the start alone, which makes this a "starts
    // with" test: "web" accepts "web" and "web-1" but not "my-web".
    if (info->name.rfind(prefix, 0) != 0) continue;
    found = true;
    auto text = KUBE_TRY(describer->Describe(info->ns, info->name, DescriberSettings));
    IOStreams.out << text << "\n";
  }
  // With no match the user gets the not-found error for the name as typed, not a message about the
  // prefix search.
  if (!found) return kube::Fail(original_error);
  return {};
}

std::unique_ptr<cli::Command> NewCmdDescribe(std::string parent,
                                             std::shared_ptr<kube::cmdutil::Factory> factory,
                                             kube::IOStreams streams) {
  // One options object serves both the flags, which write into its members, and the run function.
  // Complete overwrites Namespace, EnforceNamespace and BuilderArgs, so these do not linger from
  // an earlier run.
  auto o = std::make_shared<DescribeOptions>(parent, streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "describe (-f FILENAME | TYPE [NAME_PREFIX | -l label] | TYPE/NAME)";
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Show details of a specific resource or group of resources";
  cmd->long_text = help::LongDesc(kDescribeLong) + "\n\n" + SuggestAPIResources(parent);
  cmd->example = help::Examples(help::Wrapper(kDescribeExample, 4));
  cmd->valid_args_function = kube::cmdutil::ResourceTypeAndNameCompletionFunc(factory);
  cmd->run = [o, factory](cli::Command&, const cli::Args& args) {
    // Has to come before Complete, which dereferences the factory straight away.
    if (!factory) {
      kube::cmdutil::CheckErr(
          kube::Error::New("the Kubernetes client factory is not available in this build"));
      return;
    }
    if (kube::cmdutil::CheckErr(o->Complete(factory, args))) return;
    kube::cmdutil::CheckErr(o->Run());
  };

  auto& flags = cmd->Flags();
  o->FilenameOptions.AddFlags(flags);
  // The member's current value is passed as the flag's default, here and for the flags below, so
  // defaults are changed in the options type and not here.
  flags.StringVarP(&o->Selector, "selector", "l", o->Selector,
                   "Selector (label query) to filter on, supports '=', '==', and '!='.(e.g. -l "
                   "key1=value1,key2=value2). Matching objects must satisfy all of the specified "
                   "label constraints.");
  flags.BoolVarP(&o->AllNamespaces, "all-namespaces", "A", o->AllNamespaces,
                 "If present, list the requested object(s) across all namespaces. Namespace in "
                 "current context is ignored even if specified with --namespace.");
  flags.BoolVar(&o->DescriberSettings.show_events, "show-events", o->DescriberSettings.show_events,
                "If true, display events related to the described object.");
  // The value sets the page size of both builder queries and is also handed to the describers with
  // the other settings.
  flags.Int64Var(&o->DescriberSettings.chunk_size, "chunk-size", o->DescriberSettings.chunk_size,
                 "Return large lists in chunks rather than all at once. Pass 0 to disable. This "
                 "flag is beta and may change in the future.");
  // Keeps the options alive with the command, since the flags hold pointers to their members.
  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::describe
