/*
 * Reads a manifest over HTTP through a reader function supplied by the program. ReadURL runs the
 * attempts; each one calls Get, which parses the URL, checks scheme and host, asks the reader and
 * follows redirects until a final reply or an error. Parse splits a text into a ParsedURL whose
 * String gives the text to request, and ResolveLocation turns a Location header into such a text
 * for the next step. SetURLReader fills one process-wide slot, but ReadURL uses the reader passed
 * to it.
 */
#include "kube/resource/url_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "kube/api/errors.h"
#include "kube/rest/transport.h"
#include "kube/util/quote.h"

namespace kube::resource {
namespace {

// kubectl's attempts and pause between them (a server error or a failed exchange).
constexpr int kAttempts = 3;
constexpr std::chrono::seconds kRetryPause{1};
// Go's HTTP client gives up at the tenth redirect.
constexpr int kMaxRedirects = 10;

// The parts of the URL grammar Go's net/url escapes differently.
enum class Part { kHost, kPath };

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's shouldEscape for hosts and paths.
bool ShouldEscape(unsigned char c, Part part) {
  if (IsAlnum(c)) return false;
  // A host keeps these as they are, among them the ':' before a port and the brackets of an IPv6
  // address.
  if (part == Part::kHost &&
      std::string_view("!$&'()*+,;=:[]<>\"").find(static_cast<char>(c)) != std::string_view::npos)
    return false;
  if (c == '-' || c == '_' || c == '.' || c == '~') return false;
  // In a path only '?' of this set is escaped, as it would start the query. For a host just '/',
  // '?' and '@' get this far, and they count as characters it cannot hold.
  if (std::string_view("$&+,/:;=?@").find(static_cast<char>(c)) != std::string_view::npos)
    return part == Part::kPath ? c == '?' : true;
  return true;
}

std::string Escape(std::string_view s, Part part) {
  std::string out;
  for (unsigned char c : s) {
    if (ShouldEscape(c, part) && !(part == Part::kHost && c < 0x80)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Go's unescape: "%XX" decoded; in a host, ASCII characters a host cannot hold are refused.
Result<std::string> Unescape(std::string_view s, Part part) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // substr stops at the end of the text, so a cut-off "%4" comes out shorter than three and is
      // refused before seq[2] is touched.
      std::string_view seq = s.substr(i, 3);
      if (seq.size() < 3 || Unhex(seq[1]) < 0 || Unhex(seq[2]) < 0)
        return Fail(fmt::format("invalid URL escape {}", Quote(seq)));
      out += static_cast<char>(Unhex(seq[1]) * 16 + Unhex(seq[2]));
      i += 2;
      continue;
    }
    if (part == Part::kHost && c < 0x80 && ShouldEscape(c, part))
      return Fail(fmt::format("invalid character {} in host name", Quote(s.substr(i, 1))));
    out += static_cast<char>(c);
  }
  return out;
}

// Go's validEncoded: a path that may be printed as written.
bool ValidEncodedPath(std::string_view s) {
  // '%' may stand because both callers run Unescape on the same text first, which refuses
  // malformed escapes.
  return std::all_of(s.begin(), s.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return std::string_view("!$&'()*+,;=:@[]%").find(ch) != std::string_view::npos ||
           !ShouldEscape(c, Part::kPath);
  });
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct ParsedURL {
  std::string scheme;
  std::string userinfo;  // with its '@'
  std::string host;      // decoded
  bool has_authority = false;
  std::string path;  // as printed (escaped)
  std::string query;
  bool has_query = false;
  std::string fragment;

  std::string String() const {
    // Always "scheme://", also without a host (Go would print "https:"), so that the text
    // parses again.
    std::string out = scheme + "://";
    out += userinfo;
    out += Escape(host, Part::kHost);
    if (!path.empty() && path.front() != '/' && !host.empty()) out += '/';
    out += path;
    if (has_query) out += "?" + query;
    if (!fragment.empty()) out += "#" + fragment;
    return out;
  }
};

// Go's url.Parse for absolute URLs with an authority ("scheme://..."); errors without the
// "parse \"...\": " wrapping.
Result<ParsedURL> Parse(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return Fail("net/url: invalid control character in URL");
  }
  ParsedURL u;
  std::string_view rest = text;
  // The fragment is cut off first and the query before the authority, so a '?' after '#' belongs
  // to the fragment and a '/' inside the query does not end the host.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    // Run for its error only: the fragment is stored as written.
    KUBE_TRY(Unescape(u.fragment, Part::kPath));
    rest = rest.substr(0, hash);
  }
  auto sep = rest.find("://");
  if (sep == std::string_view::npos) return Fail("missing protocol scheme");
  u.scheme = std::string(rest.substr(0, sep));
  for (char& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  rest = rest.substr(sep + 3);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.has_query = true;
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
    // A lone trailing '?' is kept ("ForceQuery"); it prints as it was written.
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  rest = rest.substr(authority.size());
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at + 1));
    authority = authority.substr(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    // The port is looked for after the bracket, since the address has colons of its own:
    // "[::1]:6443" leaves ":6443".
    auto close = authority.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    std::string_view port = authority.substr(close + 1);
    if (!ValidOptionalPort(port))
      return Fail(fmt::format("invalid port {} after host", Quote(port)));
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon);
    if (!ValidOptionalPort(port))
      return Fail(fmt::format("invalid port {} after host", Quote(port)));
  }
  u.host = KUBE_TRY(Unescape(authority, Part::kHost));
  std::string decoded = KUBE_TRY(Unescape(rest, Part::kPath));
  // Keeps the given spelling where it can: "/a%2Fb" stays, while "/a b" is printed from its
  // decoded form as "/a%20b". Printing both from the decoded form would turn %2F into a separator.
  u.path = ValidEncodedPath(rest) ? std::string(rest) : Escape(decoded, Part::kPath);
  return u;
}

// Removes "." and ".." segments as Go's ResolveReference does.
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref.front() == '/') {
    full = ref;
  } else {
    // Replaces what follows the base's last slash: "/b/c.yaml" with "../d.yaml" gives
    // "/b/../d.yaml", which the loop reduces to "/d.yaml". In a base without a slash, npos + 1
    // wraps to 0 and the base adds nothing.
    full = std::string(base.substr(0, base.rfind('/') + 1)) + std::string(ref);
  }
  std::vector<std::string_view> out;
  std::string_view rest = full;
  bool dir = false;
  while (!rest.empty() || dir) {
    if (rest.empty()) break;
    if (rest.front() == '/') rest.remove_prefix(1);
    auto slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    dir = seg == "." || seg == "..";
    if (seg == ".") continue;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(seg);
  }
  std::string path;
  for (auto seg : out) path += "/" + std::string(seg);
  // A path ending in "." or ".." names a directory and gets a closing slash: "/a/b/.." becomes
  // "/a/".
  if (dir || (!full.empty() && full.back() == '/' && !path.ends_with('/'))) path += '/';
  return path.empty() ? "/" : path;
}

// The URL a Location header names, relative to `base`.
Result<std::string> ResolveLocation(const ParsedURL& base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) {
    return KUBE_TRY(Parse(location)).String();
  }
  if (location.starts_with("//"))
    return KUBE_TRY(Parse(base.scheme + ":" + std::string(location))).String();
  ParsedURL next = base;
  next.fragment.clear();
  std::string_view ref = location;
  std::string ref_query;
  bool ref_has_query = false;
  if (auto hash = ref.find('#'); hash != std::string_view::npos) {
    next.fragment = std::string(ref.substr(hash + 1));
    ref = ref.substr(0, hash);
  }
  if (auto q = ref.find('?'); q != std::string_view::npos) {
    ref_has_query = true;
    ref_query = std::string(ref.substr(q + 1));
    ref = ref.substr(0, q);
  }
  // An empty reference, or one that is only a fragment, names the base document again, its query
  // included.
  if (ref.empty() && !ref_has_query) return next.String();
  if (!ref.empty()) {
    std::string decoded = KUBE_TRY(Unescape(ref, Part::kPath));
    std::string escaped = ValidEncodedPath(ref) ? std::string(ref) : Escape(decoded, Part::kPath);
    next.path = ResolvePath(base.path, escaped);
  }
  next.has_query = ref_has_query || (ref.empty() && base.has_query);
  // A new path drops the base's query, while "?x=1" alone keeps the path and replaces the query.
  next.query = ref_has_query ? ref_query : (ref.empty() ? base.query : "");
  return next.String();
}

// Go's Response.Status: the status line after the protocol ("404 Not Found").
std::string StatusText(const rest::HTTPResponse& resp) {
  std::string code = std::to_string(resp.status_code);
  // A status that lacks the code gets it in front: for 404, "Not Found" becomes "404 Not Found",
  // and an empty one takes the standard text.
  if (resp.status.starts_with(code)) return resp.status;
  if (resp.status.empty()) return code + " " + std::string(rest::StatusText(resp.status_code));
  return code + " " + resp.status;
}

Error ExchangeError(const ParsedURL& url, Error cause) {
  // Passed on as it is, so that the "Get URL:" prefix is not put on twice.
  if (dynamic_cast<const api::TransportError*>(&cause.Detail())) return cause;
  return Error::Make<api::TransportError>("GET", url.String(), url.host, std::move(cause));
}

bool IsRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// One GET as Go's default HTTP client makes it: redirects followed.
Result<rest::HTTPResponse> Get(const URLReader& get, const std::string& url) {
  ParsedURL current = KUBE_TRY(Parse(url));
  for (int redirects = 0;;) {
    // Go's transport checks the scheme first: a redirect may lead anywhere ("file:///...").
    if (current.scheme != "http" && current.scheme != "https") {
      return Fail(ExchangeError(
          current, Error::Format("unsupported protocol scheme {}", Quote(current.scheme))));
    }
    if (current.host.empty()) {
      return Fail(ExchangeError(current, Error::New("http: no Host in request URL")));
    }
    auto resp = get(current.String());
    if (!resp) return Fail(ExchangeError(current, resp.error()));
    if (!IsRedirect(resp->status_code)) return resp;
    // A redirect without a usable Location is returned as the final reply, and ReadURL then
    // refuses its status.
    auto location = resp->header.find("Location");
    if (location == resp->header.end() || location->second.empty() ||
        location->second.front().empty())
      return resp;
    auto next = ResolveLocation(current, location->second.front());
    if (!next) {
      return Fail(ExchangeError(
          current, Error::Format("failed to parse Location header {}: {}",
                                 Quote(location->second.front()), next.error().Message())));
    }
    // current moves on before the count is checked, so the error names the target that was not
    // requested. The tenth redirect fails, which makes ten requests at most per call.
    current = KUBE_TRY(Parse(*next));
    if (++redirects >= kMaxRedirects)
      return Fail(ExchangeError(current, Error::New("stopped after 10 redirects")));
  }
}

URLReader& Installed() {
  // Built on first use and empty until SetURLReader runs; ReadURL tests the reader it is given for
  // that empty state.
  static URLReader reader;
  return reader;
}

}  // namespace

const Error& ErrURLBodyTooLarge() {
  static const Error sentinel =
      Error::Format("the body is larger than {} MiB", kMaxURLBodyBytes >> 20);
  return sentinel;
}

void SetURLReader(URLReader reader) { Installed() = std::move(reader); }
const URLReader& DefaultURLReader() { return Installed(); }

bool IsURL(std::string_view name) {
  return name.starts_with("http://") || name.starts_with("https://");
}

Result<std::string> NormalizeURL(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) return Fail(fmt::format("parse {}: {}", Quote(text), parsed.error().Message()));
  return parsed->String();
}

Result<std::string> ReadURL(const URLReader& get, kube::Clock& clock, const std::string& url) {
  if (!get)
    return Fail(fmt::format("unable to read URL {}: this program cannot read URLs", Quote(url)));
  // Every way out of the loop other than a return sets this first, so the dereference at the end
  // is valid as long as kAttempts is at least 1.
  std::optional<Error> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Pauses come before the second and third attempts only, so a URL that keeps failing sleeps
    // two seconds in all.
    if (attempt > 0) clock.Sleep(kRetryPause);
    auto resp = Get(get, url);
    // Tested before the general failure, since another attempt would fetch the same oversized body
    // again.
    if (!resp && resp.error().Is(ErrURLBodyTooLarge())) {
      return Fail(
          Error::Format("unable to read URL {}: {}", Quote(url), ErrURLBodyTooLarge().Message()));
    }
    if (!resp) {
      last = resp.error();
      continue;
    }
    if (resp->status_code == 200) return std::move(resp->body);
    last = Error::Format("unable to read URL {}, server reported {}, status code={}", Quote(url),
                         StatusText(*resp), resp->status_code);
    // Only 5xx gets another attempt; a 404 or an unfollowed 302 ends the loop with the error just
    // stored.
    if (resp->status_code < 500 || resp->status_code >= 600) break;
  }
  return Fail(*last);
}

}  // namespace kube::resource
