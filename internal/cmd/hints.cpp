/*
 * Turns an error into advice by testing it against a few known causes in order and returning the
 * text for the first match, or an empty string.
 */
#include "internal/cmd/hints.h"

#include "pkg/config/client.h"
#include "pkg/proxy/transport.h"
#include "sdk/errors/server_error.h"

namespace tavor::cmd {

std::string ErrorHint(const kube::Error& err) {
  if (err.Is(config::AccessKeyOrSecretIsEmptyError)) {
    return "Set the access key with --access-key-id and --access-key-secret, or with the "
           "ORBISCLOUD_ACCESS_KEY and ORBISCLOUD_SECRET_KEY environment variables (temporary "
           "credentials also need --sts-token or ORBISCLOUD_STS_TOKEN).";
  }
  if (err.Is(config::RegionNotFoundError)) {
    return "Set the region with --region or with the ORBISCLOUD_REGION environment variable.";
  }
  // The service's code sits one level down, in the error that the API error carries. That error
  // may be of another type, hence the null check, and any other code falls through to the empty
  // result.
  if (const auto* api = err.As<proxy::APIError>()) {
    const auto* server = api->error.As<sdk::errors::ServerError>();
    if (server != nullptr && server->ErrorCode() == "SignatureDoesNotMatch") {
      return "The access key secret does not match the access key id: check "
             "--access-key-secret or ORBISCLOUD_SECRET_KEY against --access-key-id or "
             "ORBISCLOUD_ACCESS_KEY.";
    }
  }
  return {};
}

}  // namespace tavor::cmd
