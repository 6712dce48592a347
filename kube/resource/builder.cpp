#include "kube/resource/builder.h"

#include <fmt/format.h>
#include <glob.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "kube/api/errors.h"
#include "kube/api/labels.h"
#include "kube/api/status.h"
#include "kube/codec/json.h"
#include "kube/codec/projection.h"
#include "kube/codec/yaml.h"
#include "kube/kustomize/kustomize.h"
#include "kube/resource/url_reader.h"
#include "kube/util/errors.h"
#include "kube/util/quote.h"

namespace kube::cmdutil {

std::shared_ptr<resource::Builder> NewBuilder(Factory& factory) {
  return std::make_shared<resource::Builder>(factory);
}

}  // namespace kube::cmdutil

namespace kube::resource {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoResourcesMessage =
    "You must provide one or more resources by argument or filename.\n"
    "Example resource specifications include:\n"
    "   '-f rsrc.yaml'\n"
    "   '--filename=rsrc.json'\n"
    "   '<resource> <name>'\n"
    "   '<resource>'";

// A type argument that matches no resource is announced as a plain error naming the resource
// part of the argument ("foo" of "foo.v1.bar"), so the fatal handler prints it behind "error: "
// as kubectl does. Other mapper failures (discovery trouble) pass unchanged: they say more.
Error UnknownResourceType(const Error& err, std::string_view arg) {
  if (!api::IsNoMatch(err)) return err;
  return Error::New("the server doesn't have a resource type " +
                    Quote(arg.substr(0, arg.find('.'))));
}

// "pods,svc" names two types; repeats count once and an empty part stays (an empty type is an
// unknown one, as kubectl reports it).
std::vector<std::string> SplitResourceArgument(std::string_view arg) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = arg.find(',', start);
    std::string part(arg.substr(start, comma == std::string_view::npos ? arg.npos : comma - start));
    if (std::find(out.begin(), out.end(), part) == out.end()) out.push_back(std::move(part));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The name the program was started by, as Go's os.Args[0]: hints show commands in that name.
std::string ProgramName() {
  std::string_view path = program_invocation_name != nullptr ? program_invocation_name : "";
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path.empty() ? "cmd" : std::string(path);
}

// Request::DoJSON parsing only what `keep` keeps; the body is handed over in `body`, for whoever
// wants the rest later.
Result<api::Object> DoProjected(const rest::Request& req, const codec::Projection& keep,
                                std::string& body) {
  auto resp = KUBE_TRY(req.Do());
  auto obj = codec::ParseJSON(resp.body, keep);
  if (!obj) {
    return Fail(Error::Make<api::UnexpectedObjectError>(
        fmt::format("the response of {} is not JSON: {}", req.URLString(), obj.error().Message())));
  }
  body = std::move(resp.body);
  return obj;
}

// kubectl's wording of a list failure the server rejected or could not find: the status error
// keeps its kind and gets the resource and selectors in front of the server's message.
Error ListError(const Error& err, const meta::RESTMapping& mapping, const std::string& labels,
                const std::string& fields) {
  const auto* status = err.As<api::StatusError>();
  if (status == nullptr || api::IsResourceExpired(err) ||
      !(api::IsBadRequest(err) || api::IsNotFound(err))) {
    return err;
  }
  auto wrapped = std::make_shared<api::StatusError>(*status);
  std::string resource = mapping.resource.String();
  if (labels.empty() && fields.empty()) {
    wrapped->message = fmt::format("Unable to list {}: {}", Quote(resource), status->message);
  } else {
    wrapped->message =
        fmt::format("Unable to find {} that match label selector {}, field selector {}: {}",
                    Quote(resource), Quote(labels), Quote(fields), status->message);
  }
  return Error(std::move(wrapped));
}

bool HasGlob(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

bool ManifestExtension(const fs::path& p) {
  auto ext = p.extension().string();
  return ext == ".json" || ext == ".yaml" || ext == ".yml";
}

// The manifests a kustomization directory builds into. kustomize announces deprecated fields on
// standard error while it builds; so does this.
Result<std::string> BuildKustomization(const std::string& dir) {
  auto built = KUBE_TRY(kustomize::Build(dir));
  for (const auto& warning : built.warnings) std::cerr << warning << "\n";
  return kustomize::ToYAMLStream(built.objects);
}

// A fatal error ends the visit unless the builder continues on errors.
Status Record(Error e, bool continue_on_error, std::vector<Error>& errors) {
  if (!continue_on_error) return Fail(std::move(e));
  errors.push_back(std::move(e));
  return {};
}

}  // namespace

// ---- BuilderResult ----

Status BuilderResult::Err() const {
  if (err_) return Fail(*err_);
  return {};
}

BuilderResult& BuilderResult::IgnoreErrors(std::function<bool(const Error&)> pred) {
  ignore_.push_back(std::move(pred));
  return *this;
}

Status BuilderResult::Visit(const VisitFunc& fn) const {
  if (err_) return Fail(*err_);
  auto ignored = [&](const Error& e) {
    return std::any_of(ignore_.begin(), ignore_.end(), [&](const auto& pred) { return pred(e); });
  };
  std::vector<Error> collected;
  auto status = visitor_ ? visitor_(fn) : Status{};
  if (!status) {
    // With ContinueOnError the visitor hands back an aggregate; open it to filter.
    for (const auto& e : Flatten(status.error())) {
      if (!ignored(e)) collected.push_back(e);
    }
  }
  if (auto agg = NewAggregate(std::move(collected))) return Fail(*agg);
  return {};
}

kube::Result<std::vector<std::shared_ptr<Info>>> BuilderResult::Infos() const {
  std::vector<std::shared_ptr<Info>> infos;
  KUBE_TRY_STATUS(Visit([&](Info& info) -> Status {
    infos.push_back(std::make_shared<Info>(info));
    return {};
  }));
  return infos;
}

kube::Result<api::Object> BuilderResult::Object() const {
  auto infos = KUBE_TRY(Infos());
  if (single_item_implied_ && infos.size() == 1) return infos.front()->object;
  std::vector<api::Object> objects;
  for (const auto& i : infos) objects.push_back(i->object);
  return api::NewList(std::move(objects));
}

// ---- Builder: parameters ----

Builder::Builder(cmdutil::Factory& factory) : factory_(&factory) {}

void Builder::AddError(Error e) { errors_.push_back(std::move(e)); }

Builder& Builder::Local(bool local) {
  local_ = local;
  return *this;
}
Builder& Builder::NamespaceParam(std::string ns) {
  namespace_ = std::move(ns);
  return *this;
}
Builder& Builder::DefaultNamespace() {
  default_namespace_ = true;
  return *this;
}
Builder& Builder::RequireNamespace() {
  require_namespace_ = true;
  return *this;
}
Builder& Builder::AllNamespaces(bool all) {
  all_namespaces_ = all;
  if (all) namespace_.clear();
  return *this;
}
Builder& Builder::LabelSelectorParam(std::string selector) {
  label_selector_ = std::move(selector);
  label_selector_set_ = !label_selector_.empty();
  return *this;
}
Builder& Builder::FieldSelectorParam(std::string selector) {
  field_selector_ = std::move(selector);
  return *this;
}
Builder& Builder::Subresource(std::string subresource) {
  subresource_ = std::move(subresource);
  return *this;
}
Builder& Builder::SelectAllParam(bool all) {
  if (all && (label_selector_set_ || !field_selector_.empty()))
    AddError(Error::New("setting 'all' parameter but found a non empty selector. "));
  select_all_ = all;
  return *this;
}
Builder& Builder::RequestChunksOf(int64_t chunk_size) {
  chunk_size_ = chunk_size;
  return *this;
}
Builder& Builder::ContinueOnError() {
  continue_on_error_ = true;
  return *this;
}
Builder& Builder::Latest() {
  latest_ = true;
  return *this;
}
Builder& Builder::Flatten() {
  flatten_ = true;
  return *this;
}
Builder& Builder::SingleResourceType() {
  single_resource_type_ = true;
  return *this;
}
Builder& Builder::TransformRequests(std::function<void(rest::Request&)> transform) {
  transform_ = std::move(transform);
  return *this;
}
Builder& Builder::WithURLFetcher(URLFetcher fetcher) {
  url_fetcher_ = std::move(fetcher);
  return *this;
}
Builder& Builder::WithKustomizeRunner(KustomizeRunner runner) {
  kustomize_ = std::move(runner);
  return *this;
}

Builder& Builder::Stream(std::istream& in, std::string name) {
  FileSource src;
  src.name = std::move(name);
  src.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  src.read = true;
  files_.push_back(std::move(src));
  return *this;
}

Status Builder::ExpandPath(const std::string& path, bool recursive) {
  if (path == "-") {
    files_.push_back({"STDIN", "", false});
    return {};
  }
  if (IsURL(path)) {
    auto url = NormalizeURL(path);
    if (!url) {
      return Fail(fmt::format("the URL passed to filename {} is not valid: {}", Quote(path),
                              url.error().Message()));
    }
    files_.push_back({*url, "", false});
    return {};
  }
  std::error_code ec;
  if (!fs::exists(path, ec) && HasGlob(path)) {
    glob_t g{};
    int rc = ::glob(path.c_str(), 0, nullptr, &g);
    std::vector<std::string> matches(g.gl_pathv, g.gl_pathv + (rc == 0 ? g.gl_pathc : 0));
    globfree(&g);
    if (matches.empty()) return Fail(fmt::format("the path \"{}\" does not exist", path));
    for (const auto& m : matches) KUBE_TRY_STATUS(ExpandPath(m, recursive));
    return {};
  }
  if (!fs::exists(path, ec)) return Fail(fmt::format("the path \"{}\" does not exist", path));
  if (!fs::is_directory(path, ec)) {
    files_.push_back({path, "", false});
    return {};
  }
  // Directories contribute their manifest files in lexical order, like a Go directory walk.
  std::vector<std::string> found;
  if (recursive) {
    for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
      if (entry.is_regular_file() && ManifestExtension(entry.path()))
        found.push_back(entry.path().string());
    }
  } else {
    for (const auto& entry : fs::directory_iterator(path, ec)) {
      if (entry.is_regular_file() && ManifestExtension(entry.path()))
        found.push_back(entry.path().string());
    }
  }
  std::sort(found.begin(), found.end());
  for (auto& f : found) files_.push_back({std::move(f), "", false});
  return {};
}

Builder& Builder::FilenameParam(bool enforce_namespace, const FilenameOptions& options) {
  if (!options.kustomize.empty() && (!options.filenames.empty() || options.recursive)) {
    AddError(Error::New("only one of -f or -k can be specified"));
    return *this;
  }
  size_t files_before = files_.size(), errors_before = errors_.size();
  for (const auto& name : options.filenames) {
    auto expanded = ExpandPath(name, options.recursive);
    if (!expanded) AddError(expanded.error());
  }
  // Directories without a manifest file name nothing, which is an error of its own.
  if (!options.filenames.empty() && files_.size() == files_before &&
      errors_.size() == errors_before) {
    AddError(Error::Format("error reading [{}]: recognized file extensions are [.json .yaml .yml]",
                           fmt::join(options.filenames, " ")));
  }
  if (!options.kustomize.empty()) {
    // Built when visited, so that its errors are reported where those of unreadable files are.
    files_.push_back({options.kustomize, "", false, true});
  }
  single_file_ = options.filenames.size() == 1 && files_.size() == 1 && options.kustomize.empty();
  if (single_file_) {
    std::error_code ec;
    const auto& only = options.filenames.front();
    if (fs::is_directory(only, ec) || HasGlob(only)) single_file_ = false;
  }
  if (enforce_namespace) RequireNamespace();
  return *this;
}

Builder& Builder::ResourceTypeOrNameArgs(bool allow_empty_selector,
                                         const std::vector<std::string>& args) {
  allow_empty_selector_ = allow_empty_selector;
  if (args.empty()) return *this;
  size_t slashed = std::count_if(args.begin(), args.end(),
                                 [](const auto& a) { return a.find('/') != std::string::npos; });
  if (slashed > 0) {
    if (slashed != args.size()) {
      AddError(Error::Format(
          "there is no need to specify a resource type as a separate argument when passing "
          "arguments in resource/name form (e.g. '{0} get resource/<resource_name>' instead of "
          "'{0} get resource resource/<resource_name>'",
          ProgramName()));
      return *this;
    }
    for (const auto& arg : args) {
      if (std::count(arg.begin(), arg.end(), '/') != 1) {
        AddError(Error::New("arguments in resource/name form may not have more than one slash"));
        return *this;
      }
      auto slash = arg.find('/');
      std::string type = arg.substr(0, slash), name = arg.substr(slash + 1);
      if (type.empty() || name.empty() || SplitResourceArgument(type).size() != 1) {
        AddError(
            Error::New("arguments in resource/name form must have a single resource and name"));
        return *this;
      }
      type_name_pairs_.emplace_back(std::move(type), std::move(name));
    }
    return *this;
  }
  types_ = SplitResourceArgument(args.front());
  names_.assign(args.begin() + 1, args.end());
  return *this;
}

Builder& Builder::ResourceNames(std::string resource, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    auto slash = n.find('/');
    if (slash == std::string::npos) {
      type_name_pairs_.emplace_back(resource, n);
    } else {
      type_name_pairs_.emplace_back(n.substr(0, slash), n.substr(slash + 1));
    }
  }
  return *this;
}

Builder& Builder::ProjectPages(const codec::Projection& keep) {
  // Visiting reads a page's kind, apiVersion and metadata (is it a list, where it continues)
  // and, of each item, what makes it an Info.
  codec::Projection read;
  for (const char* key : {"kind", "apiVersion", "metadata"}) read.Member(key).KeepWhole();
  codec::Projection& item = read.Member("items");
  for (const char* key : {"kind", "apiVersion"}) item.Member(key).KeepWhole();
  for (const char* key : {"name", "namespace", "resourceVersion"}) {
    item.Member("metadata").Member(key).KeepWhole();
  }
  read.Merge(keep);
  page_fields_ = std::move(read);
  return *this;
}

Builder& Builder::ResourceTypes(const std::vector<std::string>& types) {
  types_.insert(types_.end(), types.begin(), types.end());
  return *this;
}

// ---- Builder: resolution and visiting ----

kube::Result<std::vector<meta::RESTMapping>> Builder::MappingsForTypes(meta::RESTMapper& mapper) {
  std::vector<meta::RESTMapping> out;
  auto add = [&](const meta::RESTMapping& m) {
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const auto& o) { return o.resource == m.resource; });
    if (!seen) out.push_back(m);
  };
  for (const auto& type : types_) {
    // Categories ("all") stand for the resources that carry them, unless the word is a resource.
    auto direct = mapper.MappingFor(type);
    if (direct) {
      add(*direct);
      continue;
    }
    if (!api::IsNoMatch(direct.error())) return std::unexpected(direct.error());
    auto expanded = KUBE_TRY(mapper.ExpandCategory(type));
    if (!expanded) return Fail(UnknownResourceType(direct.error(), type));
    for (const auto& gr : *expanded) add(KUBE_TRY(mapper.MappingFor(gr.String())));
  }
  if (single_resource_type_ && out.size() > 1)
    return Fail("you may only specify a single resource type");
  return out;
}

Status Builder::Emit(Info& info, const BuilderResult::VisitFunc& fn, std::vector<Error>& errors) {
  if (flatten_ && api::IsList(info.object)) {
    // Take the list out of the info first: each child starts as a copy of the info, and a copy
    // that still held the whole list would make flattening quadratic in the list's length.
    api::Object list = std::move(info.object);
    info.object = nullptr;
    size_t index = 0;
    for (auto& item : api::ListItems(std::move(list))) {
      Info child = info;
      child.name = api::GetName(item);
      if (child.Namespaced()) {
        std::string ns = api::GetNamespace(item);
        if (!ns.empty()) child.ns = ns;
      }
      child.Refresh(std::move(item));
      if (info.whole) child.whole = WholeSource{info.whole.page, index};
      ++index;
      auto st = fn(child);
      if (!st) KUBE_TRY_STATUS(Record(st.error(), continue_on_error_, errors));
    }
    return {};
  }
  auto st = fn(info);
  if (!st) return Record(st.error(), continue_on_error_, errors);
  return {};
}

Status Builder::VisitNames(const std::vector<std::pair<meta::RESTMapping, std::string>>& targets,
                           const BuilderResult::VisitFunc& fn, std::vector<Error>& errors) {
  auto client = KUBE_TRY(factory_->RESTClient());
  for (const auto& [mapping, name] : targets) {
    Info info;
    info.client = client;
    info.mapping = mapping;
    info.ns = mapping.Namespaced() ? namespace_ : "";
    info.name = name;
    info.subresource = subresource_;
    if (latest_) {
      if (auto st = info.Get(transform_); !st) {
        KUBE_TRY_STATUS(Record(st.error(), continue_on_error_, errors));
        continue;
      }
    }
    KUBE_TRY_STATUS(Emit(info, fn, errors));
  }
  return {};
}

Status Builder::VisitSelector(const std::vector<meta::RESTMapping>& mappings,
                              const BuilderResult::VisitFunc& fn, std::vector<Error>& errors) {
  auto client = KUBE_TRY(factory_->RESTClient());
  for (const auto& mapping : mappings) {
    Info base;
    base.client = client;
    base.mapping = mapping;
    base.ns = mapping.Namespaced() && !all_namespaces_ ? namespace_ : "";
    std::string next;
    do {
      rest::Request req = base.Client().NewRequest("GET");
      if (!label_selector_.empty()) req.Param("labelSelector", label_selector_);
      if (!field_selector_.empty()) req.Param("fieldSelector", field_selector_);
      if (chunk_size_ > 0) req.Param("limit", std::to_string(chunk_size_));
      if (!next.empty()) req.Param("continue", next);
      if (transform_) transform_(req);
      std::string body;
      auto page = page_fields_ ? DoProjected(req, *page_fields_, body) : req.DoJSON();
      if (!page) {
        KUBE_TRY_STATUS(Record(ListError(page.error(), mapping, label_selector_, field_selector_),
                               continue_on_error_, errors));
        break;
      }
      next = chunk_size_ > 0 ? api::NestedString(*page, {"metadata", "continue"}) : "";
      Info info = base;
      info.Refresh(std::move(*page));
      if (page_fields_) info.whole.page = std::make_shared<const WholePage>(std::move(body));
      KUBE_TRY_STATUS(Emit(info, fn, errors));
    } while (!next.empty());
  }
  return {};
}

kube::Result<std::string> Builder::ReadSource(FileSource& source) {
  if (source.read) return source.content;
  if (source.kustomize) {
    source.content =
        KUBE_TRY(kustomize_ ? kustomize_(source.name) : BuildKustomization(source.name));
  } else if (source.name == "STDIN") {
    source.content.assign(std::istreambuf_iterator<char>(std::cin),
                          std::istreambuf_iterator<char>());
  } else if (IsURL(source.name)) {
    source.content = url_fetcher_
                         ? KUBE_TRY(url_fetcher_(source.name))
                         : KUBE_TRY(ReadURL(DefaultURLReader(), *factory_->Clock(), source.name));
  } else {
    std::ifstream in(source.name, std::ios::binary);
    if (!in) return Fail(fmt::format("open {}: no such file or directory", source.name));
    // A file of known length is read in one go into a buffer of that size: growing the buffer
    // byte by byte cost a large manifest several copies of itself in time and memory. Pipes
    // (-f <(...)) have no length and are read as they come.
    std::streamoff size = in.seekg(0, std::ios::end) ? std::streamoff(in.tellg()) : -1;
    if (size > 0 && in.seekg(0)) {
      source.content.resize(static_cast<size_t>(size));
      in.read(source.content.data(), size);
      source.content.resize(static_cast<size_t>(in.gcount()));
      // A file that grew while being read keeps what was added.
      source.content.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      in.clear();
      in.seekg(0);
      source.content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  source.read = true;
  return source.content;
}

Status Builder::VisitFiles(meta::RESTMapper* mapper, const BuilderResult::VisitFunc& fn,
                           std::vector<Error>& errors) {
  std::shared_ptr<rest::RESTClient> client;
  if (!local_) client = KUBE_TRY(factory_->RESTClient());

  // One manifest object: map its kind, settle its namespace, fetch it when asked to.
  std::function<Status(api::Object, const std::string&)> visit_object =
      [&](api::Object obj, const std::string& source) -> Status {
    std::string kind = api::GetKind(obj);
    if (kind.empty()) {
      return Record(
          Error::New(fmt::format("unable to decode \"{}\": Object 'Kind' is missing in '{}'",
                                 source, codec::MarshalJSON(obj))),
          continue_on_error_, errors);
    }
    if (kind == "List" && obj.contains("items")) {
      // The items move out of the list: a copy would hold a large manifest twice.
      for (auto& item : api::ListItems(std::move(obj)))
        KUBE_TRY_STATUS(visit_object(std::move(item), source));
      return {};
    }
    if (api::GetAPIVersion(obj).empty()) {
      return Record(
          Error::New(fmt::format("unable to decode \"{}\": Object 'apiVersion' is missing in '{}'",
                                 source, codec::MarshalJSON(obj))),
          continue_on_error_, errors);
    }
    // Local objects are not mapped (no discovery, so no server is asked): the mapping only
    // carries their kind.
    auto mapping = mapper == nullptr ? Result<meta::RESTMapping>(meta::RESTMapping{
                                           .resource = {}, .gvk = api::GetGVK(obj), .scope = {}})
                                     : mapper->MappingForGVK(api::GetGVK(obj));
    if (!mapping) {
      // kubectl's wording; the no-match error stays in the chain as the cause.
      std::string text = fmt::format(
          "resource mapping not found for name: \"{}\" namespace: \"{}\" from \"{}\": {}\nensure "
          "CRDs are installed first",
          api::GetName(obj), api::GetNamespace(obj), source, mapping.error().Message());
      return Record(Error::Make<MessageError>(std::move(text), mapping.error()), continue_on_error_,
                    errors);
    }
    Info info;
    info.client = client;
    info.mapping = *mapping;
    info.source = source;
    info.name = api::GetName(obj);
    info.subresource = subresource_;
    if (local_) {
      // Objects worked on locally are left as written: kubectl gives them no namespace of its
      // own (it does not map them, so it does not know that they are namespaced).
      info.ns = api::GetNamespace(obj);
    } else if (mapping->Namespaced()) {
      std::string ns = api::GetNamespace(obj);
      if (require_namespace_ && !ns.empty() && ns != namespace_) {
        return Record(
            Error::New(fmt::format("the namespace from the provided object \"{}\" does not match "
                                   "the namespace \"{}\". You "
                                   "must pass '--namespace={}' to perform this operation.",
                                   ns, namespace_, ns)),
            continue_on_error_, errors);
      }
      if (ns.empty() && (default_namespace_ || require_namespace_)) {
        ns = namespace_;
        api::SetNamespace(obj, ns);
      }
      info.ns = ns;
    }
    info.Refresh(std::move(obj));
    if (latest_ && !local_ && !info.name.empty()) {
      if (info.Namespaced() && info.ns.empty()) {
        return Record(Error::Format("no namespace set on resource {} {}",
                                    info.mapping.resource.String(), Quote(info.name)),
                      continue_on_error_, errors);
      }
      if (auto st = info.Get(transform_); !st)
        return Record(st.error(), continue_on_error_, errors);
    }
    // The selector filters what a file names by the labels of the object as fetched (a server
    // table, when one was asked for, has none).
    if (file_selector_ && !file_selector_->Matches(api::GetLabels(info.object))) return {};
    return Emit(info, fn, errors);
  };

  for (auto& source : files_) {
    auto content = ReadSource(source);
    if (!content) {
      KUBE_TRY_STATUS(Record(content.error(), continue_on_error_, errors));
      continue;
    }
    bool visit_failed = false;
    auto parsed = codec::VisitYAMLDocuments(*content, [&](nlohmann::json doc) -> Status {
      if (doc.is_null()) return {};
      Status st;
      if (!doc.is_object()) {
        st = Record(
            Error::New(fmt::format("error parsing {}: the document is not an object", source.name)),
            continue_on_error_, errors);
      } else {
        st = visit_object(std::move(doc), source.name);
      }
      visit_failed = !st;
      return st;
    });
    if (!parsed) {
      // A failed visit is already in its final form; a parse error names its source.
      if (visit_failed) return parsed;
      KUBE_TRY_STATUS(Record(
          Error::New(fmt::format("error parsing {}: {}", source.name, parsed.error().Message())),
          continue_on_error_, errors));
    }
  }
  return {};
}

BuilderResult Builder::Do() {
  BuilderResult r;
  r.continue_on_error_ = continue_on_error_;
  auto fail = [&](Error e) {
    r.err_ = std::move(e);
    return r;
  };
  if (!errors_.empty()) {
    if (errors_.size() == 1) return fail(errors_.front());
    return fail(*NewAggregate(errors_));
  }
  // The checks and their order are kubectl's, so the same command line fails with the same text.
  bool has_files = !files_.empty();
  bool by_selector = label_selector_set_ || !field_selector_.empty() || select_all_ ||
                     (allow_empty_selector_ && !types_.empty() && names_.empty());
  if (has_files) {
    if (!types_.empty()) {
      return fail(Error::New(
          "when paths, URLs, or stdin is provided as input, you may not specify resource "
          "arguments as well"));
    }
    if (!names_.empty())
      return fail(Error::New("name cannot be provided when a path is specified"));
    if (!type_name_pairs_.empty()) {
      return fail(
          Error::New("resource/name arguments cannot be provided when a path is specified"));
    }
    if (label_selector_set_) {
      auto selector = api::ParseLabelSelector(label_selector_);
      if (!selector) {
        return fail(Error::Format("the provided selector {} is not valid: {}",
                                  Quote(label_selector_), selector.error().Message()));
      }
      file_selector_ = std::make_shared<api::LabelSelector>(std::move(*selector));
    }
  } else if (by_selector) {
    if (!names_.empty())
      return fail(Error::New("name cannot be provided when a selector is specified"));
    if (!type_name_pairs_.empty()) {
      return fail(Error::New(
          "selectors and the all flag cannot be used when passing resource/name arguments"));
    }
    if (types_.empty())
      return fail(Error::New("at least one resource must be specified to use a selector"));
    if (!subresource_.empty()) {
      return fail(Error::New("subresource cannot be used when bulk resources are specified"));
    }
  } else if (type_name_pairs_.empty() && names_.empty()) {
    if (!types_.empty())
      return fail(Error::New("resource(s) were provided, but no name was specified"));
    return fail(Error::New(std::string(kNoResourcesMessage)));
  }

  std::shared_ptr<meta::RESTMapper> mapper;
  if (!(local_ && has_files)) {
    auto mapper_result = factory_->ToRESTMapper();
    if (!mapper_result) return fail(mapper_result.error());
    mapper = *mapper_result;
  }

  // Each source kind gets its visitor; errors collected with ContinueOnError come back as one
  // aggregate so that BuilderResult can filter them. The visitors run after this builder may be
  // gone (builders are usually temporaries), so they own a copy of it.
  auto self = std::make_shared<Builder>(*this);
  auto run = [](auto body) {
    return [body](const BuilderResult::VisitFunc& fn) -> Status {
      std::vector<Error> errors;
      KUBE_TRY_STATUS(body(fn, errors));
      if (auto agg = NewAggregate(std::move(errors))) return Fail(*agg);
      return {};
    };
  };

  if (has_files) {
    r.single_item_implied_ = single_file_;
    r.visitor_ =
        run([self, mapper](const BuilderResult::VisitFunc& fn, std::vector<Error>& errors) {
          return self->VisitFiles(mapper.get(), fn, errors);
        });
    return r;
  }

  // A name means one object in one namespace; across all namespaces it is ambiguous.
  auto check_all_namespaces =
      [&](const std::vector<std::pair<meta::RESTMapping, std::string>>& targets) {
        bool namespaced = std::any_of(targets.begin(), targets.end(),
                                      [](const auto& t) { return t.first.Namespaced(); });
        return !(all_namespaces_ && namespaced);
      };
  constexpr std::string_view kNameAcrossNamespaces =
      "a resource cannot be retrieved by name across all namespaces";

  if (!type_name_pairs_.empty()) {
    std::vector<std::pair<meta::RESTMapping, std::string>> targets;
    for (const auto& [type, name] : type_name_pairs_) {
      auto m = mapper->MappingFor(type);
      if (!m) return fail(UnknownResourceType(m.error(), type));
      targets.emplace_back(*m, name);
      r.mappings_.push_back(*m);
    }
    if (!check_all_namespaces(targets)) return fail(Error::New(std::string(kNameAcrossNamespaces)));
    r.single_item_implied_ = targets.size() == 1;
    r.visitor_ =
        run([self, targets](const BuilderResult::VisitFunc& fn, std::vector<Error>& errors) {
          return self->VisitNames(targets, fn, errors);
        });
    return r;
  }

  auto mappings = MappingsForTypes(*mapper);
  if (!mappings) return fail(mappings.error());
  r.mappings_ = *mappings;

  if (!names_.empty()) {
    std::vector<std::pair<meta::RESTMapping, std::string>> targets;
    for (const auto& m : *mappings) {
      for (const auto& n : names_) targets.emplace_back(m, n);
    }
    if (!check_all_namespaces(targets)) return fail(Error::New(std::string(kNameAcrossNamespaces)));
    r.single_item_implied_ = targets.size() == 1;
    r.visitor_ =
        run([self, targets](const BuilderResult::VisitFunc& fn, std::vector<Error>& errors) {
          return self->VisitNames(targets, fn, errors);
        });
    return r;
  }

  auto selected = *mappings;
  r.visitor_ =
      run([self, selected](const BuilderResult::VisitFunc& fn, std::vector<Error>& errors) {
        return self->VisitSelector(selected, fn, errors);
      });
  return r;
}

}  // namespace kube::resource
