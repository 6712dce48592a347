/*
 * Decides how much of an HTTP header's value a log may contain. The name is lowered and looked up
 * in one sorted table: a hit returns the whole value, a miss returns only the mask. The two
 * authorization headers are handled before that lookup, because their scheme word decides how much
 * of the value stays readable.
 */
#include "redact/headers.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace redact {
namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lower case, sorted for binary search.
constexpr std::array kPrintable = std::to_array<std::string_view>({
    "accept",
    "accept-encoding",
    "accept-language",
    "accept-ranges",
    "age",
    "audit-id",
    "cache-control",
    "connection",
    "content-encoding",
    "content-language",
    "content-length",
    "content-md5",
    "content-range",
    "content-type",
    "date",
    "etag",
    "expect",
    "expires",
    "host",
    "if-match",
    "if-modified-since",
    "if-none-match",
    "keep-alive",
    "kubectl-command",
    "kubectl-session",
    "last-modified",
    "location",
    "pragma",
    "range",
    "retry-after",
    "server",
    "strict-transport-security",
    "trailer",
    "transfer-encoding",
    "upgrade",
    "user-agent",
    "vary",
    "via",
    "warning",
    "x-content-type-options",
    "x-dresk-date",
    "x-dresk-proxy-secure-transport",
    "x-dresk-proxy-source-ip",
    "x-dresk-request-id",
    "x-dresk-signature-method",
    "x-dresk-signature-nonce",
    "x-dresk-signature-type",
    "x-dresk-signature-version",
    "x-dresk-version",
    "x-kubernetes-pf-flowschema-uid",
    "x-kubernetes-pf-prioritylevel-uid",
    "x-request-id",
    "x-sdk-core-version",
    "x-stream-protocol-version",
});
// Binary search misses entries that are out of order, so a name added in the wrong place stops the
// build instead of being masked at run time.
static_assert(std::is_sorted(kPrintable.begin(), kPrintable.end()));

std::string Authorization(std::string_view value, std::string_view mask) {
  if (value.empty()) return std::string();
  std::size_t space = value.find(' ');
  // Without a space the whole value counts as the scheme, so a bare token fails the scheme checks
  // below and is masked.
  std::string_view scheme = space == std::string_view::npos ? value : value.substr(0, space);
  std::string lower = Lower(scheme);
  if (lower == "dresk") {
    // "dresk KEYID:SIGNATURE": the signature could be replayed while its date is fresh.
    std::size_t colon = value.rfind(':');
    // For "dresk AKID:c2ln" the last colon is at index 10, so the first 11 characters stay and the
    // mask follows. Without a colon, key id and signature can't be told apart.
    if (colon == std::string_view::npos || colon < space) return std::string(mask);
    return std::string(value.substr(0, colon + 1)) + std::string(mask);
  }
  // Under an unknown scheme even the first word is hidden, as it may itself be secret.
  if (lower != "bearer" && lower != "basic" && lower != "negotiate") return std::string(mask);
  // "Basic" or "Basic " has nothing after the scheme to hide, so no mask is added.
  if (space == std::string_view::npos || space + 1 == value.size()) return std::string(scheme);
  return std::string(scheme) + " " + std::string(mask);
}

}  // namespace

bool MayPrintHeader(std::string_view name) {
  return std::binary_search(kPrintable.begin(), kPrintable.end(), Lower(name));
}

std::string HeaderValue(std::string_view name, std::string_view value, std::string_view mask) {
  std::string lower = Lower(name);
  if (lower == "authorization" || lower == "proxy-authorization") return Authorization(value, mask);
  if (MayPrintHeader(lower)) return std::string(value);
  return std::string(mask);
}

}  // namespace redact
