#pragma once
// The REST client: a fluent request builder over one server and one transport. A request names
// its verb, group version, namespace, resource, name, subresource, query parameters, headers and
// body; Do() sends it and turns an error status into a StatusError (the only place that does),
// after passing the response's Warning headers to the process-wide warning handler.
//
//   auto pods = client->Get().GroupVersion({"", "v1"}).Namespace("demo").Resource("pods")
//                   .Param("limit", "500").Do();
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kube/api/schema.h"
#include "kube/rest/config.h"
#include "kube/rest/http.h"

namespace kube::rest {

// Accept header that asks for a server-side Table, falling back to plain JSON.
inline constexpr std::string_view kTableAccept =
    "application/json;as=Table;v=v1;g=meta.k8s.io,application/"
    "json;as=Table;v=v1beta1;g=meta.k8s.io,"
    "application/json";

// Patch body types.
inline constexpr std::string_view kJSONPatchType = "application/json-patch+json";
inline constexpr std::string_view kMergePatchType = "application/merge-patch+json";
inline constexpr std::string_view kStrategicMergePatchType =
    "application/strategic-merge-patch+json";
inline constexpr std::string_view kApplyPatchType = "application/apply-patch+yaml";

struct Response {
  int status_code = 0;
  Header header;
  std::string body;
  // The body as JSON (an error when it is not JSON).
  Result<nlohmann::json> JSON() const;
};

// A token bucket shared by the requests of one client.
class RateLimiter {
 public:
  RateLimiter(float qps, int burst);
  // Blocks until a request may go.
  void Accept();

 private:
  std::mutex mutex_;
  double qps_;
  double burst_;
  double tokens_;
  std::chrono::steady_clock::time_point last_;
};

class RESTClient;

class Request {
 public:
  Request(std::shared_ptr<const RESTClient> client, std::string verb);

  // Path parts, joined in this order: prefix (or group version), namespaces/<ns>, resource,
  // name, subresource. AbsPath replaces the whole path.
  Request& Prefix(std::string_view segment);
  Request& GroupVersion(const api::GroupVersion& gv);
  Request& AbsPath(std::string_view path);
  Request& Namespace(std::string_view ns);
  // Sets the namespace only when the resource is namespaced.
  Request& NamespaceIfScoped(std::string_view ns, bool scoped);
  Request& Resource(std::string_view resource);
  Request& Name(std::string_view name);
  Request& SubResource(std::string_view subresource);
  Request& Param(std::string_view key, std::string_view value);
  Request& SetHeader(std::string_view key, std::string_view value);
  // A body; the content type defaults to the client's.
  Request& Body(std::string body, std::string_view content_type = {});
  Request& JSONBody(const nlohmann::json& body);
  // Asks for a server-side Table (and the full object in each row when include_object).
  Request& AcceptTable(bool include_object);

  std::string Verb() const { return verb_; }
  HTTPRequest Build() const;
  std::string URLString() const { return Build().url.String(); }

  // Sends the request: transport failures become TransportError, statuses outside 200-206
  // become StatusError.
  Result<Response> Do() const;
  // Do() and decode the body as JSON.
  Result<nlohmann::json> DoJSON() const;
  // Sends the request and returns whatever came back (only transport failures are errors).
  Result<Response> DoRaw() const;
  // Do(), except that the body of a success goes to `write` as it arrives (in one piece when the
  // transport cannot stream), so that a long body is never held whole; the returned response's
  // body is then empty. An error of `write` ends the request with that error.
  Result<Response> Stream(const BodyWriter& write) const;

 private:
  std::shared_ptr<const RESTClient> client_;
  std::string verb_;
  std::string prefix_;
  std::optional<std::string> abs_path_;
  std::string namespace_;
  bool namespace_set_ = false;
  std::string resource_;
  std::string name_;
  std::string subresource_;
  std::vector<std::pair<std::string, std::string>> params_;
  Header header_;
  std::string body_;
  bool has_body_ = false;
  std::optional<Error> error_;

  Result<Response> Send(const BodyWriter* write) const;
  // The error handling of Do() over a response already received.
  Result<Response> Check(Response resp) const;
};

class RESTClient : public std::enable_shared_from_this<RESTClient> {
 public:
  // A client for config.host whose requests go through TransportFor(config).
  static Result<std::shared_ptr<RESTClient>> New(const Config& config);
  // A client over an existing transport (shared by clients of one config).
  RESTClient(URL base, std::shared_ptr<RoundTripper> transport, ContentConfig content,
             std::string user_agent, std::shared_ptr<RateLimiter> limiter);

  Request Verb(std::string verb) const;
  Request Get() const { return Verb("GET"); }
  Request Post() const { return Verb("POST"); }
  Request Put() const { return Verb("PUT"); }
  Request Delete() const { return Verb("DELETE"); }
  Request Patch(std::string_view patch_type) const;

  const URL& Base() const { return base_; }
  const std::shared_ptr<RoundTripper>& Transport() const { return transport_; }
  const ContentConfig& Content() const { return content_; }
  const std::string& UserAgent() const { return user_agent_; }
  const std::shared_ptr<RateLimiter>& Limiter() const { return limiter_; }

 private:
  URL base_;
  std::shared_ptr<RoundTripper> transport_;
  ContentConfig content_;
  std::string user_agent_;
  std::shared_ptr<RateLimiter> limiter_;
};

}  // namespace kube::rest
