#pragma once
// The tunnel's reply record read as it arrives, so that a long body (a log of gigabytes) is never
// held: the record is scanned member by member, and when its Kubernetes status (a success) comes
// before the body, the body's base64 text is decoded and handed on piece by piece. Members other
// than the body are small and are read whole at the end, by the same rules as a reply read in one
// piece; a body that cannot be handed on (the status comes after it, or is not a success) is kept
// and decoded at the end, as before.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kube/rest/http.h"
#include "kube/util/base64.h"
#include "kube/util/error.h"
#include "pkg/proxy/request.h"

namespace tavor::proxy {

class ReplyStream {
 public:
  explicit ReplyStream(kube::rest::BodyWriter write);

  // The next piece of the reply. False once the reply is known to be broken or the writer
  // failed; Finish then says why.
  bool Feed(std::string_view piece);
  // The reply has ended. The record, with the body decoded unless it went to the writer
  // (Streamed()).
  kube::Result<Reply> Finish();

  // Whether any bytes of the reply came through Feed.
  bool Started() const { return size_ > 0; }
  // Whether the body went to the writer.
  bool Streamed() const { return streamed_; }
  // Why reading stopped early: the body could not be decoded or written.
  const std::optional<kube::Error>& Failure() const { return error_; }

 private:
  enum class State {
    kBeforeObject,
    kBeforeKey,  // after "{" or ","
    kKey,
    kBeforeColon,
    kBeforeValue,
    kValue,  // any member but the body, kept as text
    kBody,   // the body's string
    kBodyEscape,
    kBodyUnicode,
    kAfterValue,
    kAfterObject,
  };

  // Each returns false when reading should stop (Broken: the record is not what it should be;
  // Failed: the body cannot be decoded or written).
  bool Step(char c);
  bool BodyText(std::string_view text);
  bool EndValue();
  bool Broken();
  bool Failed(kube::Error error);
  kube::Error DecodeFailure() const;

  kube::rest::BodyWriter write_;
  State state_ = State::kBeforeObject;
  bool first_member_ = true;
  // The raw text of the current key and its value.
  std::string key_;
  bool key_escaped_ = false;
  bool in_key_escape_ = false;
  std::string value_;
  int depth_ = 0;
  bool in_string_ = false;
  bool in_escape_ = false;
  // The record without its body: "{" then the other members as they came.
  std::string rest_;
  bool rest_empty_ = true;
  // The Kubernetes status, once its member has been read.
  std::optional<long long> code_;
  // The body: decoded to the writer, or its text kept for the end.
  std::optional<kube::Base64StreamDecoder> decoder_;
  std::string body_text_;
  bool has_body_ = false;
  bool streamed_ = false;
  unsigned unicode_ = 0;
  int unicode_digits_ = 0;
  // The start of the reply, for error texts, and its size.
  std::string start_;
  size_t size_ = 0;
  bool broken_ = false;
  std::optional<kube::Error> error_;
};

}  // namespace tavor::proxy
