#pragma once
// Turning HTTP error answers into StatusError values. This is the one place that decodes a
// meta/v1 Status; the REST client calls it for every non-success response, and everything above
// inspects the result with the Is* predicates.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kube/api/errors.h"
#include "kube/api/schema.h"

namespace kube::api {

// What the request was about, so a synthesised message can name it ("(get pods web)").
struct RequestContext {
  std::string verb;          // HTTP method, "GET"
  GroupResource resource;    // may be empty
  std::string name;          // may be empty
  std::string content_type;  // of the response; text/* bodies are quoted in messages
};

// A Status body becomes a StatusError with its fields. Any other body gets the reason that
// belongs to the HTTP code and the message the Kubernetes client uses for it, e.g. 404 -> "the
// server could not find the requested resource (get pods web)".
Error StatusErrorFromResponse(int code, std::string_view body, const RequestContext& context = {});

// Decodes a Status object; nullopt when `obj` is not one.
std::optional<StatusError> DecodeStatus(const nlohmann::json& obj);

// Client-side equivalents of the server's common failures.
Error NewNotFoundError(const GroupResource& resource, std::string_view name);
Error NewAlreadyExistsError(const GroupResource& resource, std::string_view name);
Error NewNoMatchError(std::string_view group, std::string_view version, std::string_view resource);

// The reason of the StatusError in the chain of `err`, or "" when there is none.
std::string ReasonForError(const Error& err);
int32_t CodeForError(const Error& err);
bool IsNotFound(const Error& err);
bool IsAlreadyExists(const Error& err);
bool IsConflict(const Error& err);
bool IsInvalid(const Error& err);
bool IsForbidden(const Error& err);
bool IsUnauthorized(const Error& err);
bool IsBadRequest(const Error& err);
bool IsMethodNotSupported(const Error& err);
// 410: an expired continue token or resource version.
bool IsResourceExpired(const Error& err);
bool IsNoMatch(const Error& err);

}  // namespace kube::api
