#include "sdk/utils/quote_reply.h"

#include <fmt/format.h>

#include <algorithm>

namespace sdk::utils {

std::string QuoteReply(std::string_view reply, std::size_t limit) {
  return QuoteReplyStart(reply, reply.size(), limit);
}

std::string QuoteReplyStart(std::string_view start, std::size_t size, std::size_t limit) {
  if (size <= limit) return std::string(start.substr(0, size));
  std::size_t cut = std::min(limit, start.size() - 1);
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(start[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}... ({} bytes in all)", start.substr(0, cut), size);
}

}  // namespace sdk::utils
