#include "sdk/client.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <nlohmann/json.hpp>

#include "sdk/api_timeout.h"
#include "sdk/auth/sign.h"
#include "sdk/auth/signers/signers.h"
#include "sdk/endpoints/resolver.h"
#include "sdk/errors/client_error.h"
#include "sdk/errors/server_error.h"
#include "sdk/http/curl_transport.h"
#include "sdk/send_path.h"
#include "sdk/utils/redact.h"
#include "sdk/utils/settings.h"

namespace sdk {

namespace cred = auth::credentials;
using errors::Error;
using errors::Fail;
using errors::Status;

std::function<DoFunc(DoFunc)> hookDo = [](DoFunc fn) { return fn; };

utils::Debug& debug() {
  static utils::Debug printer = utils::Init("sdk");
  return printer;
}

std::string ApiDomain() { return utils::ApiDomain(); }

const std::string& DefaultUserAgent() {
  static const std::string agent =
      fmt::format("OrbisCloud (linux; amd64) {}/{}.{}.{} Core/{}", requests::kUserAgentRuntimeWord,
                  __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__, Version);
  return agent;
}

namespace {

bool ValidWord(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// The proxy URL for the scheme, from the client settings or the environment; empty for none.
errors::Result<std::string> getHttpProxy(const std::string& scheme, const std::string& httpsProxy,
                                         const std::string& httpProxy) {
  std::string proxy;
  if (scheme == "https") {
    proxy = !httpsProxy.empty() ? httpsProxy : utils::Getenv("HTTPS_PROXY");
    if (proxy.empty()) proxy = utils::Getenv("https_proxy");
  } else {
    proxy = !httpProxy.empty() ? httpProxy : utils::Getenv("HTTP_PROXY");
    if (proxy.empty()) proxy = utils::Getenv("http_proxy");
  }
  for (unsigned char c : proxy) {
    if (c <= ' ' || c == 0x7f) {
      return Fail(Error::New(fmt::format("parse \"{}\": invalid character in proxy URL", proxy)));
    }
  }
  return proxy;
}

// Whether the host matches an entry of the no-proxy list (each entry a regular expression,
// searched unanchored; a leading "*" gets "." in front).
errors::Result<bool> matchesNoProxy(const std::string& noProxy, const std::string& host) {
  std::string list = !noProxy.empty() ? noProxy : utils::Getenv("NO_PROXY");
  if (list.empty()) list = utils::Getenv("no_proxy");
  if (list.empty()) return false;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    std::string entry =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    start = comma == std::string::npos ? list.size() + 1 : comma + 1;
    // An empty entry (as in "a,,b") would match every host; it names nothing, so skip it.
    if (entry.empty()) continue;
    if (entry[0] == '*') entry = "." + entry;
    RE2::Options options;
    options.set_log_errors(false);
    RE2 pattern(entry, options);
    if (!pattern.ok()) {
      return Fail(
          Error::New(fmt::format("error parsing regexp: {}: `{}`", pattern.error(), entry)));
    }
    if (RE2::PartialMatch(host, pattern)) return true;
  }
  return false;
}

}  // namespace

errors::Result<std::string> ProxyForURL(const std::string& url, const std::string& httpsProxy,
                                        const std::string& httpProxy, const std::string& noProxy) {
  auto proxy = getHttpProxy(http::UrlScheme(url), httpsProxy, httpProxy);
  if (!proxy || proxy->empty()) return proxy;
  auto skip = matchesNoProxy(noProxy, http::UrlHost(url));
  if (!skip) return Fail(skip.error());
  return *skip ? std::string() : *proxy;
}

// --- initialisation ---

Client::~Client() { Shutdown(); }

Status Client::InitWithOptions(const std::string& regionId, std::shared_ptr<Config> config,
                               CredentialPtr credential) {
  if (!regionId.empty() && !ValidWord(regionId))
    return Fail(Error::New("regionId contains invalid characters"));
  regionId_ = regionId;
  config_ = std::move(config);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (config_->Transport) {
      transport_ = config_->Transport;
      standardTransport_ = false;
    } else if (config_->HttpTransport) {
      transport_ = config_->HttpTransport;
      standardTransport_ = true;
    } else {
      transport_ = nullptr;
      standardTransport_ = true;
    }
    if (config_->Timeout.count() > 0) httpClientTimeout_ = std::chrono::seconds(60);
  }
  isCloseTrace_ = false;
  if (config_->EnableAsync) EnableAsync(config_->RoutinePoolSize, config_->MaxTaskQueueSize);
  auto made = auth::signers::NewSignerWithCredential(
      credential,
      [this](requests::CommonRequest& request, const std::shared_ptr<auth::Signer>& signer) {
        return ProcessCommonRequestWithSigner(request, signer);
      });
  SetSigner(made.signer);
  if (made.error) return Fail(*made.error);
  return {};
}

std::shared_ptr<Config> Client::InitClientConfig() const { return config_ ? config_ : NewConfig(); }

Status Client::InitWithAccessKey(const std::string& regionId, const std::string& accessKeyId,
                                 const std::string& accessKeySecret) {
  return InitWithOptions(regionId, InitClientConfig(),
                         std::make_shared<cred::AccessKeyCredential>(accessKeyId, accessKeySecret));
}

Status Client::InitWithStsToken(const std::string& regionId, const std::string& accessKeyId,
                                const std::string& accessKeySecret,
                                const std::string& securityToken) {
  return InitWithOptions(
      regionId, InitClientConfig(),
      std::make_shared<cred::StsTokenCredential>(accessKeyId, accessKeySecret, securityToken));
}

Status Client::InitWithRamRoleArn(const std::string& regionId, const std::string& accessKeyId,
                                  const std::string& accessKeySecret, const std::string& roleArn,
                                  const std::string& roleSessionName) {
  return InitWithRamRoleArnAndPolicy(regionId, accessKeyId, accessKeySecret, roleArn,
                                     roleSessionName, "");
}

Status Client::InitWithRamRoleArnAndPolicy(
    const std::string& regionId, const std::string& accessKeyId, const std::string& accessKeySecret,
    const std::string& roleArn, const std::string& roleSessionName, const std::string& policy) {
  auto credential = std::make_shared<cred::RoleArnCredential>();
  credential->AccessKeyId = accessKeyId;
  credential->AccessKeySecret = accessKeySecret;
  credential->RoleArn = roleArn;
  credential->RoleSessionName = roleSessionName;
  credential->Policy = policy;
  return InitWithOptions(regionId, InitClientConfig(), credential);
}

Status Client::InitWithInstanceRole(const std::string& regionId, const std::string& roleName) {
  return InitWithOptions(regionId, InitClientConfig(),
                         std::make_shared<cred::InstanceRoleCredential>(roleName));
}

Status Client::InitWithRsaKeyPair(const std::string& regionId, const std::string& publicKeyId,
                                  const std::string& privateKey, std::int64_t sessionExpiration) {
  auto credential = std::make_shared<cred::RsaKeyPairCredential>();
  credential->PublicKeyId = publicKeyId;
  credential->PrivateKey = privateKey;
  credential->SessionExpiration = sessionExpiration;
  return InitWithOptions(regionId, InitClientConfig(), credential);
}

Status Client::InitWithBearerToken(const std::string& regionId, const std::string& bearerToken) {
  return InitWithOptions(regionId, InitClientConfig(),
                         std::make_shared<cred::BearerTokenCredential>(bearerToken));
}

Status Client::InitWithProviderChain(const std::string& regionId, provider::Provider& provider) {
  auto credential = provider.Resolve();
  if (!credential) return Fail(credential.error());
  return InitWithOptions(regionId, InitClientConfig(), *credential);
}

// --- settings ---

std::shared_ptr<auth::Signer> Client::GetSigner() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signer_;
}

void Client::SetSigner(std::shared_ptr<auth::Signer> signer) {
  std::lock_guard<std::mutex> lock(mutex_);
  signer_ = std::move(signer);
}

void Client::SetTransport(std::shared_ptr<http::Transport> transport) {
  std::lock_guard<std::mutex> lock(mutex_);
  transport_ = std::move(transport);
  standardTransport_ = false;
}

std::chrono::nanoseconds Client::HttpClientTimeout() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return httpClientTimeout_;
}

void Client::SetEndpointRules(std::map<std::string, std::string> endpointMap,
                              std::string endpointType, std::string network) {
  EndpointMap = std::move(endpointMap);
  EndpointType = std::move(endpointType);
  Network = std::move(network);
}

void Client::AppendUserAgent(const std::string& key, const std::string& value) {
  std::string lower = utils::ToLower(key);
  if (lower == "core" || lower == utils::ToLower(requests::kUserAgentRuntimeWord)) return;
  userAgent_[key] = value;
}

std::string Client::getSendUserAgent(
    const std::map<std::string, std::string>& requestAgents) const {
  std::string out;
  for (const auto& [key, value] : userAgent_) {
    if (!requestAgents.contains(key)) out += " " + key + "/" + value;
  }
  for (const auto& [key, value] : requestAgents) out += " " + key + "/" + value;
  if (config_ && !config_->UserAgent.empty()) out += " Extra/" + config_->UserAgent;
  return out;
}

errors::Result<std::string> Client::GetEndpointRules(const std::string& regionId,
                                                     const std::string& product) const {
  std::string network = (Network.empty() || Network == "public") ? std::string() : "-" + Network;
  std::string host = utils::ToLower(product) + network;
  if (EndpointType == "regional") {
    if (regionId.empty())
      return Fail(Error::New("RegionId is empty, please set a valid RegionId."));
    host += "." + regionId;
  }
  return host + "." + ApiDomain();
}

// --- building ---

Status Client::BuildRequestWithSigner(requests::DreskRequest& request,
                                      std::shared_ptr<auth::Signer> signer) {
  auto built = buildRequestWithSigner(request, signer);
  if (!built) return Fail(built.error());
  return {};
}

errors::Result<http::Request> Client::buildRequestWithSigner(
    requests::DreskRequest& request, const std::shared_ptr<auth::Signer>& givenSigner) {
  request.addHeaderParam("x-sdk-core-version", Version);
  const std::string regionId = !request.GetRegionId().empty() ? request.GetRegionId() : regionId_;

  std::string host = request.GetDomain();
  if (host.empty()) host = Domain;
  if (host.empty()) host = endpoints::GetEndpointFromMap(regionId, request.GetProduct());
  if (host.empty() && !EndpointType.empty() &&
      (request.GetProduct() != "Sts" || request.GetQueryParams().empty())) {
    if ((!EndpointMap.empty() && Network.empty()) || Network == "public") {
      if (auto it = EndpointMap.find(regionId); it != EndpointMap.end()) host = it->second;
    }
    if (host.empty()) {
      auto rule = GetEndpointRules(regionId, request.GetProduct());
      if (!rule) return Fail(rule.error());
      host = *rule;
    }
  }
  if (host.empty()) {
    endpoints::ResolveParam param{
        request.GetDomain(),
        request.GetProduct(),
        regionId,
        request.GetLocationServiceCode(),
        request.GetLocationEndpointType(),
        [this](requests::CommonRequest& r) { return ProcessCommonRequest(r); }};
    auto resolved = endpoints::Resolve(param);
    if (!resolved) return Fail(resolved.error());
    host = *resolved;
  }
  request.SetDomain(host);
  if (request.GetScheme().empty()) request.SetScheme(InitClientConfig()->Scheme);
  if (auto s = requests::InitParams(request); !s) return Fail(s.error());

  std::shared_ptr<auth::Signer> signer = givenSigner ? givenSigner : GetSigner();
  if (!signer)
    return Fail(Error::New("the client has no signer: initialise it with a supported credential"));
  if (auto s = auth::Sign(request, *signer, regionId); !s) return Fail(s.error());

  http::Request out;
  out.method = request.GetMethod();
  out.url = request.BuildUrl();
  out.body = request.GetBodyReader();
  for (const auto& [name, value] : request.GetHeaders()) out.headers.emplace_back(name, value);
  out.headers.emplace_back("User-Agent",
                           DefaultUserAgent() + getSendUserAgent(request.GetUserAgent()));
  return out;
}

std::shared_ptr<http::Transport> Client::transport(bool* standard) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!transport_) {
    transport_ = http::NewCurlTransport();
    standardTransport_ = true;
  }
  *standard = standardTransport_;
  return transport_;
}

http::Options Client::callOptions(requests::DreskRequest& request, bool standard) {
  http::Options options;
  // Read time-out: the request's, the client's, the HTTP client's current one, the table's,
  // then the default. The result becomes the HTTP client's time-out, which later calls
  // without their own inherit (written under the lock).
  std::chrono::nanoseconds read = request.GetReadTimeout();
  if (read.count() == 0) read = readTimeout_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read.count() == 0) read = httpClientTimeout_;
    if (read.count() == 0) {
      auto table = getAPIMaxTimeout(utils::ToLower(request.GetProduct()), request.GetActionName());
      read =
          table ? std::chrono::nanoseconds(*table) : std::chrono::nanoseconds(defaultReadTimeout);
    }
    httpClientTimeout_ = read;
  }
  options.timeout = read;
  if (standard) {
    std::chrono::nanoseconds connect = request.GetConnectTimeout();
    if (connect.count() == 0) connect = connectTimeout_;
    if (connect.count() == 0) connect = defaultConnectTimeout;
    options.connectTimeout = connect;
  }
  return options;
}

// --- execution ---

errors::Result<responses::CommonResponse> Client::ProcessCommonRequest(
    requests::CommonRequest& request) {
  request.TransToDreskRequest();
  responses::CommonResponse response;
  if (auto s = DoAction(request, response); !s) return Fail(s.error());
  return response;
}

errors::Result<responses::CommonResponse> Client::ProcessCommonRequestWithSigner(
    requests::CommonRequest& request, std::shared_ptr<auth::Signer> signer) {
  request.TransToDreskRequest();
  responses::CommonResponse response;
  if (auto s = DoActionWithSigner(request, response, std::move(signer)); !s) return Fail(s.error());
  return response;
}

Status Client::DoAction(requests::DreskRequest& request, responses::BaseResponse& response) {
  if ((SecureTransport == "false" || SecureTransport == "true") && !SourceIp.empty()) {
    if (request.GetStyle() == "ROA") {
      request.addHeaderParam("x-dresk-proxy-source-ip", SourceIp);
      request.addHeaderParam("x-dresk-proxy-secure-transport", SecureTransport);
    } else {
      request.addQueryParam("SourceIp", SourceIp);
      request.addQueryParam("SecureTransport", SecureTransport);
    }
  }
  return DoActionWithSigner(request, response, nullptr);
}

Status Client::DoActionWithSigner(requests::DreskRequest& request,
                                  responses::BaseResponse& response,
                                  std::shared_ptr<auth::Signer> signer) {
  if (!Network.empty() && !ValidWord(Network))
    return Fail(Error::New("netWork contains invalid characters"));

  CallLog log(logger_);
  auto finish = [&](Status status) {
    log.Render(status ? std::nullopt : std::optional<Error>(status.error()));
    return status;
  };

  auto built = buildRequestWithSigner(request, signer);
  if (!built) return finish(Fail(built.error()));

  bool standard = true;
  std::shared_ptr<http::Transport> transport = this->transport(&standard);
  http::Options options = callOptions(request, standard);
  options.bodySink = request.GetBodySink();

  if (standard) {
    options.insecure = request.GetHTTPSInsecure().value_or(isInsecure_);
    auto proxy = ProxyForURL(built->url, httpsProxy_, httpProxy_, noProxy_);
    if (!proxy) return finish(Fail(proxy.error()));
    options.proxy = *proxy;
  }

  // Each retry decides the read time-out again and signs anew (new date, nonce, signature).
  RebuildFunc rebuild = [&]() -> errors::Result<Rebuilt> {
    http::Options next = options;
    next.timeout = callOptions(request, standard).timeout;
    auto again = buildRequestWithSigner(request, signer);
    if (!again) return Fail(again.error());
    return Rebuilt{std::move(*again), next};
  };
  auto reply = sendPath(std::move(transport), log).Send(std::move(*built), options, rebuild);
  if (!reply) return finish(Fail(reply.error()));

  // The reply moves into the response: a large body (a long log through the tunnel) is held once.
  auto status = responses::Unmarshal(response, std::move(*reply), request.GetAcceptFormat());
  if (log.Wanted()) {
    log.Set("{res_body}", utils::MaskCredentialMembers(response.GetHttpContentString()));
  }
  if (debug().Active())
    debug()("{}", utils::MaskCredentialMembers(response.GetHttpContentString()));
  if (!status) {
    Error error = status.error();
    if (auto* serverError = error.As<errors::ServerError>()) {
      serverError->RespHeaders = response.GetHttpHeaders();
      error = errors::WrapServerError(error, {{"StringToSign", request.GetStringToSign()}});
    }
    return finish(Fail(error));
  }
  return finish(status);
}

RetryLayer Client::sendPath(std::shared_ptr<http::Transport> transport, CallLog& log) const {
  Timing timing = GetTiming();
  auto bottom = std::make_shared<TransportLayer>(std::move(transport));
  auto debugged = std::make_shared<DebugLayer>(std::move(bottom), log, timing);
  RetryPolicy policy;
  if (config_) policy = {config_->AutoRetry, config_->MaxRetryTime};
  return RetryLayer(std::move(debugged), policy, std::move(timing));
}

void Client::SetTiming(Timing timing) {
  std::lock_guard<std::mutex> lock(mutex_);
  timing_ = std::move(timing);
}

Timing Client::GetTiming() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timing_;
}

// --- asynchronous tasks ---

void Client::EnableAsync(int routinePoolSize, int maxTaskQueueSize) {
  std::lock_guard<std::mutex> lock(poolMutex_);
  if (isOpenAsync_) {
    utils::hookPrint("warning: Please not call EnableAsync repeatedly");
    return;
  }
  isOpenAsync_ = true;
  hasQueue_ = true;
  queueClosed_ = false;
  queueCapacity_ = static_cast<std::size_t>(std::max(1, maxTaskQueueSize));
  for (int i = 0; i < routinePoolSize; ++i) {
    workers_.emplace_back([this] {
      while (true) {
        std::function<void()> task;
        {
          std::unique_lock<std::mutex> guard(poolMutex_);
          poolNotEmpty_.wait(guard, [this] { return queueClosed_ || !queue_.empty(); });
          if (queue_.empty()) return;
          task = std::move(queue_.front());
          queue_.pop_front();
        }
        poolNotFull_.notify_one();
        task();
      }
    });
  }
}

Status Client::AddAsyncTask(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(poolMutex_);
  if (!hasQueue_) {
    return Fail(errors::NewClientError(errors::kAsyncFunctionNotEnabledCode,
                                       errors::kAsyncFunctionNotEnabledMessage));
  }
  if (queueClosed_) return {};
  poolNotFull_.wait(lock, [this] { return queueClosed_ || queue_.size() < queueCapacity_; });
  if (queueClosed_) return {};
  queue_.push_back(std::move(task));
  lock.unlock();
  poolNotEmpty_.notify_one();
  return {};
}

void Client::Shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (hasQueue_) queueClosed_ = true;
    isOpenAsync_ = false;
    workers.swap(workers_);
  }
  poolNotEmpty_.notify_all();
  poolNotFull_.notify_all();
  for (auto& worker : workers) worker.join();
}

// --- access logger ---

void Client::SetLogger(const std::string& level, const std::string& channel, std::ostream* output,
                       const std::string& formatTemplate) {
  if (!channel.empty()) SetLogChannel(channel);
  logger_ = std::make_shared<Logger>(level, output, formatTemplate);
}

void Client::EnsureLogger() {
  if (!logger_) logger_ = std::make_shared<Logger>("info", &std::cout, defaultLoggerTemplate);
}

void Client::OpenLogger() {
  EnsureLogger();
  logger_->Open();
}

void Client::CloseLogger() {
  if (logger_) logger_->Close();
}

void Client::SetTemplate(const std::string& formatTemplate) {
  EnsureLogger();
  logger_->SetTemplate(formatTemplate);
}

std::string Client::GetTemplate() {
  EnsureLogger();
  return logger_->GetTemplate();
}

std::string Client::GetLoggerMsg() {
  EnsureLogger();
  return logger_->GetLoggerMsg();
}

// --- constructors ---

errors::Result<std::shared_ptr<Client>> NewClientWithOptions(const std::string& regionId,
                                                             std::shared_ptr<Config> config,
                                                             Client::CredentialPtr credential) {
  auto client = std::make_shared<Client>();
  if (auto s = client->InitWithOptions(regionId, std::move(config), std::move(credential)); !s)
    return Fail(s.error());
  return client;
}

errors::Result<std::shared_ptr<Client>> NewClientWithAccessKey(const std::string& regionId,
                                                               const std::string& accessKeyId,
                                                               const std::string& accessKeySecret) {
  auto client = std::make_shared<Client>();
  if (auto s = client->InitWithAccessKey(regionId, accessKeyId, accessKeySecret); !s)
    return Fail(s.error());
  return client;
}

errors::Result<std::shared_ptr<Client>> NewClientWithStsToken(const std::string& regionId,
                                                              const std::string& accessKeyId,
                                                              const std::string& accessKeySecret,
                                                              const std::string& securityToken) {
  auto client = std::make_shared<Client>();
  if (auto s = client->InitWithStsToken(regionId, accessKeyId, accessKeySecret, securityToken);
      !s) {
    return Fail(s.error());
  }
  return client;
}

}  // namespace sdk
