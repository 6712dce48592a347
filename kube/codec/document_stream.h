#pragma once
// A manifest stream (a file, standard input, a URL's body) read one document at a time, the way
// kubectl reads one: a stream whose first non-blank byte is `{` is a series of JSON values,
// anything else is split into YAML documents at lines that start with `---`. Only the document
// being read is held, so an endless stream of documents is read in constant memory, and a
// document longer than the stream's limit is refused instead of filling the memory (a stream
// without line breaks, such as /dev/zero, is one endless document).
//
// A JSON stream whose first or second value fails to decode is read again from the start as
// YAML (the first value is only handed out once the second has been read); after that, JSON
// errors are final.
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace kube::codec {

// Fills `buffer` with at most `size` bytes of the stream and says how many it wrote; 0 means
// the stream has ended.
using ChunkReader = std::function<Result<size_t>(char* buffer, size_t size)>;

class DocumentStream {
 public:
  static constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

  // A stream read as it is needed.
  DocumentStream(ChunkReader read, size_t max_document_bytes);
  // A text held whole already: nothing is left to limit.
  explicit DocumentStream(std::string text);

  // The next document, or nullopt once the stream has ended. Documents that are empty, hold
  // only comments or are `null` are skipped. A YAML error reads "error converting YAML to JSON:
  // yaml: line N: <problem>" (lines counted within the document), a JSON one "json: offset N:
  // <problem>"; a document over the limit "a document is larger than 64 MiB, the limit for one
  // manifest document". After an error the stream is not read further.
  Result<std::optional<nlohmann::json>> Next();

 private:
  enum class Mode { kUndecided, kJSON, kYAML };

  // Reads more of the stream onto the buffer; false once it has ended.
  Result<bool> Fill();
  Status Decide();
  // Each reads on until a document is complete; nullopt for a document that is null.
  Result<std::optional<nlohmann::json>> NextJSON();
  Result<std::optional<nlohmann::json>> NextYAML();
  // The value held back, unless it was null.
  std::optional<nlohmann::json> TakeHeld();
  Error TooLarge() const;
  // Drops what has been read already (once that is worth a copy of the rest).
  void Compact();

  ChunkReader read_;
  size_t limit_ = kNoLimit;
  Mode mode_ = Mode::kUndecided;
  bool ended_ = false;
  std::optional<Error> failure_;  // once set, every later call returns it
  std::string buffer_;
  size_t dropped_ = 0;  // bytes of the stream before buffer_[0]
  size_t pos_ = 0;      // where the next document starts in buffer_
  // JSON: how many values have decoded (counted up to two), the first of them while it is
  // held back, and the values ready to be handed out.
  int decoded_ = 0;
  std::optional<nlohmann::json> held_;
  std::deque<nlohmann::json> ready_;
  // YAML: where the line being looked at starts, and how far it has been searched for its end.
  size_t line_start_ = 0;
  size_t scanned_ = 0;
};

}  // namespace kube::codec
