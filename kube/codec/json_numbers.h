#pragma once
// Numbers as they come out of kubectl's decoding: kubectl turns a manifest into JSON text and
// decodes that again, which changes floats and large integers on the way.
#include <nlohmann/json.hpp>
#include <string>

#include "kube/util/error.h"

namespace kube::codec {

// Applies what marshalling to JSON text and decoding it again as kubectl does would change:
// NaN and infinities cannot be written, whole floats below 1e21 come back as integers, and
// integers beyond int64 come back as floats.
// JSON input keeps its float/integer distinction (`from_yaml` false) apart from integers beyond
// int64, which kubectl decodes as floats.
Status NormalizeNumbers(nlohmann::json& v, bool from_yaml = true);

// Go's JSON text for a whole float below 1e21: the shortest digits padded with zeros, which is
// not always the exact integer (2^62 prints as 4611686018427388000).
std::string WholeFloatText(double f);

}  // namespace kube::codec
