#pragma once
// The process-wide handler of server warnings ("Warning: 299 - \"text\"" response headers).
// The REST client hands every warning header of every response to the installed handler; the
// command shell installs its warning writer before a command runs.
#include <memory>
#include <string_view>

namespace kube::rest {

class WarningHandler {
 public:
  virtual ~WarningHandler() = default;
  // code: the warn-code (only 299 is meaningful), agent: the warn-agent, text: the unquoted text.
  virtual void HandleWarningHeader(int code, std::string_view agent, std::string_view text) = 0;
  // A warning of the client's own, not a server's (an ambiguous short name): printed every time
  // it is given, and not one of the server warnings --warnings-as-errors counts.
  virtual void HandleClientWarning(std::string_view text) { HandleWarningHeader(299, "", text); }
};

// Installs the handler used by every REST client of the process (null restores the default,
// which logs warnings at verbosity 0 to standard error as "Warning: text").
void SetDefaultWarningHandler(std::shared_ptr<WarningHandler> handler);
std::shared_ptr<WarningHandler> DefaultWarningHandler();

}  // namespace kube::rest
