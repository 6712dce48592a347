#pragma once
// YAML reading and writing for manifests and `-o yaml`.
//
// Reading follows what kubectl does with a file or stdin: a stream whose first non-blank byte is
// `{` is read as concatenated JSON values, anything else is split into documents at lines that
// start with `---` and each document is resolved with YAML 1.1 rules (unquoted yes/no/on/off are
// booleans, 010 is octal, timestamps stay strings, ...) and turned into JSON the way a Go program
// does it by marshalling to JSON text: map keys become strings, whole floats become integers.
//
// Writing lays a JSON value out byte for byte as `kubectl -o yaml` prints it: keys in the
// "natural" order, sequences not indented under their key, strings quoted only when they would
// read back as something else, multi-line strings as literal blocks, long lines folded at 80.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kube/util/error.h"

namespace kube::codec {

// Parses a stream of YAML documents (or a JSON stream). Empty documents, documents holding only
// comments and documents that are `null` are skipped. Errors read
// "error converting YAML to JSON: yaml: line N: <problem>"; the caller adds
// "error parsing <source>: " in front.
Result<std::vector<nlohmann::json>> ParseYAMLDocuments(std::string_view text);

// The same stream read one document at a time: `visit` sees each document before the next one is
// parsed, so a caller can act on the documents that precede a broken one, as kubectl does. A JSON
// stream whose first or second value fails to decode is read again from the start as YAML (the
// first value is only visited once the second has been read); after that, JSON errors are final.
Status VisitYAMLDocuments(std::string_view text,
                          const std::function<Status(nlohmann::json)>& visit);

// Parses text that must hold exactly one document (an empty text is an error).
Result<nlohmann::json> ParseYAML(std::string_view text);

// Prints one value as `kubectl -o yaml` does, ending in a newline.
std::string ToYAML(const nlohmann::json& value);

// go-yaml's "natural" key order (`a2` before `a10`, non-letters before letters). Exposed because
// the printers that imitate go-yaml elsewhere need the same order.
bool YAMLKeyLess(std::string_view a, std::string_view b);

}  // namespace kube::codec
