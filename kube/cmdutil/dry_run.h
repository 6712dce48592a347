#pragma once
// The --dry-run flag of the commands that change objects, how its value is read, the suffix
// the name printer adds for each strategy, and the check that a kind accepts the server's
// "dryRun" query parameter before a server-side dry run is sent for it.
#include <functional>
#include <memory>
#include <string>

#include "cli/flag.h"
#include "kube/api/schema.h"
#include "kube/discovery/openapi.h"
#include "kube/rest/dynamic.h"
#include "kube/util/error.h"

namespace kube::cmdutil {

enum class DryRunStrategy { kNone, kClient, kServer };

// Registers --dry-run (default "none", "unchanged" when given without a value).
void AddDryRunFlag(cli::FlagSet& flags, std::string* value);

// Reads the flag's value. Booleans and the bare flag are still accepted, with a deprecation
// warning in the log.
Result<DryRunStrategy> GetDryRunStrategy(const std::string& value);

// " (dry run)", " (server dry run)" or "".
std::string DryRunSuffix(DryRunStrategy strategy);

// Whether the server accepts a query parameter ("dryRun") for a kind: the OpenAPI document
// says so for built-in kinds; a kind the document does not describe is accepted only when it
// is a custom resource and the server accepts the parameter for namespaces.
class QueryParamVerifier {
 public:
  using OpenAPIGetter = std::function<Result<std::shared_ptr<const discovery::OpenAPIDocument>>()>;
  // Answers whether the server defines the group/kind as a custom resource.
  using CRDFinder = std::function<Result<bool>(const api::GroupKind&)>;

  QueryParamVerifier(OpenAPIGetter openapi, CRDFinder finder, std::string param)
      : openapi_(std::move(openapi)), finder_(std::move(finder)), param_(std::move(param)) {}

  Status HasSupport(const api::GroupVersionKind& gvk) const;

 private:
  OpenAPIGetter openapi_;
  CRDFinder finder_;
  std::string param_;
};

// Lists the server's CustomResourceDefinitions (once) to answer QueryParamVerifier.
QueryParamVerifier::CRDFinder NewCRDFinder(std::shared_ptr<rest::DynamicClient> client);

}  // namespace kube::cmdutil
