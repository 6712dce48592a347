#pragma once
// Text forms shared by the printers: values as Go's fmt prints them (kubectl prints table
// cells, custom columns and template debug dumps that way), Go-quoted strings, ages in
// kubectl's short human form, label lists, and the few object fields printers read.
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kube::printers {

// Go's fmt "%#v" of a decoded JSON value as a map[string]interface{} tree; kubectl quotes the data
// given to a failing JSONPath template in this form.
std::string FormatGoSyntax(const nlohmann::json& value);

// Replaces the terminal escape character with "^[" and carriage returns with "\r", so a cell
// cannot move the cursor or rewrite the line it is printed on.
std::string EscapeTerminal(std::string_view text);

// kubectl's age form: "45s", "5m30s", "3h20m", "2d3h", "45d", "3y45d", "<invalid>" for clearly
// negative durations and "0s" for slightly negative ones (clock skew).
std::string HumanDuration(std::chrono::nanoseconds d);

// Parses an RFC 3339 timestamp ("2024-01-02T03:04:05Z", fractions and offsets allowed).
std::optional<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text);

// The AGE cell for a creationTimestamp value: "<unknown>" when absent or unreadable.
std::string TranslateTimestampSince(const nlohmann::json& timestamp,
                                    std::chrono::system_clock::time_point now);

// "k=v,k2=v2" in key order, or "<none>".
std::string FormatLabels(const std::map<std::string, std::string>& labels);

// Object fields. Missing or mistyped fields read as empty.
std::string ObjectName(const nlohmann::json& obj);
std::string ObjectNamespace(const nlohmann::json& obj);
std::string ObjectKind(const nlohmann::json& obj);
// The group of the object's apiVersion ("apps" for "apps/v1", "" for "v1").
std::string ObjectGroup(const nlohmann::json& obj);
std::map<std::string, std::string> ObjectLabels(const nlohmann::json& obj);

// A list object: kind ending in "List" with an items array, or any object with an items array
// and no name.
bool IsListObject(const nlohmann::json& obj);

// The list kubectl prints when a command shows several objects, or a list query, in one
// document: {"apiVersion":"v1","kind":"List","metadata":{"resourceVersion":...},"items":[...]}.
nlohmann::json NewDisplayList(std::vector<nlohmann::json> items, std::string resource_version = "");

}  // namespace kube::printers
