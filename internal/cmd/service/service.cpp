/*
 * Prepares calls to the service API and reads the common envelope of its replies. NewClient picks
 * the kind of client from the credentials, CallWith wraps it as a plain function, and NewRequest
 * fills in the fields that all requests share. ParseEnvelope checks a reply body member by member,
 * and both it and NewClient report failures as kube::Error.
 */
#include "internal/cmd/service/service.h"

namespace tavor::cmd::service {
namespace {

// The service APIs all live in one product version.
constexpr const char* kVersion = "2019-05-06";
constexpr const char* kProduct = "tavor";
constexpr const char* kServiceCode = "serverless";
constexpr const char* kEndpointType = "openAPI";

kube::Error TypeError(std::string_view member, std::string_view want, const nlohmann::json& got) {
  return kube::Error::Format("json: cannot unmarshal {} into member \"{}\" of type {}",
                             got.type_name(), member, want);
}

}  // namespace

// An empty sts_token selects the plain key pair; otherwise the token is passed along with the
// keys.
kube::Result<std::shared_ptr<sdk::Client>> NewClient(const ::tavor::options::AccountKey& key) {
  auto client = key.sts_token.empty()
                    ? sdk::NewClientWithAccessKey(key.region, key.access_key, key.access_secret)
                    : sdk::NewClientWithStsToken(key.region, key.access_key, key.access_secret,
                                                 key.sts_token);
  if (!client) return kube::Fail(FromSDK(client.error()));
  return *client;
}

// The returned function holds its own share of the client, so it stays usable after the caller
// lets go of the pointer.
CallFunc CallWith(std::shared_ptr<sdk::Client> client) {
  return [client](sdk::requests::CommonRequest& request) {
    return client->ProcessCommonRequest(request);
  };
}

std::shared_ptr<sdk::requests::CommonRequest> NewRequest(std::string method, std::string path) {
  auto request = sdk::requests::NewCommonRequest();
  request->SetScheme("https");
  request->SetMethod(std::move(method));
  request->Version = kVersion;
  request->Product = kProduct;
  request->ServiceCode = kServiceCode;
  request->EndpointType = kEndpointType;
  request->PathPattern = std::move(path);
  return request;
}

// A member that is absent or null keeps its default, while one of the wrong type fails the whole
// parse: {"Code":"200"} gives `json: cannot unmarshal string into member "Code" of type int`.
// Unknown members are ignored.
kube::Result<Envelope> ParseEnvelope(std::string_view body) {
  // With exceptions off, malformed input comes back as a discarded value, which has to be tested
  // before any other use.
  auto reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded()) {
    return kube::Fail(kube::Error::New("invalid character in the service reply: not JSON"));
  }
  if (!reply.is_object()) return kube::Fail(TypeError("", "object", reply));
  Envelope envelope;
  auto text = [&](const char* name, std::string& out) -> kube::Status {
    auto it = reply.find(name);
    if (it == reply.end() || it->is_null()) return {};
    if (!it->is_string()) return kube::Fail(TypeError(name, "string", *it));
    out = it->get<std::string>();
    return {};
  };
  KUBE_TRY_STATUS(text("RequestId", envelope.RequestId));
  KUBE_TRY_STATUS(text("Message", envelope.Message));
  KUBE_TRY_STATUS(text("TraceId", envelope.TraceId));
  if (auto it = reply.find("Code"); it != reply.end() && !it->is_null()) {
    // A number written with a fraction, such as 200.0, is parsed as floating point and rejected
    // here.
    if (!it->is_number_integer()) return kube::Fail(TypeError("Code", "int", *it));
    envelope.Code = it->get<std::int64_t>();
  }
  if (auto it = reply.find("Success"); it != reply.end() && !it->is_null()) {
    if (!it->is_boolean()) return kube::Fail(TypeError("Success", "bool", *it));
    envelope.Success = it->get<bool>();
  }
  // Data is copied as it stands, whatever its type and even when null, so its shape is left for
  // the caller to check.
  if (auto it = reply.find("Data"); it != reply.end()) envelope.Data = *it;
  return envelope;
}

kube::Error FromSDK(const sdk::errors::Error& err) { return kube::Error::New(err.Text()); }

}  // namespace tavor::cmd::service
