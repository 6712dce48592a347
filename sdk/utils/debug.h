#pragma once
// The switchable debug printer of the Cloud API client. A printer is made once per module
// with a flag word ("sdk"); it prints only when the DEBUG variable lists that word.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace sdk::utils {

// Returns the debug switch text; by default the value of DEBUG (empty when unset).
extern std::function<std::string()> hookGetEnv;
// Writes one debug line; by default the text and a line feed on standard output.
extern std::function<void(const std::string&)> hookPrint;

class Debug {
 public:
  Debug() = default;
  explicit Debug(bool active) : active_(active) {}

  bool Active() const { return active_; }

  // Formats only when active, so inactive printers cost nothing.
  template <typename... Args>
  void operator()(fmt::format_string<Args...> format, Args&&... args) const {
    if (active_) hookPrint(fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  bool active_ = false;
};

// A printer that is active when `flag` is one of the comma-separated words of the switch
// text, compared exactly. The decision is taken now and never revisited.
Debug Init(std::string_view flag);

}  // namespace sdk::utils
