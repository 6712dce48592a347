/*
 * Runs HeaderValue over a table of headers, covering listed names in mixed case, unlisted names
 * and each form of authorization value.
 */
#include "redact/headers.h"

#include <gtest/gtest.h>

namespace redact {
namespace {

TEST(HeaderValue, ShowsOnlyListedHeadersAndTheNamePartOfAuthorization) {
  struct Case {
    std::string name, value, shown;
  };
  // The mask "#" occurs in no input value, so a "#" in the result can only come from masking.
  const Case cases[] = {
      {"Content-Type", "application/json", "application/json"},
      {"x-dresk-signature-nonce", "abc", "abc"},
      {"USER-AGENT", "tavorctl", "tavorctl"},
      // Not listed: masked, whatever the name suggests.
      {"x-dresk-security-token", "tok", "#"},
      {"Set-Cookie", "session=1", "#"},
      {"X-Brand-New-Header", "v", "#"},
      {"Authorization", "Bearer abc", "Bearer #"},
      {"authorization", "Basic", "Basic"},
      {"Authorization", "dresk AKID:c2ln", "dresk AKID:#"},
      {"Authorization", "dresk nocolon", "#"},
      {"Proxy-Authorization", "Digest x=y", "#"},
      {"Authorization", "", ""},
  };
  // The header name is appended to a failure because all cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(HeaderValue(c.name, c.value, "#"), c.shown) << c.name;
}

}  // namespace
}  // namespace redact
