/*
 * Supplies the default switch and print hooks and decides from the switch text whether a printer
 * is on.
 */
#include "sdk/utils/debug.h"

#include <cstdio>

#include "sdk/utils/utils.h"

namespace sdk::utils {

std::function<std::string()> hookGetEnv = [] { return Getenv("DEBUG"); };

std::function<void(const std::string&)> hookPrint = [](const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
};

Debug Init(std::string_view flag) {
  std::string value = hookGetEnv();
  std::string_view rest = value;
  while (true) {
    std::size_t comma = rest.find(',');
    // With "a,sdk" this compares "a", then "sdk". At the last word comma is npos, so substr takes
    // all that is left.
    if (rest.substr(0, comma) == flag) return Debug(true);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return Debug(false);
}

}  // namespace sdk::utils
