#pragma once
// Names the manifest an error came from: "error when deleting "pod.yaml": <message>". A
// server's status error keeps its code, reason and details so that the fatal error handler
// still prints it as one.
#include <string>

#include "kube/util/error.h"

namespace kube::cmdutil {

// `verb` is the gerund of what failed ("deleting"); `source` the file name, "" for objects
// named on the command line (then the error passes unchanged).
Error AddSourceToErr(const std::string& verb, const std::string& source, const Error& err);

}  // namespace kube::cmdutil
