#include "sdk/auth/sign.h"

#include "sdk/errors/client_error.h"
#include "sdk/errors/server_error.h"
#include "sdk/utils/debug.h"

namespace sdk::auth {

namespace {

TextHook Passthrough() {
  return [](const std::function<std::string()>& fn) { return fn(); };
}

std::string HeaderOrEmpty(const utils::StringMap& headers, const char* name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

void completeROASignParams(requests::DreskRequest& request, Signer& signer) {
  utils::StringMap& headers = request.GetHeaders();
  if (auto extra = signer.GetExtraParam()) {
    for (const auto& [key, value] : *extra) {
      if (key == "SecurityToken") {
        headers["x-dresk-security-token"] = value;
      } else if (key == "BearerToken") {
        headers["x-dresk-bearer-token"] = value;
      } else {
        request.addQueryParam(key, value);
      }
    }
  }
  headers["Date"] = hookGetDate(utils::GetTimeInFormatRFC2616);
  headers["x-dresk-signature-method"] = signer.GetName();
  headers["x-dresk-signature-version"] = signer.GetVersion();
  if (!request.GetFormParams().empty()) {
    request.SetContent(utils::GetUrlFormedMap(request.GetFormParams()));
    if (HeaderOrEmpty(headers, "Content-Type").empty())
      headers["Content-Type"] = "application/x-www-form-urlencoded";
  }
  headers["Content-MD5"] = utils::GetMD5Base64(request.GetContent());
  if (!headers.contains("Content-Type")) headers["Content-Type"] = "application/octet-stream";
  const std::string format = request.GetAcceptFormat();
  if (format == "JSON") {
    headers["Accept"] = "application/json";
  } else if (format == "XML") {
    headers["Accept"] = "application/xml";
  } else {
    headers["Accept"] = "application/octet-stream";
  }
}

errors::Status signRoaRequest(requests::DreskRequest& request, Signer& signer) {
  auto accessKeyId = signer.GetAccessKeyId();
  if (!accessKeyId) return errors::Fail(accessKeyId.error());
  completeROASignParams(request, signer);
  std::string stringToSign = buildRoaStringToSign(request);
  debug()("stringToSign: {}", errors::MaskStringToSign(stringToSign));
  request.SetStringToSign(stringToSign);
  auto signature = signer.Sign(stringToSign, "");
  if (!signature) return errors::Fail(signature.error());
  request.GetHeaders()["Authorization"] = "dresk " + *accessKeyId + ":" + *signature;
  return {};
}

errors::Status signRpcRequest(requests::DreskRequest& request, Signer& signer,
                              const std::string& regionId) {
  utils::StringMap& query = request.GetQueryParams();
  query["Version"] = request.GetVersion();
  query["Action"] = request.GetActionName();
  query["Format"] = request.GetAcceptFormat();
  query["Timestamp"] = hookGetDate(utils::GetTimeInFormatISO8601);
  query["SignatureMethod"] = signer.GetName();
  query["SignatureType"] = signer.GetType();
  query["SignatureVersion"] = signer.GetVersion();
  query["SignatureNonce"] = hookGetNonce(utils::GetUUID);
  auto accessKeyId = signer.GetAccessKeyId();
  query["AccessKeyId"] = accessKeyId ? *accessKeyId : std::string();
  if (!accessKeyId) return errors::Fail(accessKeyId.error());
  if (!query.contains("RegionId")) query["RegionId"] = regionId;
  if (auto extra = signer.GetExtraParam()) {
    for (const auto& [key, value] : *extra) query[key] = value;
  }
  request.GetHeaders()["Content-Type"] = "application/x-www-form-urlencoded";
  request.SetContent(utils::GetUrlFormedMap(request.GetFormParams()));

  query.erase("Signature");
  std::string stringToSign = buildRpcStringToSign(request);
  request.SetStringToSign(stringToSign);
  auto signature = signer.Sign(stringToSign, "&");
  if (!signature) return errors::Fail(signature.error());
  query["Signature"] = *signature;
  return {};
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

utils::Debug& debug() {
  static utils::Debug printer = utils::Init("sdk");
  return printer;
}

TextHook hookGetDate = Passthrough();
TextHook hookGetNonce = Passthrough();

std::string buildRoaStringToSign(requests::DreskRequest& request) {
  const utils::StringMap& headers = request.GetHeaders();
  std::string out = request.GetMethod() + "\n";
  for (const char* name : {"Accept", "Content-MD5", "Content-Type", "Date"}) {
    std::string value = HeaderOrEmpty(headers, name);
    if (!value.empty()) out += value + "\n";
  }
  for (const auto& [name, value] : headers) {
    if (name.starts_with("x-dresk-")) out += name + ":" + value + "\n";
  }
  out += request.BuildQueries();
  return out;
}

std::string buildRpcStringToSign(requests::DreskRequest& request) {
  utils::StringMap merged = request.GetQueryParams();
  for (const auto& [key, value] : request.GetFormParams()) merged[key] = value;
  std::string canonical = utils::GetUrlFormedMap(merged);
  ReplaceAll(canonical, "+", "%20");
  ReplaceAll(canonical, "*", "%2A");
  ReplaceAll(canonical, "%7E", "~");
  return request.GetMethod() + "&%2F&" + utils::QueryEscape(canonical);
}

errors::Status Sign(requests::DreskRequest& request, Signer& signer, const std::string& regionId) {
  const std::string style = request.GetStyle();
  if (style == "ROA") return signRoaRequest(request, signer);
  if (style == "RPC") return signRpcRequest(request, signer, regionId);
  return errors::Fail(errors::NewClientError(errors::kUnknownRequestTypeErrorCode,
                                             "Unknown Request Type: " + request.TypeName()));
}

}  // namespace sdk::auth
