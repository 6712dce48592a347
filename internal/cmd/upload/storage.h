#pragma once
// The form upload to object storage: one POST whose body is streamed from a FormBody, through
// the environment's proxy, trusting the same certificate authorities as the cloud API client.
#include <cstdint>
#include <functional>
#include <string>

#include "internal/cmd/upload/form.h"
#include "kube/util/error.h"

namespace tavor::cmd::upload {

struct StorageReply {
  int status = 0;
  // The start of the reply body (an error document is small; a larger body is cut).
  std::string body;
};

// Called as the body goes out with the bytes sent so far and the total.
using ProgressFunc = std::function<void(std::uint64_t sent, std::uint64_t total)>;

kube::Result<StorageReply> PostForm(const std::string& url, FormBody& body,
                                    const ProgressFunc& progress);

// The error of a storage reply whose status is not 2xx: the storage's own code and message
// from its XML error document when there is one.
kube::Error StorageError(const StorageReply& reply);

}  // namespace tavor::cmd::upload
