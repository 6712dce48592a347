#include "internal/cmd/upload/form.h"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavor::cmd::upload {
namespace {

// A header parameter value: quotes and backslashes are escaped as Go's multipart writer
// escapes them, and CR and LF are written as %0D and %0A, as browsers write them in form
// data, since a raw line break would end the part's header and let a file name add headers
// of its own.
std::string EscapeParameter(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "%0D";
      continue;
    }
    if (c == '\n') {
      out += "%0A";
      continue;
    }
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string RandomBoundary() {
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The boundary only has to be absent from the content; the OpenSSL generator failing is
    // not a reason to refuse the upload.
    for (auto& b : bytes) b = static_cast<unsigned char>(std::rand());
  }
  std::string text;
  for (unsigned char b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

void FormBody::StartPart() {
  head_ += head_.empty() ? "--" : "\r\n--";
  head_ += boundary_ + "\r\n";
}

void FormBody::AddField(std::string_view name, std::string_view value) {
  StartPart();
  head_ +=
      fmt::format("Content-Disposition: form-data; name=\"{}\"\r\n\r\n", EscapeParameter(name));
  head_ += value;
}

void FormBody::StartFilePart(std::string_view field, std::string_view file_name) {
  StartPart();
  head_ += fmt::format(
      "Content-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n",
      EscapeParameter(field), EscapeParameter(file_name));
}

void FormBody::SetFile(std::string_view field, std::string_view file_name, int fd,
                       std::uint64_t size) {
  StartFilePart(field, file_name);
  fd_ = fd;
  file_size_ = size;
}

void FormBody::SetFileContent(std::string_view field, std::string_view file_name,
                              std::string content) {
  StartFilePart(field, file_name);
  fd_ = -1;
  file_size_ = content.size();
  content_ = std::move(content);
}

std::uint64_t FormBody::ContentLength() const { return head_.size() + file_size_ + Tail().size(); }

kube::Result<std::size_t> FormBody::Read(char* buffer, std::size_t capacity) {
  const std::uint64_t file_start = head_.size();
  const std::uint64_t file_end = file_start + file_size_;
  std::size_t copied = 0;
  while (copied < capacity && position_ < ContentLength()) {
    if (position_ < file_start) {
      std::size_t n = std::min<std::uint64_t>(capacity - copied, file_start - position_);
      std::memcpy(buffer + copied, head_.data() + position_, n);
      copied += n;
      position_ += n;
    } else if (position_ < file_end && fd_ < 0) {
      std::size_t n = std::min<std::uint64_t>(capacity - copied, file_end - position_);
      std::memcpy(buffer + copied, content_.data() + (position_ - file_start), n);
      copied += n;
      position_ += n;
    } else if (position_ < file_end) {
      std::size_t want = std::min<std::uint64_t>(capacity - copied, file_end - position_);
      ssize_t n = read(fd_, buffer + copied, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return kube::Fail(kube::Error::Format("read: {}", std::strerror(errno)));
      if (n == 0) return kube::Fail("the file became shorter while it was being uploaded");
      copied += static_cast<std::size_t>(n);
      position_ += static_cast<std::uint64_t>(n);
      // One read of the file per call keeps the sender's buffer the only one.
      break;
    } else {
      std::string tail = Tail();
      std::size_t offset = position_ - file_end;
      std::size_t n = std::min<std::size_t>(capacity - copied, tail.size() - offset);
      std::memcpy(buffer + copied, tail.data() + offset, n);
      copied += n;
      position_ += n;
    }
  }
  return copied;
}

}  // namespace tavor::cmd::upload
