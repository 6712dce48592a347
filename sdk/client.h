#pragma once
// The Cloud API client. It completes a request with its host, scheme and client headers,
// has it signed by the signer made from its credential, sends it with the time-outs, proxy
// and certificate settings that apply, retries when configured to, and turns the reply into
// a response or an error. One client may serve concurrent calls from several threads: the
// settings of each call travel with that call.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/auth/credentials/credentials.h"
#include "sdk/auth/credentials/provider/provider.h"
#include "sdk/auth/signer.h"
#include "sdk/config.h"
#include "sdk/errors/error.h"
#include "sdk/http/http.h"
#include "sdk/logger.h"
#include "sdk/requests/common_request.h"
#include "sdk/responses/response.h"
#include "sdk/send_path.h"
#include "sdk/utils/debug.h"

namespace sdk {

// The core version, sent as "x-sdk-core-version" and in the User-Agent.
inline constexpr const char* Version = "0.0.1";
inline constexpr std::chrono::seconds defaultReadTimeout{10};
inline constexpr std::chrono::seconds defaultConnectTimeout{5};

// "OrbisCloud (linux; amd64) Cpp/<compiler version> Core/0.0.1".
const std::string& DefaultUserAgent();

// The send operation of the client and the replaceable wrapper around it (tests use it to
// observe or replace exchanges; by default it returns the operation unchanged).
using DoFunc =
    std::function<errors::Result<http::Response>(const http::Request&, const http::Options&)>;
extern std::function<DoFunc(DoFunc)> hookDo;

// The module's debug printer (made with the flag "sdk" on first use; tests may replace it).
utils::Debug& debug();

// The maker's API domain used by the endpoint rules and by default hosts of other layers.
std::string ApiDomain();

// The proxy URL a request to `url` goes through: the given setting for the URL's scheme, else
// HTTPS_PROXY / HTTP_PROXY (or their lower-case forms), unless the URL's host matches the
// no-proxy list (the given one, else NO_PROXY / no_proxy); empty for a direct connection.
// Connections made outside the client (web shell, object storage) decide the same way.
errors::Result<std::string> ProxyForURL(const std::string& url, const std::string& httpsProxy = "",
                                        const std::string& httpProxy = "",
                                        const std::string& noProxy = "");

class Client {
 public:
  using CredentialPtr = std::shared_ptr<const auth::credentials::Credential>;

  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // --- initialisation ---
  errors::Status InitWithOptions(const std::string& regionId, std::shared_ptr<Config> config,
                                 CredentialPtr credential);
  // The client's Config, or a new default one (not stored) when it has none.
  std::shared_ptr<Config> InitClientConfig() const;
  errors::Status InitWithAccessKey(const std::string& regionId, const std::string& accessKeyId,
                                   const std::string& accessKeySecret);
  errors::Status InitWithStsToken(const std::string& regionId, const std::string& accessKeyId,
                                  const std::string& accessKeySecret,
                                  const std::string& securityToken);
  errors::Status InitWithRamRoleArn(const std::string& regionId, const std::string& accessKeyId,
                                    const std::string& accessKeySecret, const std::string& roleArn,
                                    const std::string& roleSessionName);
  errors::Status InitWithRamRoleArnAndPolicy(const std::string& regionId,
                                             const std::string& accessKeyId,
                                             const std::string& accessKeySecret,
                                             const std::string& roleArn,
                                             const std::string& roleSessionName,
                                             const std::string& policy);
  errors::Status InitWithInstanceRole(const std::string& regionId, const std::string& roleName);
  errors::Status InitWithRsaKeyPair(const std::string& regionId, const std::string& publicKeyId,
                                    const std::string& privateKey, std::int64_t sessionExpiration);
  errors::Status InitWithBearerToken(const std::string& regionId, const std::string& bearerToken);
  errors::Status InitWithProviderChain(const std::string& regionId, provider::Provider& provider);

  // --- execution ---
  // Converts, sends and reads one call. On error the reply (when there was one) is lost;
  // use DoAction with a response of your own to keep it.
  errors::Result<responses::CommonResponse> ProcessCommonRequest(requests::CommonRequest& request);
  errors::Result<responses::CommonResponse> ProcessCommonRequestWithSigner(
      requests::CommonRequest& request, std::shared_ptr<auth::Signer> signer);
  errors::Status DoAction(requests::DreskRequest& request, responses::BaseResponse& response);
  errors::Status DoActionWithSigner(requests::DreskRequest& request,
                                    responses::BaseResponse& response,
                                    std::shared_ptr<auth::Signer> signer);
  // Builds and signs the request without sending it.
  errors::Status BuildRequestWithSigner(requests::DreskRequest& request,
                                        std::shared_ptr<auth::Signer> signer);

  // --- settings ---
  void SetEndpointRules(std::map<std::string, std::string> endpointMap, std::string endpointType,
                        std::string network);
  void SetHTTPSInsecure(bool v) { isInsecure_ = v; }
  bool GetHTTPSInsecure() const { return isInsecure_; }
  void SetHttpProxy(std::string v) { httpProxy_ = std::move(v); }
  std::string GetHttpProxy() const { return httpProxy_; }
  void SetHttpsProxy(std::string v) { httpsProxy_ = std::move(v); }
  std::string GetHttpsProxy() const { return httpsProxy_; }
  void SetNoProxy(std::string v) { noProxy_ = std::move(v); }
  std::string GetNoProxy() const { return noProxy_; }
  void SetReadTimeout(std::chrono::nanoseconds v) { readTimeout_ = v; }
  std::chrono::nanoseconds GetReadTimeout() const { return readTimeout_; }
  void SetConnectTimeout(std::chrono::nanoseconds v) { connectTimeout_ = v; }
  std::chrono::nanoseconds GetConnectTimeout() const { return connectTimeout_; }
  void SetCloseTrace(bool v) { isCloseTrace_ = v; }
  bool GetCloseTrace() const { return isCloseTrace_; }
  void SetTracerRootSpan(std::shared_ptr<void> span) { rootSpan_ = std::move(span); }
  std::shared_ptr<void> GetTracerRootSpan() const { return rootSpan_; }
  std::shared_ptr<Config> GetConfig() const { return config_; }
  std::shared_ptr<auth::Signer> GetSigner() const;
  void SetSigner(std::shared_ptr<auth::Signer> signer);
  // Installs a transport of another kind (it gets only the overall time-out).
  void SetTransport(std::shared_ptr<http::Transport> transport);
  void AppendUserAgent(const std::string& key, const std::string& value);
  // The HTTP client's overall time-out, which calls without a time-out of their own inherit.
  std::chrono::nanoseconds HttpClientTimeout() const;
  // The clock and sleeper of the send path (tests give fakes).
  void SetTiming(Timing timing);
  Timing GetTiming() const;

  // --- asynchronous tasks ---
  void EnableAsync(int routinePoolSize, int maxTaskQueueSize);
  errors::Status AddAsyncTask(std::function<void()> task);
  void Shutdown();

  // --- access logger ---
  void SetLogger(const std::string& level, const std::string& channel, std::ostream* output,
                 const std::string& formatTemplate);
  std::shared_ptr<Logger> GetLogger() const { return logger_; }
  void OpenLogger();
  void CloseLogger();
  void SetTemplate(const std::string& formatTemplate);
  std::string GetTemplate();
  std::string GetLoggerMsg();

  std::string SourceIp;
  std::string SecureTransport;
  std::map<std::string, std::string> EndpointMap;
  std::string EndpointType;
  std::string Network;
  std::string Domain;

 private:
  errors::Result<http::Request> buildRequestWithSigner(requests::DreskRequest& request,
                                                       const std::shared_ptr<auth::Signer>& signer);
  errors::Result<std::string> GetEndpointRules(const std::string& regionId,
                                               const std::string& product) const;
  http::Options callOptions(requests::DreskRequest& request, bool standard);
  // The layers one call goes through, made here and only here.
  RetryLayer sendPath(std::shared_ptr<http::Transport> transport, CallLog& log) const;
  std::shared_ptr<http::Transport> transport(bool* standard);
  std::string getSendUserAgent(const std::map<std::string, std::string>& requestAgents) const;
  void EnsureLogger();

  bool isInsecure_ = false;
  std::string regionId_;
  std::shared_ptr<Config> config_;
  std::string httpProxy_, httpsProxy_, noProxy_;
  std::shared_ptr<Logger> logger_;
  std::map<std::string, std::string> userAgent_;
  std::chrono::nanoseconds readTimeout_{0}, connectTimeout_{0};
  bool isCloseTrace_ = false;
  std::shared_ptr<void> rootSpan_;

  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<auth::Signer> signer_;
  std::shared_ptr<http::Transport> transport_;
  bool standardTransport_ = true;
  std::chrono::nanoseconds httpClientTimeout_{0};
  Timing timing_;

  // The task pool.
  std::mutex poolMutex_;
  std::condition_variable poolNotEmpty_, poolNotFull_;
  std::deque<std::function<void()>> queue_;
  std::size_t queueCapacity_ = 0;
  bool hasQueue_ = false;
  bool queueClosed_ = false;
  bool isOpenAsync_ = false;
  std::vector<std::thread> workers_;
};

errors::Result<std::shared_ptr<Client>> NewClientWithOptions(const std::string& regionId,
                                                             std::shared_ptr<Config> config,
                                                             Client::CredentialPtr credential);
errors::Result<std::shared_ptr<Client>> NewClientWithAccessKey(const std::string& regionId,
                                                               const std::string& accessKeyId,
                                                               const std::string& accessKeySecret);
errors::Result<std::shared_ptr<Client>> NewClientWithStsToken(const std::string& regionId,
                                                              const std::string& accessKeyId,
                                                              const std::string& accessKeySecret,
                                                              const std::string& securityToken);

}  // namespace sdk
