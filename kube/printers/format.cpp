/*
 * Helpers that turn JSON values, ages, timestamps and labels into table text, and that read common
 * metadata from objects held as plain JSON. Apart from NewDisplayList, which builds a list, the
 * functions only read their input and share no state. Ages flow from TranslateTimestampSince
 * through ParseTimestamp to HumanDuration. The object accessors go through Metadata and
 * StringField, so a missing or wrongly typed field gives an empty result instead of an exception.
 */
#include "kube/printers/format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "kube/util/gofmt.h"
#include "kube/util/quote.h"

namespace kube::printers {

using nlohmann::json;

// Makes escape and carriage return visible, so that cell data cannot move the cursor or change
// colours on a terminal. Other characters, including newline and tab, pass through unchanged.
std::string EscapeTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\x1b') {
      out += "^[";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Appends to one shared buffer while recursing, so nested values need no temporary strings. An
// array of two nulls becomes []interface {}{interface {}(nil), interface {}(nil)}. Numbers and
// booleans take the default branch.
void FormatGoSyntaxTo(const json& v, std::string& out) {
  switch (v.type()) {
    case json::value_t::null:
      out += "interface {}(nil)";
      break;
    case json::value_t::string:
      out += Quote(v.get_ref<const std::string&>());
      break;
    case json::value_t::array: {
      out += "[]interface {}{";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        FormatGoSyntaxTo(e, out);
      }
      out += '}';
      break;
    }
    case json::value_t::object: {
      out += "map[string]interface {}{";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ", ";
        first = false;
        out += Quote(k);
        out += ':';
        FormatGoSyntaxTo(e, out);
      }
      out += '}';
      break;
    }
    default:
      AppendGoSprint(out, v);
      break;
  }
}

}  // namespace

std::string FormatGoSyntax(const json& value) {
  std::string out;
  FormatGoSyntaxTo(value, out);
  return out;
}

// Precision drops as the age grows, and a zero second unit is left out. For example, 119 seconds
// gives "119s", 125 seconds "2m5s", 179 minutes "179m", 185 minutes "3h5m", 47 hours "47h", 51
// hours "2d3h" and 800 days "2y70d". The checks run from small to large, and each relies on the
// earlier ones having returned.
std::string HumanDuration(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  // Up to two seconds in the future still counts as "now": clocks of client and server differ.
  int64_t seconds = duration_cast<std::chrono::seconds>(d).count();
  // The cast truncates toward zero, so 1.5 seconds in the future becomes -1 and prints "0s", while
  // a full two seconds becomes -2 and is invalid.
  if (seconds < -1) return "<invalid>";
  if (seconds < 0) return "0s";
  if (seconds < 60 * 2) return fmt::format("{}s", seconds);
  int64_t minutes = duration_cast<std::chrono::minutes>(d).count();
  if (minutes < 10) {
    int64_t s = seconds % 60;
    if (s == 0) return fmt::format("{}m", minutes);
    return fmt::format("{}m{}s", minutes, s);
  }
  if (minutes < 60 * 3) return fmt::format("{}m", minutes);
  int64_t hours = duration_cast<std::chrono::hours>(d).count();
  if (hours < 8) {
    int64_t m = minutes % 60;
    if (m == 0) return fmt::format("{}h", hours);
    return fmt::format("{}h{}m", hours, m);
  }
  if (hours < 48) return fmt::format("{}h", hours);
  if (hours < 24 * 8) {
    int64_t h = hours % 24;
    if (h == 0) return fmt::format("{}d", hours / 24);
    return fmt::format("{}d{}h", hours / 24, h);
  }
  if (hours < 24 * 365 * 2) return fmt::format("{}d", hours / 24);
  if (hours < 24 * 365 * 8) {
    // Years are counted as 365 days, with no leap days.
    int64_t dy = (hours / 24) % 365;
    if (dy == 0) return fmt::format("{}y", hours / 24 / 365);
    return fmt::format("{}y{}d", hours / 24 / 365, dy);
  }
  return fmt::format("{}y", hours / 24 / 365);
}

std::optional<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text) {
  int year, mon, day, hour, min, sec;
  int consumed = 0;
  // sscanf needs a terminated string, which a string_view does not guarantee.
  std::string s(text);
  // The %n count must be 19, the length of "2024-01-02T03:04:05". This rejects shortened fields,
  // which %2d alone would accept, and makes the substr(19) below valid.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &mon, &day, &hour, &min, &sec,
                  &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(19);
  int64_t nanos = 0;
  if (!rest.empty() && rest[0] == '.') {
    size_t i = 1;
    // The first fraction digit is worth 100,000,000 nanoseconds, so ".5" gives 500,000,000. After
    // nine digits scale is zero, and further digits are consumed without effect.
    int64_t scale = 100000000;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
      nanos += (rest[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    // A dot must be followed by at least one digit.
    if (i == 1) return std::nullopt;
    rest = rest.substr(i);
  }
  int64_t offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = 0, om = 0;
    std::from_chars(rest.data() + 1, rest.data() + 3, oh);
    std::from_chars(rest.data() + 4, rest.data() + 6, om);
    offset = (oh * 60 + om) * 60 * (rest[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC whatever the local time zone. Subtracting the offset then gives
  // the real instant: 12:00 at +02:00 is 12:00 minus 7200 seconds, or 10:00 UTC.
  int64_t epoch = static_cast<int64_t>(timegm(&tm)) - offset;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(epoch) + std::chrono::nanoseconds(nanos)));
}

// Anything that is not a parsable string gives "<unknown>"; a time too far after now gives
// HumanDuration's "<invalid>" instead.
std::string TranslateTimestampSince(const json& timestamp,
                                    std::chrono::system_clock::time_point now) {
  if (!timestamp.is_string()) return "<unknown>";
  auto t = ParseTimestamp(timestamp.get_ref<const std::string&>());
  if (!t) return "<unknown>";
  return HumanDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(now - *t));
}

std::string FormatLabels(const std::map<std::string, std::string>& labels) {
  if (labels.empty()) return "<none>";
  std::string out;
  for (const auto& [k, v] : labels) {
    // An entry adds at least its '=', so out is empty only before the first one, even if a key is
    // empty. The map yields labels sorted by key.
    if (!out.empty()) out += ',';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

namespace {

std::string StringField(const json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// The pointer refers into obj and is valid only while obj lives unchanged.
const json* Metadata(const json& obj) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find("metadata");
  if (it == obj.end() || !it->is_object()) return nullptr;
  return &*it;
}

}  // namespace

std::string ObjectName(const json& obj) {
  const json* m = Metadata(obj);
  return m ? StringField(*m, "name") : "";
}

std::string ObjectNamespace(const json& obj) {
  const json* m = Metadata(obj);
  return m ? StringField(*m, "namespace") : "";
}

std::string ObjectKind(const json& obj) { return StringField(obj, "kind"); }

// "apps/v1" gives "apps"; a version without a slash, such as "v1", belongs to the core group and
// gives an empty string.
std::string ObjectGroup(const json& obj) {
  std::string api_version = StringField(obj, "apiVersion");
  auto slash = api_version.find('/');
  return slash == std::string::npos ? "" : api_version.substr(0, slash);
}

std::map<std::string, std::string> ObjectLabels(const json& obj) {
  std::map<std::string, std::string> labels;
  const json* m = Metadata(obj);
  if (!m) return labels;
  auto it = m->find("labels");
  if (it == m->end() || !it->is_object()) return labels;
  for (const auto& [k, v] : it->items()) {
    // Labels whose value is not a string are skipped.
    if (v.is_string()) labels.emplace(k, v.get<std::string>());
  }
  return labels;
}

// Having items is not enough: an object with a name whose kind does not end in "List" is treated
// as a single object. Null items count as an empty list.
bool IsListObject(const json& obj) {
  if (!obj.is_object()) return false;
  auto it = obj.find("items");
  return it != obj.end() && (it->is_array() || it->is_null()) &&
         (ObjectKind(obj).ends_with("List") || ObjectName(obj).empty());
}

json NewDisplayList(std::vector<json> items, std::string resource_version) {
  json list = json::object();
  list["apiVersion"] = "v1";
  list["kind"] = "List";
  list["metadata"] = json{{"resourceVersion", std::move(resource_version)}};
  // Set before the loop so that an empty list still carries an array and not null.
  list["items"] = json::array();
  for (auto& item : items) list["items"].push_back(std::move(item));
  return list;
}

}  // namespace kube::printers
