/*
 * Turns the raw --dry-run text into a strategy and its printed suffix, and answers whether a kind
 * takes a query parameter. AddDryRunFlag only stores text; GetDryRunStrategy interprets it later,
 * including the marker a bare flag leaves. HasSupport fetches the OpenAPI document through one
 * callback and asks the other about custom resources only for kinds the document lacks.
 * NewCRDFinder makes that second callback and keeps the list it fetched.
 */
#include "kube/cmdutil/dry_run.h"

#include <fmt/format.h>

#include <optional>
#include <set>

#include "kube/api/object.h"
#include "kube/util/log.h"

namespace kube::cmdutil {

void AddDryRunFlag(cli::FlagSet& flags, std::string* value) {
  flags
      .StringVar(value, "dry-run", "none",
                 "Must be \"none\", \"server\", or \"client\". If client strategy, only print the "
                 "object that would be sent, without sending it. If server strategy, submit "
                 "server-side request without persisting the resource.")
      .NoOptDefVal("unchanged");
}

namespace {

std::optional<bool> ParseGoBool(const std::string& s) {
  static const std::set<std::string> truthy = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string> falsy = {"0", "f", "F", "FALSE", "false", "False"};
  if (truthy.contains(s)) return true;
  if (falsy.contains(s)) return false;
  return std::nullopt;
}

}  // namespace

Result<DryRunStrategy> GetDryRunStrategy(const std::string& value) {
  // Tests whether the text is a boolean, not whether it is true: "false" enters here too and gives
  // kNone, while "tRUE" is in neither set and falls through to the final error.
  if (auto b = ParseGoBool(value)) {
    const char* replacement = *b ? "client" : "none";
    log::Warning(fmt::format(
        "--dry-run={} is deprecated (boolean value) and can be replaced with --dry-run={}.", value,
        replacement));
    return *b ? DryRunStrategy::kClient : DryRunStrategy::kNone;
  }
  // A bare --dry-run arrives as this marker, set by NoOptDefVal in AddDryRunFlag; the two strings
  // must stay equal, or the bare flag would be refused as invalid.
  if (value == "unchanged") {
    log::Warning("--dry-run is deprecated and can be replaced with --dry-run=client.");
    return DryRunStrategy::kClient;
  }
  if (value == "none") return DryRunStrategy::kNone;
  if (value == "client") return DryRunStrategy::kClient;
  if (value == "server") return DryRunStrategy::kServer;
  return Fail(Error::Format(
      "Invalid dry-run value ({}). Must be \"none\", \"server\", or \"client\".", value));
}

std::string DryRunSuffix(DryRunStrategy strategy) {
  switch (strategy) {
    case DryRunStrategy::kClient:
      return " (dry run)";
    case DryRunStrategy::kServer:
      return " (server dry run)";
    case DryRunStrategy::kNone:
      break;
  }
  return "";
}

Status QueryParamVerifier::HasSupport(const api::GroupVersionKind& gvk) const {
  auto doc = openapi_();
  if (!doc) return Fail(Error::Format("failed to download openapi: {}", doc.error().Message()));
  bool supported = false;
  if ((*doc)->SchemaFor(gvk) != nullptr) {
    // A kind with a schema is decided by the document alone; the custom resource lookup is not
    // tried even when the parameter is missing.
    supported = (*doc)->SupportsQueryParam(gvk, param_);
  } else if ((*doc)->SupportsQueryParam({"", "v1", "Namespace"}, param_)) {
    // Kinds the document leaves out are custom resources at best; those take the parameter
    // whenever the server's built-in kinds do.
    auto crd = finder_(gvk.GK());
    if (!crd) return Fail(Error::Format("failed to check CRD: {}", crd.error().Message()));
    supported = *crd;
  }
  if (!supported) return Fail(Error::Format("{} doesn't support {}", gvk.String(), param_));
  return {};
}

QueryParamVerifier::CRDFinder NewCRDFinder(std::shared_ptr<rest::DynamicClient> client) {
  // Shared so that copies of the returned function use one list. It stays unset after a failed
  // listing, so the next call asks again; an empty set still counts as fetched.
  auto known = std::make_shared<std::optional<std::set<api::GroupKind>>>();
  return [client, known](const api::GroupKind& gk) -> Result<bool> {
    if (!known->has_value()) {
      auto list =
          client->Resource({"apiextensions.k8s.io", "v1", "customresourcedefinitions"}).ListAll({});
      if (!list) return Fail(Error::Format("failed to list CRDs: {}", list.error().Message()));
      std::set<api::GroupKind> kinds;
      for (const auto& item : api::ListItems(*list)) {
        kinds.insert({api::NestedString(item, {"spec", "group"}),
                      api::NestedString(item, {"spec", "names", "kind"})});
      }
      *known = std::move(kinds);
    }
    return (*known)->contains(gk);
  };
}

}  // namespace kube::cmdutil
