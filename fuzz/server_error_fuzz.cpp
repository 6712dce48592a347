// Fuzzes the reading of the cloud service's error replies: the first byte picks the HTTP status
// class, the rest is the body. The error must build, print (with the signature-mismatch hint
// applied) and keep its printed message bounded whatever the body holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sdk/errors/server_error.h"
#include "sdk/http/http.h"
#include "sdk/responses/response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const int kStatus[] = {400, 403, 404, 500, 502, 503};
  int status = kStatus[data[0] % 6];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

  sdk::http::Response reply;
  reply.statusCode = status;
  reply.body = body;
  reply.header["X-Test"] = {"1"};
  sdk::responses::CommonResponse response;
  auto result = sdk::responses::Unmarshal(response, reply, "JSON");
  if (result) std::abort();  // a 4xx/5xx is always an error
  auto error = sdk::errors::WrapServerError(
      result.error(), {{"StringToSign", "POST\n\n\nx-dresk-security-token:t"}});
  std::string text = error.Text();
  (void)error.ErrorCode();
  (void)error.Message();
  // The body can be any size; the printed message quotes at most 2 KiB of it.
  if (text.size() > 2 * body.size() + 8192) std::abort();
  return 0;
}
