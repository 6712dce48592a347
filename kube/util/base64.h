#pragma once
// Base64 decoding as Go's base64.StdEncoding.DecodeString does it: the standard alphabet,
// padding required, CR and LF skipped anywhere. The tunnel's reply bodies, go-yaml's !!binary
// values and the template function base64decode all read base64 this way, and their errors
// quote Go's offsets, so there is one copy of the rules.
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace kube {

// The decoded bytes, or "illegal base64 data at input byte N" with Go's offset N.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace kube
