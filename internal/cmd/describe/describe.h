#pragma once
// The `describe` command: a detailed, human-oriented description of the selected resources
// (by type and name, type alone, label selector, manifest files, or a name prefix when no
// exact name matches), each with related objects such as events.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kube/cmdutil/factory.h"
#include "kube/cmdutil/filename_flags.h"
#include "kube/describe/describer.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::describe {

struct DescribeOptions {
  std::string CmdParent;
  std::string Selector;
  std::string Namespace;
  std::function<kube::Result<std::unique_ptr<kube::describe::ResourceDescriber>>(
      const kube::meta::RESTMapping&)>
      Describer;
  std::function<std::shared_ptr<kube::resource::Builder>()> NewBuilder;
  std::vector<std::string> BuilderArgs;
  bool EnforceNamespace = false;
  bool AllNamespaces = false;
  kube::describe::DescriberSettings DescriberSettings;
  kube::cmdutil::FilenameFlags FilenameOptions{"containing the resource to describe"};
  kube::IOStreams IOStreams;

  DescribeOptions(std::string parent, kube::IOStreams streams)
      : CmdParent(std::move(parent)), IOStreams(streams) {}

  // Describers read through the factory and count ages on its clock.
  kube::Status Complete(std::shared_ptr<kube::cmdutil::Factory> f, const cli::Args& args);
  kube::Status Run();
  // The name-prefix fallback: describes every `resource` whose name begins with `prefix`, or
  // returns `original_error` when there is none.
  kube::Status DescribeMatchingResources(const kube::Error& original_error,
                                         const std::string& resource, const std::string& prefix);
};

// `parent` is the command name shown in hints ("tavorctl", "kubectl tavor").
std::unique_ptr<cli::Command> NewCmdDescribe(std::string parent,
                                             std::shared_ptr<kube::cmdutil::Factory> factory,
                                             kube::IOStreams streams);

}  // namespace tavor::cmd::describe
