/*
 * Finds the host for a product and region by trying three resolvers in order: the location
 * service, the regional rows of the built-in table, and that table's global host. The first
 * outcome marked as supported wins; an error from a resolver does not stop the chain but is kept
 * as the cause of the final failure. Location answers live in two process-wide caches under one
 * key, one for the host and one for its time stamp, while the table is parsed once and queried
 * through Search. The separate endpoint mapping is not consulted by Resolve.
 */
#include "sdk/endpoints/resolver.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sdk/endpoints/jmespath.h"
#include "sdk/errors/client_error.h"
#include "sdk/utils/settings.h"
#include "sdk/utils/utils.h"

namespace sdk::endpoints {

extern const char* const kEndpointConfigData;

using nlohmann::json;

utils::Debug& debug() {
  static utils::Debug printer = utils::Init("sdk");
  return printer;
}

namespace {

std::int64_t SystemUnixTime() {
  return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
}

// A member of an object, the key matched without regard to case (exact match first).
const json* FindInsensitive(const json& object, const std::string& key) {
  // The returned pointer refers into object and is valid only as long as that object lives
  // unchanged.
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(key); it != object.end()) return &*it;
  std::string lower = utils::ToLower(key);
  for (const auto& [name, value] : object.items()) {
    if (utils::ToLower(name) == lower) return &value;
  }
  return nullptr;
}

struct EndpointMapping {
  std::shared_mutex mutex;
  std::map<std::string, std::string> endpoints;
};

EndpointMapping& endpointMapping() {
  static EndpointMapping mapping;
  return mapping;
}

// The first element of a JMESPath result that is a non-empty list of texts.
std::string FirstText(const json& result) {
  // Empty text stands for "no host" here, and the local resolvers turn it into an unsupported
  // outcome.
  if (!result.is_array() || result.empty() || !result[0].is_string()) return std::string();
  return result[0].get<std::string>();
}

}  // namespace

std::string ResolveParam::String() const {
  // An ordered object keeps the insertion order; a plain json object would sort the keys and
  // change the error text built from this.
  nlohmann::ordered_json out;
  out["Domain"] = Domain;
  out["Product"] = Product;
  out["RegionId"] = RegionId;
  out["LocationProduct"] = LocationProduct;
  out["LocationEndpointType"] = LocationEndpointType;
  try {
    // dump() throws on text that is not valid UTF-8. The exception becomes part of the returned
    // text, so building an error message cannot fail on it.
    return out.dump();
  } catch (const json::exception& e) {
    return std::string("ResolveParam.String() process error:") + e.what();
  }
}

Cache<std::string>& endpointCache() {
  static Cache<std::string> cache;
  return cache;
}

Cache<std::int64_t>& lastClearTimePerProduct() {
  static Cache<std::int64_t> cache;
  return cache;
}

// A key with no stamp counts as expired, which makes LocationResolver ask again.
bool CheckCacheIsExpire(const std::string& key, std::int64_t now) {
  auto last = lastClearTimePerProduct().Get(key);
  if (!last) return true;
  // A stamp of zero or less starts its hour now, so the entry counts as fresh from this call on.
  if (*last <= 0) {
    lastClearTimePerProduct().Set(key, now);
    last = now;
  }
  return now - *last > 3600;
}

std::string GetEndpointFromMap(const std::string& regionId, const std::string& productId) {
  EndpointMapping& mapping = endpointMapping();
  std::shared_lock lock(mapping.mutex);
  // Both parts are lower-cased here and in AddEndpointMapping; the two must build the key alike,
  // or stored hosts would not be found.
  auto it = mapping.endpoints.find(utils::ToLower(regionId) + "::" + utils::ToLower(productId));
  return it == mapping.endpoints.end() ? std::string() : it->second;
}

void AddEndpointMapping(const std::string& regionId, const std::string& productId,
                        const std::string& endpoint) {
  EndpointMapping& mapping = endpointMapping();
  std::unique_lock lock(mapping.mutex);
  mapping.endpoints[utils::ToLower(regionId) + "::" + utils::ToLower(productId)] = endpoint;
}

const json& getEndpointConfigData() {
  // Runs once, at the first call, so a later change of the API domain has no effect on the table.
  static const json data = [] {
    std::string text = kEndpointConfigData;
    const std::string domain = utils::ApiDomain();
    // The search resumes behind the inserted domain, so replaced text is never scanned again and
    // the loop ends. The 8 below is the length of "{domain}".
    for (std::size_t at = 0; (at = text.find("{domain}", at)) != std::string::npos;
         at += domain.size()) {
      text.replace(at, 8, domain);
    }
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
      // The table is fixed at build time; a parse failure is a build defect.
      std::fputs("init endpoint config data failed. invalid JSON\n", stderr);
      std::abort();
    }
    return parsed;
  }();
  return data;
}

errors::Result<ResolveOutcome> LocationResolver::TryResolve(const ResolveParam& param) {
  // Without a location service code there is nothing to ask for, so the chain moves on without a
  // network call.
  if (param.LocationProduct.empty()) return ResolveOutcome{};
  const std::string key = param.Product + "#" + param.RegionId;
  const std::int64_t now = param.NowUnix ? param.NowUnix() : SystemUnixTime();
  // An entry counts only if it is non-empty and its stamp is at most an hour old.
  if (auto cached = endpointCache().Get(key);
      cached && !cached->empty() && !CheckCacheIsExpire(key, now)) {
    return ResolveOutcome{*cached, true};
  }
  requests::CommonRequest request;
  request.ApiName = "DescribeEndpoints";
  request.Version = "2015-06-12";
  request.Product = "Location";
  // Sets the host explicitly: a request that names none would itself need endpoint resolution.
  request.SetDomain(utils::LocationEndpoint());
  request.SetScheme("HTTPS");
  request.SetMethod("GET");
  request.GetQueryParams()["Id"] = param.RegionId;
  request.GetQueryParams()["ServiceCode"] = param.LocationProduct;
  request.GetQueryParams()["Type"] =
      param.LocationEndpointType.empty() ? "openAPI" : param.LocationEndpointType;
  // CommonApi must be set by this point, since calling an empty std::function throws. No cache
  // lock is held during the call, so threads that miss together may each send a request.
  auto response = param.CommonApi(request);
  if (!response) return std::unexpected(response.error());
  if (!response->IsSuccess()) return ResolveOutcome{};

  // A malformed reply is returned as an error and can become the cause in Resolve. A well-formed
  // reply without a usable host is just an unsupported outcome.
  json body = json::parse(response->GetHttpContentString(), nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    return std::unexpected(errors::Error::New("DescribeEndpoints: the reply is not a JSON object"));
  }
  const json* success = FindInsensitive(body, "Success");
  if (success && !success->is_boolean()) {
    return std::unexpected(errors::Error::New("DescribeEndpoints: \"Success\" is not a boolean"));
  }
  const json* endpoints = FindInsensitive(body, "Endpoints");
  const json* list = endpoints ? FindInsensitive(*endpoints, "Endpoint") : nullptr;
  if (!success || !success->get<bool>() || !list || !list->is_array() || list->empty())
    return ResolveOutcome{};
  // Only the first entry of the list is looked at, even if more are returned.
  const json* host = FindInsensitive((*list)[0], "Endpoint");
  if (!host || !host->is_string() || host->get<std::string>().empty()) return ResolveOutcome{};
  // The host is stored before its stamp. In the reverse order, another thread could see the new
  // stamp beside the old host and take it as fresh.
  endpointCache().Set(key, host->get<std::string>());
  // The clock is read again, so the hour runs from the arrival of the answer, not from the start
  // of the call.
  lastClearTimePerProduct().Set(key, param.NowUnix ? param.NowUnix() : SystemUnixTime());
  return ResolveOutcome{host->get<std::string>(), true};
}

errors::Result<ResolveOutcome> LocalRegionalResolver::TryResolve(const ResolveParam& param) {
  // The product is placed between quotes in the expression, so a quote in its name gives a syntax
  // error, returned as this resolver's error.
  auto regional =
      Search(fmt::format("products[?code=='{}'].regional_endpoints", utils::ToLower(param.Product)),
             getEndpointConfigData());
  if (!regional) return std::unexpected(regional.error());
  if (!regional->is_array() || regional->empty()) return ResolveOutcome{};
  // The first search returns a list of lists, hence the leading [0]. For kivo and us-west-1 it
  // picks kivo's rows, and the filter then yields a list with one host.
  auto hosts =
      Search(fmt::format("[0][?region=='{}'].endpoint", utils::ToLower(param.RegionId)), *regional);
  if (!hosts) return std::unexpected(hosts.error());
  std::string host = FirstText(*hosts);
  return ResolveOutcome{host, !host.empty()};
}

// The region plays no part here. A product with an empty global host, such as oss, comes out as
// unsupported.
errors::Result<ResolveOutcome> LocalGlobalResolver::TryResolve(const ResolveParam& param) {
  auto global =
      Search(fmt::format("products[?code=='{}'].global_endpoint", utils::ToLower(param.Product)),
             getEndpointConfigData());
  if (!global) return std::unexpected(global.error());
  std::string host = FirstText(*global);
  return ResolveOutcome{host, !host.empty()};
}

errors::Result<std::string> Resolve(const ResolveParam& param) {
  static LocationResolver location;
  static LocalRegionalResolver regional;
  static LocalGlobalResolver global;
  // The order sets the priority: the service's answer beats the table, and a regional host beats
  // the global one.
  static Resolver* const resolvers[] = {&location, &regional, &global};
  std::optional<errors::Error> lastError;
  for (Resolver* resolver : resolvers) {
    auto outcome = resolver->TryResolve(param);
    if (!outcome) {
      // A later error replaces an earlier one, but an unsupported outcome leaves it in place, so a
      // failed location call stays the cause when the table merely has no match.
      lastError = outcome.error();
      continue;
    }
    if (outcome->support) {
      debug()("resolve endpoint with {}\n", param.String());
      debug()("\t{} by resolver({})\n", outcome->endpoint, resolver->GetName());
      return outcome->endpoint;
    }
  }
  // lastError is empty when no resolver failed outright, and the client error then has no cause.
  return std::unexpected(
      errors::NewClientError(errors::kCanNotResolveEndpointErrorCode,
                             fmt::format("Can not resolve endpoint(param = {}), please check your "
                                         "accessKey with secret, and read the user "
                                         "guide\n {}",
                                         param.String(), ""),
                             lastError));
}

}  // namespace sdk::endpoints
