#pragma once
// Credential providers: find a credential outside the program's own flags, in environment
// variables, in a profile of the user's credentials file, or at the instance metadata
// service. Resolve() gives a null credential and no error when a provider has nothing.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/auth/credentials/credentials.h"
#include "sdk/errors/error.h"

namespace sdk::provider {

using CredentialPtr = std::shared_ptr<const auth::credentials::Credential>;

class Provider {
 public:
  virtual ~Provider() = default;
  virtual errors::Result<CredentialPtr> Resolve() = 0;
};

// ORBIS_CLOUD_ACCESS_KEY_ID and ORBIS_CLOUD_ACCESS_KEY_SECRET.
class EnvProvider : public Provider {
 public:
  errors::Result<CredentialPtr> Resolve() override;
};

// A section of the credentials file (ORBIS_CLOUD_CREDENTIALS_FILE, or
// ~/.orbiscloud/credentials with "~" taken from USERPROFILE).
class ProfileProvider : public Provider {
 public:
  explicit ProfileProvider(std::string profile = "default") : Profile(std::move(profile)) {}
  errors::Result<CredentialPtr> Resolve() override;
  std::string Profile;
};

// The credential that section `profile` of a credentials file holds, from the file's `text`
// (INI); `path` names the file in errors.
errors::Result<CredentialPtr> ProfileCredential(std::string_view text, const std::string& path,
                                                const std::string& profile);

struct MetadataReply {
  int status = 0;
  std::string body;
};
// The metadata GET operation: a URL in, status and body out.
using MetadataGet = std::function<errors::Result<MetadataReply>(const std::string& url)>;

// The role named by ORBIS_CLOUD_KIVO_METADATA, read from the instance metadata service.
class InstanceCredentialsProvider : public Provider {
 public:
  // `get` reaches the metadata service; by default over libcurl.
  explicit InstanceCredentialsProvider(MetadataGet get = nullptr);
  errors::Result<CredentialPtr> Resolve() override;

 private:
  MetadataGet get_;
};

// The module-level providers.
EnvProvider& ProviderEnv();
ProfileProvider& ProviderProfile();
InstanceCredentialsProvider& ProviderInstance();

}  // namespace sdk::provider
