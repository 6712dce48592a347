/*
 * Stores an HTTP reply and decodes its body into fields that a typed response declares as key and
 * pointer pairs. Unmarshal drives it: it saves the reply, turns a non-2xx status into an error,
 * then hands the body to the JSON or XML walker. Both walkers look up each declared field, recurse
 * into nested ones and pass single values to DecodeValue, which picks a decoder by the pointer's
 * type. Decoding stops at the first error, and fields written before it keep their new values.
 */
#include "sdk/responses/response.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <pugixml.hpp>

#include "sdk/errors/client_error.h"
#include "sdk/errors/server_error.h"

namespace sdk::responses {

namespace {

using errors::Error;
using errors::Fail;
using errors::Status;
using nlohmann::json;

Error DecodeError(const std::string& key, const std::string& op, const std::string& message) {
  return Error::New(fmt::format("decode field \"{}\": {}: {}", key, op, message));
}

// A type that matches none of the tests is reported as uint64, so a further integer type needs its
// own test here.
template <typename T>
constexpr const char* KindName() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "int8";
  if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "int64";
  return "uint64";
}

// The literal text of a JSON number as it would be written back.
std::string NumberText(const json& v) { return v.dump(); }

// Reads decimal text into any integer width. A dot selects the floating-point path, which drops
// the fraction: "3.9" gives 3 and "-3.9" gives -3. Text without a dot must be a plain integer, so
// "1e3" fails. On failure *out is left alone.
template <typename T>
Status ParseInteger(const std::string& key, std::string text, T* out) {
  if (text.find('.') != std::string::npos) {
    double d = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // from_chars stops at the first character it cannot use, so the pointer check is what rejects
    // trailing text such as "1.5x".
    if (ec != std::errc() || ptr != text.data() + text.size()) {
      return Fail(
          DecodeError(key, std::string("fuzzy decode ") + KindName<T>(), "invalid number " + text));
    }
    double low = static_cast<double>(std::numeric_limits<T>::min());
    double high = static_cast<double>(std::numeric_limits<T>::max());
    // The range is checked before the fraction is dropped: for uint8, "255.5" fails although it
    // would truncate to 255, and so does "-0.5".
    if (d < low || d > high) {
      return Fail(DecodeError(key, std::string("fuzzy decode ") + KindName<T>(), "exceed range"));
    }
    // 2^63 and 2^64 compare equal to the float bounds but do not fit; saturate.
    double truncated = std::trunc(d);
    if (truncated >= high) {
      *out = std::numeric_limits<T>::max();
    } else {
      *out = static_cast<T>(truncated);
    }
    return {};
  }
  T value{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too wide for T is an error here, not a wrap: "300" fails for uint8. For unsigned types
  // "-1" fails too, because from_chars accepts a minus sign only for signed ones.
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    return Fail(
        DecodeError(key, std::string("fuzzy decode ") + KindName<T>(), "invalid integer " + text));
  }
  *out = value;
  return {};
}

template <typename T>
Status DecodeInteger(const std::string& key, const json& v, T* out) {
  if (v.is_string()) {
    std::string text = v.get<std::string>();
    return ParseInteger(key, text.empty() ? "0" : text, out);
  }
  // Going through the number's text gives JSON numbers the same range check and truncation as
  // strings; a direct get<T>() would convert without checking.
  if (v.is_number()) return ParseInteger(key, NumberText(v), out);
  // An explicit null resets the target to 0, while a key absent from the object leaves it
  // untouched, because DecodeJsonFields never gets here.
  if (v.is_null()) {
    *out = 0;
    return {};
  }
  if (v.is_boolean()) {
    *out = v.get<bool>() ? 1 : 0;
    return {};
  }
  return Fail(DecodeError(key, "fuzzyIntegerDecoder", "not number or string"));
}

// Follows the same rules as DecodeInteger for empty text, null and booleans, but parses as double
// and narrows to T without a range check of its own. The op argument names the decoder in error
// texts, since float and double share this code.
template <typename T>
Status DecodeFloat(const std::string& key, const json& v, T* out, const char* op) {
  if (v.is_string()) {
    std::string text = v.get<std::string>();
    if (text.empty()) {
      *out = 0;
      return {};
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (ec != std::errc() || ptr != text.data() + text.size())
      return Fail(DecodeError(key, op, "invalid number " + text));
    *out = static_cast<T>(d);
    return {};
  }
  if (v.is_number()) {
    *out = v.get<T>();
    return {};
  }
  if (v.is_null()) {
    *out = 0;
    return {};
  }
  if (v.is_boolean()) {
    *out = v.get<bool>() ? 1 : 0;
    return {};
  }
  return Fail(DecodeError(key, op, "not number or string"));
}

// Numbers become their JSON text, so 1.0 gives "1.0" and 5 gives "5". Arrays and objects are
// refused.
Status DecodeString(const std::string& key, const json& v, std::string* out) {
  if (v.is_string()) {
    *out = v.get<std::string>();
  } else if (v.is_number()) {
    *out = NumberText(v);
  } else if (v.is_null()) {
    out->clear();
  } else if (v.is_boolean()) {
    *out = v.get<bool>() ? "true" : "false";
  } else {
    return Fail(DecodeError(key, "fuzzyStringDecoder", "not number or string or bool"));
  }
  return {};
}

Status DecodeBool(const std::string& key, const json& v, bool* out) {
  if (v.is_string()) {
    std::string text = v.get<std::string>();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Only the words count, in any case: "TRUE" is true, empty text is false, and "1" is an error
    // even though the number 1 is true.
    if (text == "true") {
      *out = true;
    } else if (text == "false" || text.empty()) {
      *out = false;
    } else {
      return Fail(DecodeError(key, "fuzzyBoolDecoder", "unsupported bool value: " + text));
    }
    return {};
  }
  if (v.is_number()) {
    // Fractional numbers are refused, even 1.0, and the target is set to false before the error is
    // returned. Integers are read as signed or unsigned to match how the JSON library stores them,
    // so large values are tested without conversion.
    if (!v.is_number_integer()) {
      *out = false;
      return Fail(DecodeError(key, "fuzzyBoolDecoder", "get value from json.number failed"));
    }
    *out = v.is_number_unsigned() ? v.get<std::uint64_t>() != 0 : v.get<std::int64_t>() != 0;
    return {};
  }
  if (v.is_null()) {
    *out = false;
    return {};
  }
  if (v.is_boolean()) {
    *out = v.get<bool>();
    return {};
  }
  return Fail(DecodeError(key, "fuzzyBoolDecoder", "not number or string or nil"));
}

// Callers must deal with NestedFields before calling this. The inner visit narrows the target to a
// variant of plain pointers so that the outer one needs no nested case; a NestedFields target
// would come through as a null json pointer and be dereferenced.
Status DecodeValue(const std::string& key, const json& v, const FieldTarget& target) {
  return std::visit(
      [&](auto* p) -> Status {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return DecodeString(key, v, p);
        } else if constexpr (std::is_same_v<T, bool>) {
          return DecodeBool(key, v, p);
        } else if constexpr (std::is_same_v<T, float>) {
          return DecodeFloat(key, v, p, "nullableFuzzyFloat32Decoder");
        } else if constexpr (std::is_same_v<T, double>) {
          return DecodeFloat(key, v, p, "nullableFuzzyFloat64Decoder");
        } else if constexpr (std::is_same_v<T, json>) {
          *p = v;
          return {};
        } else {
          // Only the integer pointer types are left at this point. Another kind of target needs
          // its own branch above, or it would be treated as an integer.
          return DecodeInteger(key, v, p);
        }
      },
      std::visit(
          [](const auto& t)
              -> std::variant<std::string*, bool*, std::int8_t*, std::uint8_t*, std::int16_t*,
                              std::uint16_t*, std::int32_t*, std::uint32_t*, std::int64_t*,
                              std::uint64_t*, float*, double*, json*> {
            if constexpr (std::is_same_v<std::decay_t<decltype(t)>, NestedFields>) {
              return static_cast<json*>(nullptr);
            } else {
              return t;
            }
          },
          target));
}

Status DecodeXmlNode(const pugi::xml_node& node, const std::vector<JsonField>& fields) {
  for (const JsonField& field : fields) {
    // Takes the first child element with this name; later ones with the same name are not read.
    pugi::xml_node child = node.child(field.key.c_str());
    if (!child) continue;
    if (auto* nested = std::get_if<NestedFields>(&field.target)) {
      if (auto s = DecodeXmlNode(child, nested->fields()); !s) return s;
      continue;
    }
    // A raw target receives the element's text as a JSON string; the text is not parsed as JSON.
    if (auto* raw = std::get_if<json*>(&field.target)) {
      **raw = child.text().get();
      continue;
    }
    // Wrapping the text as a JSON string reuses the string rules of the decoders: "42" fills an
    // integer, and an empty element gives 0, false or an empty string.
    if (auto s = DecodeValue(field.key, json(child.text().get()), field.target); !s) return s;
  }
  return {};
}

}  // namespace

Status DecodeJsonFields(const json& object, const std::vector<JsonField>& fields) {
  // This also guards the recursion: a nested field whose value is an array or a number fails here.
  if (!object.is_object())
    return Fail(Error::New("readObjectStart: expect { or n, but found " + object.dump()));
  for (const JsonField& field : fields) {
    auto it = object.find(field.key);
    if (it == object.end()) continue;
    if (auto* nested = std::get_if<NestedFields>(&field.target)) {
      // A null nested object is skipped, so its members keep their values, whereas null for a
      // single field resets it.
      if (it->is_null()) continue;
      if (auto s = DecodeJsonFields(*it, nested->fields()); !s) return s;
      continue;
    }
    if (auto s = DecodeValue(field.key, *it, field.target); !s) return s;
  }
  return {};
}

Status DecodeXmlFields(const std::string& body, const std::vector<JsonField>& fields) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed)
    return Fail(Error::New(
        fmt::format("XML syntax error at offset {}: {}", parsed.offset, parsed.description())));
  // The root element's name is not checked; the fields are looked up among its direct children.
  return DecodeXmlNode(doc.document_element(), fields);
}

Status BaseResponse::parseFromHttpResponse(http::Response reply) {
  httpStatus_ = reply.statusCode;
  httpHeaders_ = reply.header;
  // Has to come last, since it moves the reply away after the status and headers have been copied
  // from it.
  origin_ = std::make_shared<const http::Response>(std::move(reply));
  return {};
}

std::string BaseResponse::String() const {
  std::string out;
  if (origin_) out += fmt::format("{} {}\n", origin_->proto, origin_->status);
  for (const auto& [name, values] : httpHeaders_) {
    out += name + ": ";
    // Two values "a" and "b" print as "a;b".
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ";" : "") + values[i];
    out += "\n";
  }
  out += "\n" + GetHttpContentString() + "\n";
  return out;
}

Status Unmarshal(BaseResponse& response, http::Response reply, const std::string& format) {
  // Saving the reply first keeps its status, headers and body readable on the response even when a
  // later step returns an error.
  if (auto s = response.parseFromHttpResponse(std::move(reply)); !s) return s;
  if (!response.IsSuccess()) {
    return Fail(
        errors::NewServerError(response.GetHttpStatus(), response.GetHttpContentString(), ""));
  }
  // An empty body counts as success with no field changed; without this check it would fail as
  // invalid JSON or XML.
  if (response.IsCommon() || response.GetHttpContentString().empty()) return {};
  std::string upper = format;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  if (upper == "JSON") {
    // With exceptions turned off, a syntax error gives a discarded value, which the next statement
    // turns into an error.
    json body = json::parse(response.GetHttpContentString(), nullptr, false);
    Status decoded = body.is_discarded()
                         ? Status(Fail(Error::New("ReadObject: invalid JSON reply")))
                         : DecodeJsonFields(body, response.Fields());
    // Syntax and field errors alike are wrapped in one client error with the JSON unmarshal code.
    // XML errors below are returned as they are.
    if (!decoded) {
      return Fail(errors::NewClientError(errors::kJsonUnmarshalErrorCode,
                                         errors::kJsonUnmarshalErrorMessage, decoded.error()));
    }
    return {};
  }
  if (upper == "XML") return DecodeXmlFields(response.GetHttpContentString(), response.Fields());
  // Any other format leaves the fields as they were and reports success; the body is still
  // available as text.
  return {};
}

}  // namespace sdk::responses
