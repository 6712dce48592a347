// Fuzzes the pieces of upload that outside text reaches: the multipart form (field values from
// the service's grant, the file name as typed, the file's bytes) and the object storage's
// error reply. Input: the first byte picks the read size, then NUL-separated pieces: a field
// name, a field value, the file name, the file's bytes, and the storage's reply body.
//
// The form must announce exactly the length it yields, whatever the read size; a field name
// or file name can never add a header line to its part; and a storage reply of any shape
// becomes an error with a bounded message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmd/upload/form.h"
#include "internal/cmd/upload/storage_reply.h"

namespace {

using tavor::cmd::upload::FormBody;

std::string ReadAll(FormBody& form, std::size_t chunk) {
  std::string out;
  std::string buffer(chunk, '\0');
  while (true) {
    auto n = form.Read(buffer.data(), buffer.size());
    if (!n) std::abort();  // content held in memory never fails
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

// The number of header lines of the only part of a one-part form with an empty body.
std::size_t HeaderLines(const std::string& body, std::string_view boundary) {
  std::string start = "--" + std::string(boundary) + "\r\n";
  if (!body.starts_with(start)) std::abort();
  std::size_t end = body.find("\r\n\r\n", start.size());
  if (end == std::string::npos) std::abort();
  std::size_t lines = 1;
  for (std::size_t at = start.size(); (at = body.find("\r\n", at)) < end; at += 2) ++lines;
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = 1 + data[0] % 64;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> pieces;
  for (std::size_t start = 0; pieces.size() < 5;) {
    std::size_t nul = rest.find('\0', start);
    pieces.emplace_back(
        rest.substr(start, nul == std::string_view::npos ? rest.npos : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  pieces.resize(5);
  const std::string& name = pieces[0];
  const std::string& value = pieces[1];
  const std::string& file_name = pieces[2];
  const std::string& content = pieces[3];
  const std::string boundary = "fuzzboundary";

  {
    FormBody one(boundary);
    one.AddField(name, "");
    if (HeaderLines(ReadAll(one, chunk), boundary) != 1) std::abort();
  }
  {
    FormBody one(boundary);
    one.SetFileContent(name, file_name, "");
    if (HeaderLines(ReadAll(one, chunk), boundary) != 2) std::abort();
  }
  FormBody form(boundary);
  form.AddField(name, value);
  form.AddField("Key", value);
  form.SetFileContent("file", file_name, content);
  std::string body = ReadAll(form, chunk);
  if (body.size() != form.ContentLength()) std::abort();
  if (!body.ends_with("\r\n--" + boundary + "--\r\n")) std::abort();

  tavor::cmd::upload::StorageReply reply{403, pieces[4]};
  std::string message = tavor::cmd::upload::StorageError(reply).Message();
  if (message.size() > 2 * pieces[4].size() + 256) std::abort();
  return 0;
}
