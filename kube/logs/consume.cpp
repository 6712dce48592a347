/*
 * Hands log text to a writer one line at a time. ConsumeLines cuts a complete log; LineAssembler
 * joins a line split between pieces and leaves the whole lines to ConsumeLines, so Close has to
 * follow the last Write or an unfinished line is lost. SharedOutput guards its stream, closed flag
 * and error with one mutex.
 */
#include "kube/logs/consume.h"

namespace kube::logs {

LineWriter StreamWriter(std::ostream& out, bool flush_each) {
  return [&out, flush_each](std::string_view line) -> Status {
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    if (flush_each) out.flush();
    if (!out) return Fail(Error::New("write error: the output was closed"));
    return {};
  };
}

Status ConsumeLines(std::string_view log, const LineWriter& write) {
  while (!log.empty()) {
    size_t nl = log.find('\n');
    // For "one\ntwo" the feed is at 3, so n is 4 and the feed goes with its line; then none is
    // found and n is 3.
    size_t n = nl == std::string_view::npos ? log.size() : nl + 1;
    KUBE_TRY_STATUS(write(log.substr(0, n)));
    log.remove_prefix(n);
  }
  return {};
}

Status LineAssembler::Write(std::string_view piece) {
  if (!partial_.empty()) {
    size_t nl = piece.find('\n');
    if (nl == std::string_view::npos) {
      partial_.append(piece);
      return {};
    }
    partial_.append(piece.substr(0, nl + 1));
    piece.remove_prefix(nl + 1);
    std::string line = std::move(partial_);
    // A moved-from string has an unspecified value, and the next Write tests it for emptiness.
    partial_.clear();
    KUBE_TRY_STATUS(write_(line));
  }
  size_t last = piece.rfind('\n');
  size_t whole = last == std::string_view::npos ? 0 : last + 1;
  KUBE_TRY_STATUS(ConsumeLines(piece.substr(0, whole), write_));
  partial_.assign(piece.substr(whole));
  return {};
}

Status LineAssembler::Close() {
  if (partial_.empty()) return {};
  std::string line = std::move(partial_);
  partial_.clear();
  return write_(line);
}

Status SharedOutput::Write(std::string_view data) {
  std::lock_guard lock(mutex_);
  if (closed_) return Fail(Error::New("io: read/write on closed pipe"));
  out_->write(data.data(), static_cast<std::streamsize>(data.size()));
  out_->flush();
  if (!*out_) return Fail(Error::New("write error: the output was closed"));
  return {};
}

void SharedOutput::Close(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  // The first call settles error_, even if it gave none.
  if (closed_) return;
  closed_ = true;
  error_ = std::move(error);
}

bool SharedOutput::Closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::optional<Error> SharedOutput::Err() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace kube::logs
