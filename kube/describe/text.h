#pragma once
// Text pieces shared by the describers: times, ages, label and annotation blocks, taints,
// tolerations, label selectors and the other small forms kubectl prints in descriptions.
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kube/describe/fields.h"
#include "kube/describe/writer.h"

namespace kube::describe {

using TimePoint = std::chrono::system_clock::time_point;

// "Mon, 02 Jan 2006 15:04:05 -0700" in local time, the form descriptions print times in; a
// missing time prints as the zero time does.
std::string FormatRFC1123Z(const json& timestamp);
// "2006-01-02 15:04:05 -0700 MST" in local time, the default text of a time; a missing time
// prints as the zero time does.
std::string FormatGoTime(const json& timestamp);
// The age of a timestamp ("5m30s"), "<unknown>" when missing.
std::string TimestampSince(const json& timestamp, TimePoint now);

// "Title:\tk=v" lines, one label per line in key order, "<none>" when empty.
void PrintLabelsMultiline(PrefixWriter& w, std::string_view title,
                          const std::map<std::string, std::string>& labels,
                          std::string_view initial_indent = "",
                          std::string_view inner_indent = "\t");
// Annotations, long or multi-line values on lines of their own (cut at 140 characters); the
// last-applied configuration is left out.
void PrintAnnotationsMultiline(PrefixWriter& w, std::string_view title,
                               const std::map<std::string, std::string>& annotations);
void PrintTaintsMultiline(PrefixWriter& w, std::string_view title, const json& taints);
void PrintTolerationsMultiline(PrefixWriter& w, std::string_view title, const json& tolerations);

// "app=web,tier in (a,b)" for a label selector object; `none` when it selects everything.
std::string FormatLabelSelector(const json& selector, std::string_view none = "<none>");
// "k=v,k2=v2" for a map, "" when empty.
std::string FormatLabelSet(const std::map<std::string, std::string>& labels);
// "Kind/name" of the controller owner, "" without one.
std::string ControllerOf(const json& obj);

std::string StringOrNone(std::string_view s);
std::string PrintBool(bool value);  // "True" / "False"
// Go's %v of a string slice: "[a b]".
std::string GoSlice(const std::vector<std::string>& items);

}  // namespace kube::describe
