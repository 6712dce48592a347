#include "internal/cmd/upload/storage.h"

#include <fmt/format.h>

#include <optional>

#include "sdk/client.h"
#include "sdk/http/curl_transport.h"

namespace tavor::cmd::upload {
namespace {

// An error document is small; a larger reply is cut, since only its start is ever shown.
constexpr std::size_t kMaxReplyBody = 64 * 1024;

}  // namespace

kube::Result<StorageReply> PostForm(const std::string& url, FormBody& body,
                                    const ProgressFunc& progress,
                                    std::shared_ptr<sdk::http::Transport> transport) {
  auto proxy = sdk::ProxyForURL(url);
  if (!proxy)
    return kube::Fail(kube::Error::Format("error sending request: {}", proxy.error().Text()));

  sdk::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", body.ContentType()}};
  // The file's bytes are read as they go out; a read failure is the file's, not the network's.
  std::optional<kube::Error> read_error;
  const std::uint64_t total = body.ContentLength();
  std::uint64_t read_so_far = 0;
  sdk::http::Options options;
  options.bodyStream = std::make_shared<sdk::http::BodyStream>();
  options.bodyStream->length = total;
  options.bodyStream->read = [&](char* buffer,
                                 std::size_t capacity) -> sdk::errors::Result<std::size_t> {
    auto n = body.Read(buffer, capacity);
    if (!n) {
      read_error = n.error();
      return sdk::errors::Fail(sdk::errors::Error::New(n.error().Message()));
    }
    read_so_far += *n;
    if (progress && total > 0) progress(read_so_far, total);
    return *n;
  };

  options.proxy = *proxy;
  options.maxReplyBody = kMaxReplyBody;
  if (!transport) transport = sdk::http::NewCurlTransport();
  auto reply = transport->RoundTrip(request, options);
  if (read_error) {
    return kube::Fail(kube::Error::Format("error copying file content: {}", read_error->Message()));
  }
  if (!reply)
    return kube::Fail(kube::Error::Format("error sending request: {}", reply.error().Text()));
  return StorageReply{reply->statusCode, std::move(reply->body)};
}

}  // namespace tavor::cmd::upload
