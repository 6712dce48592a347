#pragma once
// The `set` group: image, resources and env change the pod templates of workloads (and the
// spec of pods) with strategic merge patches.
#include <memory>

#include "cli/command.h"
#include "kube/cmdutil/factory.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::set {

std::unique_ptr<cli::Command> NewCmdSet(std::shared_ptr<kube::cmdutil::Factory> factory,
                                        kube::IOStreams streams);

std::unique_ptr<cli::Command> NewCmdImage(std::shared_ptr<kube::cmdutil::Factory> factory,
                                          kube::IOStreams streams);
std::unique_ptr<cli::Command> NewCmdResources(std::shared_ptr<kube::cmdutil::Factory> factory,
                                              kube::IOStreams streams);
std::unique_ptr<cli::Command> NewCmdEnv(std::shared_ptr<kube::cmdutil::Factory> factory,
                                        kube::IOStreams streams);

}  // namespace tavor::cmd::set
