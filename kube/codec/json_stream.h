#pragma once
// A manifest stream of concatenated JSON values (what kubectl reads when a file or stdin starts
// with `{`): where one value ends, so that each is parsed on its own (see DocumentStream).
#include <cstddef>
#include <string_view>

namespace kube::codec {

// Finds the end of the JSON value starting at `pos` (just past it), or npos when the text ends
// inside it or nests deeper than kMaxDepth (then `too_deep` is the offset of the bracket that
// went too far, else npos). A bare value (a number, true) ends at the first blank or bracket, so
// one that reaches the end of the text may go on in text not read yet. Parsing proper is left
// to nlohmann-json.
size_t ScanJSONValue(std::string_view s, size_t pos, size_t& too_deep);

}  // namespace kube::codec
