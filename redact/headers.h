#pragma once
// Which HTTP header values logs may show. Both request logs of the program (the toolkit's
// -v output and the cloud API client's DEBUG=sdk lines) print headers through this one list,
// so a header is shown in clear only once someone has decided it carries nothing secret: a
// header nobody thought of (a new token header, a cookie a proxy adds) is masked by default.
#include <string>
#include <string_view>

namespace redact {

// Whether the value of the header `name` (any case) may be printed as it is.
bool MayPrintHeader(std::string_view name);

// The value as a log may show it, with `mask` in place of what must not show. Listed
// headers are shown whole. Authorization and Proxy-Authorization keep their scheme word
// ("Bearer", "Basic", "Negotiate") and, for the cloud API's "dresk KEYID:SIGNATURE", the
// key id, which names the key without opening anything; every other value is `mask`.
std::string HeaderValue(std::string_view name, std::string_view value, std::string_view mask);

}  // namespace redact
