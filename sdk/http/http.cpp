/*
 * String helpers for HTTP: one gives header names a single spelling, two cut the scheme or host
 * out of a URL, and one masks credential values in a query.
 */
#include "sdk/http/http.h"

#include <cctype>

#include "sdk/utils/utils.h"

namespace sdk::http {

// Upper-cases the first letter and any letter after a dash, so x-MULTI-id becomes X-Multi-Id.
std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

std::string UrlScheme(std::string_view url) {
  std::size_t end = url.find("://");
  return end == std::string_view::npos ? std::string() : utils::ToLower(url.substr(0, end));
}

// A port number is kept but an empty one is dropped: h:80/x gives h:80, h:/x gives h.
std::string UrlHost(std::string_view url) {
  std::size_t scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string host(url.substr(start, end == std::string_view::npos ? url.npos : end - start));
  if (!host.empty() && host.back() == ':') host.pop_back();
  return host;
}

std::string MaskCredentialQuery(std::string url) {
  for (std::string_view key : {"SecurityToken=", "Signature="}) {
    std::size_t at = 0;
    while ((at = url.find(key, at)) != std::string::npos) {
      // The key must start a parameter, so XSignature= is passed over.
      if (at > 0 && url[at - 1] != '?' && url[at - 1] != '&') {
        at += key.size();
        continue;
      }
      std::size_t begin = at + key.size();
      std::size_t end = url.find('&', begin);
      if (end == std::string::npos) end = url.size();
      url.replace(begin, end - begin, utils::Mask(url.substr(begin, end - begin)));
      // Offsets past begin are stale once the mask changes the length.
      at = begin;
    }
  }
  return url;
}

}  // namespace sdk::http
