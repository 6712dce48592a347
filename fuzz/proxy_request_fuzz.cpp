// Fuzzes how the local API proxy reads a client's request: any bytes must become either the
// request sent on (a path that begins with "/", only the forwarded headers, a body within the
// limit) or an HTTP answer with an error status; nothing may crash or read past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kube/proxy/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const kube::rest::URL server{.scheme = "http", .host = "tavor.test", .path = "", .query = {}};
  for (std::string_view prefix : {"/", "/custom/"}) {
    auto mapped = kube::proxy::ParseAndMap(bytes, server, prefix);
    if (mapped) {
      if (!mapped->url.path.starts_with('/')) std::abort();
      if (mapped->body.size() > kube::proxy::kMaxRequestBodyBytes) std::abort();
      if (mapped->header.count("Authorization") != 0 || mapped->header.count("Host") != 0) {
        std::abort();
      }
      (void)mapped->url.String();
    } else if (mapped.error().status_code < 400) {
      std::abort();
    }
  }
  return 0;
}
