#pragma once
// The `get` command: lists or shows resources by type and name, selectors or manifest files,
// as the server's table (optionally wide, with labels, label columns, kinds and a namespace
// column) or in any structured format (JSON, YAML, names, Go templates, JSONPath, custom
// columns). Shell completion offers resource types and, after a type, the names of that type
// (kube/cmdutil/completion.h).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kube/cmdutil/factory.h"
#include "kube/cmdutil/filename_flags.h"
#include "kube/cmdutil/print_flags.h"
#include "kube/meta/restmapper.h"
#include "kube/printers/printer.h"
#include "kube/rest/client.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::get {

// The output formats get accepts, in the order the use line and -o help list them.
const std::vector<std::string>& AllowedFormats();

// The subresources --subresource accepts.
inline const std::vector<std::string> kSupportedSubresources = {"status", "scale"};

struct GetOptions {
  kube::cmdutil::PrintFlags PrintFlags = kube::cmdutil::PrintFlags::ForGet();
  // Makes the printer for one resource type (null mapping: the structured formats), with a
  // namespace column and the kind in the name column as asked. Complete sets it unless a
  // caller already did.
  std::function<kube::Result<std::unique_ptr<kube::printers::Printer>>(
      const kube::meta::RESTMapping* mapping, bool with_namespace, bool with_kind)>
      ToPrinter;

  std::string CmdParent;
  kube::IOStreams IOStreams;

  int64_t ChunkSize = 500;
  bool ServerPrint = true;
  bool PrintWithOpenAPICols = false;
  bool IgnoreNotFound = false;
  std::string FieldSelector;
  std::string LabelSelector;
  bool AllNamespaces = false;
  kube::cmdutil::FilenameFlags FilenameFlags{"identifying the resource to get from a server."};
  std::string Subresource;

  // Set by Complete.
  std::string Namespace;
  bool ExplicitNamespace = false;
  std::string SortBy;
  bool Sort = false;
  bool NoHeaders = false;
  bool IsHumanReadablePrinter = false;

  GetOptions(std::string parent, kube::IOStreams streams)
      : CmdParent(std::move(parent)), IOStreams(streams) {}

  kube::Status Complete(kube::cmdutil::Factory& f, cli::Command& cmd, const cli::Args& args);
  kube::Status Validate() const;
  kube::Status Run(kube::cmdutil::Factory& f, const cli::Args& args);

  // Asks for a server-side Table (and the whole object in each row when sorting) when the
  // table is what will be printed.
  void transformRequests(kube::rest::Request& req) const;

 private:
  bool sticky_with_namespace_ = false;
  std::optional<kube::codec::Projection> pageFields();
  kube::Status printGeneric(const kube::resource::BuilderResult& r);
  kube::Status printItemsAsListed(const kube::resource::BuilderResult& r,
                                  kube::printers::ListWriter& writer);
};

// `parent` is the command name shown in hints ("tavorctl", "kubectl tavor").
std::unique_ptr<cli::Command> NewCmdGet(std::string parent,
                                        std::shared_ptr<kube::cmdutil::Factory> factory,
                                        kube::IOStreams streams);

}  // namespace tavor::cmd::get
