#include "sdk/auth/signers/algorithms.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include <memory>

#include "sdk/utils/utils.h"

namespace sdk::auth::signers {

std::string ShaHmac1(const std::string& source, const std::string& secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(source.data()), source.size(), digest, &length);
  return utils::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

errors::Result<std::string> Sha256WithRsa(const std::string& source, const std::string& secret) {
  auto der = utils::Base64Decode(secret);
  if (!der) return errors::Fail(errors::Error::New("the private key is not valid base64"));
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der->size())),
      &PKCS8_PRIV_KEY_INFO_free);
  if (!info) return errors::Fail(errors::Error::New("the private key is not a PKCS#8 key"));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKCS82PKEY(info.get()),
                                                          &EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return errors::Fail(errors::Error::New("the private key is not an RSA key"));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t length = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(source.data()), source.size()) != 1) {
    return errors::Fail(errors::Error::New("RSA signing failed"));
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(source.data()), source.size()) != 1) {
    return errors::Fail(errors::Error::New("RSA signing failed"));
  }
  signature.resize(length);
  return utils::Base64Encode(signature);
}

}  // namespace sdk::auth::signers
