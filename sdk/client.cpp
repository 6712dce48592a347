#include "sdk/client.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>

#include "sdk/api_timeout.h"
#include "sdk/auth/sign.h"
#include "sdk/auth/signers/signers.h"
#include "sdk/endpoints/resolver.h"
#include "sdk/errors/client_error.h"
#include "sdk/errors/server_error.h"
#include "sdk/http/curl_transport.h"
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

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool ValidWord(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// The value a request header may be printed or logged with. Tokens are credentials; a
// signature is not, but it can be replayed until the request's date expires, so the
// Authorization value keeps only its scheme and key id ("dresk KEYID:******").
std::string LoggedHeaderValue(const std::string& name, const std::string& value) {
  std::string lower = Lower(name);
  if (lower == "x-dresk-security-token" || lower == "x-dresk-bearer-token") {
    return utils::Mask(value);
  }
  if (lower == "authorization") {
    std::size_t keep = value.rfind(':');
    if (keep == std::string::npos) keep = value.find(' ');
    if (keep == std::string::npos) return utils::Mask(value);
    return value.substr(0, keep + 1) + utils::Mask(value.substr(keep + 1));
  }
  return value;
}

// path?query of a URL, with the SecurityToken and Signature query values masked.
std::string RequestUri(const std::string& url) {
  std::size_t scheme = url.find("://");
  std::size_t slash = url.find_first_of("/?", scheme == std::string::npos ? 0 : scheme + 3);
  std::string uri = slash == std::string::npos ? "/" : url.substr(slash);
  if (!uri.empty() && uri[0] == '?') uri = "/" + uri;
  for (std::string_view key : {"SecurityToken=", "Signature="}) {
    for (std::size_t at = 0; (at = uri.find(key, at)) != std::string::npos;) {
      if (at == 0 || (uri[at - 1] != '?' && uri[at - 1] != '&')) {
        at += key.size();
        continue;
      }
      std::size_t begin = at + key.size();
      std::size_t end = uri.find('&', begin);
      if (end == std::string::npos) end = uri.size();
      uri.replace(begin, end - begin, utils::Mask(uri.substr(begin, end - begin)));
      at = begin;
    }
  }
  return uri;
}

std::string UrlHost(const std::string& url) {
  std::size_t scheme = url.find("://");
  std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (!host.empty() && host.back() == ':') host.pop_back();
  return host;
}

std::string UrlScheme(const std::string& url) {
  std::size_t scheme = url.find("://");
  return scheme == std::string::npos ? std::string() : Lower(url.substr(0, scheme));
}

std::string LocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string HostName() {
  char name[256] = {0};
  if (gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

std::string DurationText(std::chrono::nanoseconds d) {
  double ms = static_cast<double>(d.count()) / 1e6;
  if (ms >= 1000) return fmt::format("{:.6g}s", ms / 1000);
  return fmt::format("{:.6g}ms", ms);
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
  auto proxy = getHttpProxy(UrlScheme(url), httpsProxy, httpProxy);
  if (!proxy || proxy->empty()) return proxy;
  auto skip = matchesNoProxy(noProxy, UrlHost(url));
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
  std::string lower = Lower(key);
  if (lower == "core" || lower == Lower(requests::kUserAgentRuntimeWord)) return;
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
  std::string host = Lower(product) + network;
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
      auto table = getAPIMaxTimeout(Lower(request.GetProduct()), request.GetActionName());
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

  std::map<std::string, std::string> fields;
  auto resetFields = [&] {
    for (const auto& p : loggerParam()) fields[p] = "";
  };
  resetFields();
  auto printLog = [&](const std::optional<Error>& error) {
    fields["{error}"] = error ? error->Text() : std::string();
    fields["{time}"] = LocalTime();
    fields["{ts}"] = utils::GetTimeInFormatISO8601();
    fields["{channel}"] = LogChannel();
    if (logger_) logger_->Print(fields);
  };
  auto finish = [&](Status status) {
    printLog(status ? std::nullopt : std::optional<Error>(status.error()));
    return status;
  };

  auto built = buildRequestWithSigner(request, signer);
  if (!built) return finish(Fail(built.error()));
  http::Request httpRequest = std::move(*built);

  bool standard = true;
  std::shared_ptr<http::Transport> sender = transport(&standard);
  http::Options options = callOptions(request, standard);

  if (standard) {
    options.insecure = request.GetHTTPSInsecure().value_or(isInsecure_);
    auto proxy = ProxyForURL(httpRequest.url, httpsProxy_, httpProxy_, noProxy_);
    if (!proxy) return finish(Fail(proxy.error()));
    options.proxy = *proxy;
  }

  DoFunc send = hookDo(
      [sender](const http::Request& r, const http::Options& o) { return sender->RoundTrip(r, o); });
  const int maxRetry = config_ ? config_->MaxRetryTime : 0;
  const bool autoRetry = config_ && config_->AutoRetry;
  std::optional<http::Response> reply;

  for (int retryTimes = 0; retryTimes <= maxRetry; ++retryTimes) {
    if (retryTimes > 0) {
      printLog(std::nullopt);
      resetFields();
    }
    const std::string uri = RequestUri(httpRequest.url);
    nlohmann::json headerJson = nlohmann::json::object();
    for (const auto& [name, value] : httpRequest.headers) {
      headerJson[name] = nlohmann::json::array({LoggedHeaderValue(name, value)});
    }
    fields["{host}"] = UrlHost(httpRequest.url);
    fields["{method}"] = httpRequest.method;
    fields["{uri}"] = uri;
    fields["{pid}"] = std::to_string(::getpid());
    fields["{version}"] = "1.1";
    fields["{hostname}"] = HostName();
    // Header values are bytes; one that is no UTF-8 is logged with U+FFFD in its place instead
    // of making the encoder throw.
    fields["{req_headers}"] =
        headerJson.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    {
      std::size_t q = uri.find('?');
      fields["{target}"] = q == std::string::npos ? uri : uri.substr(0, q) + uri.substr(q + 1);
    }
    fields["{start_time}"] = LocalTime();

    if (debug().Active()) {
      debug()("> {} {} HTTP/1.1", httpRequest.method, uri);
      debug()("> Host: {}", UrlHost(httpRequest.url));
      for (const auto& [name, value] : httpRequest.headers) {
        debug()("> {}: [{}]", name, LoggedHeaderValue(name, value));
      }
      debug()(">");
      debug()(" Retry Times: {}.", retryTimes);
    }

    auto start = std::chrono::steady_clock::now();
    auto attempt = send(httpRequest, options);
    fields["{cost}"] = DurationText(std::chrono::steady_clock::now() - start);
    if (attempt) {
      fields["{code}"] = std::to_string(attempt->statusCode);
      fields["{res_headers}"] = nlohmann::json(attempt->header)
                                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (debug().Active()) {
        debug()("< {} {}", attempt->proto, attempt->status);
        for (const auto& [name, values] : attempt->header)
          debug()("< {}: [{}]", name, fmt::join(values, " "));
        debug()("<");
      }
      reply = std::move(*attempt);
    } else {
      const Error& error = attempt.error();
      debug()(" Error: {}.", error.Text());
      if (!autoRetry) return finish(Fail(error));
      const auto* transportError = error.As<http::TransportError>();
      if (retryTimes >= maxRetry) {
        bool readTimeout =
            (transportError && transportError->Kind() == http::FailureKind::kClientTimeout) ||
            error.Text().find("Client.Timeout") != std::string::npos;
        std::string message =
            fmt::format(fmt::runtime(errors::kTimeoutErrorMessage), retryTimes + 1, retryTimes + 1);
        message += readTimeout ? " Read timeout. Please set a valid ReadTimeout."
                               : " Connect timeout. Please set a valid ConnectTimeout.";
        return finish(Fail(errors::NewClientError(errors::kTimeoutErrorCode, message, error)));
      }
      if ((transportError && transportError->Kind() == http::FailureKind::kUnknownAuthority) ||
          error.Text().find("x509: certificate signed by unknown authority") != std::string::npos) {
        return finish(Fail(error));
      }
      reply.reset();
    }

    if (autoRetry && (!reply || reply->statusCode >= 500)) {
      if (retryTimes >= maxRetry) break;
      options.timeout = callOptions(request, standard).timeout;
      auto rebuilt = buildRequestWithSigner(request, signer);
      if (!rebuilt) return finish(Fail(rebuilt.error()));
      httpRequest = std::move(*rebuilt);
      continue;
    }
    break;
  }

  // The reply moves into the response: a large body (a long log through the tunnel) is held once.
  auto status = responses::Unmarshal(response, std::move(*reply), request.GetAcceptFormat());
  if (logger_) fields["{res_body}"] = response.GetHttpContentString();
  debug()("{}", response.GetHttpContentString());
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
