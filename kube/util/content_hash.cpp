/*
 * Hashes the input with SHA-256, writes the first five digest bytes as ten hex characters, high
 * half first, and then replaces five of the sixteen possible characters.
 */
#include "kube/util/content_hash.h"

#include <openssl/sha.h>

namespace kube {

std::string ContentHashSuffix(std::string_view encoded) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 5; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  // The replacements are not hex digits, so distinct digits stay distinct: a byte 0x3a is written
  // as "3a" and becomes "km".
  for (char& c : out) {
    switch (c) {
      case '0':
        c = 'g';
        break;
      case '1':
        c = 'h';
        break;
      case '3':
        c = 'k';
        break;
      case 'a':
        c = 'm';
        break;
      case 'e':
        c = 't';
        break;
      default:
        break;
    }
  }
  return out;
}

}  // namespace kube
