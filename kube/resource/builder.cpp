#include "kube/resource/builder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

#include "kube/api/errors.h"
#include "kube/api/labels.h"
#include "kube/api/status.h"
#include "kube/codec/document_stream.h"
#include "kube/codec/json.h"
#include "kube/codec/manifest_text.h"
#include "kube/codec/projection.h"
#include "kube/codec/yaml.h"
#include "kube/kustomize/kustomize.h"
#include "kube/resource/filenames.h"
#include "kube/resource/url_reader.h"
#include "kube/util/errors.h"
#include "kube/util/quote.h"

namespace kube::cmdutil {

std::shared_ptr<resource::Builder> NewBuilder(Factory& factory) {
  return std::make_shared<resource::Builder>(factory);
}

}  // namespace kube::cmdutil

namespace kube::resource {

namespace {

// The most one manifest document may hold. kubectl sets no limit, but a source that never ends
// (/dev/zero, an endless reply) would otherwise fill the memory. The API server takes at most
// 3 MiB in one request, yet a custom resource definition with a large schema can come near
// that as JSON and be several times that as YAML; a stream may hold any number of documents.
constexpr size_t kMaxDocumentBytes = 64 * 1024 * 1024;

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

// The manifests a kustomization directory builds into. kustomize announces deprecated fields on
// standard error while it builds; so does this.
Result<std::string> BuildKustomization(const std::string& dir) {
  auto built = KUBE_TRY(kustomize::Build(dir));
  for (const auto& warning : built.warnings) std::cerr << warning << "\n";
  return kustomize::ToYAMLStream(built.objects);
}

// The bytes of an open file descriptor, as they come (a pipe or a terminal gives what it has).
codec::ChunkReader DescriptorChunks(int fd, std::string name) {
  return [fd, name = std::move(name)](char* buffer, size_t size) -> Result<size_t> {
    for (;;) {
      ssize_t got = ::read(fd, buffer, size);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return Fail(fmt::format("read {}: {}", name, ErrnoText(errno)));
    }
  };
}

// kubectl's wording of a document that failed validation; it names the way out.
Error InvalidDocument(const std::string& source, const Error& problem) {
  return Error::Format(
      "error validating {}: error validating data: {}; if you choose to ignore these errors, turn "
      "validation off with --validate=false",
      Quote(source), problem.Message());
}

// Go's utilerrors.FilterOut: the errors `ignored` matches are dropped, inside aggregates too; an
// aggregate that keeps some errors stays an aggregate (its grouping is part of how it prints),
// one that keeps none goes.
std::optional<Error> FilterOut(const Error& err, const std::function<bool(const Error&)>& ignored) {
  if (const auto* agg = dynamic_cast<const AggregateError*>(&err.Detail())) {
    std::vector<Error> kept;
    for (const auto& inner : agg->errors) {
      if (auto k = FilterOut(inner, ignored)) kept.push_back(std::move(*k));
    }
    return NewAggregate(std::move(kept));
  }
  if (ignored(err)) return std::nullopt;
  return err;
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
  auto status = visitor_ ? visitor_(fn) : Status{};
  if (status || ignore_.empty()) return status;
  auto ignored = [&](const Error& e) {
    return std::any_of(ignore_.begin(), ignore_.end(), [&](const auto& pred) { return pred(e); });
  };
  if (auto kept = FilterOut(status.error(), ignored)) return Fail(*kept);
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
Builder& Builder::Schema(DocumentValidator validator) {
  schema_ = std::move(validator);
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
  stream_ = true;
  return *this;
}

void Builder::AddFilename(const std::string& name, bool recursive) {
  if (name == "-") {
    files_.push_back({"STDIN", "", false});
    stream_ = true;
    return;
  }
  if (IsURL(name)) {
    auto url = NormalizeURL(name);
    if (!url) {
      AddError(Error::Format("the URL passed to filename {} is not valid: {}", Quote(name),
                             url.error().Message()));
      return;
    }
    files_.push_back({*url, "", false});
    return;
  }
  auto matches = ExpandFilePattern(name);
  if (!matches) {
    AddError(matches.error());
    return;
  }
  // Each path is checked and expanded on its own, and all their errors are reported.
  for (const auto& path : *matches) {
    auto found = ManifestFiles(path, recursive);
    if (!found) {
      AddError(found.error());
      continue;
    }
    for (auto& file : *found) files_.push_back({std::move(file), "", false});
  }
  // A directory without a manifest file names nothing, which is an error of its own unless
  // something else was named or failed already.
  if (files_.empty() && errors_.empty()) {
    AddError(Error::Format("error reading [{}]: recognized file extensions are [.json .yaml .yml]",
                           fmt::join(*matches, " ")));
  }
}

Builder& Builder::FilenameParam(bool enforce_namespace, const FilenameOptions& options) {
  if (!options.kustomize.empty() && (!options.filenames.empty() || options.recursive)) {
    // kubectl reports both problems when both are there.
    if (!options.filenames.empty()) AddError(Error::New("only one of -f or -k can be specified"));
    if (options.recursive) AddError(Error::New("the -k flag can't be used with -f or -R"));
    return *this;
  }
  for (const auto& name : options.filenames) AddFilename(name, options.recursive);
  if (!options.kustomize.empty()) {
    // Built when visited, so that its errors are reported where those of unreadable files are.
    files_.push_back({options.kustomize, "", false, true});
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
  // Lists that fail are reported after the failures of the objects, as one aggregate (kubectl
  // gathers them where it gathers the failures of reading files).
  std::vector<Error> failed_lists;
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
                               continue_on_error_, failed_lists));
        break;
      }
      next = chunk_size_ > 0 ? api::NestedString(*page, {"metadata", "continue"}) : "";
      Info info = base;
      info.Refresh(std::move(*page));
      if (page_fields_) info.whole.page = std::make_shared<const WholePage>(std::move(body));
      KUBE_TRY_STATUS(Emit(info, fn, errors));
    } while (!next.empty());
  }
  if (!failed_lists.empty()) errors.push_back(Error::Make<AggregateError>(std::move(failed_lists)));
  return {};
}

kube::Result<codec::DocumentStream> Builder::OpenSource(FileSource& source) {
  // Built and fetched texts are kept: a second visit shows the same documents without building
  // or fetching them again.
  if (!source.read && source.kustomize) {
    source.content =
        KUBE_TRY(kustomize_ ? kustomize_(source.name) : BuildKustomization(source.name));
    source.read = true;
  } else if (!source.read && IsURL(source.name)) {
    source.content = url_fetcher_
                         ? KUBE_TRY(url_fetcher_(source.name))
                         : KUBE_TRY(ReadURL(DefaultURLReader(), *factory_->Clock(), source.name));
    source.read = true;
  }
  if (source.read) return codec::DocumentStream(source.content);
  // Files and standard input are read as their documents are needed, through kubectl's text
  // decoding (a URL's body and a built kustomization are used as they are).
  if (source.name == "STDIN") {
    return codec::DocumentStream(
        codec::DecodeManifestChunks(DescriptorChunks(STDIN_FILENO, "/dev/stdin")),
        kMaxDocumentBytes);
  }
  int fd = ::open(source.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", source.name, ErrnoText(errno)));
  auto owned = std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
  auto read = DescriptorChunks(fd, source.name);
  return codec::DocumentStream(
      codec::DecodeManifestChunks(
          [owned, read](char* buffer, size_t size) { return read(buffer, size); }),
      kMaxDocumentBytes);
}

Status Builder::VisitFiles(meta::RESTMapper* mapper, const BuilderResult::VisitFunc& fn,
                           std::vector<Error>& errors) {
  std::shared_ptr<rest::RESTClient> client;
  if (!local_) client = KUBE_TRY(factory_->RESTClient());

  // As kubectl's builder does, failures of reading the sources (parsing, decoding, mapping,
  // fetching) are gathered apart from those of the objects (a namespace that does not match,
  // the command's own): they are reported after the others, as one aggregate.
  std::vector<Error> loader;
  auto load_error = [&](Error e) { return Record(std::move(e), continue_on_error_, loader); };

  // One manifest object: map its kind, settle its namespace, fetch it when asked to.
  std::function<Status(api::Object, const std::string&)> visit_object =
      [&](api::Object obj, const std::string& source) -> Status {
    std::string kind = api::GetKind(obj);
    if (kind.empty()) {
      return Record(
          Error::New(fmt::format("unable to decode \"{}\": Object 'Kind' is missing in '{}'",
                                 source, codec::MarshalJSON(obj))),
          continue_on_error_, loader);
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
          continue_on_error_, loader);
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
      return load_error(Error::Make<MessageError>(std::move(text), mapping.error()));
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
      if (ns.empty() && (default_namespace_ || require_namespace_)) {
        ns = namespace_;
        api::SetNamespace(obj, ns);
      }
      info.ns = ns;
    }
    info.Refresh(std::move(obj));
    if (latest_ && !local_ && !info.name.empty()) {
      if (info.Namespaced() && info.ns.empty()) {
        return load_error(Error::Format("no namespace set on resource {} {}",
                                        info.mapping.resource.String(), Quote(info.name)));
      }
      if (auto st = info.Get(transform_); !st) return load_error(st.error());
    }
    // The selector filters what a file names by the labels of the object as fetched (a server
    // table, when one was asked for, has none).
    if (file_selector_ && !file_selector_->Matches(api::GetLabels(info.object))) return {};
    // The namespace is held to the one asked for only now: an object that cannot be fetched
    // (its namespace does not exist) reports that instead.
    if (require_namespace_ && !local_ && info.Namespaced() && info.ns != namespace_) {
      return Record(Error::Format("the namespace from the provided object {} does not match the "
                                  "namespace {}. You must pass '--namespace={}' to perform this "
                                  "operation.",
                                  Quote(info.ns), Quote(namespace_), info.ns),
                    continue_on_error_, errors);
    }
    return Emit(info, fn, errors);
  };

  for (auto& source : files_) {
    auto docs = OpenSource(source);
    if (!docs) {
      KUBE_TRY_STATUS(load_error(docs.error()));
      continue;
    }
    // A document that cannot be read or fails validation ends its source; the documents
    // before it have been visited.
    for (;;) {
      auto doc = docs->Next();
      if (!doc) {
        KUBE_TRY_STATUS(load_error(
            Error::New(fmt::format("error parsing {}: {}", source.name, doc.error().Message()))));
        break;
      }
      if (!*doc) break;
      if (schema_) {
        if (auto valid = schema_(**doc); !valid) {
          KUBE_TRY_STATUS(load_error(InvalidDocument(source.name, valid.error())));
          break;
        }
      }
      if (!(*doc)->is_object()) {
        KUBE_TRY_STATUS(load_error(Error::New(
            fmt::format("error parsing {}: the document is not an object", source.name))));
        continue;
      }
      KUBE_TRY_STATUS(visit_object(std::move(**doc), source.name));
    }
  }
  if (!loader.empty()) errors.push_back(Error::Make<AggregateError>(std::move(loader)));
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
  // error or an aggregate, grouped as kubectl groups them, and BuilderResult filters them. The
  // visitors run after this builder may be gone (builders are usually temporaries), so they own a
  // copy of it.
  auto self = std::make_shared<Builder>(*this);
  auto run = [](auto body) {
    return [body](const BuilderResult::VisitFunc& fn) -> Status {
      std::vector<Error> errors;
      KUBE_TRY_STATUS(body(fn, errors));
      // kubectl's ContinueOnErrorVisitor: one error stands for itself.
      if (errors.size() == 1) return Fail(std::move(errors.front()));
      if (auto agg = NewAggregate(std::move(errors))) return Fail(*agg);
      return {};
    };
  };

  if (has_files) {
    // One source that is not a stream implies one object, whatever kind of path named it.
    r.single_item_implied_ = files_.size() == 1 && !stream_;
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
    // Each type is mapped once however many names it comes with, so that its warnings (an
    // ambiguous short name) are given once.
    std::map<std::string, meta::RESTMapping> mapped;
    for (const auto& [type, name] : type_name_pairs_) {
      auto known = mapped.find(type);
      if (known == mapped.end()) {
        auto m = mapper->MappingFor(type);
        if (!m) return fail(UnknownResourceType(m.error(), type));
        known = mapped.emplace(type, *m).first;
      }
      targets.emplace_back(known->second, name);
      r.mappings_.push_back(known->second);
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
