#pragma once
// A multipart/form-data body made piece by piece as it is sent: the text fields, then one
// file part whose bytes are read from the open file on demand, then the closing boundary. Its
// length is known before the first byte goes out, so the upload can carry a Content-Length
// while never holding more than one read of the file in memory.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kube/util/error.h"

namespace tavor::cmd::upload {

// 60 hexadecimal digits from a cryptographic random source.
std::string RandomBoundary();

class FormBody {
 public:
  explicit FormBody(std::string boundary) : boundary_(std::move(boundary)) {}

  // Text fields come first, in the order added.
  void AddField(std::string_view name, std::string_view value);
  // The file part, always last. `fd` must stay open until the body has been read; `size` is
  // the number of bytes it will yield.
  void SetFile(std::string_view field, std::string_view file_name, int fd, std::uint64_t size);
  // The file part with content already read (from a pipe, whose length is only known once it
  // has been read to its end).
  void SetFileContent(std::string_view field, std::string_view file_name, std::string content);

  std::string ContentType() const { return "multipart/form-data; boundary=" + boundary_; }
  std::uint64_t ContentLength() const;

  // Copies the next bytes of the body into `buffer` (at most `capacity`); 0 at the end. A
  // file that fails or yields fewer bytes than announced is an error.
  kube::Result<std::size_t> Read(char* buffer, std::size_t capacity);

 private:
  void StartPart();
  void StartFilePart(std::string_view field, std::string_view file_name);
  std::string Tail() const { return "\r\n--" + boundary_ + "--\r\n"; }

  std::string boundary_;
  // Everything before the file's bytes; after SetFile, nothing more is added.
  std::string head_;
  // The file's bytes come from `fd_` when it is open, else from `content_`.
  int fd_ = -1;
  std::string content_;
  std::uint64_t file_size_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace tavor::cmd::upload
