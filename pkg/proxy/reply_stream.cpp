/*
 * Parses a reply record, a JSON object, as it arrives, so that a long base64 body need not be held
 * in memory. Feed drives the state machine in Step, whose state lasts between calls, so a piece
 * may end anywhere. Body text goes through BodyText to the decoder and the caller's writer if a
 * code of 200 to 206 came before it, and is otherwise collected; the other members are rebuilt as
 * text in rest_. Finish, called after the last piece, parses that text and returns the record,
 * with a collected body decoded.
 */
#include "pkg/proxy/reply_stream.h"

#include <charconv>

#include "sdk/utils/quote_reply.h"

namespace tavor::proxy {
namespace {

bool JSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ReplyStream::ReplyStream(kube::rest::BodyWriter write) : write_(std::move(write)) {}

// Returns false once decoding or writing the body has failed, so the caller can stop; malformed
// JSON still returns true and is reported by Finish.
bool ReplyStream::Feed(std::string_view piece) {
  if (start_.size() <= sdk::utils::kQuotedReplyLimit) {
    start_.append(piece.substr(0, sdk::utils::kQuotedReplyLimit + 1 - start_.size()));
  }
  size_ += piece.size();
  if (error_) return false;
  // A broken record is read to its end without being kept, so that the error can quote it as a
  // reply read whole would.
  if (broken_) return true;
  size_t i = 0;
  while (i < piece.size()) {
    if (state_ == State::kBody) {
      // The bulk of a long reply: hand on the run of plain text up to the next quote, escape or
      // control byte at once.
      size_t end = i;
      while (end < piece.size()) {
        unsigned char c = static_cast<unsigned char>(piece[end]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++end;
      }
      if (end > i) {
        if (!BodyText(piece.substr(i, end - i))) return false;
        i = end;
        continue;
      }
    }
    if (!Step(piece[i])) return !error_;
    ++i;
  }
  return true;
}

bool ReplyStream::Step(char c) {
  switch (state_) {
    case State::kBeforeObject:
      if (JSONSpace(c)) return true;
      if (c != '{') return Broken();
      rest_ = "{";
      state_ = State::kBeforeKey;
      return true;
    case State::kBeforeKey:
      if (JSONSpace(c)) return true;
      // An object may close here only before its first member: {} passes, while a comma followed
      // by } is broken.
      if (c == '}' && first_member_) {
        state_ = State::kAfterObject;
        return true;
      }
      if (c != '"') return Broken();
      key_.clear();
      key_escaped_ = false;
      state_ = State::kKey;
      return true;
    case State::kKey:
      // key_ keeps escapes as written, because EndValue copies it back into JSON text; an escaped
      // quote must not end the key.
      if (in_key_escape_) {
        in_key_escape_ = false;
      } else if (c == '\\') {
        key_escaped_ = in_key_escape_ = true;
      } else if (c == '"') {
        state_ = State::kBeforeColon;
        return true;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        return Broken();
      }
      key_ += c;
      return true;
    case State::kBeforeColon:
      if (JSONSpace(c)) return true;
      if (c != ':') return Broken();
      state_ = State::kBeforeValue;
      return true;
    case State::kBeforeValue:
      if (JSONSpace(c)) return true;
      if (!key_escaped_ && key_ == "body") {
        // The last member of a name wins, as with a reply read whole; a body already handed on
        // cannot be taken back.
        if (streamed_) return Broken();
        // Drops the text collected for an earlier member of the same name. A body that is not a
        // string, such as null, goes on below as an ordinary value and ends up in rest_.
        has_body_ = false;
        body_text_.clear();
        if (c == '"') {
          has_body_ = true;
          // Streaming needs the code beforehand: if code follows body, or lies outside the range,
          // the text is collected for Finish instead.
          if (code_ && *code_ >= 200 && *code_ <= 206) {
            streamed_ = true;
            decoder_.emplace([this](std::string_view bytes) { return write_(bytes); });
          }
          state_ = State::kBody;
          return true;
        }
      }
      value_.assign(1, c);
      in_string_ = c == '"';
      in_escape_ = false;
      depth_ = c == '{' || c == '[' ? 1 : 0;
      state_ = State::kValue;
      return true;
    case State::kValue:
      if (in_string_) {
        value_ += c;
        if (in_escape_) {
          in_escape_ = false;
        } else if (c == '\\') {
          in_escape_ = true;
        } else if (c == '"') {
          in_string_ = false;
          if (depth_ == 0) return EndValue();
        }
        return true;
      }
      if (depth_ == 0 && value_.front() != '"' && (JSONSpace(c) || c == ',' || c == '}')) {
        // A number or a literal ends at the first delimiter, which belongs to what follows.
        if (!EndValue()) return false;
        // In "code":200, the comma ends the value and is then read again in kAfterValue, where it
        // leads to the next key.
        return Step(c);
      }
      value_ += c;
      if (c == '"') {
        in_string_ = true;
      } else if (c == '{' || c == '[') {
        // Both kinds of bracket share one count: [{}] goes 1, 2, 1, 0 and ends. A mismatched pair
        // is left to the parser in Finish.
        ++depth_;
      } else if ((c == '}' || c == ']') && --depth_ == 0) {
        return EndValue();
      }
      return true;
    case State::kBody:
      if (c == '"') {
        state_ = State::kAfterValue;
        if (streamed_) {
          // Closing the decoder can fail too, and that error is kept like one from Write.
          if (auto closed = decoder_->Close(); !closed) return Failed(closed.error());
        }
        return true;
      }
      if (c == '\\') {
        state_ = State::kBodyEscape;
        return true;
      }
      return Broken();  // a control byte, which a JSON string cannot hold
    case State::kBodyEscape: {
      char plain;
      switch (c) {
        case '"':
        case '\\':
        case '/':
          plain = c;
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u':
          unicode_ = 0;
          unicode_digits_ = 0;
          state_ = State::kBodyUnicode;
          return true;
        default:
          return Broken();
      }
      state_ = State::kBody;
      return BodyText(std::string_view(&plain, 1));
    }
    case State::kBodyUnicode: {
      int digit = HexDigit(c);
      if (digit < 0) return Broken();
      unicode_ = unicode_ << 4 | static_cast<unsigned>(digit);
      if (++unicode_digits_ < 4) return true;
      state_ = State::kBody;
      // Only ASCII can be base64 text; any other character stands for itself as one byte
      // outside the alphabet, where decoding then fails at the same offset.
      char plain = unicode_ < 0x80 ? static_cast<char>(unicode_) : '\x80';
      return BodyText(std::string_view(&plain, 1));
    }
    case State::kAfterValue:
      if (JSONSpace(c)) return true;
      if (c == ',') {
        first_member_ = false;
        state_ = State::kBeforeKey;
        return true;
      }
      if (c != '}') return Broken();
      state_ = State::kAfterObject;
      return true;
    case State::kAfterObject:
      return JSONSpace(c) ? true : Broken();
  }
  return Broken();
}

bool ReplyStream::BodyText(std::string_view text) {
  if (!streamed_) {
    body_text_.append(text);
    return true;
  }
  if (auto written = decoder_->Write(text); !written) return Failed(written.error());
  return true;
}

// Appends the finished member to rest_ and leaves the object open: after a first member code of
// 200 it holds {"code":200 and Finish adds the brace. A body string under the plain key does not
// pass here.
bool ReplyStream::EndValue() {
  if (!rest_empty_) rest_ += ',';
  rest_empty_ = false;
  rest_ += '"';
  rest_ += key_;
  rest_ += "\":";
  rest_ += value_;
  if (!key_escaped_ && key_ == "code") {
    long long code = 0;
    auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), code);
    // The integer must fill the whole value: 200.0, a quoted "200" or a number too large leaves no
    // code, even after an earlier good one, and a body that follows is then collected.
    if (ec == std::errc() && end == value_.data() + value_.size()) {
      code_ = code;
    } else {
      code_.reset();
    }
  }
  value_.clear();
  state_ = State::kAfterValue;
  return true;
}

// False stops the scan of this piece; as error_ stays empty, Feed turns it into true.
bool ReplyStream::Broken() {
  broken_ = true;
  return false;
}

bool ReplyStream::Failed(kube::Error error) {
  if (!error_) error_ = std::move(error);
  return false;
}

kube::Error ReplyStream::DecodeFailure() const {
  return kube::Error::Format("fail to decode responses from tavor, response: {}",
                             sdk::utils::QuoteReplyStart(start_, size_));
}

kube::Result<Reply> ReplyStream::Finish() {
  if (error_) return kube::Fail(*error_);
  // A reply cut off midway has not reached kAfterObject and fails like a malformed one.
  if (broken_ || state_ != State::kAfterObject) return kube::Fail(DecodeFailure());
  auto record = output::Unmarshal(rest_ + "}");
  if (!record) return kube::Fail(DecodeFailure());
  Reply reply;
  reply.record = std::move(*record);
  if (!reply.record.body.empty()) {
    // A body under a key spelled with escapes, which the scan above did not take for the body.
    if (streamed_) return kube::Fail(DecodeFailure());
    body_text_ = std::move(reply.record.body);
    reply.record.body.clear();
  }
  // A streamed body has already gone to the writer, so reply.body is not filled for it.
  if (!streamed_) reply.body = KUBE_TRY(kube::DecodeBase64(body_text_));
  return reply;
}

}  // namespace tavor::proxy
