#pragma once
// Runs an external program (the diff tool) with its standard output and error copied into the
// command's streams, and answers its exit status. The program is looked up on the search path
// and started directly, never through a shell, so arguments reach it exactly as given.
#include <ostream>
#include <string>
#include <vector>

#include "kube/util/error.h"

namespace tavor::cmd::diff {

// The exit status of `argv` (argv[0] is the program). Errors: the program cannot be found or
// started ("executable file not found in $PATH"), or it ended by a signal
// ("signal: killed").
kube::Result<int> RunProgram(const std::vector<std::string>& argv, std::ostream& out,
                             std::ostream& err);

}  // namespace tavor::cmd::diff
