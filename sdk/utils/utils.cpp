/*
 * Produces request nonces, dates, digests and encoded text. A nonce flows from safeRandom and
 * RandStringBytes through newFromHash into NewUUID, which stamps the version and variant bits, and
 * GetUUID prints it as hex. Both date formatters break an instant down with UtcTime, and
 * ParseISO8601 reverses one of them. The only state kept between calls is the per-thread letter
 * generator.
 */
#include "sdk/utils/utils.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace sdk::utils {

namespace {

constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::mt19937_64& LetterGenerator() {
  // One generator per thread keeps RandStringBytes safe for concurrent use without a lock;
  // each is seeded from the random device, so every process draws differently.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

std::tm UtcTime(std::time_t t) {
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

}  // namespace

// The function returns nothing, so a caller could not learn that the buffer went unfilled;
// RAND_bytes reports success as 1, and any other result ends the process.
void safeRandom(std::uint8_t* buffer, std::size_t size) {
  if (RAND_bytes(buffer, static_cast<int>(size)) != 1) {
    std::fputs("sdk: the system random source failed; no request nonce can be made\n", stderr);
    std::abort();
  }
}

std::string RandStringBytes(int n) {
  std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
  std::string out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(kLetters[pick(LetterGenerator())]);
  return out;
}

UUID newFromHash(const UUID& space, std::string_view name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  // Two updates hash the namespace followed by the name as one message; swapping them would give
  // another UUID. MD5 yields 16 bytes, exactly filling the result.
  EVP_DigestUpdate(ctx, space.data(), space.size());
  EVP_DigestUpdate(ctx, name.data(), name.size());
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  UUID out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = digest[i];
  return out;
}

UUID NewUUID() {
  UUID space{};
  safeRandom(space.data(), space.size());
  UUID out = newFromHash(space, RandStringBytes(16));
  // The version nibble reads 2 and the variant bits are those of RFC 4122.
  out[6] = static_cast<std::uint8_t>((out[6] & 0x0f) | 0x20);
  // Keeps the low six bits and sets the top two to 10, so 0xc7 becomes 0x87. Both stamps have to
  // come after the hashing, which produces all 16 bytes.
  out[8] = static_cast<std::uint8_t>((out[8] & 0x3f) | 0x80);
  return out;
}

std::string GetUUID() {
  static constexpr char kHex[] = "0123456789abcdef";
  UUID id = NewUUID();
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : id) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::string GetMD5Base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string FormatISO8601(std::time_t t) {
  std::tm tm = UtcTime(t);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string FormatRFC2616(std::time_t t) {
  // Fixed English names, indexed by tm_wday (0 is Sunday) and tm_mon (0 is January), keep the text
  // independent of the locale, which strftime would follow.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm = UtcTime(t);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string GetTimeInFormatISO8601() { return FormatISO8601(std::time(nullptr)); }
std::string GetTimeInFormatRFC2616() { return FormatRFC2616(std::time(nullptr)); }

std::optional<std::time_t> ParseISO8601(std::string_view text) {
  if (text.size() != 20) return std::nullopt;
  std::tm tm{};
  int year, month, day, hour, minute, second;
  char tail = 0;
  std::string copy(text);
  // All seven conversions must succeed, the last one taking the Z. Widths in the format are only
  // upper limits, so the separators are also checked at their fixed positions.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                  &second, &tail) != 7 ||
      tail != 'Z' || text[4] != '-' || text[7] != '-' || text[10] != 'T') {
    return std::nullopt;
  }
  // Second 60 admits a leap second; timegm carries it over, so 23:59:60 becomes 00:00:00 of the
  // next day.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  // The bytes are taken as unsigned because a negative char would index outside kHex. For é, the
  // UTF-8 bytes c3 a9 come out as %C3%A9.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

std::string GetUrlFormedMap(const StringMap& source) {
  std::string out;
  for (const auto& [key, value] : source) {
    // Each pair adds at least an equals sign, so out is empty only before the first pair, even
    // when that key is empty.
    if (!out.empty()) out.push_back('&');
    out += QueryEscape(key);
    out.push_back('=');
    out += QueryEscape(value);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  // Every started group of three bytes takes four characters: 5 bytes give 4 * (7 / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL that its count leaves out; it falls on the string's
  // own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    char c = clean[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || (c == '=' && i + 2 >= clean.size());
    if (!ok) return std::nullopt;
  }
  // Rejects text such as ab=c, where padding precedes a data character; the loop above lets it
  // through.
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=' && clean.back() != '=')
    return std::nullopt;
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()),
                          static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes; drop them.
  std::size_t pad = 0;
  // For aGVsbG8= the decoder reports 6 bytes, and one padding character brings that down to 5.
  if (!clean.empty() && clean.back() == '=') ++pad;
  if (clean.size() >= 2 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::optional<std::string> LookupEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string Getenv(const char* name) { return LookupEnv(name).value_or(""); }

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The mask has a fixed length, so it does not give away the secret's; an empty secret stays empty,
// which shows that there was none.
std::string Mask(std::string_view secret) {
  if (secret.empty()) return std::string();
  return "******";
}

}  // namespace sdk::utils
