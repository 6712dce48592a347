#include "internal/cmd/upload/storage.h"

#include <fmt/format.h>

#include <cstdlib>
#include <pugixml.hpp>

#include "sdk/client.h"
#include "sdk/http/curl_api.h"

namespace tavor::cmd::upload {
namespace {

constexpr std::size_t kMaxReplyBody = 64 * 1024;

struct Transfer {
  FormBody* body;
  const ProgressFunc* progress;
  std::optional<kube::Error> read_error;
  std::string reply;
};

size_t OnRead(char* buffer, size_t size, size_t count, void* data) {
  auto* transfer = static_cast<Transfer*>(data);
  auto n = transfer->body->Read(buffer, size * count);
  if (!n) {
    transfer->read_error = n.error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t room = kMaxReplyBody - std::min(kMaxReplyBody, transfer->reply.size());
  transfer->reply.append(data, std::min(room, size * count));
  return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(user);
  if (*transfer->progress && total > 0) {
    (*transfer->progress)(static_cast<std::uint64_t>(sent), static_cast<std::uint64_t>(total));
  }
  return 0;
}

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

kube::Result<StorageReply> PostForm(const std::string& url, FormBody& body,
                                    const ProgressFunc& progress) {
  std::string load_error;
  const sdk::http::CurlApi* curl = sdk::http::LoadCurl(&load_error);
  if (curl == nullptr)
    return kube::Fail(kube::Error::Format("error sending request: {}", load_error));
  auto proxy = sdk::ProxyForURL(url);
  if (!proxy)
    return kube::Fail(kube::Error::Format("error sending request: {}", proxy.error().Text()));

  CURL* h = curl->easy_init();
  if (h == nullptr) return kube::Fail("error creating request: cannot make a libcurl handle");
  curl_slist* headers =
      curl->slist_append(nullptr, ("Content-Type: " + body.ContentType()).c_str());
  Transfer transfer{&body, &progress, std::nullopt, {}};

  curl->easy_setopt(h, CURLOPT_URL, url.c_str());
  curl->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(h, CURLOPT_POST, 1L);
  curl->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.ContentLength()));
  curl->easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
  curl->easy_setopt(h, CURLOPT_READDATA, &transfer);
  curl->easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl->easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  curl->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl->easy_setopt(h, CURLOPT_NOPROGRESS, progress ? 0L : 1L);
  curl->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl->easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // Our own decision (shared with every other call), never libcurl's reading of the
  // environment; an empty text means a direct connection.
  curl->easy_setopt(h, CURLOPT_PROXY, proxy->c_str());
  std::string ca_file = Getenv("SSL_CERT_FILE"), ca_dir = Getenv("SSL_CERT_DIR");
  if (!ca_file.empty()) {
    curl->easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl->easy_setopt(h, CURLOPT_PROXY_CAINFO, ca_file.c_str());
  }
  if (!ca_dir.empty()) {
    curl->easy_setopt(h, CURLOPT_CAPATH, ca_dir.c_str());
    curl->easy_setopt(h, CURLOPT_PROXY_CAPATH, ca_dir.c_str());
  }

  CURLcode code = curl->easy_perform(h);
  long status = 0;
  curl->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl->easy_cleanup(h);
  curl->slist_free_all(headers);

  if (transfer.read_error) {
    return kube::Fail(
        kube::Error::Format("error copying file content: {}", transfer.read_error->Message()));
  }
  if (code != CURLE_OK) {
    return kube::Fail(kube::Error::Format("error sending request: Post \"{}\": {}", url,
                                          curl->easy_strerror(code)));
  }
  return StorageReply{static_cast<int>(status), std::move(transfer.reply)};
}

kube::Error StorageError(const StorageReply& reply) {
  std::string text = fmt::format("object storage refused the upload (HTTP {})", reply.status);
  pugi::xml_document doc;
  if (doc.load_buffer(reply.body.data(), reply.body.size())) {
    auto error = doc.child("Error");
    std::string code = error.child_value("Code");
    std::string message = error.child_value("Message");
    if (!code.empty() || !message.empty()) {
      if (!code.empty()) text += ": " + code;
      if (!message.empty()) text += ": " + message;
      return kube::Error::New(text);
    }
  }
  std::string body = reply.body.substr(0, 200);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  if (!body.empty() && body.find('\n') == std::string::npos) text += ": " + body;
  return kube::Error::New(text);
}

}  // namespace tavor::cmd::upload
