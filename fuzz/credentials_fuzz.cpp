// Fuzzes the credentials file reader (INI sections merged by name, the credential kinds and
// their keys): any text gives a credential or an error naming the file, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sdk/auth/credentials/provider/provider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* profile : {"default", "work"}) {
    auto credential = sdk::provider::ProfileCredential(text, "/fuzz/credentials", profile);
    if (credential && *credential == nullptr) std::abort();
    if (!credential && credential.error().Text().empty()) std::abort();
  }
  return 0;
}
