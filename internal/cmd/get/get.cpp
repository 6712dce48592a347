#include "internal/cmd/get/get.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "cmd/help/help.h"
#include "kube/api/object.h"
#include "kube/api/status.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/completion.h"
#include "kube/printers/format.h"
#include "kube/printers/print_flags.h"
#include "kube/printers/sort.h"
#include "kube/printers/table_output.h"
#include "kube/resource/builder.h"
#include "kube/util/errors.h"
#include "kube/util/log.h"
#include "kube/util/quote.h"

namespace tavor::cmd::get {
namespace {

constexpr const char* kGetLong = R"(
		Display one or many resources.

		Prints a table of the most important information about the specified resources.
		You can filter the list using a label selector and the --selector flag. If the
		desired resource type is namespaced you will only see results in your current
		namespace unless you pass --all-namespaces.

		By specifying the output as 'template' and providing a Go template as the value
		of the --template flag, you can filter the attributes of the fetched resources.)";

constexpr const char* kGetExample = R"(
		# List all pods in ps output format
		%s get pods

		# List all pods in ps output format with more information (such as node name)
		%s get pods -o wide

		# List deployments in JSON output format, in the "v1" version of the "apps" API group
		%s get deployments.v1.apps -o json

		# List a pod identified by type and name specified in "pod.yaml" in JSON output format
		%s get -f pod.yaml -o json

		# List resources from a directory with kustomization.yaml - e.g. dir/kustomization.yaml
		%s get -k dir/

		# Return only the phase value of the specified pod
		%s get -o template pod/web-pod-13je7 --template={{.status.phase}}

		# List resource information in custom columns
		%s get pod test-pod -o custom-columns=CONTAINER:.spec.containers[0].name,IMAGE:.spec.containers[0].image)";

// Accept header of table requests: the Table of meta.k8s.io v1, then v1beta1, then plain JSON
// for servers (or resources) that cannot print.
std::string TableAcceptHeader() {
  return fmt::format(
      "application/json;as=Table;v={};g={},application/json;as=Table;v={};g={},application/json",
      "v1", "meta.k8s.io", "v1beta1", "meta.k8s.io");
}

std::string SuggestAPIResources(const std::string& parent) {
  return help::LongDesc(
      fmt::format("Use \"{} api-resources\" for a complete list of supported resources.", parent));
}

bool MultipleGVKsRequested(const std::vector<std::shared_ptr<kube::resource::Info>>& infos) {
  if (infos.size() < 2) return false;
  const auto& first = infos[0]->mapping.gvk;
  return std::any_of(infos.begin(), infos.end(), [&](const auto& info) {
    const auto& gvk = info->mapping.gvk;
    return gvk.group != first.group || gvk.version != first.version || gvk.kind != first.kind;
  });
}

// The key that tells resource types apart: a new type starts a new table.
std::string ResourceKey(const kube::meta::RESTMapping& m) {
  return fmt::format("{}.{}.{}", m.resource.resource, m.resource.version, m.resource.group);
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The errors of a structured print, flattened: one error alone, several as an aggregate.
kube::Status Reduce(const std::vector<kube::Error>& all) {
  std::vector<kube::Error> flat;
  for (const auto& e : all) {
    auto parts = kube::Flatten(e);
    flat.insert(flat.end(), parts.begin(), parts.end());
  }
  if (flat.empty()) return {};
  if (flat.size() == 1) return kube::Fail(flat.front());
  return kube::Fail(*kube::NewAggregate(std::move(flat)));
}

}  // namespace

const std::vector<std::string>& AllowedFormats() {
  // The print flags own the formats; get offers every printer group they have.
  static const std::vector<std::string> formats =
      kube::printers::PrintFlags::ForGet().AllowedFormats();
  return formats;
}

kube::Status GetOptions::Complete(kube::cmdutil::Factory& f, cli::Command& cmd,
                                  const cli::Args& args) {
  auto ns = KUBE_TRY(f.ToRawKubeConfigLoader()->Namespace());
  Namespace = ns.name;
  ExplicitNamespace = ns.explicitly_set;
  if (AllNamespaces) ExplicitNamespace = false;

  auto& values = PrintFlags.Values();
  SortBy = values.sort_by;
  Sort = !SortBy.empty();
  NoHeaders = values.no_headers;

  // Custom columns and the structured formats print from whole objects, which a Table does not
  // carry.
  const std::string& output = values.output_format;
  if (output.find("custom-columns") != std::string::npos || output == "yaml" ||
      output.find("json") != std::string::npos) {
    ServerPrint = false;
  }
  IsHumanReadablePrinter = (output.empty() && values.template_argument.empty()) || output == "wide";

  if (!ToPrinter) {
    ToPrinter = [this, clock = f.Clock()](
                    const kube::meta::RESTMapping* mapping, bool with_namespace,
                    bool with_kind) -> kube::Result<std::unique_ptr<kube::printers::Printer>> {
      kube::printers::PrintFlags flags = PrintFlags.Values();
      if (mapping != nullptr) {
        flags.group = mapping->gvk.group;
        flags.kind = mapping->gvk.kind;
      }
      // Once a table had a namespace column, the following tables keep it (cluster-scoped
      // ones show it empty): kubectl shares this setting between the printers of one run, and
      // its output is what users and their scripts know.
      sticky_with_namespace_ = sticky_with_namespace_ || with_namespace;
      flags.with_namespace = sticky_with_namespace_;
      if (with_kind) flags.show_kind = true;
      flags.now = [clock] { return clock->Now(); };
      return flags.ToPrinter();
    };
  }

  if (args.empty() && FilenameFlags.Empty()) {
    IOStreams.err << fmt::format("You must specify the type of resource to get. {}\n\n",
                                 SuggestAPIResources(CmdParent));
    return kube::Fail(
        kube::cmdutil::UsageErrorf(cmd.CommandPath(), "Required resource not specified."));
  }

  if (PrintWithOpenAPICols && ServerPrint) {
    IOStreams.err << fmt::format("warning: --{} requested, --{} will be ignored\n",
                                 "use-openapi-print-columns", "server-print");
  }
  return {};
}

kube::Status GetOptions::Validate() const {
  const auto& values = PrintFlags.Values();
  if (values.show_labels && !values.output_format.empty() && values.output_format != "wide") {
    return kube::Fail(
        fmt::format("--show-labels option cannot be used with {} printer", values.output_format));
  }
  if (!Subresource.empty() &&
      std::find(kSupportedSubresources.begin(), kSupportedSubresources.end(), Subresource) ==
          kSupportedSubresources.end()) {
    return kube::Fail(fmt::format("invalid subresource value: {}. Must be one of [{}]",
                                  kube::Quote(Subresource),
                                  fmt::join(kSupportedSubresources, " ")));
  }
  return {};
}

void GetOptions::transformRequests(kube::rest::Request& req) const {
  if (!ServerPrint || !IsHumanReadablePrinter || PrintWithOpenAPICols) return;
  req.SetHeader("Accept", TableAcceptHeader());
  // Sorting reads fields the table does not show, so each row must bring its object.
  if (Sort) req.Param("includeObject", "Object");
}

kube::Status GetOptions::Run(kube::cmdutil::Factory& f, const cli::Args& args) {
  // Sorting needs the whole list at once.
  const int64_t chunk_size = Sort ? 0 : ChunkSize;

  auto builder = f.NewBuilder();
  if (auto fields = pageFields()) builder->ProjectPages(*fields);
  auto r = builder->Unstructured()
               .NamespaceParam(Namespace)
               .DefaultNamespace()
               .AllNamespaces(AllNamespaces)
               .FilenameParam(ExplicitNamespace, FilenameFlags.ToOptions())
               .LabelSelectorParam(LabelSelector)
               .FieldSelectorParam(FieldSelector)
               .Subresource(Subresource)
               .RequestChunksOf(chunk_size)
               .ResourceTypeOrNameArgs(true, args)
               .ContinueOnError()
               .Latest()
               .Flatten()
               .TransformRequests([this](kube::rest::Request& req) { transformRequests(req); })
               .Do();
  if (IgnoreNotFound) r.IgnoreErrors([](const kube::Error& e) { return kube::api::IsNotFound(e); });
  KUBE_TRY_STATUS(r.Err());

  if (!IsHumanReadablePrinter) return printGeneric(r);

  std::vector<kube::Error> all_errs;
  std::set<std::string> printer_errs;
  // Visit rather than Infos: with ContinueOnError the objects found before a failure are
  // still printed, followed by the failures.
  std::vector<std::shared_ptr<kube::resource::Info>> infos;
  auto visited = r.Visit([&](kube::resource::Info& info) -> kube::Status {
    infos.push_back(std::make_shared<kube::resource::Info>(std::move(info)));
    return {};
  });
  if (!visited) all_errs.push_back(visited.error());
  const bool print_with_kind = MultipleGVKsRequested(infos);

  std::vector<nlohmann::json> objs;
  objs.reserve(infos.size());
  for (auto& info : infos) objs.push_back(std::move(info->object));

  std::vector<size_t> positions;
  if (Sort) positions = KUBE_TRY(kube::printers::SortRuntimeObjects(objs, SortBy));

  kube::printers::TableOutput output(IOStreams.out, NoHeaders);
  std::unique_ptr<kube::printers::Printer> printer;
  bool all_resources_namespaced = !AllNamespaces;
  for (size_t ix = 0; ix < objs.size(); ++ix) {
    const auto& info = *infos[positions.empty() ? ix : positions[ix]];
    const kube::meta::RESTMapping& mapping = info.mapping;
    all_resources_namespaced = all_resources_namespaced && info.Namespaced();
    const bool print_with_namespace = AllNamespaces && mapping.Namespaced();

    // A new resource type starts a new table (separated from the previous one by a blank line
    // when headers are on) with a printer of its own.
    if (output.StartType(ResourceKey(mapping)) || !printer) {
      auto made = ToPrinter(&mapping, print_with_namespace, print_with_kind);
      if (!made) {
        if (printer_errs.insert(made.error().Message()).second) all_errs.push_back(made.error());
        printer.reset();
        continue;
      }
      printer = std::move(*made);
    }
    // As kubectl does, a failure to print one object does not stop the others, except a
    // failure kubectl treats as fatal (an unsortable --sort-by field), which ends the command
    // before anything is shown.
    if (auto printed = printer->PrintObj(objs[ix], output.Writer());
        !printed && printed.error().Is<kube::log::FatalLogError>()) {
      return printed;
    }
  }
  output.Flush();
  kube::api::KeepUntilExit(std::move(objs));

  if (output.Written() == 0 && !IgnoreNotFound && all_errs.empty()) {
    if (all_resources_namespaced) {
      IOStreams.err << fmt::format("No resources found in {} namespace.\n", Namespace);
    } else {
      IOStreams.err << "No resources found\n";
    }
  }
  if (auto agg = kube::NewAggregate(std::move(all_errs))) return kube::Fail(*agg);
  return {};
}

// What the printing reads of each list page, when that is known: only that is parsed. Profiles
// of long lists are dominated by building and freeing trees that are never looked at.
std::optional<kube::codec::Projection> GetOptions::pageFields() {
  kube::codec::Projection page;
  page.others = true;
  if (!IsHumanReadablePrinter) {
    auto printer = ToPrinter(nullptr, false, false);
    if (!printer) return std::nullopt;
    auto items = (*printer)->ListItemFields();
    if (!items) return std::nullopt;
    page.members.emplace("items", std::move(*items));
    return page;
  }
  // A server's Table carries each row's object's metadata, managed fields included; the table
  // printer reads its namespace and labels. Sorting reads whatever field it is told.
  if (Sort) return std::nullopt;
  auto& object = page.Member("rows").Member("object");
  page.Member("rows").others = true;
  for (const char* key : {"kind", "apiVersion"}) object.Member(key).KeepWhole();
  for (const char* key : {"name", "namespace", "labels"}) {
    object.Member("metadata").Member(key).KeepWhole();
  }
  return page;
}

kube::Status GetOptions::printGeneric(const kube::resource::BuilderResult& r) {
  const bool single_item_implied = r.IsSingleItemImplied();
  // Several objects print as one list. Where the format lays items out one by one (JSON, YAML,
  // names), each is printed as it arrives instead of the whole list being held: the bytes are
  // the same, and so is a failure part way, after which the items found so far still print.
  // A printer that cannot be made is reported after the objects are fetched, as below.
  if (!single_item_implied) {
    if (auto printer = ToPrinter(nullptr, false, false)) {
      if (auto writer = (*printer)->WriteList(IOStreams.out)) {
        return printItemsAsListed(r, *writer);
      }
    }
  }

  std::vector<kube::Error> errs;
  std::vector<nlohmann::json> items;
  // Where items that hold only the fields the printer reads can be read whole.
  std::vector<kube::resource::WholeSource> wholes;
  auto visited = r.Visit([&](kube::resource::Info& info) -> kube::Status {
    items.push_back(std::move(info.object));
    wholes.push_back(std::move(info.whole));
    return {};
  });
  if (!visited) {
    if (single_item_implied) return visited;
    errs.push_back(visited.error());
  }

  if (items.empty() && IgnoreNotFound) return Reduce(errs);

  auto printer = KUBE_TRY(ToPrinter(nullptr, false, false));

  const bool projected =
      std::any_of(wholes.begin(), wholes.end(), [](const auto& w) { return static_cast<bool>(w); });
  if (projected && single_item_implied && items.size() == 1) {
    items.front() = KUBE_TRY(wholes.front().Read());
  }

  nlohmann::json obj;
  const bool as_list = !single_item_implied || items.size() != 1;
  if (as_list) {
    obj = kube::printers::NewDisplayList(std::move(items));
  } else {
    obj = std::move(items.front());
  }
  // One object that is itself a list (a file holding a List) prints as a display list of its
  // items, keeping the list's resource version.
  if (kube::printers::IsListObject(obj) && kube::api::GetKind(obj) != "List") {
    std::string rv = kube::api::NestedString(obj, {"metadata", "resourceVersion"});
    obj = kube::printers::NewDisplayList(kube::api::ListItems(obj), std::move(rv));
  }
  if (projected && as_list) {
    // The printer sees items holding only what it reads. Its failure may show them, so it is
    // given them whole for that (it printed nothing the first time).
    auto st = printer->PrintObj(obj, IOStreams.out);
    if (!st) {
      auto& listed = obj["items"];
      for (size_t i = 0; i < wholes.size() && i < listed.size(); ++i) {
        if (wholes[i]) listed[i] = KUBE_TRY(wholes[i].Read());
      }
      st = printer->PrintTaken(std::move(obj), IOStreams.out);
    }
    if (!st) errs.push_back(st.error());
  } else if (auto st = printer->PrintTaken(std::move(obj), IOStreams.out); !st) {
    errs.push_back(st.error());
  }
  kube::api::KeepUntilExit(std::move(obj));
  return Reduce(errs);
}

kube::Status GetOptions::printItemsAsListed(const kube::resource::BuilderResult& r,
                                            kube::printers::ListWriter& writer) {
  size_t items = 0;
  std::optional<kube::Error> print_err;
  auto visited = r.Visit([&](kube::resource::Info& info) -> kube::Status {
    ++items;
    if (!print_err) {
      if (auto st = writer.Item(std::move(info.object)); !st) print_err = st.error();
    }
    return {};
  });
  std::vector<kube::Error> errs;
  if (!visited) errs.push_back(visited.error());
  if (items == 0 && IgnoreNotFound) return Reduce(errs);
  if (print_err) {
    errs.push_back(*print_err);
  } else {
    writer.Close();
  }
  return Reduce(errs);
}

std::unique_ptr<cli::Command> NewCmdGet(std::string parent,
                                        std::shared_ptr<kube::cmdutil::Factory> factory,
                                        kube::IOStreams streams) {
  auto o = std::make_shared<GetOptions>(parent, streams);
  auto cmd = std::make_unique<cli::Command>();

  std::string formats;
  for (const auto& format : AllowedFormats()) formats += (formats.empty() ? "" : "|") + format;
  cmd->use = fmt::format(
      "get [(-o|--output=){}] (TYPE[.VERSION][.GROUP] [NAME | -l label] | "
      "TYPE[.VERSION][.GROUP]/NAME ...) [flags]",
      formats);
  cmd->disable_flags_in_use_line = true;
  cmd->short_text = "Display one or many resources";
  cmd->long_text = help::LongDesc(kGetLong) + "\n\n" + SuggestAPIResources(parent);
  cmd->example = help::Examples(help::Wrapper(kGetExample, 7));
  cmd->suggest_for = {"list", "ps"};
  cmd->valid_args_function = kube::cmdutil::ResourceTypeAndNameCompletionFunc(factory);
  cmd->run = [o, factory](cli::Command& c, const cli::Args& args) {
    if (kube::cmdutil::CheckErr(o->Complete(*factory, c, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->Run(*factory, args));
  };

  auto& flags = cmd->Flags();
  o->PrintFlags.AddFlags(flags);
  flags.BoolVar(&o->IgnoreNotFound, "ignore-not-found", o->IgnoreNotFound,
                "If the requested object does not exist the command will return exit code 0.");
  flags.StringVar(
      &o->FieldSelector, "field-selector", o->FieldSelector,
      "Selector (field query) to filter on, supports '=', '==', and '!='.(e.g. --field-selector "
      "key1=value1,key2=value2). The server only supports a limited number of field queries per "
      "type.");
  flags.BoolVarP(&o->AllNamespaces, "all-namespaces", "A", o->AllNamespaces,
                 "If present, list the requested object(s) across all namespaces. Namespace in "
                 "current context is "
                 "ignored even if specified with --namespace.");
  flags
      .BoolVar(&o->PrintWithOpenAPICols, "use-openapi-print-columns", o->PrintWithOpenAPICols,
               "If true, use x-kubernetes-print-column metadata (if present) from the OpenAPI "
               "schema for displaying a "
               "resource.")
      .Deprecated("deprecated in favor of server-side printing");
  flags.BoolVar(&o->ServerPrint, "server-print", o->ServerPrint,
                "If true, have the server return the appropriate table output. Supports extension "
                "APIs and CRDs.");
  o->FilenameFlags.AddFlags(flags);
  flags.Int64Var(&o->ChunkSize, "chunk-size", o->ChunkSize,
                 "Return large lists in chunks rather than all at once. Pass 0 to disable. This "
                 "flag is beta and may "
                 "change in the future.");
  flags.StringVarP(&o->LabelSelector, "selector", "l", o->LabelSelector,
                   "Selector (label query) to filter on, supports '=', '==', and '!='.(e.g. -l "
                   "key1=value1,key2=value2). "
                   "Matching objects must satisfy all of the specified label constraints.");
  flags.StringVar(
      &o->Subresource, "subresource", o->Subresource,
      fmt::format("{} Must be one of [{}]. This flag is alpha and may change in the future.",
                  "If specified, gets the subresource of the requested object.",
                  fmt::join(kSupportedSubresources, " ")));

  (void)cmd->RegisterFlagCompletionFunc(
      "output",
      [](cli::Command&, const cli::Args&, std::string_view to_complete) -> cli::Completions {
        cli::Completions c{.candidates = {}, .directive = cli::kShellCompDirectiveNoFileComp};
        for (const auto& format : AllowedFormats()) {
          if (HasPrefix(format, to_complete)) c.candidates.push_back(format);
        }
        return c;
      });

  cmd->Retain(o);
  return cmd;
}

}  // namespace tavor::cmd::get
