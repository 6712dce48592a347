/*
 * Formats the pieces that descriptions have in common: timestamps, labels, annotations, taints,
 * tolerations, selectors and owner references. The Print functions write to a PrefixWriter,
 * starting with a title and putting the first entry on that same line; later entries begin with an
 * indent so that they line up below it. The other functions return strings for the caller to
 * place. Missing or empty input yields a fixed placeholder or an empty string, depending on the
 * function, and no state is kept between calls.
 */
#include "kube/describe/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "kube/api/labels.h"
#include "kube/printers/format.h"

namespace kube::describe {
namespace {

constexpr size_t kMaxAnnotationLen = 140;

// The limit counts bytes before the dots are added, so a shortened result is max + 3 bytes long.
std::string Shorten(std::string_view s, size_t max) {
  if (s.size() > max) return std::string(s.substr(0, max)) + "...";
  return std::string(s);
}

// Keeps empty fields: "a\n\nb" split at newlines gives three parts, and empty input gives one
// empty part.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

std::string FormatRFC1123Z(const json& timestamp) {
  std::optional<TimePoint> t;
  if (timestamp.is_string()) t = printers::ParseTimestamp(timestamp.get<std::string>());
  // The zero time of Go, used when the timestamp is missing, is not a string or does not parse.
  if (!t) return "Mon, 01 Jan 0001 00:00:00 +0000";
  std::time_t secs = std::chrono::system_clock::to_time_t(*t);
  std::tm tm{};
  // Converts to the local time zone of the process, so the output depends on where it runs.
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S", &tm);
  // tm_gmtoff is in seconds east of UTC. The sign is taken off before splitting into hours and
  // minutes, so that it does not show up in both parts: -12600 becomes -210 minutes and prints as
  // "-0330".
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return fmt::format("{} {}{:02}{:02}", buf, sign, off / 60, off % 60);
}

// Same steps as FormatRFC1123Z, but in the layout of Go's default time printing, with numeric
// offset and zone name.
std::string FormatGoTime(const json& timestamp) {
  std::optional<TimePoint> t;
  if (timestamp.is_string()) t = printers::ParseTimestamp(timestamp.get<std::string>());
  if (!t) return "0001-01-01 00:00:00 +0000 UTC";
  std::time_t secs = std::chrono::system_clock::to_time_t(*t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z %Z", &tm);
  return buf;
}

std::string TimestampSince(const json& timestamp, TimePoint now) {
  return printers::TranslateTimestampSince(timestamp, now);
}

void PrintLabelsMultiline(PrefixWriter& w, std::string_view title,
                          const std::map<std::string, std::string>& labels,
                          std::string_view initial_indent, std::string_view inner_indent) {
  w.Write(kLevel0, fmt::format("{}{}:{}", initial_indent, title, inner_indent));
  if (labels.empty()) {
    w.WriteLine("<none>");
    return;
  }
  bool first = true;
  for (const auto& [key, value] : labels) {
    if (!first) {
      w.Write(kLevel0, initial_indent);
      w.Write(kLevel0, inner_indent);
    }
    first = false;
    w.Write(kLevel0, fmt::format("{}={}\n", key, value));
  }
}

void PrintAnnotationsMultiline(PrefixWriter& w, std::string_view title,
                               const std::map<std::string, std::string>& annotations) {
  w.Write(kLevel0, fmt::format("{}:\t", title));
  std::vector<std::pair<std::string, std::string>> shown;
  for (const auto& kv : annotations) {
    // kubectl apply stores the whole previous manifest under this key, which would swamp the
    // output.
    if (kv.first == "kubectl.kubernetes.io/last-applied-configuration") continue;
    shown.push_back(kv);
  }
  if (shown.empty()) {
    w.WriteLine("<none>");
    return;
  }
  const std::string indent = "\t";
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto& [key, raw] = shown[i];
    if (i != 0) w.Write(kLevel0, indent);
    std::string_view value = raw;
    // Drops one trailing newline, so that a short value ending in a newline can still share a line
    // with its key.
    if (!value.empty() && value.back() == '\n') value.remove_suffix(1);
    // The 2 stands for the ": " between key and value. A 40-byte key with a 99-byte value makes
    // 141, which is over the limit, so the value moves to its own lines below the key.
    if (value.size() + key.size() + 2 > kMaxAnnotationLen ||
        value.find('\n') != std::string_view::npos) {
      w.Write(kLevel0, fmt::format("{}:\n", key));
      for (const auto& line : Split(value, '\n')) {
        // The two bytes taken off the limit make room for the two spaces in front of each line.
        // Every line is shortened separately.
        w.Write(kLevel0, fmt::format("{}  {}\n", indent, Shorten(line, kMaxAnnotationLen - 2)));
      }
    } else {
      w.Write(kLevel0, fmt::format("{}: {}\n", key, value));
    }
  }
}

void PrintTaintsMultiline(PrefixWriter& w, std::string_view title, const json& taints) {
  w.Write(kLevel0, fmt::format("{}:\t", title));
  if (!taints.is_array() || taints.empty()) {
    w.WriteLine("<none>");
    return;
  }
  // Sorts a copy, since the input is const. The order is by effect first and then key, so the
  // output does not depend on the order in the object.
  std::vector<json> sorted(taints.begin(), taints.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) {
    return Str(a, {"effect"}) + "," + Str(a, {"key"}) < Str(b, {"effect"}) + "," + Str(b, {"key"});
  });
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i != 0) w.Write(kLevel0, "\t");
    const json& t = sorted[i];
    // Taint.ToString: key[=value]:effect, or key:effect / key alone.
    std::string text = Str(t, {"key"});
    // Empty parts vanish together with their separator: key "gpu" and effect "NoSchedule" without
    // a value give "gpu:NoSchedule".
    if (!Str(t, {"value"}).empty()) text += "=" + Str(t, {"value"});
    if (!Str(t, {"effect"}).empty()) text += ":" + Str(t, {"effect"});
    w.Write(kLevel0, text + "\n");
  }
}

void PrintTolerationsMultiline(PrefixWriter& w, std::string_view title, const json& tolerations) {
  w.Write(kLevel0, fmt::format("{}:\t", title));
  if (!tolerations.is_array() || tolerations.empty()) {
    w.WriteLine("<none>");
    return;
  }
  // Sorted by key only; the stable sort keeps tolerations with equal keys in their original order.
  std::vector<json> sorted(tolerations.begin(), tolerations.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const json& a, const json& b) { return Str(a, {"key"}) < Str(b, {"key"}); });
  for (size_t i = 0; i < sorted.size(); ++i) {
    const json& t = sorted[i];
    if (i != 0) w.Write(kLevel0, "\t");
    std::string key = Str(t, {"key"}), value = Str(t, {"value"}), effect = Str(t, {"effect"});
    std::string text = key;
    if (!value.empty()) text += "=" + value;
    if (!effect.empty()) text += ":" + effect;
    // An "Exists" toleration without key and effect tolerates everything.
    if (Str(t, {"operator"}) == "Exists" && value.empty()) {
      // The leading space is needed only when a key or effect has already been written. Key "gpu",
      // effect "NoSchedule", operator Exists and 300 seconds give "gpu:NoSchedule op=Exists for
      // 300s".
      text += (!key.empty() || !effect.empty()) ? " op=Exists" : "op=Exists";
    }
    if (Has(t, {"tolerationSeconds"})) {
      text += fmt::format(" for {}s", Int(t, {"tolerationSeconds"}));
    }
    w.Write(kLevel0, text + "\n");
  }
}

// Turns both halves of a selector into one list of requirements and lets api::LabelSelector print
// it. The caller's `none` text is returned when the selector is not an object or prints as
// nothing.
std::string FormatLabelSelector(const json& selector, std::string_view none) {
  if (!selector.is_object()) return std::string(none);
  std::vector<api::Requirement> reqs;
  for (const auto& [k, v] : StrMap(selector, {"matchLabels"})) {
    reqs.push_back(api::Requirement{k, api::SelectorOperator::kEquals, {v}});
  }
  for (const auto& expr : Arr(selector, {"matchExpressions"})) {
    api::Requirement r;
    r.key = Str(expr, {"key"});
    std::string op = Str(expr, {"operator"});
    if (op == "In") {
      r.op = api::SelectorOperator::kIn;
    } else if (op == "NotIn") {
      r.op = api::SelectorOperator::kNotIn;
    } else if (op == "Exists") {
      r.op = api::SelectorOperator::kExists;
    } else if (op == "DoesNotExist") {
      r.op = api::SelectorOperator::kDoesNotExist;
    } else {
      // One unknown operator replaces the whole result; requirements gathered before it are
      // discarded.
      return "<error>";
    }
    r.values = StrList(expr, {"values"});
    // std::unique removes only adjacent duplicates, so the sort must come first: b, a, b becomes
    // a, b.
    std::sort(r.values.begin(), r.values.end());
    r.values.erase(std::unique(r.values.begin(), r.values.end()), r.values.end());
    reqs.push_back(std::move(r));
  }
  std::string text = api::LabelSelector(std::move(reqs)).String();
  return text.empty() ? std::string(none) : text;
}

// Gives "a=1,b=2" in key order, and an empty string for no labels; unlike FormatLabelSelector it
// supplies no placeholder.
std::string FormatLabelSet(const std::map<std::string, std::string>& labels) {
  std::string out;
  for (const auto& [k, v] : labels) {
    if (!out.empty()) out += ",";
    out += k + "=" + v;
  }
  return out;
}

// Returns the first owner marked as controller, such as "ReplicaSet/web". Other owners are passed
// over, and the result is empty if none is marked.
std::string ControllerOf(const json& obj) {
  for (const auto& ref : Arr(obj, {"metadata", "ownerReferences"})) {
    if (Bool(ref, {"controller"})) return Str(ref, {"kind"}) + "/" + Str(ref, {"name"});
  }
  return "";
}

std::string StringOrNone(std::string_view s) { return s.empty() ? "<none>" : std::string(s); }

std::string PrintBool(bool value) { return value ? "True" : "False"; }

// Matches how Go prints a string slice: "[a b]", or "[]" when empty. Items are not quoted, so one
// containing a space looks like two.
std::string GoSlice(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += " ";
    out += items[i];
  }
  return out + "]";
}

}  // namespace kube::describe
