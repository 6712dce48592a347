#pragma once
// The signer contract: what the two signature schemes ask of a credential (the access key id
// to announce, extra parameters such as a security token, and the signature itself).
#include <optional>
#include <string>

#include "sdk/errors/error.h"
#include "sdk/utils/utils.h"

namespace sdk::auth {

class Signer {
 public:
  virtual ~Signer() = default;
  // May renew a session credential first, and so fail.
  virtual errors::Result<std::string> GetAccessKeyId() = 0;
  // Parameters that must travel with the request; nullopt when the signer has none.
  virtual std::optional<utils::StringMap> GetExtraParam() = 0;
  virtual std::string GetName() const = 0;
  virtual std::string GetType() const = 0;
  virtual std::string GetVersion() const = 0;
  // The signature of the string to sign with the secret followed by `secretSuffix`. Fails
  // when there is no usable key (an undecodable private key, no session credential).
  virtual errors::Result<std::string> Sign(const std::string& stringToSign,
                                           const std::string& secretSuffix) = 0;
};

}  // namespace sdk::auth
