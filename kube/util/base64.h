#pragma once
// Base64 decoding as Go's base64.StdEncoding.DecodeString does it: the standard alphabet,
// padding required, CR and LF skipped anywhere. The tunnel's reply bodies, go-yaml's !!binary
// values and the template function base64decode all read base64 this way, and their errors
// quote Go's offsets, so there is one copy of the rules.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace kube {

// The decoded bytes, or "illegal base64 data at input byte N" with Go's offset N.
Result<std::string> DecodeBase64(std::string_view text);

// DecodeBase64 over a text that arrives in pieces: the bytes go to the sink as the text is
// decoded, with the same results and error offsets as one DecodeBase64 over the whole text, and
// the decoder holds little more than one piece (a text broken only by line breaks included).
class Base64StreamDecoder {
 public:
  using Sink = std::function<Status(std::string_view bytes)>;
  explicit Base64StreamDecoder(Sink sink) : sink_(std::move(sink)) {}

  // More text; an error (bad text, or the sink's) ends the decoding.
  Status Write(std::string_view text);
  // The text has ended: decodes what is left, which fails when the text stops mid-quantum.
  Status Close();

 private:
  // Text is decoded in pieces of about this size, so that sink writes are few and large.
  static constexpr size_t kPiece = 64 * 1024;
  Sink sink_;
  std::string pending_;
  size_t offset_ = 0;    // bytes of the whole text before pending_
  bool padded_ = false;  // pending_ holds the padding
};

}  // namespace kube
