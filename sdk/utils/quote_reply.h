#pragma once
// Error texts quote replies that may be megabytes long (a cut-off list, a gateway's error page)
// and may hold secret data.
#include <cstddef>
#include <string>
#include <string_view>

namespace sdk::utils {

inline constexpr std::size_t kQuotedReplyLimit = 2048;

// The reply when it is short; otherwise its first `limit` bytes, cut at a character boundary,
// followed by "... (N bytes in all)".
std::string QuoteReply(std::string_view reply, std::size_t limit = kQuotedReplyLimit);

// The same quote of a reply that was not kept whole: `start` holds its first bytes (at least
// `limit` + 1 of them, or all when it is shorter) and `size` is its length.
std::string QuoteReplyStart(std::string_view start, std::size_t size,
                            std::size_t limit = kQuotedReplyLimit);

}  // namespace sdk::utils
