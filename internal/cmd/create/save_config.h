#pragma once
// --save-config: the object's own configuration kept in its last-applied annotation, so that
// a later apply can tell which fields the user set (kube/cmdutil/apply_annotation.h writes it).
#include <string>

#include "cli/flag.h"

namespace tavor::cmd::create {

void AddSaveConfigFlag(cli::FlagSet& flags, bool* value);

}  // namespace tavor::cmd::create
