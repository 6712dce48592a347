/*
 * Turns the --validate value into a directive and applies it to kinds and documents.
 * GetValidationDirective yields the exact words that CheckFieldValidation and the function from
 * NewSchemaValidator compare against. Both ask the verifier whether the server validates a kind,
 * and fall back only when its error says that it does not. The document validator first needs a
 * kind, which DocumentKind extracts; ValidateOnClient reuses that check for list items.
 */
#include "kube/cmdutil/validate_flag.h"

#include <vector>

#include "kube/api/schema.h"
#include "kube/util/errors.h"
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

// Matching is exact and case-sensitive: "T" gives "Strict" and "0" gives "Ignore", while "Strict",
// "WARN" and the empty string are refused.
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
  // Returning before the verifier is asked means that its errors cannot stop a write when
  // validation is off.
  if (directive == "Ignore") return {};
  auto supported = verifier.HasSupport(gvk);
  if (supported) return {};
  // Lack of support is told from other failures by how the message ends, so this text must stay in
  // step with the verifier's. Any other error is returned.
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

namespace {

// What every document must have before anything else is looked at: an object whose apiVersion
// and kind are strings. All problems are reported together, apiVersion's first.
Result<api::GroupVersionKind> DocumentKind(const api::Object& doc) {
  if (!doc.is_object()) return Fail("invalid object to validate");
  std::vector<Error> problems;
  api::GroupVersion gv;
  auto version = doc.find("apiVersion");
  // An explicit null counts as absent, so a YAML line "kind:" with no value is reported as "not
  // set", not as a wrong type; the same holds for apiVersion.
  if (version == doc.end() || version->is_null()) {
    problems.push_back(Error::New("apiVersion not set"));
  } else if (!version->is_string()) {
    problems.push_back(Error::New("apiVersion isn't string type"));
  } else if (auto parsed = api::ParseGroupVersion(version->get_ref<const std::string&>())) {
    gv = std::move(*parsed);
  } else {
    problems.push_back(parsed.error());
  }
  auto kind = doc.find("kind");
  if (kind == doc.end() || kind->is_null()) {
    problems.push_back(Error::New("kind not set"));
  } else if (!kind->is_string()) {
    problems.push_back(Error::New("kind isn't string type"));
  }
  // This return must come before `kind` is read below: past it, `kind` is known to point at a
  // string, not at the end of the document.
  if (auto agg = NewAggregate(std::move(problems))) return Fail(*agg);
  return api::GroupVersionKind{gv.group, gv.version, kind->get<std::string>()};
}

// The client-side check of a kind the server does not validate. Schemas of the kinds are not
// checked here; the items of a v1 List each get the document check.
Status ValidateOnClient(const api::Object& doc, const api::GroupVersionKind& gvk) {
  // Any other kind is accepted here without a look at its fields.
  if (gvk != api::GroupVersionKind{"", "v1", "List"}) return {};
  auto items = doc.find("items");
  // A List must have an items array, though an empty one passes.
  if (items == doc.end() || !items->is_array()) return Fail("invalid object to validate");
  std::vector<Error> problems;
  for (const auto& item : *items) {
    if (auto checked = DocumentKind(item); !checked) {
      // Problems are unpacked into one flat list: an item lacking both fields adds two entries,
      // not one nested aggregate.
      for (auto& e : Flatten(checked.error())) problems.push_back(std::move(e));
    }
  }
  if (auto agg = NewAggregate(std::move(problems))) return Fail(*agg);
  return {};
}

}  // namespace

std::function<Status(const api::Object&)> NewSchemaValidator(const std::string& directive,
                                                             QueryParamVerifier verifier) {
  // The result is an empty std::function, which throws when called, so callers must test it first.
  if (directive == "Ignore") return {};
  // The directive and verifier are held by value, so the returned function does not depend on the
  // caller's variables.
  return [directive, verifier = std::move(verifier)](const api::Object& doc) -> Status {
    // The document check runs even for kinds that the server validates, because the verifier can
    // only be asked once the kind is known.
    auto gvk = KUBE_TRY(DocumentKind(doc));
    auto supported = verifier.HasSupport(gvk);
    if (supported) return {};
    if (!supported.error().Message().ends_with("doesn't support fieldValidation")) {
      return supported;
    }
    if (directive == "Warn") {
      log::Warning(
          "cannot perform warn validation if server-side field validation is unsupported, "
          "skipping validation");
      // Unlike "Strict", "Warn" stops here, so the items of a List are not examined.
      return {};
    }
    return ValidateOnClient(doc, gvk);
  };
}

}  // namespace kube::cmdutil
