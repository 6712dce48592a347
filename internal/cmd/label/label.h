#pragma once
// The `label` command: adds, changes and removes labels on objects chosen by type and name,
// manifests, selectors or --all (or only lists them), one merge patch per object.
#include <memory>

#include "cli/command.h"
#include "kube/cmdutil/factory.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::label {

std::unique_ptr<cli::Command> NewCmdLabel(std::shared_ptr<kube::cmdutil::Factory> factory,
                                          kube::IOStreams streams);

}  // namespace tavor::cmd::label
