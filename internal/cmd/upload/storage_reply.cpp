/*
 * Builds the error text for a refused upload from the XML error's code and message, or else from
 * the start of the raw body.
 */
#include "internal/cmd/upload/storage_reply.h"

#include <fmt/format.h>

#include <pugixml.hpp>

namespace tavor::cmd::upload {

kube::Error StorageError(const StorageReply& reply) {
  std::string text = fmt::format("object storage refused the upload (HTTP {})", reply.status);
  pugi::xml_document doc;
  if (doc.load_buffer(reply.body.data(), reply.body.size())) {
    auto error = doc.child("Error");
    std::string code = error.child_value("Code");
    std::string message = error.child_value("Message");
    // pugixml reads a missing element as an empty string, so XML without either text falls through
    // to the raw body.
    if (!code.empty() || !message.empty()) {
      if (!code.empty()) text += ": " + code;
      if (!message.empty()) text += ": " + message;
      return kube::Error::New(text);
    }
  }
  std::string body = reply.body.substr(0, 200);
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  // "denied\n" adds ": denied"; text still spanning lines is dropped whole.
  if (!body.empty() && body.find('\n') == std::string::npos) text += ": " + body;
  return kube::Error::New(text);
}

}  // namespace tavor::cmd::upload
