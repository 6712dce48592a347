/*
 * Prints an object of unknown shape by walking its JSON. DescribeGeneric writes the name,
 * namespace, labels and annotations first, lets PrintContent recurse through the remaining fields,
 * and ends with the events. SmartLabelFor turns each field name into a readable heading by way of
 * SplitCamelCase.
 */
#include "kube/describe/generic.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "kube/util/gofmt.h"

namespace kube::describe {
namespace {

int CharClass(char c) {
  if (std::islower(static_cast<unsigned char>(c))) return 1;
  if (std::isupper(static_cast<unsigned char>(c))) return 2;
  if (std::isdigit(static_cast<unsigned char>(c))) return 3;
  return 4;
}

// Splits at changes between lower case, upper case, digits and other characters; an upper
// case letter followed by lower case ones starts a new word ("APIVersion" -> "API", "Version").
std::vector<std::string> SplitCamelCase(std::string_view s) {
  // First pass: runs of one character class. "creationTimestamp" becomes "creation", "T",
  // "imestamp".
  std::vector<std::string> runs;
  int last = 0;
  for (char c : s) {
    int cls = CharClass(c);
    if (runs.empty() || cls != last) {
      runs.emplace_back(1, c);
    } else {
      runs.back() += c;
    }
    last = cls;
  }
  // Second pass: the last capital of an upper case run moves to the lower case run after it,
  // giving "creation", "", "Timestamp". The emptied run is erased below, so callers may index the
  // first character of each part.
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    if (!runs[i].empty() && !runs[i + 1].empty() &&
        std::isupper(static_cast<unsigned char>(runs[i][0])) &&
        std::islower(static_cast<unsigned char>(runs[i + 1][0]))) {
      runs[i + 1].insert(runs[i + 1].begin(), runs[i].back());
      runs[i].pop_back();
    }
  }
  std::erase_if(runs, [](const std::string& r) { return r.empty(); });
  return runs;
}

void PrintContent(PrefixWriter& w, int level, const json& content, const std::string& skip_prefix,
                  const std::vector<std::string>& skip) {
  // Object keys are already sorted.
  for (const auto& [field, value] : content.items()) {
    // The path has the form ".metadata.labels", matching the entries of `skip`. Array elements get
    // the array's path without an index, so an entry would apply to the field in each element.
    std::string expr = skip_prefix + "." + field;
    if (std::find(skip.begin(), skip.end(), expr) != skip.end()) continue;
    if (value.is_object()) {
      w.Write(level, fmt::format("{}:\n", SmartLabelFor(field)));
      PrintContent(w, level + 1, value, expr, skip);
    } else if (value.is_array()) {
      w.Write(level, fmt::format("{}:\n", SmartLabelFor(field)));
      for (const auto& child : value) {
        // Fields of object elements are printed one level deeper with no separator between
        // elements; other elements, nested arrays included, take one line each.
        if (child.is_object()) {
          PrintContent(w, level + 1, child, expr, skip);
        } else {
          w.Write(level + 1, GoSprint(child) + "\n");
        }
      }
    } else {
      w.Write(level, fmt::format("{}:\t{}\n", SmartLabelFor(field), GoSprint(value)));
    }
  }
}

}  // namespace

std::string SmartLabelFor(std::string_view field) {
  if (std::any_of(field.begin(), field.end(), [](char c) {
        return !std::isalpha(static_cast<unsigned char>(c)) && c != '-';
      })) {
    return std::string(field);
  }
  static const std::vector<std::string> kAcronyms = {"API", "URL", "UID", "OSB", "GUID"};
  std::string out;
  for (auto part : SplitCamelCase(field)) {
    if (part == "_") continue;
    std::string upper = part;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The comparison uses the upper case form, so "uid" and "UID" both print as "UID".
    if (std::find(kAcronyms.begin(), kAcronyms.end(), upper) != kAcronyms.end()) {
      part = upper;
    } else if (std::isalpha(static_cast<unsigned char>(part[0]))) {
      part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    }
    if (!out.empty()) out += " ";
    out += part;
  }
  return out;
}

std::string DescribeGeneric(const json& obj, const EventList& events, TimePoint now) {
  TabbedText w;
  w.Write(kLevel0, fmt::format("Name:\t{}\n", Str(obj, {"metadata", "name"})));
  w.Write(kLevel0, fmt::format("Namespace:\t{}\n", Str(obj, {"metadata", "namespace"})));
  PrintLabelsMultiline(w, "Labels", StrMap(obj, {"metadata", "labels"}));
  PrintAnnotationsMultiline(w, "Annotations", StrMap(obj, {"metadata", "annotations"}));
  // These were printed above or, like managedFields, are left out of the description.
  static const std::vector<std::string> kSkip = {".metadata.managedFields", ".metadata.name",
                                                 ".metadata.namespace", ".metadata.labels",
                                                 ".metadata.annotations"};
  // For an array, items() would yield indexes as field names, so only objects are walked.
  if (obj.is_object()) PrintContent(w, kLevel0, obj, "", kSkip);
  DescribeEvents(events, w, now);
  return w.String();
}

}  // namespace kube::describe
