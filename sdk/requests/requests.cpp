/*
 * Builds the path, query string, URL and body of API calls in two styles: ROA fills in a path
 * pattern, RPC puts everything after "/?". Both work on a BaseRequest held by shared pointer.
 * CommonRequest leaves the choice open: TransToDreskRequest wraps its own base in one of the two,
 * keeps that view in Ontology, and the build calls forward to it. Conversion therefore comes
 * before BuildQueries, BuildUrl, GetBodyReader and GetStyle; String converts by itself.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "sdk/requests/common_request.h"
#include "sdk/requests/roa_request.h"
#include "sdk/requests/rpc_request.h"
#include "sdk/utils/utils.h"

namespace sdk::requests {

namespace {

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

std::shared_ptr<BaseRequest> defaultBaseRequest() {
  auto base = std::make_shared<BaseRequest>();
  base->Method = "GET";
  base->AcceptFormat = "JSON";
  base->Headers = {
      {"x-sdk-client", kSdkClientHeaderValue},
      {"x-sdk-invoke-type", "normal"},
      {"Accept-Encoding", "identity"},
  };
  return base;
}

void DreskRequest::AppendUserAgent(const std::string& key, const std::string& value) {
  std::string lower = utils::ToLower(key);
  // The match ignores case, so "CORE" is refused as well as "core". Accepted keys are stored as
  // given: "Tool" and "tool" make two entries, while a repeated "Tool" overwrites its value.
  if (lower == "core" || lower == utils::ToLower(kUserAgentRuntimeWord)) return;
  if (!base_->userAgent) base_->userAgent.emplace();
  (*base_->userAgent)[key] = value;
}

std::optional<std::string> DreskRequest::GetContentType() const {
  auto it = base_->Headers.find("Content-Type");
  if (it == base_->Headers.end()) return std::nullopt;
  return it->second;
}

// --- ROA ---

RoaRequest::RoaRequest()
    : DreskRequest(defaultBaseRequest()), PathParams(std::make_shared<StringMap>()) {}

RoaRequest::RoaRequest(std::shared_ptr<BaseRequest> base, std::shared_ptr<StringMap> pathParams)
    : DreskRequest(std::move(base)), PathParams(std::move(pathParams)) {}

void RoaRequest::InitWithApiInfo(const std::string& product, const std::string& version,
                                 const std::string& action, const std::string& uriPattern,
                                 const std::string& serviceCode, const std::string& endpointType) {
  // A new base and a new parameter map start the request over, so this call has to come before
  // parameters, headers or a domain are set.
  ResetBase(defaultBaseRequest());
  PathParams = std::make_shared<StringMap>();
  // ROA carries the version in this header only; Base().version is not filled, so GetVersion stays
  // empty.
  Base().Headers["x-dresk-version"] = version;
  Base().Headers["x-dresk-action"] = action;
  pathPattern = uriPattern;
  Base().locationServiceCode = serviceCode;
  Base().locationEndpointType = endpointType;
  Base().product = product;
  Base().actionName = action;
}

std::string RoaRequest::buildPath() const {
  std::string path = pathPattern;
  for (const auto& [key, value] : *PathParams) {
    std::string placeholder = "[" + key + "]";
    // Only the first occurrence of a placeholder is replaced, and the value goes in unescaped:
    // with Id = "7 /", "/x/[Id]/[Id]" becomes "/x/7 //[Id]". A key without a placeholder is
    // ignored.
    std::size_t at = path.find(placeholder);
    if (at != std::string::npos) path.replace(at, placeholder.size(), value);
  }
  return path;
}

std::string RoaRequest::BuildQueries() {
  std::string resource = buildPath();
  const StringMap& query = Base().QueryParams;
  if (!query.empty()) {
    resource += "?";
    bool first = true;
    for (const auto& [key, value] : query) {
      if (!first) resource += "&";
      first = false;
      resource += key;
      // Unlike BuildUrl, this text is raw: an empty value drops its "=" and nothing is escaped.
      // For a="", b="2", c="x y" the result ends in "?a&b=2&c=x y", where BuildUrl gives
      // "?a=&b=2&c=x+y".
      if (!value.empty()) resource += "=" + value;
    }
  }
  return resource;
}

std::string RoaRequest::buildQueryString() const {
  return utils::GetUrlFormedMap(Base().QueryParams);
}

std::string RoaRequest::BuildUrl() {
  std::string url = fmt::format("{}://{}:{}{}", utils::ToLower(Base().Scheme), Base().Domain,
                                Base().Port, buildPath());
  std::string query = buildQueryString();
  if (!query.empty()) url += "?" + query;
  return url;
}

std::optional<std::string> RoaRequest::GetBodyReader() {
  // Form parameters win over Content. With neither, the result is nullopt, whereas the RPC version
  // ignores Content and returns an empty string.
  if (!Base().FormParams.empty()) return utils::GetUrlFormedMap(Base().FormParams);
  if (!Base().Content.empty()) return Base().Content;
  return std::nullopt;
}

// --- RPC ---

RpcRequest::RpcRequest() : DreskRequest(defaultBaseRequest()) {}

void RpcRequest::InitWithApiInfo(const std::string& product, const std::string& version,
                                 const std::string& action, const std::string& serviceCode,
                                 const std::string& endpointType) {
  ResetBase(defaultBaseRequest());
  Base().Method = "POST";
  Base().product = product;
  Base().version = version;
  Base().actionName = action;
  Base().locationServiceCode = serviceCode;
  Base().locationEndpointType = endpointType;
  Base().Headers["x-dresk-version"] = version;
  Base().Headers["x-dresk-action"] = action;
}

std::string RpcRequest::BuildQueries() {
  Base().queries = "/?" + utils::GetUrlFormedMap(Base().QueryParams);
  return Base().queries;
}

std::string RpcRequest::BuildUrl() {
  std::string url = utils::ToLower(Base().Scheme) + "://" + Base().Domain;
  if (!Base().Port.empty()) url += ":" + Base().Port;
  return url + BuildQueries();
}

std::optional<std::string> RpcRequest::GetBodyReader() {
  if (!Base().FormParams.empty()) return utils::GetUrlFormedMap(Base().FormParams);
  return std::string();
}

void RpcRequest::addPathParam(const std::string&, const std::string&) {
  std::fputs("not support\n", stderr);
  std::abort();
}

// --- Common ---

CommonRequest::CommonRequest() : DreskRequest(defaultBaseRequest()) {
  Base().Headers["x-sdk-invoke-type"] = "common";
}

std::shared_ptr<CommonRequest> NewCommonRequest() { return std::make_shared<CommonRequest>(); }

void CommonRequest::TransToDreskRequest() {
  // The pattern alone decides the style. The view shares this request's base, so parameters,
  // domain or content set after the conversion still reach it, but PathPattern, Product, Version,
  // ApiName and the location fields are copied here and need another conversion when they change.
  if (!PathPattern.empty()) {
    auto view = std::make_shared<RoaRequest>(BasePtr(), PathParams);
    BaseRequest& base = Base();
    base.product = Product;
    base.Headers["x-dresk-version"] = Version;
    // ROA leaves out an empty action header; the RPC branch writes it even when empty.
    if (!ApiName.empty()) base.Headers["x-dresk-action"] = ApiName;
    base.actionName = ApiName;
    view->pathPattern = PathPattern;
    base.locationServiceCode = ServiceCode;
    base.locationEndpointType = "";
    Ontology = view;
  } else {
    auto view = std::make_shared<RpcRequest>(BasePtr());
    BaseRequest& base = Base();
    base.product = Product;
    base.version = Version;
    base.locationServiceCode = ServiceCode;
    base.locationEndpointType = EndpointType;
    base.actionName = ApiName;
    base.Headers["x-dresk-version"] = Version;
    base.Headers["x-dresk-action"] = ApiName;
    Ontology = view;
  }
}

std::string CommonRequest::BuildQueries() { return Ontology->BuildQueries(); }
std::string CommonRequest::BuildUrl() { return Ontology->BuildUrl(); }
std::optional<std::string> CommonRequest::GetBodyReader() { return Ontology->GetBodyReader(); }
std::string CommonRequest::GetStyle() const { return Ontology->GetStyle(); }

std::string CommonRequest::String() {
  TransToDreskRequest();
  const BaseRequest& base = Base();
  // The scheme serves as the protocol name, so an HTTPS call prints "HTTPS/1.1".
  std::string out = fmt::format("{} {} {}/1.1\n", base.Method, BuildQueries(), Upper(base.Scheme));
  out += "Host: " + base.Domain + "\n";
  for (const auto& [name, value] : base.Headers) out += name + ": " + value + "\n";
  out += "\n";
  // Content wins here, the reverse of the ROA GetBodyReader, and form pairs are printed as plain
  // lines, not URL-encoded.
  if (!base.Content.empty()) {
    out += base.Content + "\n";
  } else {
    for (const auto& [name, value] : base.FormParams) out += name + ": " + value + "\n";
  }
  return out;
}

}  // namespace sdk::requests
