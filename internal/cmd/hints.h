#pragma once
// What to do about the errors a new user meets first: missing credentials or region, and a
// secret that does not belong to the access key. The fatal error handler prints the hint on the
// line after the error's own text, which stays as it is.
#include <string>

#include "kube/util/error.h"

namespace tavor::cmd {

// The hint for `err`, or empty when there is nothing to add.
std::string ErrorHint(const kube::Error& err);

}  // namespace tavor::cmd
