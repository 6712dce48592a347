#pragma once
// The `annotate` command: adds, changes and removes annotations on objects chosen by type and
// name, manifests, selectors or --all (or only lists them), one merge patch per object.
#include <memory>
#include <string>

#include "cli/command.h"
#include "kube/cmdutil/factory.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::annotate {

// `parent` is the command name shown in the api-resources hint ("tavorctl").
std::unique_ptr<cli::Command> NewCmdAnnotate(std::string parent,
                                             std::shared_ptr<kube::cmdutil::Factory> factory,
                                             kube::IOStreams streams);

}  // namespace tavor::cmd::annotate
