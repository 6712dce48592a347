#include "sdk/utils/quote_reply.h"

#include <fmt/format.h>

namespace sdk::utils {

std::string QuoteReply(std::string_view reply, std::size_t limit) {
  if (reply.size() <= limit) return std::string(reply);
  std::size_t cut = limit;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(reply[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}... ({} bytes in all)", reply.substr(0, cut), reply.size());
}

}  // namespace sdk::utils
