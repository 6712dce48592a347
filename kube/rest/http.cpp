/*
 * Turns URLs from text into decoded parts and back, and brings header names to one spelling.
 * Parsing cuts the text at its delimiters first and decodes each piece afterwards, so an escaped
 * delimiter such as %3D stays data. String encodes the pieces again with the matching rules, where
 * a space is '+' in a query but %20 in a path.
 */
#include "kube/rest/http.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace kube::rest {
namespace {

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// Path bytes Go leaves as they are when it escapes a URL path.
bool PathSafe(unsigned char c) {
  return Unreserved(c) ||
         std::string_view("$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

void Escape(std::string& out, std::string_view s, bool path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (path ? PathSafe(c) : Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (!path && c == ' ') {
      out += '+';
    } else {
      // The high four bits give the first digit: '=' is 0x3D, so 3 and 13 become "%3D".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> Unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A digit beyond the end counts as invalid, so a trailing "%" or "%4" fails instead of
      // reading past the view.
      int hi = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) return Fail(fmt::format("invalid URL escape \"{}\"", s.substr(i, 3)));
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (query && c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    // A single character outside the token set leaves the whole name as it came, case included.
    if (!IsTokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (auto& ch : out) {
    unsigned char c = static_cast<unsigned char>(ch);
    ch = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
    upper = ch == '-';
  }
  return out;
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + "://";
  out += host;
  // Without this slash, host "h" and path "api" would run together as "hapi".
  if (!path.empty() && path.front() != '/' && !host.empty()) out += '/';
  Escape(out, path, /*path=*/true);
  if (!query.empty()) {
    // Go encodes query values sorted by key (stable for repeated keys); log lines and the
    // tunnel's canonical path both rely on that order.
    auto sorted = query;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '?';
    bool first = true;
    for (const auto& [k, v] : sorted) {
      if (!first) out += '&';
      first = false;
      Escape(out, k, false);
      out += '=';
      Escape(out, v, false);
    }
  }
  return out;
}

Result<URL> URL::Parse(std::string_view text) {
  URL u;
  std::string_view rest = text;
  // The fragment goes first, so a '?' behind '#' is not taken for the start of a query.
  if (auto frag = rest.find('#'); frag != std::string_view::npos) rest = rest.substr(0, frag);
  if (auto sep = rest.find("://"); sep != std::string_view::npos) {
    u.scheme = std::string(rest.substr(0, sep));
    for (char& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    rest = rest.substr(sep + 3);
    auto end = rest.find_first_of("/?");
    u.host = std::string(rest.substr(0, end));
    // With no '/' or '?' after it, the host takes all the remaining text; substr(npos) would
    // throw, hence the explicit empty view.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  std::string_view raw_query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    raw_query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  u.path = KUBE_TRY(Unescape(rest, false));
  while (!raw_query.empty()) {
    auto amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    // Doubled or trailing '&' leaves empty pieces, which add no entry.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = KUBE_TRY(Unescape(pair.substr(0, eq), true));
    // A key without '=' gets an empty value, so "?a" is written back as "?a=".
    std::string value =
        eq == std::string_view::npos ? "" : KUBE_TRY(Unescape(pair.substr(eq + 1), true));
    u.query.emplace_back(std::move(key), std::move(value));
  }
  return u;
}

}  // namespace kube::rest
