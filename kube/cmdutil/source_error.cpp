/*
 * Prefixes an error with the action and its source while keeping a status error recognisable as
 * one.
 */
#include "kube/cmdutil/source_error.h"

#include <fmt/format.h>

#include "kube/api/errors.h"
#include "kube/util/quote.h"

namespace kube::cmdutil {

Error AddSourceToErr(const std::string& verb, const std::string& source, const Error& err) {
  if (source.empty()) return err;
  std::string message = fmt::format("error when {} {}: {}", verb, Quote(source), err.Message());
  if (const auto* status = err.As<api::StatusError>()) {
    // Only the copy's message is replaced; the caller's error stays as it was.
    auto copy = std::make_shared<api::StatusError>(*status);
    copy->message = std::move(message);
    return Error(std::move(copy));
  }
  return Error::New(std::move(message));
}

}  // namespace kube::cmdutil
