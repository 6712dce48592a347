// Fuzzes the decoding of the tunnel's reply body (the JSON record with the Kubernetes status,
// header and base64 body) as the gateway sends it. Any bytes must become a response or an error;
// the scan that decodes a large body in place must agree with the full parse, and an error quotes
// at most a bounded part of the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kube/util/base64.h"
#include "pkg/proxy/request.h"
#include "sdk/http/http.h"
#include "sdk/responses/response.h"

namespace {

// The reply as the full parser alone reads it.
kube::Result<tavor::proxy::Reply> ParseWhole(std::string_view bytes) {
  tavor::proxy::Reply reply;
  reply.record = KUBE_TRY(tavor::proxy::output::Unmarshal(bytes));
  reply.body = KUBE_TRY(kube::DecodeBase64(reply.record.body));
  reply.record.body.clear();
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);

  auto fast = tavor::proxy::ReadReply(bytes);
  auto whole = ParseWhole(bytes);
  if (fast.has_value() != whole.has_value()) std::abort();
  if (fast) {
    const auto& a = fast->record;
    const auto& b = whole->record;
    if (a.requestId != b.requestId || a.code != b.code || a.error != b.error ||
        a.header != b.header || fast->body != whole->body) {
      std::abort();
    }
  }

  sdk::http::Response reply;
  reply.statusCode = 200;
  reply.body = bytes;
  sdk::responses::CommonResponse call;
  (void)sdk::responses::Unmarshal(call, reply, "JSON");
  tavor::proxy::HttpResponseInjector injector(call);
  kube::rest::HTTPResponse response;
  auto applied = injector.ApplyToResponse(response);
  if (!applied && applied.error().Message().size() > 4096 + 256) std::abort();
  return 0;
}
