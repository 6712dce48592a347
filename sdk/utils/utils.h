#pragma once
// Small helpers shared by every part of the Cloud API client: the request nonce, the
// content digest, the date texts used in signatures, form encoding and base64.
#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sdk::utils {

// Header, query and form parameter maps. std::map keeps keys in byte-wise order, which is
// the order every canonical form of the signature schemes needs.
using StringMap = std::map<std::string, std::string>;

using UUID = std::array<std::uint8_t, 16>;

// 32 lower-case hexadecimal digits of a fresh NewUUID(), no hyphens.
std::string GetUUID();
// A name-based (MD5) UUID over a cryptographically random namespace and a random name.
UUID NewUUID();
// The first 16 bytes of MD5(namespace || name).
UUID newFromHash(const UUID& space, std::string_view name);
// n letters drawn from a-z and A-Z by a per-thread pseudo-random generator.
std::string RandStringBytes(int n);
// Fills the buffer from the system's cryptographic random source; a failure there leaves no
// way to make a nonce, so the process stops.
void safeRandom(std::uint8_t* buffer, std::size_t size);

// Standard base64 (with padding) of the MD5 digest of the bytes: always 24 characters.
std::string GetMD5Base64(std::string_view bytes);

// The current time in UTC as 2024-03-05T07:08:09Z.
std::string GetTimeInFormatISO8601();
// The current time as an HTTP date: Tue, 05 Mar 2024 07:08:09 GMT.
std::string GetTimeInFormatRFC2616();
// The same two forms for a given instant (seconds since the Unix epoch).
std::string FormatISO8601(std::time_t t);
std::string FormatRFC2616(std::time_t t);
// Reads the ISO 8601 form back (UTC, "Z" suffix); nullopt when the text has another shape.
std::optional<std::time_t> ParseISO8601(std::string_view text);

// application/x-www-form-urlencoded text of the map, keys sorted byte-wise.
std::string GetUrlFormedMap(const StringMap& source);
// Form encoding of one text: unreserved bytes stay, a blank becomes "+", every other byte
// becomes %XX with upper-case digits.
std::string QueryEscape(std::string_view text);

// Standard base64 with padding.
std::string Base64Encode(std::string_view bytes);
// Decodes standard base64; line feeds and carriage returns are ignored. nullopt when the
// text is not valid base64.
std::optional<std::string> Base64Decode(std::string_view text);

// The value of an environment variable, nullopt when unset.
std::optional<std::string> LookupEnv(const char* name);
// The value of an environment variable, empty when unset.
std::string Getenv(const char* name);

// The mask written in place of a security token or secret in debug and log output.
std::string Mask(std::string_view secret);

// ASCII lower case; header names, schemes and product codes compare without case.
std::string ToLower(std::string_view text);

}  // namespace sdk::utils
