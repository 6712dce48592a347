#include "pkg/proxy/transport.h"

#include <optional>

#include "pkg/proxy/reply_stream.h"
#include "pkg/proxy/request.h"

namespace tavor::proxy {

kube::Result<kube::rest::HTTPResponse> Transport::RoundTrip(
    const kube::rest::HTTPRequest& request) {
  auto call = sdk::requests::NewCommonRequest();
  for (auto& injector : warpRequest(request)) {
    KUBE_TRY_STATUS(injector->ApplyToRequest(*call));
  }
  // A caller that takes the body in pieces gets it decoded as the reply arrives.
  std::optional<ReplyStream> stream;
  if (request.body_writer) {
    stream.emplace(request.body_writer);
    call->SetBodySink([&stream](std::string_view piece) { return stream->Feed(piece); });
  }
  auto reply = proxy_->ProcessCommonRequest(*call);
  if (stream && stream->Started()) return Streamed(request, *stream, std::move(reply));
  if (!reply) return kube::Fail(kube::Error::Make<APIError>(reply.error()));
  kube::rest::HTTPResponse response;
  for (auto& injector : wrapResponse(request, *reply)) {
    KUBE_TRY_STATUS(injector->ApplyToResponse(response));
  }
  return response;
}

kube::Result<kube::rest::HTTPResponse> Transport::Streamed(
    const kube::rest::HTTPRequest& request, ReplyStream& stream,
    sdk::errors::Result<sdk::responses::CommonResponse> reply) {
  // A body that could not be decoded or written stopped the call: that is the error to report,
  // not the interrupted transfer it caused.
  if (stream.Failure()) return kube::Fail(*stream.Failure());
  if (!reply) return kube::Fail(kube::Error::Make<APIError>(reply.error()));
  auto read = KUBE_TRY(stream.Finish());
  kube::rest::HTTPResponse response;
  KUBE_TRY_STATUS(HttpRequestInjector(request).ApplyToResponse(response));
  response.header = std::move(read.record.header);
  response.status_code = read.record.code;
  response.body = std::move(read.body);
  return response;
}

std::shared_ptr<kube::rest::RoundTripper> NewTransport(
    std::shared_ptr<kube::rest::RoundTripper> delegate, std::shared_ptr<APIClient> proxy) {
  return std::make_shared<Transport>(std::move(delegate), std::move(proxy));
}

}  // namespace tavor::proxy
