/*
 * Registers the --save-config switch, off by default; parsing writes through the given pointer, so
 * the bool must outlive the flag set.
 */
#include "internal/cmd/create/save_config.h"

namespace tavor::cmd::create {

void AddSaveConfigFlag(cli::FlagSet& flags, bool* value) {
  flags.BoolVar(value, "save-config", false,
                "If true, the configuration of current object will be saved in its annotation. "
                "Otherwise, the annotation will be unchanged. This flag is useful when you want "
                "to perform kubectl apply on this object in the future.");
}

}  // namespace tavor::cmd::create
