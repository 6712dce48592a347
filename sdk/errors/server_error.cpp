/*
 * Turns a failed service reply into an error value, prints it and explains signature mismatches.
 * NewServerError starts with the raw reply as the message and overwrites fields from a JSON
 * object. WrapServerError may then change the message and recommendation in place, and Text()
 * prints what the fields hold at that moment. Handles share one detail, so such a change shows
 * through each copy of the Error.
 */
#include "sdk/errors/server_error.h"

#include <fmt/format.h>

#include "sdk/utils/debug.h"
#include "sdk/utils/quote_reply.h"

namespace sdk::errors {

utils::Debug& debug() {
  static utils::Debug printer = utils::Init("sdk");
  return printer;
}

namespace {

// Go's JSON decoder refuses documents nested deeper than this, and the plain printing below
// recurses once per level: a reply nested deeper is treated as text.
constexpr int kMaxJsonDepth = 10000;

// Counts open brackets outside string literals in a loop, so the check itself uses no stack per
// level. It does not validate the text; that is left to the parser.
bool NestedTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // Level 10000 still passes; level 10001 returns true.
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// Integers go through dump() to keep every digit, since a double would round many values past
// 2^53. Other numbers get the shortest form that reads back the same: 1.50 gives 1.5.
std::string FormatNumber(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.dump();
  double d = value.get<double>();
  std::string text = fmt::format("{}", d);
  return text;
}

}  // namespace

// Recurses into objects and arrays, separates items with spaces and quotes nothing:
// {"a":[1,true],"b":null} gives map[a:[1 true] b:<nil>].
std::string FormatJsonPlain(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += " ";
        first = false;
        out += key + ":" + FormatJsonPlain(item);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += " ";
        out += FormatJsonPlain(value[i]);
      }
      return out + "]";
    }
    default:
      return FormatNumber(value);
  }
}

std::string FormatHeaderMap(const HeaderMap& headers) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, values] : headers) {
    if (!first) out += " ";
    first = false;
    out += name + ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += " ";
      out += values[i];
    }
    out += "]";
  }
  return out + "]";
}

// The comment and recommendation are joined without a separator. QuoteReply applies to the printed
// message only; Message() still returns it whole.
std::string ServerError::Text() const {
  std::string text = fmt::format(
      "SDK.ServerError\nErrorCode: {}\nRecommend: {}\nRequestId: {}\nMessage: {}\nRespHeaders: {}",
      errorCode_, comment_ + recommend_, requestId_, utils::QuoteReply(message_),
      FormatHeaderMap(RespHeaders));
  if (accessDeniedDetail_) text += "\nAccessDeniedDetail: " + FormatJsonPlain(*accessDeniedDetail_);
  return text;
}

Error NewServerError(int httpStatus, const std::string& responseContent,
                     const std::string& comment) {
  auto detail = std::make_shared<ServerError>(httpStatus, responseContent, comment);
  // With exceptions turned off, bad JSON gives a discarded value, and the too-deep branch gives
  // null. Neither is an object, so the one test below covers both.
  nlohmann::json body = NestedTooDeep(responseContent)
                            ? nlohmann::json()
                            : nlohmann::json::parse(responseContent, nullptr, false);
  if (body.is_object()) {
    auto text = [&](const char* key, std::string& field) {
      auto it = body.find(key);
      if (it != body.end() && it->is_string()) field = it->get<std::string>();
    };
    text("RequestId", detail->requestId_);
    text("HostId", detail->hostId_);
    text("Code", detail->errorCode_);
    text("Recommend", detail->recommend_);
    text("Message", detail->message_);
    auto it = body.find("AccessDeniedDetail");
    if (it != body.end() && it->is_object()) detail->accessDeniedDetail_ = *it;
  }
  return Error(detail);
}

// Works line by line and matches the prefix only at the start of a line. The loop condition uses
// <= so that text ending in a newline gets a last, empty round: "a\n" comes back as "a\n".
std::string MaskStringToSign(const std::string& stringToSign) {
  static constexpr std::string_view kPrefix = "x-dresk-security-token:";
  std::string out;
  std::size_t start = 0;
  while (start <= stringToSign.size()) {
    std::size_t end = stringToSign.find('\n', start);
    std::string_view line =
        std::string_view(stringToSign)
            .substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.starts_with(kPrefix)) {
      out += std::string(kPrefix) + utils::Mask(line.substr(kPrefix.size()));
    } else {
      out += line;
    }
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

bool SignatureDostNotMatchWrapper::tryWrap(ServerError& error,
                                           const utils::StringMap& wrapInfo) const {
  auto it = wrapInfo.find("StringToSign");
  std::string clientStringToSign = it == wrapInfo.end() ? std::string() : it->second;
  // False leaves the error to the next wrapper: either the code is a different one or there is no
  // client string to compare.
  if ((error.errorCode_ != "SignatureDoesNotMatch" && error.errorCode_ != "IncompleteSignature") ||
      clientStringToSign.empty()) {
    return false;
  }
  static constexpr std::string_view kMarker = "server string to sign is:";
  std::size_t begin = error.message_.find(kMarker);
  // The code fits but nothing is quoted, so the error counts as handled with its message and hint
  // unchanged.
  if (begin == std::string::npos) return true;
  begin += kMarker.size();
  // A second marker, if present, ends the quoted string; otherwise it runs to the end of the
  // message.
  std::size_t end = error.message_.find(kMarker, begin);
  std::string serverStringToSign =
      error.message_.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  // The service quotes its string to sign, security token included; the message reaches
  // terminals and logs, so the token is masked there.
  error.message_ = MaskStringToSign(error.message_);
  // Compares the unmasked strings. If both sides built the same text yet the signatures differ,
  // the secret is the likely cause.
  if (serverStringToSign == clientStringToSign) {
    error.recommend_ = "InvalidAccessKeySecret: Please check you AccessKeySecret";
  } else {
    debug()("Client StringToSign: {}", MaskStringToSign(clientStringToSign));
    debug()("Server StringToSign: {}", MaskStringToSign(serverStringToSign));
    error.recommend_ = std::string(
                           "This may be a bug with the SDK and we hope you can submit this "
                           "question in the github issue(") +
                       kIssueTrackerUrl + "), thanks very much";
  }
  return true;
}

Error WrapServerError(Error error, const utils::StringMap& wrapInfo) {
  // The wrapper holds no state, so one shared instance serves all calls.
  static const SignatureDostNotMatchWrapper signatureWrapper;
  static const ServerErrorWrapper* const wrapperList[] = {&signatureWrapper};
  if (ServerError* serverError = error.As<ServerError>()) {
    for (const ServerErrorWrapper* wrapper : wrapperList) {
      if (wrapper->tryWrap(*serverError, wrapInfo)) break;
    }
  }
  return error;
}

}  // namespace sdk::errors
