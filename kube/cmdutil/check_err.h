#pragma once
// The fatal error handler: the one place where a command's error becomes a message on
// standard error and an exit status. Every recognised error kind has its own message form
// (server status errors, invalid objects with their causes, configuration errors, missing
// resource types, connection failures, aggregates, external program exits).
//
// Commands call it after each step:
//   if (cmdutil::CheckErr(o.Complete(f, cmd, args))) return;
// In production it never returns on an error. Tests replace the exit function and the error
// stream (or the whole behaviour), in which case it returns true so the caller stops.
#include <fmt/format.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kube/util/error.h"
#include "kube/util/errors.h"

namespace kube::cmdutil {

inline constexpr int kDefaultErrorExitCode = 1;

// What a fatal error does with its message and status. The default writes the message (with
// a final line feed) to the fatal error stream and calls the exit function.
using FatalFunc = std::function<void(const std::string& message, int code)>;
void BehaviorOnFatal(FatalFunc fn);
void DefaultBehaviorOnFatal();
// The stream and exit function of the default behaviour (tests).
void SetFatalErrorStream(std::ostream* err);    // null: standard error
void SetExitFunc(std::function<void(int)> fn);  // null: std::exit

// Advice printed on the line after an error's message (which flag or variable to set, what to
// check), or empty. The toolkit recognises no such errors itself; the program installs one.
using ErrorHintFunc = std::function<std::string(const Error& err)>;
void SetErrorHintFunc(ErrorHintFunc fn);  // null: no hints

// Handles `err` as described above. Returns true when there was an error.
bool CheckErr(const Error& err);
bool CheckErr(const Status& status);
// The same with the exit status raised by one, for diff, whose status 1 means "differences
// found".
bool CheckDiffErr(const Error& err);
bool CheckDiffErr(const Status& status);
template <typename T>
bool CheckErr(const Result<T>& result) {
  return result ? false : CheckErr(result.error());
}

// The message form of the well-known kinds (server status, unexpected object, transport),
// or nothing when `err` is of none of them.
std::optional<std::string> StandardErrorMessage(const Error& err);
// "prefix" + the error; several errors of an aggregate one per line as "* %v".
std::string MultilineError(std::string_view prefix, const Error& err);
// Each error's message on its own line after `prefix`.
std::string MultipleErrors(std::string_view prefix, const std::vector<Error>& errs);

// "<message>\nSee '<command path> -h' for help and examples".
template <typename... Args>
Error UsageErrorf(std::string command_path, fmt::format_string<Args...> format, Args&&... args) {
  return NewUsageError(std::move(command_path), fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kube::cmdutil
