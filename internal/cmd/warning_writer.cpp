/*
 * Filters server warning headers and writes them, like client warnings, to one stream under one
 * lock.
 */
#include "internal/cmd/warning_writer.h"

namespace tavor::cmd {

void WarningWriter::HandleWarningHeader(int code, std::string_view, std::string_view text) {
  if (code != 299 || text.empty()) return;
  std::lock_guard lock(mu_);
  if (options_.deduplicate) {
    // The set's transparent comparator lets the view be looked up without building a string.
    if (written_.count(text)) return;
    written_.emplace(text);
  }
  Write(text);
  ++count_;
}

void WarningWriter::HandleClientWarning(std::string_view text) {
  std::lock_guard lock(mu_);
  Write(text);
}

// Callers must already hold mu_; it is not recursive, so locking again here would deadlock.
void WarningWriter::Write(std::string_view text) {
  if (options_.color) {
    out_ << "\033[33;1mWarning:\033[0m " << text << "\n";
  } else {
    out_ << "Warning: " << text << "\n";
  }
  out_.flush();
}

int WarningWriter::WarningCount() const {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace tavor::cmd
