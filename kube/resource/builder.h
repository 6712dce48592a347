#pragma once
// The resource builder: turns a command line ("pods web", "deploy/web svc/web", "pods,svc",
// "-f dir/ -R", "-l app=web", "--all") into the resources a command visits. It is fluent and
// collects errors instead of failing halfway; Do() gives a BuilderResult whose Visit runs the
// requests lazily and, with ContinueOnError, reports every failure at the end, grouped as
// kubectl groups them: the failures of the objects in order, then those of reading the sources
// and lists (parsing, validation, mapping, fetching what files name, listing) as one aggregate.
//
//   auto r = f->NewBuilder()
//                ->NamespaceParam(ns).DefaultNamespace()
//                .FilenameParam(explicit_ns, {files, recursive})
//                .LabelSelectorParam(selector)
//                .ResourceTypeOrNameArgs(true, args)
//                .ContinueOnError().Latest().Flatten()
//                .Do();
//   KUBE_TRY_STATUS(r.Visit([&](resource::Info& info) -> Status { ... }));
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kube/api/labels.h"
#include "kube/cmdutil/factory.h"
#include "kube/codec/document_stream.h"
#include "kube/codec/projection.h"
#include "kube/resource/info.h"

namespace kube::resource {

struct FilenameOptions {
  std::vector<std::string> filenames;  // files, directories, globs, URLs, "-" for stdin
  std::string kustomize;               // a kustomization directory (-k)
  bool recursive = false;              // -R
};

// Reads the body of an http(s) URL; the program installs one (the toolkit opens no connections).
using URLFetcher = std::function<Result<std::string>(const std::string& url)>;
// Runs a kustomization directory and returns the manifests it produces (the built-in
// kustomize engine when none is installed).
using KustomizeRunner = std::function<Result<std::string>(const std::string& dir)>;
// Checks one manifest document before it is decoded (what --validate asks for, see
// cmdutil::NewSchemaValidator); its error is the bare problem.
using DocumentValidator = std::function<Status(const api::Object& doc)>;

class BuilderResult {
 public:
  using VisitFunc = std::function<Status(Info&)>;

  // A failure found while building (bad arguments, unknown types).
  Status Err() const;
  // Visits every resource in order. Without ContinueOnError the first error stops the visit.
  Status Visit(const VisitFunc& fn) const;
  // All resources, visited once and kept.
  kube::Result<std::vector<std::shared_ptr<Info>>> Infos() const;
  // The single object when one was asked for, else a "List" of all objects.
  kube::Result<api::Object> Object() const;
  // True when the arguments name exactly one resource (one TYPE NAME, TYPE/NAME or one file).
  bool IsSingleItemImplied() const { return single_item_implied_; }
  // Errors matching a predicate are dropped (e.g. not-found errors with --ignore-not-found).
  BuilderResult& IgnoreErrors(std::function<bool(const Error&)> pred);
  // The mappings the arguments resolved to, in order.
  const std::vector<meta::RESTMapping>& Mappings() const { return mappings_; }

 private:
  friend class Builder;
  std::optional<Error> err_;
  std::function<Status(const VisitFunc&)> visitor_;
  bool continue_on_error_ = false;
  bool single_item_implied_ = false;
  std::vector<std::function<bool(const Error&)>> ignore_;
  std::vector<meta::RESTMapping> mappings_;
};

class Builder {
 public:
  explicit Builder(cmdutil::Factory& factory);

  // Objects are always unstructured here; kept for callers written against the kubectl form.
  Builder& Unstructured() { return *this; }
  Builder& Local(bool local = true);
  // Validates every document read from files, URLs and streams before it is decoded. A document
  // that fails ends the reading of its source with "error validating \"SOURCE\": error
  // validating data: PROBLEM; ..."; the documents before it have been visited already, and
  // with ContinueOnError the other sources are still read.
  Builder& Schema(DocumentValidator validator);
  Builder& NamespaceParam(std::string ns);
  // Gives namespaced objects without a namespace the namespace parameter.
  Builder& DefaultNamespace();
  // Rejects objects whose namespace differs from the namespace parameter.
  Builder& RequireNamespace();
  Builder& AllNamespaces(bool all);
  Builder& FilenameParam(bool enforce_namespace, const FilenameOptions& options);
  Builder& Stream(std::istream& in, std::string name);
  Builder& LabelSelectorParam(std::string selector);
  Builder& FieldSelectorParam(std::string selector);
  Builder& Subresource(std::string subresource);
  Builder& SelectAllParam(bool all);
  // "TYPE NAME...", "TYPE/NAME...", "T1,T2 NAME...", "T1,T2" (all of those types). Without
  // names and selector the types mean everything only when allow_empty_selector is set.
  Builder& ResourceTypeOrNameArgs(bool allow_empty_selector, const std::vector<std::string>& args);
  Builder& ResourceNames(std::string resource, const std::vector<std::string>& names);
  Builder& ResourceTypes(const std::vector<std::string>& types);
  Builder& RequestChunksOf(int64_t chunk_size);
  Builder& ContinueOnError();
  // Fetches objects named on the command line or read from files from the server.
  Builder& Latest();
  // Splits lists (and List objects from files) into their items.
  Builder& Flatten();
  Builder& SingleResourceType();
  // Parses list pages keeping only what `keep` keeps (kube/codec/projection.h), besides what
  // visiting reads itself; each Info's `whole` reads the rest back from the kept page.
  Builder& ProjectPages(const codec::Projection& keep);
  // Adjusts every GET and LIST request (e.g. asking for a server-side Table).
  Builder& TransformRequests(std::function<void(rest::Request&)> transform);
  Builder& WithURLFetcher(URLFetcher fetcher);
  Builder& WithKustomizeRunner(KustomizeRunner runner);

  BuilderResult Do();

 private:
  struct FileSource {
    std::string name;     // path, URL or "STDIN"
    std::string content;  // streams, built kustomizations and URL bodies, kept once read
    bool read = false;
    bool kustomize = false;  // a kustomization directory to build
  };

  void AddError(Error e);
  // One -f argument: standard input, a URL, or paths on disk.
  void AddFilename(const std::string& name, bool recursive);
  kube::Result<std::vector<meta::RESTMapping>> MappingsForTypes(meta::RESTMapper& mapper);
  // `mapper` is null for local work, which maps nothing.
  Status VisitFiles(meta::RESTMapper* mapper, const BuilderResult::VisitFunc& fn,
                    std::vector<Error>& errors);
  Status VisitNames(const std::vector<std::pair<meta::RESTMapping, std::string>>& targets,
                    const BuilderResult::VisitFunc& fn, std::vector<Error>& errors);
  Status VisitSelector(const std::vector<meta::RESTMapping>& mappings,
                       const BuilderResult::VisitFunc& fn, std::vector<Error>& errors);
  Status Emit(Info& info, const BuilderResult::VisitFunc& fn, std::vector<Error>& errors);
  // The documents of one source; files and standard input are read as the documents are.
  kube::Result<codec::DocumentStream> OpenSource(FileSource& source);

  cmdutil::Factory* factory_;
  std::vector<Error> errors_;
  bool local_ = false;
  std::string namespace_;
  bool default_namespace_ = false;
  bool require_namespace_ = false;
  bool all_namespaces_ = false;
  std::vector<FileSource> files_;
  bool stream_ = false;  // standard input or a stream is among the sources
  std::string label_selector_;
  bool label_selector_set_ = false;
  std::string field_selector_;
  std::string subresource_;
  bool select_all_ = false;
  bool allow_empty_selector_ = false;
  std::vector<std::string> types_;                                    // "pods", "deploy.apps"
  std::vector<std::string> names_;                                    // with types_
  std::vector<std::pair<std::string, std::string>> type_name_pairs_;  // TYPE/NAME
  int64_t chunk_size_ = 0;
  bool continue_on_error_ = false;
  bool latest_ = false;
  bool flatten_ = false;
  bool single_resource_type_ = false;
  std::function<void(rest::Request&)> transform_;
  std::optional<codec::Projection> page_fields_;
  URLFetcher url_fetcher_;
  DocumentValidator schema_;
  KustomizeRunner kustomize_;
  // The label selector applied to the objects that files name.
  std::shared_ptr<api::LabelSelector> file_selector_;
};

}  // namespace kube::resource
