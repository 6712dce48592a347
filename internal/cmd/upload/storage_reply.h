#pragma once
// The object storage's answer to a form upload, and the error an answer that is not 2xx
// becomes.
#include <string>

#include "kube/util/error.h"

namespace tavor::cmd::upload {

struct StorageReply {
  int status = 0;
  // The start of the reply body (an error document is small; a larger body is cut).
  std::string body;
};

// The error of a storage reply whose status is not 2xx: the storage's own code and message
// from its XML error document when there is one.
kube::Error StorageError(const StorageReply& reply);

}  // namespace tavor::cmd::upload
