#pragma once
// The signers of each credential kind. The plain ones (access key, security token, bearer
// token, and the key-pair request signer) never change after creation. The refreshing ones
// (role assumption, instance role, key pair) obtain a short-lived session credential from a
// service, keep it and renew it before it runs out; each guards its session with its own
// lock, so one signer may serve several threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sdk/auth/credentials/credentials.h"
#include "sdk/auth/signer.h"
#include "sdk/errors/error.h"
#include "sdk/http/http.h"
#include "sdk/requests/common_request.h"
#include "sdk/responses/response.h"

namespace sdk::auth::signers {

namespace cred = sdk::auth::credentials;

// The client operation that sends a common request with a given signer.
using CommonApi = std::function<errors::Result<responses::CommonResponse>(
    requests::CommonRequest&, const std::shared_ptr<Signer>&)>;

// Unix time in seconds, as the refreshing signers read it to decide on renewal.
using UnixClock = std::function<std::int64_t()>;
std::int64_t SystemUnixTime();

// The prefix of generated role session names.
inline constexpr const char* kDefaultRoleSessionNamePrefix = "tavor-cloud-cpp-";

struct SessionCredential {
  std::string AccessKeyId, AccessKeySecret, StsToken;
};

class AccessKeySigner : public Signer {
 public:
  explicit AccessKeySigner(std::shared_ptr<const cred::AccessKeyCredential> credential)
      : credential_(std::move(credential)) {}
  errors::Result<std::string> GetAccessKeyId() override { return credential_->AccessKeyId; }
  std::optional<utils::StringMap> GetExtraParam() override { return std::nullopt; }
  std::string GetName() const override { return "HMAC-SHA1"; }
  std::string GetType() const override { return ""; }
  std::string GetVersion() const override { return "1.0"; }
  errors::Result<std::string> Sign(const std::string& stringToSign,
                                   const std::string& suffix) override;

 private:
  std::shared_ptr<const cred::AccessKeyCredential> credential_;
};

class StsTokenSigner : public Signer {
 public:
  explicit StsTokenSigner(std::shared_ptr<const cred::StsTokenCredential> credential)
      : credential_(std::move(credential)) {}
  errors::Result<std::string> GetAccessKeyId() override { return credential_->AccessKeyId; }
  std::optional<utils::StringMap> GetExtraParam() override {
    return utils::StringMap{{"SecurityToken", credential_->AccessKeyStsToken}};
  }
  std::string GetName() const override { return "HMAC-SHA1"; }
  std::string GetType() const override { return ""; }
  std::string GetVersion() const override { return "1.0"; }
  errors::Result<std::string> Sign(const std::string& stringToSign,
                                   const std::string& suffix) override;

 private:
  std::shared_ptr<const cred::StsTokenCredential> credential_;
};

class BearerTokenSigner : public Signer {
 public:
  explicit BearerTokenSigner(std::shared_ptr<const cred::BearerTokenCredential> credential)
      : credential_(std::move(credential)) {}
  errors::Result<std::string> GetAccessKeyId() override { return std::string(); }
  std::optional<utils::StringMap> GetExtraParam() override {
    return utils::StringMap{{"BearerToken", credential_->BearerToken}};
  }
  std::string GetName() const override { return ""; }
  std::string GetType() const override { return "BEARERTOKEN"; }
  std::string GetVersion() const override { return "1.0"; }
  errors::Result<std::string> Sign(const std::string&, const std::string&) override {
    return std::string();
  }

 private:
  std::shared_ptr<const cred::BearerTokenCredential> credential_;
};

// Signs the key-pair refresh request with the RSA private key.
class SignerV2 : public Signer {
 public:
  explicit SignerV2(std::shared_ptr<const cred::RsaKeyPairCredential> credential)
      : credential_(std::move(credential)) {}
  errors::Result<std::string> GetAccessKeyId() override { return credential_->PublicKeyId; }
  std::optional<utils::StringMap> GetExtraParam() override { return std::nullopt; }
  std::string GetName() const override { return "SHA256withRSA"; }
  std::string GetType() const override { return "PRIVATEKEY"; }
  std::string GetVersion() const override { return "1.0"; }
  errors::Result<std::string> Sign(const std::string& stringToSign,
                                   const std::string& suffix) override;

 private:
  std::shared_ptr<const cred::RsaKeyPairCredential> credential_;
};

// Expiry bookkeeping shared by the refreshing signers.
struct credentialUpdater {
  std::int64_t credentialExpiration = 0;
  std::int64_t lastUpdateTimestamp = 0;
  double inAdvanceScale = 0;

  // Renewal is due once inAdvanceScale (0.95 by default) of the expiration has passed.
  bool needUpdateCredential(std::int64_t now);
};

// Common behaviour of the refreshing signers: the session, its lock and the refresh steps.
class RefreshingSigner : public Signer {
 public:
  errors::Result<std::string> GetAccessKeyId() override;
  std::string GetName() const override { return "HMAC-SHA1"; }
  std::string GetType() const override { return ""; }
  std::string GetVersion() const override { return "1.0"; }
  errors::Result<std::string> Sign(const std::string& stringToSign,
                                   const std::string& suffix) override;

  std::optional<SessionCredential> GetSessionCredential() const;
  credentialUpdater Updater() const;
  // The clock of expiry and renewal (the system's unless a test gives another).
  void SetClock(UnixClock clock);

 protected:
  explicit RefreshingSigner(CommonApi commonApi) : commonApi_(std::move(commonApi)) {}
  // Runs the refresh: build, send, then read the reply. Called with the lock held.
  errors::Status updateCredential();
  // Whether a refresh is due (no session yet, or the expiry test fires). Lock held.
  bool refreshDue();

  virtual errors::Result<std::shared_ptr<requests::CommonRequest>> buildRequestMethod() = 0;
  virtual errors::Result<responses::CommonResponse> refreshApi(
      const std::shared_ptr<requests::CommonRequest>& request) = 0;
  virtual errors::Status responseCallBack(const responses::CommonResponse& response) = 0;

  mutable std::mutex mutex_;
  credentialUpdater updater_;
  std::optional<SessionCredential> sessionCredential_;
  CommonApi commonApi_;
  UnixClock nowUnix_ = SystemUnixTime;
};

class RoleArnSigner : public RefreshingSigner {
 public:
  // Fails with SDK.InvalidParam for a duration outside 900 to 3600 seconds; the signer is
  // made all the same.
  static std::pair<std::shared_ptr<RoleArnSigner>, std::optional<errors::Error>> New(
      std::shared_ptr<const cred::RoleArnCredential> credential, CommonApi commonApi);

  std::optional<utils::StringMap> GetExtraParam() override;
  const std::string& RoleSessionName() const { return roleSessionName_; }

 protected:
  RoleArnSigner(std::shared_ptr<const cred::RoleArnCredential> credential, CommonApi commonApi)
      : RefreshingSigner(std::move(commonApi)), credential_(std::move(credential)) {}
  errors::Result<std::shared_ptr<requests::CommonRequest>> buildRequestMethod() override;
  errors::Result<responses::CommonResponse> refreshApi(
      const std::shared_ptr<requests::CommonRequest>& request) override;
  errors::Status responseCallBack(const responses::CommonResponse& response) override;

 private:
  std::shared_ptr<const cred::RoleArnCredential> credential_;
  std::string roleSessionName_;
};

class InstanceRoleSigner : public RefreshingSigner {
 public:
  // `metadataTransport` reaches the metadata service; null means libcurl's, made on first use.
  InstanceRoleSigner(std::shared_ptr<const cred::InstanceRoleCredential> credential,
                     CommonApi commonApi,
                     std::shared_ptr<http::Transport> metadataTransport = nullptr);
  std::optional<utils::StringMap> GetExtraParam() override;

 protected:
  errors::Result<std::shared_ptr<requests::CommonRequest>> buildRequestMethod() override {
    return nullptr;
  }
  errors::Result<responses::CommonResponse> refreshApi(
      const std::shared_ptr<requests::CommonRequest>& request) override;
  errors::Status responseCallBack(const responses::CommonResponse& response) override;

 private:
  std::shared_ptr<const cred::InstanceRoleCredential> credential_;
  std::shared_ptr<http::Transport> metadataTransport_;
};

class SignerKeyPair : public RefreshingSigner {
 public:
  static std::pair<std::shared_ptr<SignerKeyPair>, std::optional<errors::Error>> New(
      std::shared_ptr<const cred::RsaKeyPairCredential> credential, CommonApi commonApi);
  std::optional<utils::StringMap> GetExtraParam() override { return utils::StringMap{}; }

 protected:
  SignerKeyPair(std::shared_ptr<const cred::RsaKeyPairCredential> credential, CommonApi commonApi)
      : RefreshingSigner(std::move(commonApi)), credential_(std::move(credential)) {}
  errors::Result<std::shared_ptr<requests::CommonRequest>> buildRequestMethod() override;
  errors::Result<responses::CommonResponse> refreshApi(
      const std::shared_ptr<requests::CommonRequest>& request) override;
  errors::Status responseCallBack(const responses::CommonResponse& response) override;

 private:
  std::shared_ptr<const cred::RsaKeyPairCredential> credential_;
};

// The signer of a credential. An unknown kind gives no signer and SDK.UnsupportedCredential;
// an out-of-range session duration gives the signer together with SDK.InvalidParam.
struct SignerResult {
  std::shared_ptr<Signer> signer;
  std::optional<errors::Error> error;
};
// `clock`, when given, is the refreshing signers' clock.
SignerResult NewSignerWithCredential(const std::shared_ptr<const cred::Credential>& credential,
                                     CommonApi commonApi, UnixClock clock = nullptr);

}  // namespace sdk::auth::signers
