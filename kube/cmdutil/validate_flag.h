#pragma once
// The --validate flag of the commands that send manifests to the server, and what its value
// means: a field-validation directive ("Strict", "Warn", "Ignore") sent with every write, so
// that the server rejects (or warns about) unknown and duplicate fields. When the server
// cannot validate a kind, strict validation falls back to the client and a warning is logged
// for "Warn".
#include <functional>
#include <string>

#include "cli/flag.h"
#include "kube/api/object.h"
#include "kube/api/schema.h"
#include "kube/cmdutil/dry_run.h"
#include "kube/util/error.h"

namespace kube::cmdutil {

// Registers --validate (default "strict", also when given without a value).
void AddValidateFlags(cli::FlagSet& flags, std::string* value);

// "Strict", "Warn" or "Ignore" for the flag's value (Go booleans included).
Result<std::string> GetValidationDirective(const std::string& value);

// Checks one object's kind before it is sent: nothing to do when the server validates the
// kind itself or validation is off; otherwise "Warn" logs that it cannot warn, and "Strict"
// is left to the server's own decoding (there is no client-side schema validator here).
Status CheckFieldValidation(const QueryParamVerifier& verifier, const std::string& directive,
                            const api::GroupVersionKind& gvk);

// The check the resource builder makes of each manifest document before decoding it (see
// resource::Builder::Schema); empty for "Ignore". For "Strict" and "Warn" a document must be an
// object with a string apiVersion and kind; a kind the server cannot validate itself is then
// skipped with a warning under "Warn" and, under "Strict", checked on the client as far as this
// program can (the items of a v1 List are held to the same rule). The error is the bare problem
// ("kind not set", or "[apiVersion not set, kind not set]"); the builder words it.
std::function<Status(const api::Object&)> NewSchemaValidator(const std::string& directive,
                                                             QueryParamVerifier verifier);

}  // namespace kube::cmdutil
