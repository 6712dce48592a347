#pragma once
// Error kinds the command layer shares: aggregates of several failures, the silent "exit"
// sentinel, errors that carry an external program's exit status, and usage errors that point
// the user at a command's help. The fatal error handler gives each its own message form.
#include <optional>
#include <string>
#include <vector>

#include "kube/util/error.h"

namespace kube {

// Several independent failures reported together (a resource builder that continues on error,
// several configuration problems). Printed as the one message, or "[a, b]" for more; equal
// messages are kept once.
class AggregateError : public ErrorDetail {
 public:
  explicit AggregateError(std::vector<Error> errors) : errors(std::move(errors)) {}
  std::vector<Error> errors;
  std::string Message() const override;
};

// Null when `errors` is empty; the aggregate otherwise (also for exactly one error, so that the
// handler can unwrap it).
std::optional<Error> NewAggregate(std::vector<Error> errors);
// Nested aggregates become one flat list.
std::vector<Error> Flatten(const Error& error);

// The sentinel that ends a command with status 1 without printing anything (the command has
// already said what went wrong).
const Error& ErrExit();

// A failure of an external program (the diff tool, the editor) whose exit status the process
// should end with.
class ExitStatusError : public ErrorDetail {
 public:
  ExitStatusError(std::string message, int status) : message(std::move(message)), status(status) {}
  std::string message;
  int status;
  std::string Message() const override { return message; }
};

// The user called a command the wrong way: "<message>\nSee '<command path> -h' for help and
// examples".
class UsageError : public ErrorDetail {
 public:
  UsageError(std::string message, std::string command_path)
      : message(std::move(message)), command_path(std::move(command_path)) {}
  std::string message;
  std::string command_path;
  std::string Message() const override;
};

Error NewUsageError(std::string command_path, std::string message);

}  // namespace kube
