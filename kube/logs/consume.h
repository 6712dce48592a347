#pragma once
// Reading log streams into one output: each line (and a last piece without a line feed) is
// written with one write, and writers of parallel streams are serialised, so that lines of
// different pods alternate but never mix within a line.
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace kube::logs {

// Where consumed lines go.
using LineWriter = std::function<Status(std::string_view line)>;

// A writer to `out` that reports a failed stream as an error; `flush_each` sends every line
// on at once (a followed log, whose lines must not wait in a buffer).
LineWriter StreamWriter(std::ostream& out, bool flush_each = false);

// Writes `log` line by line (views into it, nothing copied); the first write error stops.
Status ConsumeLines(std::string_view log, const LineWriter& write);

// ConsumeLines over a log that arrives in pieces: the same writes, each line whole, with only a
// line cut by a piece's end kept until the rest of it arrives.
class LineAssembler {
 public:
  explicit LineAssembler(LineWriter write) : write_(std::move(write)) {}
  Status Write(std::string_view piece);
  // The log has ended: writes a last line that has no line feed.
  Status Close();

 private:
  LineWriter write_;
  std::string partial_;
};

// One output shared by several readers: every write is delivered whole before the next, and
// once the output is closed (the first fatal error of a reader) later writes are dropped.
class SharedOutput {
 public:
  explicit SharedOutput(std::ostream& out) : out_(&out) {}
  Status Write(std::string_view data);
  // Stops all further writes; the first error given is kept.
  void Close(std::optional<Error> error = std::nullopt);
  bool Closed() const;
  std::optional<Error> Err() const;

 private:
  mutable std::mutex mutex_;
  std::ostream* out_;
  bool closed_ = false;
  std::optional<Error> error_;
};

}  // namespace kube::logs
