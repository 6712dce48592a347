#pragma once
// Error kinds that come from talking to a Kubernetes API server. The fatal error handler
// recognises each of them and prints its own message form.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kube/util/error.h"

namespace kube::api {

struct StatusCause {
  std::string type;     // "FieldValueRequired", ...
  std::string message;  // "Required value"
  std::string field;    // "spec.containers[0].image"
};

struct StatusDetails {
  std::string name;
  std::string group;
  std::string kind;
  std::string uid;
  std::vector<StatusCause> causes;
  std::optional<int32_t> retry_after_seconds;
};

// A failure reported by the server as a meta/v1 Status object (or synthesised from a bare
// HTTP error status when the body is not a Status).
class StatusError : public ErrorDetail {
 public:
  int32_t code = 0;     // HTTP status code
  std::string status;   // "Failure"
  std::string reason;   // "NotFound", "AlreadyExists", "Invalid", "" when unknown
  std::string message;  // the server's message
  std::optional<StatusDetails> details;

  std::string Message() const override { return message; }
  bool HasReason(std::string_view r) const { return reason == r; }
};

// No resource type matches what the user asked for (REST mapper miss).
class NoMatchError : public ErrorDetail {
 public:
  std::string group;
  std::string version;
  std::string resource;  // or kind, as typed
  // True when an object's kind (apiVersion + kind of a manifest) had no match. Such a miss
  // reads "no matches for kind "Foo" in version "example.com/v1"" and is printed as it stands,
  // not as "the server doesn't have a resource type".
  bool kind = false;
  std::string Message() const override;
};

// The request never got an HTTP answer (DNS, refused connection, TLS, a tunnel failure...).
// Carries the request's method and URL host so the handler can say which server it was.
class TransportError : public ErrorDetail {
 public:
  TransportError(std::string method, std::string url, std::string host, Error cause)
      : method(std::move(method)),
        url(std::move(url)),
        host(std::move(host)),
        cause(std::move(cause)) {}
  std::string method;
  std::string url;
  std::string host;
  Error cause;
  // Go-style: `Get "http://host/api": <cause>`.
  std::string Message() const override;
  const Error* Cause() const override { return &cause; }
};

// The server answered with something that is not what the client asked for.
class UnexpectedObjectError : public ErrorDetail {
 public:
  explicit UnexpectedObjectError(std::string what) : what(std::move(what)) {}
  std::string what;
  std::string Message() const override { return "unexpected object: " + what; }
};

// The client configuration is invalid (missing context, bad values).
class ClientConfigError : public ErrorDetail {
 public:
  explicit ClientConfigError(std::vector<std::string> problems) : problems(std::move(problems)) {}
  std::vector<std::string> problems;
  std::string Message() const override;
};

}  // namespace kube::api
