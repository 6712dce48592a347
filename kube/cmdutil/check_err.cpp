/*
 * Turns an error into one message and one exit status, then hands both to a replaceable fatal
 * behaviour. CheckErr tries the recognised kinds in a fixed order and the first match wins, so
 * moving a branch can change the text a user sees. Whatever form is chosen goes through Fatal,
 * which adds the pending hint and the status offset before calling the installed function or
 * DefaultFatal. The hooks, hint and offset are file-level globals, so the handling of one error
 * must finish before the next begins.
 */
#include "kube/cmdutil/check_err.h"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>

#include "kube/api/errors.h"
#include "kube/util/log.h"
#include "kube/util/quote.h"

namespace kube::cmdutil {
namespace {

// Borrowed, not owned: a stream set here must stay alive until it is replaced or reset. Null
// selects std::cerr.
std::ostream* g_err = nullptr;
std::function<void(int)> g_exit;
FatalFunc g_fatal;
ErrorHintFunc g_hint;
// The hint for the error being handled; Fatal appends it to whatever message form was chosen.
std::string g_pending_hint;
// Added to the exit status while CheckDiffErr handles an error.
int g_code_offset = 0;

void DefaultFatal(const std::string& message, int code) {
  // An empty message writes nothing, yet the exit below still happens; this is how a silent exit
  // works.
  if (!message.empty()) {
    std::ostream& out = g_err ? *g_err : std::cerr;
    out << message;
    if (message.back() != '\n') out << '\n';
    out.flush();
  }
  kube::log::Flush();
  // A replaced exit function may return, and then CheckErr goes on to return true; std::exit does
  // not come back.
  if (g_exit) {
    g_exit(code);
  } else {
    std::cout.flush();
    std::exit(code);
  }
}

void Fatal(std::string message, int code) {
  // A silent exit stays silent, so an empty message takes no hint. Otherwise "error: boom" with
  // the hint "Set x" becomes two lines.
  if (!message.empty() && !g_pending_hint.empty()) {
    if (message.back() != '\n') message += '\n';
    message += g_pending_hint;
  }
  // Cleared before the behaviour runs, because that call may not return.
  g_pending_hint.clear();
  code += g_code_offset;
  if (g_fatal) {
    g_fatal(message, code);
  } else {
    DefaultFatal(message, code);
  }
}

template <typename T>
const T* Direct(const Error& err) {
  // Tests only the error's own detail object and gives null when it is of another type; nothing
  // held inside it is searched.
  return dynamic_cast<const T*>(&err.Detail());
}

std::string MessageForError(const Error& err) {
  if (auto msg = StandardErrorMessage(err)) return *msg;
  return err.Message();
}

std::vector<Error> CausesAsErrors(const std::vector<api::StatusCause>& causes) {
  std::vector<Error> errs;
  std::set<std::string> seen;
  for (const auto& cause : causes) {
    std::string text = fmt::format("{}: {}", cause.field, cause.message);
    // Two causes with the same field and message are listed once, at the place of the first. The
    // set takes a copy, so the text can still be moved into the error afterwards.
    if (seen.insert(text).second) errs.push_back(Error::New(std::move(text)));
  }
  return errs;
}

bool HandleInvalid(const api::StatusError& status) {
  if (status.reason != "Invalid") return false;
  std::string s = "The request is invalid";
  if (!status.details) {
    if (!status.message.empty()) s += ": " + status.message;
    Fatal(s, kDefaultErrorExitCode);
    return true;
  }
  const auto& details = *status.details;
  // With kind "Deployment" and name "web" this reads: The Deployment "web" is invalid. The
  // server's own message is then left out; it is used only when there is no kind, name or cause.
  if (!details.kind.empty() || !details.name.empty()) {
    s = fmt::format("The {} {} is invalid", details.kind, Quote(details.name));
  } else if (!status.message.empty() && details.causes.empty()) {
    s += ": " + status.message;
  }
  if (!details.causes.empty()) {
    // The prefix ends in a colon and a space. One distinct cause follows on the same line, while
    // several start below it as bullets.
    Fatal(MultilineError(s + ": ", Error::Make<AggregateError>(CausesAsErrors(details.causes))),
          kDefaultErrorExitCode);
  } else {
    Fatal(s, kDefaultErrorExitCode);
  }
  return true;
}

std::string NoMatchMessage(const api::NoMatchError& e) {
  if (!e.group.empty() && !e.version.empty()) {
    return fmt::format("the server doesn't have a resource type {} in group {} and version {}",
                       Quote(e.resource), Quote(e.group), Quote(e.version));
  }
  if (!e.group.empty()) {
    return fmt::format("the server doesn't have a resource type {} in group {}", Quote(e.resource),
                       Quote(e.group));
  }
  if (!e.version.empty()) {
    return fmt::format("the server doesn't have a resource type {} in version {}",
                       Quote(e.resource), Quote(e.version));
  }
  return fmt::format("the server doesn't have a resource type {}", Quote(e.resource));
}

}  // namespace

void BehaviorOnFatal(FatalFunc fn) { g_fatal = std::move(fn); }
void DefaultBehaviorOnFatal() {
  g_fatal = nullptr;
  g_err = nullptr;
  g_exit = nullptr;
}
void SetFatalErrorStream(std::ostream* err) { g_err = err; }
void SetExitFunc(std::function<void(int)> fn) { g_exit = std::move(fn); }
void SetErrorHintFunc(ErrorHintFunc fn) { g_hint = std::move(fn); }

// Only the outermost detail decides here. An empty result lets the caller pick its own wording:
// CheckErr adds "error: ", MessageForError uses the plain message.
std::optional<std::string> StandardErrorMessage(const Error& err) {
  if (auto status = Direct<api::StatusError>(err)) {
    if (status->reason == "Unauthorized") {
      return fmt::format("error: You must be logged in to the server ({})", status->message);
    }
    if (!status->reason.empty())
      return fmt::format("Error from server ({}): {}", status->reason, err.Message());
    return fmt::format("Error from server: {}", err.Message());
  }
  if (auto unexpected = Direct<api::UnexpectedObjectError>(err)) {
    return fmt::format("Server returned an unexpected response: {}", unexpected->Message());
  }
  if (auto transport = Direct<api::TransportError>(err)) {
    // The refusal is recognised by its text, and the reply then names the host in place of the
    // cause.
    if (transport->Message().find("connection refused") != std::string::npos) {
      return fmt::format(
          "The connection to the server {} was refused - did you specify the right host or port?",
          transport->host);
    }
    return fmt::format("Unable to connect to the server: {}", transport->cause.Message());
  }
  return std::nullopt;
}

std::string MultilineError(std::string_view prefix, const Error& err) {
  if (Direct<AggregateError>(err)) {
    // The count is taken after flattening, so the choice between one line and bullets does not
    // depend on the outer list alone.
    std::vector<Error> errs = Flatten(err);
    if (errs.empty()) return fmt::format("{}{}\n", prefix, err.Message());
    if (errs.size() == 1) return fmt::format("{}{}\n", prefix, MessageForError(errs.front()));
    std::string out = std::string(prefix) + "\n";
    for (const auto& e : errs) out += fmt::format("* {}\n", MessageForError(e));
    return out;
  }
  // An error that is not an aggregate prints its plain message, without the server or connection
  // wording that MessageForError would give.
  return fmt::format("{}{}\n", prefix, err.Message());
}

std::string MultipleErrors(std::string_view prefix, const std::vector<Error>& errs) {
  std::string out;
  for (const auto& e : errs) out += fmt::format("{}{}\n", prefix, MessageForError(e));
  return out;
}

bool CheckErr(const Status& status) { return status ? false : CheckErr(status.error()); }

bool CheckDiffErr(const Error& err) {
  // Fatal adds this to every status: a plain error ends with 2 instead of 1, and an external
  // program's 2 becomes 3. It is reset once CheckErr returns, so later CheckErr calls are
  // unaffected.
  g_code_offset = 1;
  bool handled = CheckErr(err);
  g_code_offset = 0;
  return handled;
}

bool CheckDiffErr(const Status& status) { return status ? false : CheckDiffErr(status.error()); }

bool CheckErr(const Error& input) {
  // The hint function sees the error as it was passed in, before a single-error aggregate is
  // opened below. Assigning every time also drops any earlier hint.
  g_pending_hint = g_hint ? g_hint(input) : std::string();
  Error err = input;
  // An aggregate of one error is that error; only the outer level is opened, so an aggregate
  // inside still prints its errors one per line without the "error: " prefix, as kubectl does.
  if (auto agg = Direct<AggregateError>(err); agg && agg->errors.size() == 1) {
    err = agg->errors.front();
  }
  if (auto fatal = err.As<log::FatalLogError>()) {
    Fatal(log::FatalLine(fatal->Message(), fatal->file, fatal->line), kDefaultErrorExitCode);
    return true;
  }
  if (err.Is(ErrExit())) {
    Fatal("", kDefaultErrorExitCode);
    return true;
  }
  // Has to come before StandardErrorMessage, which would otherwise print an invalid object as
  // "Error from server (Invalid): ..." and lose its causes.
  if (auto status = Direct<api::StatusError>(err); status && HandleInvalid(*status)) return true;
  if (auto config = err.As<api::ClientConfigError>()) {
    std::vector<Error> problems;
    for (const auto& p : config->problems) problems.push_back(Error::New(p));
    Error as_errors =
        problems.size() == 1 ? problems.front() : Error::Make<AggregateError>(problems);
    Fatal(MultilineError("Error in configuration: ", as_errors), kDefaultErrorExitCode);
    return true;
  }
  // A manifest whose kind has no match keeps its own wording ("no matches for kind ...");
  // only a type the user typed reads "the server doesn't have a resource type".
  if (auto no_match = err.As<api::NoMatchError>(); no_match && !no_match->kind) {
    Fatal(NoMatchMessage(*no_match), kDefaultErrorExitCode);
    return true;
  }
  if (const auto* agg = Direct<AggregateError>(err)) {
    // One line per error of the aggregate itself, as kubectl prints it: an aggregate nested in
    // it keeps its grouping and prints on its line as "[a, b]".
    Fatal(MultipleErrors("", agg->errors), kDefaultErrorExitCode);
    return true;
  }
  // Keeps the external program's own status instead of the default 1, and prints its message
  // without the "error: " prefix.
  if (auto exit = err.As<ExitStatusError>()) {
    Fatal(err.Message(), exit->status);
    return true;
  }
  if (auto standard = StandardErrorMessage(err)) {
    Fatal(*standard, kDefaultErrorExitCode);
    return true;
  }
  std::string msg = err.Message();
  // Text that already begins with "error: " is left alone, so the prefix never appears twice.
  if (!msg.starts_with("error: ")) msg = "error: " + msg;
  Fatal(msg, kDefaultErrorExitCode);
  return true;
}

}  // namespace kube::cmdutil
