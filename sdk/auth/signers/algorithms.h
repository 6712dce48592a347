#pragma once
// The two signature functions of the signers.
#include <string>

#include "sdk/errors/error.h"

namespace sdk::auth::signers {

// Base64 (with padding) of HMAC-SHA1(secret, source): always 28 characters.
std::string ShaHmac1(const std::string& source, const std::string& secret);

// Base64 of the RSASSA-PKCS1-v1_5 signature over SHA-256(source). `secret` is the base64
// text of a PKCS#8 (DER) RSA private key (line feeds ignored). A key that does not decode,
// is not RSA, or a signing failure is an error, never a crash.
errors::Result<std::string> Sha256WithRsa(const std::string& source, const std::string& secret);

}  // namespace sdk::auth::signers
