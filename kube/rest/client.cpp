/*
 * Builds HTTP requests against one API server, sends them through a pluggable transport and turns
 * the answers into results or typed errors. The chained setters just store parts of the request,
 * and a bad name or namespace is remembered in error_ until the send. Do, DoRaw and Stream all go
 * through Send, which checks that error, waits on the client's rate limiter, calls Build and
 * passes the result to the transport. Do and Stream then run Check over the response, whereas
 * DoRaw skips it and hands back error statuses as ordinary responses. Each Request shares
 * ownership of its RESTClient, so the client outlives the requests made from it.
 */
#include "kube/rest/client.h"

#include <fmt/format.h>

#include <cstring>
#include <thread>

#include "kube/api/errors.h"
#include "kube/api/status.h"
#include "kube/codec/json.h"
#include "kube/rest/headers.h"
#include "kube/rest/transport.h"
#include "kube/rest/warning_header.h"
#include "kube/util/strings.h"

namespace kube::rest {
namespace {

// Appends one piece to a path with exactly one slash between them, trimming slashes at both ends
// of the piece: "/k8s" and "/api/v1/" give "/k8s/api/v1". A piece that is empty after trimming
// adds nothing, which lets Build pass unset parts without checking them. Slashes inside a piece
// are kept.
void JoinPath(std::string& path, std::string_view segment) {
  while (!segment.empty() && segment.front() == '/') segment.remove_prefix(1);
  while (!segment.empty() && segment.back() == '/') segment.remove_suffix(1);
  if (segment.empty()) return;
  if (path.empty() || path.back() != '/') path += '/';
  path += segment;
}

// A name or namespace becomes one path segment, so it may not be "." or ".." or hold '/' or '%'.
// The tunnel carries the path decoded, so '?' and '#' would end the path there and turn the
// rest into a query or fragment: a request for another object. No Kubernetes name can hold
// either, so they are refused too.
std::optional<std::string> InvalidSegment(std::string_view what, std::string_view value) {
  // All problems are gathered into one message: "a/b?c" reports both '/' and '?'. An empty value
  // passes, because an empty namespace is legal; Name refuses an empty name itself.
  std::vector<std::string> msgs;
  if (value == "." || value == "..") msgs.push_back(fmt::format("may not be '{}'", value));
  for (char c : {'/', '%', '?', '#'}) {
    if (value.find(c) != std::string_view::npos)
      msgs.push_back(fmt::format("may not contain '{}'", c));
  }
  if (msgs.empty()) return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < msgs.size(); ++i) joined += (i ? " " : "") + msgs[i];
  return fmt::format("invalid {} \"{}\": [{}]", what, value, joined);
}

// Whether a body may be a Status object: some "Status" in it is the value of a "kind" member.
// A success body is only parsed for a failed Status when this holds, so that a table with a
// "Status" column (most of them) is not parsed twice.
bool MayBeStatus(std::string_view body) {
  constexpr std::string_view kValue = "\"Status\"", kKey = "\"kind\"";
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  // memmem rather than find: find stops at every quote of the body, and JSON is full of them.
  auto find = [&](size_t from) -> size_t {
    const void* hit = memmem(body.data() + from, body.size() - from, kValue.data(), kValue.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - body.data())
               : std::string_view::npos;
  };
  for (size_t at = find(0); at != std::string_view::npos; at = find(at + kValue.size())) {
    // Walks backwards from the hit over blanks, a colon and more blanks to the key. {"kind" :
    // "Status"} matches, while {"name": "Status"} reaches the colon but fails on the key, and the
    // search moves on to the next hit.
    size_t i = at;
    while (i > 0 && space(body[i - 1])) --i;
    if (i == 0 || body[i - 1] != ':') continue;
    --i;
    while (i > 0 && space(body[i - 1])) --i;
    if (i >= kKey.size() && body.substr(i - kKey.size(), kKey.size()) == kKey) return true;
  }
  return false;
}

}  // namespace

Result<nlohmann::json> Response::JSON() const { return codec::ParseJSON(body); }

// tokens_ starts from the clamped burst_, so burst_ must stay declared before tokens_ in the
// class. The bucket starts full, and a burst below 1 counts as 1.
RateLimiter::RateLimiter(float qps, int burst)
    : qps_(qps),
      burst_(burst < 1 ? 1 : burst),
      tokens_(burst_),
      last_(std::chrono::steady_clock::now()) {}

void RateLimiter::Accept() {
  if (qps_ <= 0) return;
  std::unique_lock lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  // Refills for the time elapsed since the last call, capped at burst_ so that a long idle period
  // cannot save up more than one burst.
  tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * qps_);
  last_ = now;
  // The token is taken even when none is left, so the balance goes negative and acts as a queue:
  // each later caller sees a deeper debt and waits longer. At 50 QPS a balance of -1 means a 20 ms
  // wait and -2 means 40 ms.
  tokens_ -= 1;
  if (tokens_ >= 0) return;
  auto wait = std::chrono::duration<double>(-tokens_ / qps_);
  // The sleep happens outside the lock; otherwise other callers would block on the mutex instead
  // of booking their own place.
  lock.unlock();
  std::this_thread::sleep_for(wait);
}

Request::Request(std::shared_ptr<const RESTClient> client, std::string verb)
    : client_(std::move(client)), verb_(std::move(verb)) {}

Request& Request::Prefix(std::string_view segment) {
  JoinPath(prefix_, segment);
  return *this;
}

// Replaces whatever Prefix has collected so far, so a Prefix call meant to extend the group
// version has to come after this one.
Request& Request::GroupVersion(const api::GroupVersion& gv) {
  prefix_.clear();
  JoinPath(prefix_, gv.APIPath());
  return *this;
}

Request& Request::AbsPath(std::string_view path) {
  abs_path_ = std::string(path);
  return *this;
}

Request& Request::Namespace(std::string_view ns) {
  // Only the first error is kept, since a chained setter cannot return one. The value is stored
  // regardless, and Send refuses the request before it reaches the transport.
  if (auto bad = InvalidSegment("namespace", ns); bad && !error_) error_ = Error::New(*bad);
  namespace_ = std::string(ns);
  namespace_set_ = true;
  return *this;
}

Request& Request::NamespaceIfScoped(std::string_view ns, bool scoped) {
  if (scoped) Namespace(ns);
  return *this;
}

Request& Request::Resource(std::string_view resource) {
  resource_ = std::string(resource);
  return *this;
}

Request& Request::Name(std::string_view name) {
  // An empty name would vanish from the path in JoinPath, and the request would then address the
  // whole collection instead of one object.
  if (name.empty() && !error_) error_ = Error::New("resource name may not be empty");
  if (auto bad = InvalidSegment("resource name", name); bad && !error_) error_ = Error::New(*bad);
  name_ = std::string(name);
  return *this;
}

Request& Request::SubResource(std::string_view subresource) {
  subresource_ = std::string(subresource);
  return *this;
}

Request& Request::Param(std::string_view key, std::string_view value) {
  params_.emplace_back(std::string(key), std::string(value));
  return *this;
}

Request& Request::SetHeader(std::string_view key, std::string_view value) {
  // Replaces earlier values of the header. The canonical key is what lets Build find a caller's
  // "accept" or "content-type" under its standard spelling and leave out the default.
  header_[CanonicalHeaderKey(key)] = {std::string(value)};
  return *this;
}

Request& Request::Body(std::string body, std::string_view content_type) {
  body_ = std::move(body);
  has_body_ = true;
  // With no content type given, a header set earlier stays in force, or else Build fills in the
  // client's default.
  if (!content_type.empty()) SetHeader("Content-Type", content_type);
  return *this;
}

Request& Request::JSONBody(const nlohmann::json& body) {
  return Body(codec::MarshalJSON(body), "application/json");
}

Request& Request::AcceptTable(bool include_object) {
  SetHeader("Accept", kTableAccept);
  if (include_object) Param("includeObject", "Object");
  return *this;
}

// Has no side effects on the request, so URLString can call it for messages. With base path
// "/k8s", prefix "/api/v1", namespace "demo", resource "Pods" and name "web" the path becomes
// "/k8s/api/v1/namespaces/demo/pods/web".
HTTPRequest Request::Build() const {
  HTTPRequest req;
  req.method = verb_;
  req.url = client_->Base();
  req.url.query.clear();
  std::string path = req.url.path;
  if (abs_path_) {
    // The absolute path still goes below the base URL's own path prefix; what it displaces is the
    // prefix, namespace, resource, name and subresource.
    JoinPath(path, *abs_path_);
  } else {
    JoinPath(path, prefix_);
    if (namespace_set_ && !namespace_.empty()) {
      JoinPath(path, "namespaces");
      JoinPath(path, namespace_);
    }
    JoinPath(path, ToLower(resource_));
    JoinPath(path, name_);
    JoinPath(path, subresource_);
  }
  // Appending a character rather than assigning "/" also keeps GCC 12 from a false -Wrestrict
  // report on the inlined string copy.
  if (path.empty()) path.push_back('/');
  req.url.path = std::move(path);
  req.url.query = params_;
  req.header = header_;
  if (!req.header.contains("Accept") && !client_->Content().accept_content_types.empty()) {
    req.header["Accept"] = {client_->Content().accept_content_types};
  }
  if (!req.header.contains("User-Agent")) req.header["User-Agent"] = {client_->UserAgent()};
  if (has_body_) {
    req.body = body_;
    if (!req.header.contains("Content-Type"))
      req.header["Content-Type"] = {client_->Content().content_type};
  }
  return req;
}

Result<Response> Request::DoRaw() const { return Send(nullptr); }

Result<Response> Request::Stream(const BodyWriter& write) const {
  // The writer's own failure (a closed output) is what the caller must see, not the transport
  // error it caused.
  std::optional<Error> write_error;
  BodyWriter keep_error = [&](std::string_view piece) -> Status {
    auto written = write(piece);
    if (!written && !write_error) write_error = written.error();
    return written;
  };
  auto resp = Send(&keep_error);
  // Tested before resp, because a failed writer usually makes the transport fail too and that
  // secondary error would hide the cause.
  if (write_error) return Fail(*write_error);
  if (!resp) return resp;
  auto checked = KUBE_TRY(Check(std::move(*resp)));
  // A transport that could not stream brought the body whole.
  if (!checked.body.empty()) {
    KUBE_TRY_STATUS(write(checked.body));
    checked.body.clear();
  }
  return checked;
}

Result<Response> Request::Send(const BodyWriter* write) const {
  // Comes before the limiter so that an invalid request neither waits nor uses up a token.
  if (error_) return Fail(*error_);
  if (client_->Limiter()) client_->Limiter()->Accept();
  HTTPRequest req = Build();
  if (write != nullptr) req.body_writer = *write;
  auto resp = client_->Transport()->RoundTrip(req);
  if (!resp) {
    return Fail(
        Error::Make<api::TransportError>(req.method, req.url.String(), req.url.host, resp.error()));
  }
  // Must run before the header is moved into the Response below.
  HandleWarnings(resp->header);
  return Response{resp->status_code, std::move(resp->header), std::move(resp->body)};
}

Result<Response> Request::Do() const { return Check(KUBE_TRY(DoRaw())); }

Result<Response> Request::Check(Response resp) const {
  std::string group;
  // Takes the group out of the prefix for the error context: "/apis/apps/v1" gives "apps", while
  // "/api/v1" has no "apis/" part and leaves the group empty.
  if (prefix_.starts_with("apis/") || prefix_.starts_with("/apis/")) {
    auto rest = std::string_view(prefix_).substr(prefix_.find("apis/") + 5);
    group = std::string(rest.substr(0, rest.find('/')));
  }
  if (resp.status_code < 200 || resp.status_code > 206) {
    api::RequestContext ctx{
        verb_, {group, resource_}, name_, HeaderGet(resp.header, "Content-Type")};
    return Fail(api::StatusErrorFromResponse(resp.status_code, resp.body, ctx));
  }
  // A success status may still carry a failed Status object.
  if (MayBeStatus(resp.body)) {
    // Parses without exceptions: malformed JSON yields a discarded value instead of a throw.
    auto obj = nlohmann::json::parse(resp.body, nullptr, false);
    if (auto st = api::DecodeStatus(obj); st && st->status == "Failure") {
      // A Status without a code of its own takes the HTTP status, so the error does not carry a
      // zero code.
      if (st->code == 0) st->code = resp.status_code;
      return Fail(Error::Make<api::StatusError>(std::move(*st)));
    }
  }
  return resp;
}

// HTTP failures come back from Do first, so the UnexpectedObjectError here means a success status
// whose body did not parse.
Result<nlohmann::json> Request::DoJSON() const {
  auto resp = KUBE_TRY(Do());
  auto obj = codec::ParseJSON(resp.body);
  if (!obj) {
    return Fail(Error::Make<api::UnexpectedObjectError>(
        fmt::format("the response of {} is not JSON: {}", URLString(), obj.error().Message())));
  }
  return obj;
}

Result<std::shared_ptr<RESTClient>> RESTClient::New(const Config& config) {
  URL base = KUBE_TRY(DefaultServerURL(config));
  // Zero stands for "not set" in both fields. A negative QPS passes through and leaves the limiter
  // null, which Send takes as no limit.
  float qps = config.qps == 0 ? 50.0f : config.qps;
  int burst = config.burst == 0 ? 300 : config.burst;
  std::shared_ptr<RateLimiter> limiter;
  if (qps > 0) limiter = std::make_shared<RateLimiter>(qps, burst);
  std::string agent = config.user_agent.empty() ? DefaultUserAgent() : config.user_agent;
  return std::make_shared<RESTClient>(std::move(base), TransportFor(config), config.content,
                                      std::move(agent), std::move(limiter));
}

RESTClient::RESTClient(URL base, std::shared_ptr<RoundTripper> transport, ContentConfig content,
                       std::string user_agent, std::shared_ptr<RateLimiter> limiter)
    : base_(std::move(base)),
      transport_(std::move(transport)),
      content_(std::move(content)),
      user_agent_(std::move(user_agent)),
      limiter_(std::move(limiter)) {}

// shared_from_this needs the client to be owned by a shared_ptr already; on a client built on the
// stack it throws std::bad_weak_ptr.
Request RESTClient::Verb(std::string verb) const {
  return Request(shared_from_this(), std::move(verb));
}

Request RESTClient::Patch(std::string_view patch_type) const {
  Request r = Verb("PATCH");
  r.SetHeader("Content-Type", patch_type);
  return r;
}

}  // namespace kube::rest
