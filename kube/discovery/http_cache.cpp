/*
 * Serves GET responses from a directory of JSON files, one per URL and Accept pair, without ever
 * skipping the server. A saved entry only supplies the If-None-Match header; the delegate is still
 * called, and a 304 is answered with the saved status, headers and body. A 200 with an ETag is
 * saved on its way to the caller.
 */
#include "kube/discovery/http_cache.h"

#include <nlohmann/json.hpp>

#include "kube/discovery/fs_util.h"
#include "kube/rest/headers.h"
#include "kube/util/json_member.h"
#include "kube/util/log.h"

namespace kube::discovery {

Result<rest::HTTPResponse> CacheRoundTripper::RoundTrip(const rest::HTTPRequest& request) {
  if (request.method != "GET" || dir_.empty()) return delegate_->RoundTrip(request);
  std::string url = request.url.String();
  std::string accept = rest::HeaderGet(request.header, "Accept");
  auto path = std::filesystem::path(dir_) / (StableHash(url + "\n" + accept) + ".json");

  // The file name is only a hash, so URL and Accept are compared again. An entry that does not
  // parse or has no etag counts as absent.
  std::optional<nlohmann::json> cached;
  if (auto text = ReadFile(path)) {
    auto entry = nlohmann::json::parse(*text, nullptr, false);
    if (entry.is_object() && kube::StringMember(entry, "url") == url &&
        kube::StringMember(entry, "accept") == accept &&
        !kube::StringMember(entry, "etag").empty()) {
      cached = std::move(entry);
    }
  }
  rest::HTTPRequest outgoing = request;
  if (cached) outgoing.header["If-None-Match"] = {(*cached)["etag"].get<std::string>()};
  auto resp = KUBE_TRY(delegate_->RoundTrip(outgoing));

  if (resp.status_code == 304 && cached) {
    rest::HTTPResponse hit;
    hit.status_code = kube::IntMember((*cached), "code", 200);
    hit.body = kube::StringMember((*cached), "body");
    if (auto h = cached->find("header"); h != cached->end() && h->is_object()) {
      for (auto it = h->begin(); it != h->end(); ++it) {
        for (const auto& v : it.value()) hit.header[it.key()].push_back(v.get<std::string>());
      }
    }
    return hit;
  }
  std::string etag = rest::HeaderGet(resp.header, "ETag");
  if (resp.status_code == 200 && !etag.empty()) {
    nlohmann::json entry = {{"url", url},        {"accept", accept},
                            {"etag", etag},      {"code", resp.status_code},
                            {"body", resp.body}, {"header", nlohmann::json::object()}};
    for (const auto& [k, vs] : resp.header) entry["header"][k] = vs;
    // The replace handler keeps dump from throwing on a body that is not valid UTF-8. A failed
    // write costs only the saved copy.
    auto written =
        WriteFileAtomic(path, entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!written && kube::log::V(3))
      kube::log::Info("skipped the HTTP cache: " + written.error().Message());
  }
  return resp;
}

}  // namespace kube::discovery
