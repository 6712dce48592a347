/*
 * Builds and classifies API errors. A response body is first tried as a Status object; failing
 * that, an equivalent error is synthesised from the HTTP code, the request context and any plain
 * text in the body. Both routes end in a StatusError, so the predicates at the end work the same
 * whichever one produced it. They look at the reason first and fall back to the code only when the
 * reason is empty or "Unknown", which is why the synthesised default uses that word.
 */
#include "kube/api/status.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "kube/util/strings.h"

namespace kube::api {
namespace {

// Missing and non-string fields both read as "". nlohmann's find returns end() on a non-object, so
// that case is covered as well.
std::string Str(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::optional<StatusError> DecodeStatus(const nlohmann::json& obj) {
  if (!obj.is_object() || Str(obj, "kind") != "Status") return std::nullopt;
  StatusError st;
  st.status = Str(obj, "status");
  st.message = Str(obj, "message");
  st.reason = Str(obj, "reason");
  if (auto c = obj.find("code"); c != obj.end() && c->is_number_integer())
    st.code = c->get<int32_t>();
  if (auto d = obj.find("details"); d != obj.end() && d->is_object()) {
    StatusDetails details;
    details.name = Str(*d, "name");
    details.group = Str(*d, "group");
    details.kind = Str(*d, "kind");
    details.uid = Str(*d, "uid");
    // Left unset when absent or not an integer, so callers can tell "no advice" from a delay of
    // zero.
    if (auto r = d->find("retryAfterSeconds"); r != d->end() && r->is_number_integer()) {
      details.retry_after_seconds = r->get<int32_t>();
    }
    if (auto cs = d->find("causes"); cs != d->end() && cs->is_array()) {
      for (const auto& c : *cs) {
        if (!c.is_object()) continue;
        details.causes.push_back({Str(c, "reason"), Str(c, "message"), Str(c, "field")});
      }
    }
    st.details = std::move(details);
  }
  return st;
}

Error StatusErrorFromResponse(int code, std::string_view body, const RequestContext& ctx) {
  if (!body.empty()) {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object, so
    // DecodeStatus returns nullopt and the fallback below takes over. The whole body is parsed
    // before it is cut to 2048 bytes; cutting first would break a longer Status.
    auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (auto st = DecodeStatus(parsed)) {
      // A Status without a usable code takes the HTTP one, so that CodeForError and the code-based
      // predicates still work.
      if (st->code == 0) st->code = code;
      return Error::Make<StatusError>(std::move(*st));
    }
  }

  // Not a Status: describe the HTTP code the way the Kubernetes client does, quoting the body
  // only when it is plain text, and only its first 2 KiB.
  body = body.substr(0, std::min<size_t>(body.size(), 2048));
  // With no content type, the first byte decides: a body opening with '{' or '[' is taken for JSON
  // and not quoted.
  bool is_text =
      ctx.content_type.starts_with("text/") ||
      (ctx.content_type.empty() && !body.empty() && body.front() != '{' && body.front() != '[');
  std::string server_message = is_text ? std::string(TrimSpace(body)) : "unknown";
  // "unknown" doubles as the marker for "no usable text" that the 406 and 415 cases compare
  // against, so the word must stay the same in all of these places.
  if (server_message.empty()) server_message = "unknown";

  StatusError st;
  st.status = "Failure";
  st.code = code;
  st.reason = "Unknown";
  st.message = fmt::format(
      "the server responded with the status code {} but did not return more information", code);
  switch (code) {
    case 409:
      // A conflict on a create means that the name is taken; on other verbs it means a clashing
      // update. The comparison is case-sensitive, so the verb must be in upper case.
      st.reason = ctx.verb == "POST" ? "AlreadyExists" : "Conflict";
      st.message = "the server reported a conflict";
      break;
    case 404:
      st.reason = "NotFound";
      st.message = "the server could not find the requested resource";
      break;
    case 400:
      st.reason = "BadRequest";
      st.message = "the server rejected our request for an unknown reason";
      break;
    case 401:
      st.reason = "Unauthorized";
      st.message = "the server has asked for the client to provide credentials";
      break;
    case 403:
      st.reason = "Forbidden";
      // The server's text replaces the message entirely, so a 403 without plain text reads just
      // "unknown".
      st.message = server_message;
      break;
    case 405:
      st.reason = "MethodNotAllowed";
      st.message = "the server does not allow this method on the requested resource";
      break;
    case 406:
      st.reason = "NotAcceptable";
      st.message =
          server_message == "unknown"
              ? "the server was unable to respond with a content type that the client supports"
              : server_message;
      break;
    case 415:
      st.reason = "UnsupportedMediaType";
      st.message =
          server_message == "unknown"
              ? "the server was unable to respond with a content type that the client supports"
              : server_message;
      break;
    case 422:
      st.reason = "Invalid";
      st.message = "the server rejected our request due to an error in our request";
      break;
    case 429:
      st.reason = "TooManyRequests";
      st.message = "the server has received too many requests and has asked us to try again later";
      break;
    case 503:
      st.reason = "ServiceUnavailable";
      st.message = "the server is currently unable to handle the request";
      break;
    case 504:
      st.reason = "Timeout";
      st.message =
          "the server was unable to return a response in the time allotted, but may still be "
          "processing the request";
      break;
    default:
      // Codes below 500 without a case keep the reason "Unknown" and the generic message. A 410 is
      // one of them, and IsResourceExpired then recognises it by its code.
      if (code >= 500) {
        st.reason = "InternalError";
        st.message =
            fmt::format("an error on the server (\"{}\") has prevented the request from succeeding",
                        server_message);
      }
  }
  if (!ctx.resource.Empty()) {
    if (!ctx.name.empty()) {
      st.message += fmt::format(" ({} {} {})", ToLower(ctx.verb), ctx.resource.String(), ctx.name);
    } else {
      st.message += fmt::format(" ({} {})", ToLower(ctx.verb), ctx.resource.String());
    }
  }
  StatusDetails details;
  details.name = ctx.name;
  details.group = ctx.resource.group;
  // The kind field carries the resource name, such as "pods", not a Kind such as "Pod".
  details.kind = ctx.resource.resource;
  // Keeps the body text for every code, even where the message above leaves it out.
  details.causes.push_back({"UnexpectedServerResponse", server_message, ""});
  st.details = std::move(details);
  return Error::Make<StatusError>(std::move(st));
}

Error NewNotFoundError(const GroupResource& resource, std::string_view name) {
  StatusError st;
  st.status = "Failure";
  st.code = 404;
  st.reason = "NotFound";
  st.message = fmt::format("{} \"{}\" not found", resource.String(), name);
  st.details =
      StatusDetails{std::string(name), resource.group, resource.resource, "", {}, std::nullopt};
  return Error::Make<StatusError>(std::move(st));
}

Error NewAlreadyExistsError(const GroupResource& resource, std::string_view name) {
  StatusError st;
  st.status = "Failure";
  st.code = 409;
  st.reason = "AlreadyExists";
  st.message = fmt::format("{} \"{}\" already exists", resource.String(), name);
  st.details =
      StatusDetails{std::string(name), resource.group, resource.resource, "", {}, std::nullopt};
  return Error::Make<StatusError>(std::move(st));
}

// Uses a detail type of its own rather than a StatusError, since no server answer is involved;
// IsNoMatch finds it by that type.
Error NewNoMatchError(std::string_view group, std::string_view version, std::string_view resource) {
  auto detail = std::make_shared<NoMatchError>();
  detail->group = std::string(group);
  detail->version = std::string(version);
  detail->resource = std::string(resource);
  return Error(std::move(detail));
}

std::string ReasonForError(const Error& err) {
  auto* st = err.As<StatusError>();
  return st ? st->reason : "";
}

int32_t CodeForError(const Error& err) {
  auto* st = err.As<StatusError>();
  return st ? st->code : 0;
}

namespace {
// The server's reason decides; a bare HTTP code counts only when the reason is unknown.
bool HasReasonOrCode(const Error& err, std::string_view reason, int32_t code) {
  auto* st = err.As<StatusError>();
  if (st == nullptr) return false;
  if (st->reason == reason) return true;
  // A specific reason overrides the code: "AlreadyExists" with 409 is not a Conflict, but an
  // "Unknown" reason with 409 is.
  return (st->reason.empty() || st->reason == "Unknown") && st->code == code;
}
}  // namespace

bool IsNotFound(const Error& err) { return HasReasonOrCode(err, "NotFound", 404); }
// Checks the reason alone, because 409 is shared with Conflict and the code could not tell them
// apart.
bool IsAlreadyExists(const Error& err) { return ReasonForError(err) == "AlreadyExists"; }
bool IsConflict(const Error& err) { return HasReasonOrCode(err, "Conflict", 409); }
bool IsInvalid(const Error& err) { return HasReasonOrCode(err, "Invalid", 422); }
bool IsForbidden(const Error& err) { return HasReasonOrCode(err, "Forbidden", 403); }
bool IsUnauthorized(const Error& err) { return HasReasonOrCode(err, "Unauthorized", 401); }
bool IsBadRequest(const Error& err) { return HasReasonOrCode(err, "BadRequest", 400); }
bool IsMethodNotSupported(const Error& err) {
  return HasReasonOrCode(err, "MethodNotAllowed", 405);
}
bool IsResourceExpired(const Error& err) {
  return ReasonForError(err) == "Expired" || HasReasonOrCode(err, "Gone", 410);
}
bool IsNoMatch(const Error& err) { return err.Is<NoMatchError>(); }

}  // namespace kube::api
