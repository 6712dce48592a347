#pragma once
// The request model of the Cloud API client. A request is either REST-style ("ROA",
// addressed by a path pattern) or action-style ("RPC", addressed by an action name); both
// share one baseRequest record whose maps the client and the signer fill in place.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/errors/error.h"
#include "sdk/requests/params.h"
#include "sdk/utils/utils.h"

namespace sdk::requests {

using utils::StringMap;
using Duration = std::chrono::nanoseconds;

// The client-library word of the "x-sdk-client" header.
inline constexpr const char* kSdkClientHeaderValue = "tavor-cloud-cpp/1.0.0";
// The runtime part of the fixed User-Agent; AppendUserAgent refuses it and "core".
inline constexpr const char* kUserAgentRuntimeWord = "Cpp";

struct BaseRequest {
  std::string Scheme;
  std::string Method;
  std::string Domain;
  std::string Port;
  std::string RegionId;
  Duration ReadTimeout{0};
  Duration ConnectTimeout{0};
  std::optional<bool> isInsecure;
  std::optional<StringMap> userAgent;
  std::string product;
  std::string version;
  std::string actionName;
  std::string AcceptFormat;
  StringMap QueryParams;
  StringMap Headers;
  StringMap FormParams;
  std::string Content;
  std::string locationServiceCode;
  std::string locationEndpointType;
  std::string queries;
  std::string stringToSign;
  // Parent span for a tracing hook; opaque to the client.
  std::shared_ptr<void> span;
  // Where the content of a success reply goes as it arrives (see http::Options::bodySink); the
  // response's content then stays empty. Unset: the content is kept whole.
  std::function<bool(std::string_view piece)> bodySink;
};

// Method "GET", accept format "JSON" and the three client headers.
std::shared_ptr<BaseRequest> defaultBaseRequest();

// The operations the client, the signer and the resolvers use on any request.
class DreskRequest {
 public:
  virtual ~DreskRequest() = default;

  virtual std::string BuildQueries() = 0;
  virtual std::string BuildUrl() = 0;
  // The body to send; nullopt when the request has no body at all.
  virtual std::optional<std::string> GetBodyReader() = 0;
  virtual std::string GetStyle() const = 0;
  virtual void addPathParam(const std::string& key, const std::string& value) = 0;
  // The tagged parameter fields of a typed request (none for the built-in kinds).
  virtual std::vector<ParamField> ParamFields() const { return {}; }
  // The name of the request's type, for error texts.
  virtual std::string TypeName() const = 0;

  BaseRequest& Base() const { return *base_; }
  const std::shared_ptr<BaseRequest>& BasePtr() const { return base_; }

  std::string GetAcceptFormat() const { return base_->AcceptFormat; }
  std::string GetActionName() const { return base_->actionName; }
  Duration GetConnectTimeout() const { return base_->ConnectTimeout; }
  const std::string& GetContent() const { return base_->Content; }
  std::string GetDomain() const { return base_->Domain; }
  StringMap& GetFormParams() const { return base_->FormParams; }
  std::optional<bool> GetHTTPSInsecure() const { return base_->isInsecure; }
  StringMap& GetHeaders() const { return base_->Headers; }
  std::string GetLocationEndpointType() const { return base_->locationEndpointType; }
  std::string GetLocationServiceCode() const { return base_->locationServiceCode; }
  std::string GetMethod() const { return base_->Method; }
  std::string GetPort() const { return base_->Port; }
  std::string GetProduct() const { return base_->product; }
  StringMap& GetQueryParams() const { return base_->QueryParams; }
  Duration GetReadTimeout() const { return base_->ReadTimeout; }
  std::string GetRegionId() const { return base_->RegionId; }
  std::string GetScheme() const { return base_->Scheme; }
  std::string GetStringToSign() const { return base_->stringToSign; }
  std::shared_ptr<void> GetTracerSpan() const { return base_->span; }
  const std::function<bool(std::string_view)>& GetBodySink() const { return base_->bodySink; }
  StringMap GetUserAgent() const { return base_->userAgent.value_or(StringMap{}); }
  std::string GetVersion() const { return base_->version; }

  void SetBodySink(std::function<bool(std::string_view)> sink) {
    base_->bodySink = std::move(sink);
  }
  void SetConnectTimeout(Duration d) { base_->ConnectTimeout = d; }
  void SetContent(std::string content) { base_->Content = std::move(content); }
  void SetDomain(std::string domain) { base_->Domain = std::move(domain); }
  void SetHTTPSInsecure(bool insecure) { base_->isInsecure = insecure; }
  void SetReadTimeout(Duration d) { base_->ReadTimeout = d; }
  void SetScheme(std::string scheme) { base_->Scheme = std::move(scheme); }
  void SetStringToSign(std::string text) { base_->stringToSign = std::move(text); }
  void SetTracerSpan(std::shared_ptr<void> span) { base_->span = std::move(span); }
  void SetVersion(std::string version) { base_->version = std::move(version); }
  void SetMethod(std::string method) { base_->Method = std::move(method); }
  void SetPort(std::string port) { base_->Port = std::move(port); }
  void SetRegionId(std::string region) { base_->RegionId = std::move(region); }
  void SetAcceptFormat(std::string format) { base_->AcceptFormat = std::move(format); }

  void addFormParam(const std::string& key, const std::string& value) {
    base_->FormParams[key] = value;
  }
  void addHeaderParam(const std::string& key, const std::string& value) {
    base_->Headers[key] = value;
  }
  void addQueryParam(const std::string& key, const std::string& value) {
    base_->QueryParams[key] = value;
  }

  // Extra User-Agent entries of this request; "core" and the runtime word are refused.
  void AppendUserAgent(const std::string& key, const std::string& value);
  void SetContentType(const std::string& value) { base_->Headers["Content-Type"] = value; }
  std::optional<std::string> GetContentType() const;

 protected:
  explicit DreskRequest(std::shared_ptr<BaseRequest> base) : base_(std::move(base)) {}
  void ResetBase(std::shared_ptr<BaseRequest> base) { base_ = std::move(base); }

 private:
  std::shared_ptr<BaseRequest> base_;
};

// Flattens the tagged fields of a typed request into its parameters.
errors::Status InitParams(DreskRequest& request);

}  // namespace sdk::requests
