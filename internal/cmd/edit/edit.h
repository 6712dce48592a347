#pragma once
// The `edit` command: live objects opened in the user's editor and patched with what was saved.
#include <memory>

#include "cli/command.h"
#include "kube/cmdutil/factory.h"
#include "kube/editor/edit_options.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::edit {

// `getenv` chooses the editor (tests pass their own environment).
std::unique_ptr<cli::Command> NewCmdEdit(
    std::shared_ptr<kube::cmdutil::Factory> factory, kube::IOStreams streams,
    kube::editor::GetEnvFunc getenv = kube::editor::ProcessEnv());

}  // namespace tavor::cmd::edit
