#pragma once
// The generator sub-commands of create, each building one object from flags.
#include <memory>

#include "cli/command.h"
#include "kube/cmdutil/factory.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::create {

std::unique_ptr<cli::Command> NewCmdCreateNamespace(std::shared_ptr<kube::cmdutil::Factory> f,
                                                    kube::IOStreams streams);
std::unique_ptr<cli::Command> NewCmdCreateConfigMap(std::shared_ptr<kube::cmdutil::Factory> f,
                                                    kube::IOStreams streams);
// The "service" group with its clusterip, externalname, loadbalancer and nodeport commands.
std::unique_ptr<cli::Command> NewCmdCreateService(std::shared_ptr<kube::cmdutil::Factory> f,
                                                  kube::IOStreams streams);
std::unique_ptr<cli::Command> NewCmdCreateDeployment(std::shared_ptr<kube::cmdutil::Factory> f,
                                                     kube::IOStreams streams);

}  // namespace tavor::cmd::create
