#pragma once
// Credential records: who the caller is. Each kind maps to one signer (see
// sdk/auth/signers/signer_factory.h); the program itself uses the access-key and
// security-token kinds, the others obtain short-lived session keys from a service.
#include <cstdint>
#include <string>

namespace sdk::auth::credentials {

class Credential {
 public:
  virtual ~Credential() = default;
  // The name of the record's type, for error texts.
  virtual std::string TypeName() const = 0;
};

struct AccessKeyCredential : Credential {
  AccessKeyCredential(std::string id, std::string secret)
      : AccessKeyId(std::move(id)), AccessKeySecret(std::move(secret)) {}
  std::string TypeName() const override { return "*credentials.AccessKeyCredential"; }
  std::string AccessKeyId, AccessKeySecret;
};

// The older form of AccessKeyCredential.
struct BaseCredential : Credential {
  BaseCredential(std::string id, std::string secret)
      : AccessKeyId(std::move(id)), AccessKeySecret(std::move(secret)) {}
  std::string TypeName() const override { return "*credentials.BaseCredential"; }
  std::string AccessKeyId, AccessKeySecret;
};

struct StsTokenCredential : Credential {
  StsTokenCredential(std::string id, std::string secret, std::string token)
      : AccessKeyId(std::move(id)),
        AccessKeySecret(std::move(secret)),
        AccessKeyStsToken(std::move(token)) {}
  std::string TypeName() const override { return "*credentials.StsTokenCredential"; }
  std::string AccessKeyId, AccessKeySecret, AccessKeyStsToken;
};

struct BearerTokenCredential : Credential {
  explicit BearerTokenCredential(std::string token) : BearerToken(std::move(token)) {}
  std::string TypeName() const override { return "*credentials.BearerTokenCredential"; }
  std::string BearerToken;
};

struct RoleArnCredential : Credential {
  std::string TypeName() const override { return "*credentials.RoleArnCredential"; }
  std::string AccessKeyId, AccessKeySecret, RoleArn, RoleSessionName;
  std::int64_t RoleSessionExpiration = 0;
  std::string Policy, StsRegion;
};

// The older form of RoleArnCredential.
struct StsRoleArnCredential : Credential {
  std::string TypeName() const override { return "*credentials.StsRoleArnCredential"; }
  std::string AccessKeyId, AccessKeySecret, RoleArn, RoleSessionName;
  std::int64_t RoleSessionExpiration = 0;
};

struct InstanceRoleCredential : Credential {
  explicit InstanceRoleCredential(std::string role) : RoleName(std::move(role)) {}
  std::string TypeName() const override { return "*credentials.InstanceRoleCredential"; }
  std::string RoleName;
};

// The older form of InstanceRoleCredential.
struct StsRoleNameOnInstanceCredential : Credential {
  explicit StsRoleNameOnInstanceCredential(std::string role) : RoleName(std::move(role)) {}
  std::string TypeName() const override { return "*credentials.StsRoleNameOnInstanceCredential"; }
  std::string RoleName;
};

struct RsaKeyPairCredential : Credential {
  std::string TypeName() const override { return "*credentials.RsaKeyPairCredential"; }
  // Standard base64 of a PKCS#8 (DER) RSA private key; line feeds are ignored.
  std::string PrivateKey;
  std::string PublicKeyId;
  std::int64_t SessionExpiration = 0;
};

}  // namespace sdk::auth::credentials
