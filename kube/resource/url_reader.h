#pragma once
// Manifests named by URL (-f https://host/app.yaml), read the way kubectl reads them: the URL as
// Go's net/url parses and prints it, redirects followed as Go's HTTP client follows them, a
// failed exchange or a server error (5xx) tried again up to three times a second apart, any
// other status than 200 refused. The exchange itself is the program's (its TLS and proxy
// settings), given as a URLGetter.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kube/rest/http.h"
#include "kube/util/clock.h"
#include "kube/util/error.h"

namespace kube::resource {

// One GET of an absolute http(s) URL exactly as given, redirects not followed. An error means
// that no HTTP reply came; its message is the cause alone ("dial tcp 127.0.0.1:1: connect:
// connection refused").
using URLReader = std::function<Result<rest::HTTPResponse>(const std::string& url)>;

// The most of a URL's body that is read. The body is held whole before its documents are read,
// so one that never ends is cut off here; a reader refuses a longer body with
// ErrURLBodyTooLarge(), and ReadURL does not try such a URL again.
inline constexpr size_t kMaxURLBodyBytes = size_t{256} << 20;
const Error& ErrURLBodyTooLarge();

// The program's reader, installed once at start like the fatal error handler: the toolkit
// opens no connections but its API server's. Without one, reading a URL fails.
void SetURLReader(URLReader reader);
const URLReader& DefaultURLReader();

// True for the names -f reads over HTTP ("http://..." and "https://...", lower case only, as in
// kubectl; anything else is a path).
bool IsURL(std::string_view name);

// Go's url.Parse then String(): the text requests and messages use, with the path escaped
// ("http://h/a b" -> "http://h/a%20b"). Errors read as Go's ("parse \"http://h:x\": invalid
// port \":x\" after host").
Result<std::string> NormalizeURL(std::string_view text);

// The body of a normalized URL. A failed exchange is an api::TransportError ("Get \"URL\":
// cause"), a refused status reads "unable to read URL \"URL\", server reported 404 Not Found,
// status code=404".
Result<std::string> ReadURL(const URLReader& get, kube::Clock& clock, const std::string& url);

}  // namespace kube::resource
