#pragma once
// The form upload to object storage: one POST whose body is streamed from a FormBody through
// the same HTTP transport as every other call, so it takes the same proxy decision and trusts
// the same certificate authorities.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/cmd/upload/form.h"
#include "internal/cmd/upload/storage_reply.h"
#include "kube/util/error.h"
#include "sdk/http/http.h"

namespace tavor::cmd::upload {

// Called as the body goes out with the bytes sent so far and the total.
using ProgressFunc = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// Posts the form to `url` over `transport` (libcurl's when null). The reply's status is
// returned as it is; a read failure of the file is "error copying file content", a failed
// exchange "error sending request".
kube::Result<StorageReply> PostForm(const std::string& url, FormBody& body,
                                    const ProgressFunc& progress,
                                    std::shared_ptr<sdk::http::Transport> transport = nullptr);

}  // namespace tavor::cmd::upload
