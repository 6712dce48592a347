#pragma once
// JSON in and out, byte-compatible with how kubectl reads and writes it: Go's escaping (<, >, &
// as \u003c, \u003e, \u0026), Go's number forms (integers plainly, floats in shortest form with
// exponents only below 1e-6 and from 1e21), object keys sorted.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kube/util/error.h"

namespace kube::codec {

// Nesting deeper than this is refused by every reader, as Go's encoding/json and go-yaml refuse
// it. The codec's own walks (YAML decoding, number normalisation, JSON and YAML printing) keep
// explicit stacks; walkers elsewhere that recurse rely on this bound.
inline constexpr int kMaxDepth = 10000;

// Parses one JSON document; trailing non-space text is an error, and so is nesting deeper than
// kMaxDepth ("invalid character '[' exceeded max depth", as Go words it).
Result<nlohmann::json> ParseJSON(std::string_view text);

// Parses a stream of concatenated JSON documents ({...}{...} or one per line).
Result<std::vector<nlohmann::json>> ParseJSONStream(std::string_view text);

// Go's json.Marshal: compact, no trailing newline (request bodies, annotations).
std::string MarshalJSON(const nlohmann::json& value);

// kubectl's "-o json": 4-space indent, one trailing newline.
std::string PrintJSON(const nlohmann::json& value);

// Indented with an arbitrary prefix and indent unit, no trailing newline (Go's MarshalIndent).
std::string MarshalIndentJSON(const nlohmann::json& value, std::string_view prefix,
                              std::string_view indent);

// A double as Go's encoding/json prints it ("1", "0.5", "1e+21", "1e-7").
std::string FormatGoFloat(double value);

}  // namespace kube::codec
