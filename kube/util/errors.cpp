/*
 * Implements the shared error kinds: aggregates that print as one text, the exit sentinel and
 * usage errors.
 */
#include "kube/util/errors.h"

#include <set>

namespace kube {

std::string AggregateError::Message() const {
  std::vector<std::string> messages;
  std::set<std::string> seen;
  // Flatten takes an Error handle, so the list is copied into a temporary aggregate. Messages a,
  // b, a print as "[a, b]", in order of first appearance.
  for (const Error& e : Flatten(Error::Make<AggregateError>(errors))) {
    std::string m = e.Message();
    if (seen.insert(m).second) messages.push_back(std::move(m));
  }
  if (messages.empty()) return "";
  if (messages.size() == 1) return messages.front();
  std::string text = "[";
  for (size_t i = 0; i < messages.size(); ++i) text += (i ? ", " : "") + messages[i];
  return text + "]";
}

std::optional<Error> NewAggregate(std::vector<Error> errors) {
  if (errors.empty()) return std::nullopt;
  return Error::Make<AggregateError>(std::move(errors));
}

std::vector<Error> Flatten(const Error& error) {
  std::vector<Error> out;
  // Looks at the outermost detail only, so an aggregate inside a wrapping message stays one entry
  // and keeps its context.
  if (auto agg = dynamic_cast<const AggregateError*>(&error.Detail())) {
    for (const Error& e : agg->errors) {
      auto inner = Flatten(e);
      out.insert(out.end(), inner.begin(), inner.end());
    }
  } else {
    out.push_back(error);
  }
  return out;
}

const Error& ErrExit() {
  // Error::Is compares identity, so all callers must share this one object.
  static const Error sentinel = Error::New("exit");
  return sentinel;
}

std::string UsageError::Message() const {
  return message + "\nSee '" + command_path + " -h' for help and examples";
}

Error NewUsageError(std::string command_path, std::string message) {
  return Error::Make<UsageError>(std::move(message), std::move(command_path));
}

}  // namespace kube
