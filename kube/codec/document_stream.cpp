#include "kube/codec/document_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "kube/codec/json_numbers.h"
#include "kube/codec/json_stream.h"
#include "kube/codec/yaml_document.h"

namespace kube::codec {

using nlohmann::json;

namespace {

// How much is asked of the stream at least at a time. A document that is still incomplete
// asks for as much again as it already holds, so that a large one is searched for its end a
// number of times that grows with the logarithm of its size, not with its size.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMiB = 1024 * 1024;

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

DocumentStream::DocumentStream(ChunkReader read, size_t max_document_bytes)
    : read_(std::move(read)), limit_(max_document_bytes) {}

DocumentStream::DocumentStream(std::string text) : ended_(true), buffer_(std::move(text)) {}

Error DocumentStream::TooLarge() const {
  std::string size =
      limit_ % kMiB == 0 ? fmt::format("{} MiB", limit_ / kMiB) : fmt::format("{} bytes", limit_);
  return Error::Format("a document is larger than {}, the limit for one manifest document", size);
}

Result<bool> DocumentStream::Fill() {
  if (ended_) return false;
  size_t want = std::max(kChunk, buffer_.size() - pos_);
  size_t had = buffer_.size();
  buffer_.resize(had + want);
  auto got = read_(buffer_.data() + had, want);
  buffer_.resize(had + (got ? std::min(*got, want) : 0));
  if (!got) return Fail(got.error());
  if (*got == 0) ended_ = true;
  return *got > 0;
}

void DocumentStream::Compact() {
  // A text held whole is not worth copying; a stream's buffer holds little beyond the
  // document being read, so what was read before it goes once it is a good part of the buffer.
  if (!read_ || pos_ < kChunk || pos_ * 2 < buffer_.size()) return;
  buffer_.erase(0, pos_);
  dropped_ += pos_;
  // Compacting happens between documents, where a YAML stream's line starts at pos_ too.
  pos_ = line_start_ = scanned_ = 0;
}

Status DocumentStream::Decide() {
  // kubectl looks at the first bytes that are not blank; a stream that is blank up to the limit
  // is taken for YAML (and refused there as too large, if it goes on).
  size_t i = pos_;
  for (;;) {
    while (i < buffer_.size() && IsSpace(buffer_[i])) ++i;
    if (i < buffer_.size() || buffer_.size() > limit_) break;
    if (!KUBE_TRY(Fill())) break;
  }
  mode_ = i < buffer_.size() && buffer_[i] == '{' ? Mode::kJSON : Mode::kYAML;
  return {};
}

Result<std::optional<json>> DocumentStream::Next() {
  if (!ready_.empty()) {
    json v = std::move(ready_.front());
    ready_.pop_front();
    return v;
  }
  if (failure_) return Fail(*failure_);
  if (mode_ == Mode::kUndecided) {
    if (auto st = Decide(); !st) {
      failure_ = st.error();
      return Fail(st.error());
    }
  }
  auto next = mode_ == Mode::kJSON ? NextJSON() : NextYAML();
  if (!next) failure_ = next.error();
  return next;
}

std::optional<json> DocumentStream::TakeHeld() {
  std::optional<json> first;
  if (held_ && !held_->is_null()) first = std::move(*held_);
  held_.reset();
  return first;
}

Result<std::optional<json>> DocumentStream::NextJSON() {
  // A value too large to read ends the stream, after the value held back.
  auto refuse = [this]() -> Result<std::optional<json>> {
    failure_ = TooLarge();
    if (auto first = TakeHeld()) return first;
    return Fail(*failure_);
  };
  for (;;) {
    // The blanks before a value count as part of it.
    size_t start = pos_, i = pos_;
    for (;;) {
      while (i < buffer_.size() && IsJSONSpace(buffer_[i])) ++i;
      if (i < buffer_.size()) break;
      if (i - start > limit_) return refuse();
      if (!KUBE_TRY(Fill())) break;
    }
    if (i >= buffer_.size()) {
      pos_ = i;
      if (auto first = TakeHeld()) return first;
      return std::nullopt;
    }
    size_t too_deep = std::string_view::npos, end = std::string_view::npos;
    for (;;) {
      end = ScanJSONValue(buffer_, i, too_deep);
      if (too_deep != std::string_view::npos) break;
      if ((end != std::string_view::npos && end < buffer_.size()) || ended_) break;
      if (buffer_.size() - start > limit_) return refuse();
      KUBE_TRY(Fill());
    }
    if (too_deep != std::string_view::npos) {
      // Final wherever it happens, as with kubectl: the stream is not read again as YAML, and
      // a value held back is handed out first.
      failure_ = Error::Format("json: offset {}: invalid character '{}' exceeded max depth",
                               dropped_ + too_deep + 1, buffer_[too_deep]);
      if (auto first = TakeHeld()) return first;
      return Fail(*failure_);
    }
    std::string error;
    if (end == std::string_view::npos) {
      error = "unexpected end of JSON input";
    } else {
      if (end - start > limit_) return refuse();
      try {
        json v = json::parse(buffer_.begin() + static_cast<std::ptrdiff_t>(i),
                             buffer_.begin() + static_cast<std::ptrdiff_t>(end));
        KUBE_TRY_STATUS(NormalizeNumbers(v, false));
        pos_ = end;
        if (++decoded_ == 1) {
          held_ = std::move(v);
          continue;
        }
        decoded_ = 2;
        Compact();
        auto first = TakeHeld();
        if (first) {
          if (!v.is_null()) ready_.push_back(std::move(v));
          return first;
        }
        if (v.is_null()) continue;
        return v;
      } catch (const json::exception& e) {
        error = e.what();
      }
    }
    if (decoded_ <= 1) {
      // Not a JSON stream after all: all of it is read again as YAML.
      mode_ = Mode::kYAML;
      held_.reset();
      pos_ = line_start_ = scanned_ = 0;
      return NextYAML();
    }
    return Fail(Error::Format("json: offset {}: {}", dropped_ + i, error));
  }
}

Result<std::optional<json>> DocumentStream::NextYAML() {
  for (;;) {
    size_t nl = buffer_.find('\n', scanned_);
    if (nl == std::string::npos && !ended_) {
      scanned_ = buffer_.size();
      if (buffer_.size() - pos_ > limit_) return Fail(TooLarge());
      KUBE_TRY(Fill());
      continue;
    }
    size_t line_end = nl == std::string::npos ? buffer_.size() : nl + 1;
    std::string_view line = std::string_view(buffer_).substr(line_start_, line_end - line_start_);
    // An empty line here is the end of the stream: the last document ends too.
    bool last = line.empty();
    bool separator = line.starts_with("---");
    if (separator) {
      // Only blanks and a comment may follow the separator, as kubectl's reader allows.
      std::string_view rest = TrimSpace(line.substr(3));
      if (!rest.empty() && rest.front() != '#') {
        return Fail(Error::Format("invalid Yaml document separator: {}", rest));
      }
    }
    if (!last && !separator) {
      if (line_end - pos_ > limit_) return Fail(TooLarge());
      line_start_ = scanned_ = line_end;
      continue;
    }
    size_t doc_start = pos_, doc_end = line_start_;
    if (last && doc_start == doc_end) return std::nullopt;
    pos_ = line_start_ = scanned_ = line_end;
    if (doc_end == doc_start) continue;
    if (doc_end - doc_start > limit_) return Fail(TooLarge());
    auto v = ParseYAMLDocument(std::string_view(buffer_).substr(doc_start, doc_end - doc_start));
    Compact();
    if (!v) return Fail(v.error());
    if (v->is_null()) continue;
    return std::move(*v);
  }
}

}  // namespace kube::codec
