#include "kube/cmdutil/validate_flag.h"

#include "kube/util/log.h"
#include "kube/util/quote.h"

namespace kube::cmdutil {

void AddValidateFlags(cli::FlagSet& flags, std::string* value) {
  flags
      .StringVar(
          value, "validate", "strict",
          "Must be one of: strict (or true), warn, ignore (or false). \"true\" or \"strict\" will "
          "use a schema to validate the input and fail the request if invalid. It will perform "
          "server side validation if ServerSideFieldValidation is enabled on the api-server, but "
          "will fall back to less reliable client-side validation if not. \"warn\" will warn "
          "about unknown or duplicate fields without blocking the request if server-side field "
          "validation is enabled on the API server, and behave as \"ignore\" otherwise. \"false\" "
          "or \"ignore\" will not perform any schema validation, silently dropping any unknown or "
          "duplicate fields.")
      .NoOptDefVal("strict");
}

Result<std::string> GetValidationDirective(const std::string& value) {
  // Go's strconv.ParseBool spellings come first, as kubectl reads them.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == t) return std::string("Strict");
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == f) return std::string("Ignore");
  }
  if (value == "strict") return std::string("Strict");
  if (value == "warn") return std::string("Warn");
  if (value == "ignore") return std::string("Ignore");
  return Fail(Error::New("invalid - validate option " + Quote(value) +
                         "; must be one of: strict (or true), warn, ignore (or false)"));
}

Status CheckFieldValidation(const QueryParamVerifier& verifier, const std::string& directive,
                            const api::GroupVersionKind& gvk) {
  if (directive == "Ignore") return {};
  auto supported = verifier.HasSupport(gvk);
  if (supported) return {};
  if (!supported.error().Message().ends_with("doesn't support fieldValidation")) {
    return supported;
  }
  if (directive == "Warn") {
    log::Warning(
        "cannot perform warn field validation if server-side field validation is unsupported, "
        "skipping validation");
  }
  return {};
}

}  // namespace kube::cmdutil
