#pragma once
// Signature composition: completes a request with the parameters and headers that the
// service's authentication needs, builds its string to sign and stores the signature.
// "ROA" requests carry it in the Authorization header, "RPC" requests in the query.
#include <functional>
#include <string>

#include "sdk/auth/signer.h"
#include "sdk/errors/error.h"
#include "sdk/requests/dresk_request.h"
#include "sdk/utils/debug.h"

namespace sdk::auth {

// Replaceable sources of the date text and the nonce (tests fix them): each takes the
// default producer and returns the text to use.
using TextHook = std::function<std::string(const std::function<std::string()>&)>;
extern TextHook hookGetDate;
extern TextHook hookGetNonce;

// The module's debug printer (made with the flag "sdk" on first use; tests may replace it).
utils::Debug& debug();

// Signs the request with the signer; `regionId` is used by the RPC scheme only.
errors::Status Sign(requests::DreskRequest& request, Signer& signer, const std::string& regionId);

// The canonical texts, exposed for tests and for the signature-mismatch hint.
std::string buildRoaStringToSign(requests::DreskRequest& request);
std::string buildRpcStringToSign(requests::DreskRequest& request);

}  // namespace sdk::auth
