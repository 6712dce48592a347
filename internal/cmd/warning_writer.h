#pragma once
// Prints server warnings for the whole run: each distinct text once, as "Warning: text" on
// standard error (the word coloured on a terminal), and counts what it printed so that
// --warnings-as-errors can fail the command afterwards. Requests may run on several threads;
// the set of printed texts, the count and the output share one lock.
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

#include "kube/rest/warnings.h"

namespace tavor::cmd {

class WarningWriter : public kube::rest::WarningHandler {
 public:
  struct Options {
    bool deduplicate = true;
    bool color = false;
  };
  WarningWriter(std::ostream& out, Options options) : out_(out), options_(options) {}

  void HandleWarningHeader(int code, std::string_view agent, std::string_view text) override;
  void HandleClientWarning(std::string_view text) override;
  int WarningCount() const;

 private:
  void Write(std::string_view text);

  std::ostream& out_;
  Options options_;
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> written_;
  int count_ = 0;
};

}  // namespace tavor::cmd
