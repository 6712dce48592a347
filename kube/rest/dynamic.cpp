/*
 * Offers typed operations on one resource by translating option structs into query parameters or a
 * JSON body on a Request. Each operation starts from NewRequest, which fills in group version,
 * namespace and resource, then adds a name, subresource and options as needed and sends. Invalid
 * names surface as the error of that send. Listing is layered: ListAll gathers what ListPages
 * delivers, and ListPages calls List once per page. ResourceClient copies share one RESTClient,
 * and with it the transport and rate limiter.
 */
#include "kube/rest/dynamic.h"

#include <fmt/format.h>

#include "kube/api/status.h"
#include "kube/codec/json.h"

namespace kube::rest {

nlohmann::json DeleteOptions::ToJSON() const {
  nlohmann::json body = {{"kind", "DeleteOptions"}, {"apiVersion", "v1"}};
  if (dry_run) body["dryRun"] = nlohmann::json::array({"All"});
  // Tests for presence, not for a non-zero value: a grace period of 0 asks for immediate deletion
  // and must reach the server, while an unset one leaves the choice to it.
  if (grace_period_seconds) body["gracePeriodSeconds"] = *grace_period_seconds;
  if (!propagation_policy.empty()) body["propagationPolicy"] = propagation_policy;
  // Written only if at least one precondition is set. The server then refuses the delete when the
  // live object's UID or resource version differs, which protects an object recreated under the
  // same name.
  if (!precondition_uid.empty() || !precondition_resource_version.empty()) {
    nlohmann::json pre = nlohmann::json::object();
    if (!precondition_uid.empty()) pre["uid"] = precondition_uid;
    if (!precondition_resource_version.empty())
      pre["resourceVersion"] = precondition_resource_version;
    body["preconditions"] = std::move(pre);
  }
  return body;
}

void ApplyListOptions(Request& r, const ListOptions& o) {
  if (!o.label_selector.empty()) r.Param("labelSelector", o.label_selector);
  if (!o.field_selector.empty()) r.Param("fieldSelector", o.field_selector);
  if (!o.resource_version.empty()) r.Param("resourceVersion", o.resource_version);
  if (!o.resource_version_match.empty()) r.Param("resourceVersionMatch", o.resource_version_match);
  // A limit of 0 means no paging and is left out, whereas timeoutSeconds below is sent whenever it
  // is set, even as 0.
  if (o.limit > 0) r.Param("limit", std::to_string(o.limit));
  if (!o.continue_token.empty()) r.Param("continue", o.continue_token);
  if (o.timeout_seconds) r.Param("timeoutSeconds", std::to_string(*o.timeout_seconds));
}

void ApplyWriteOptions(Request& r, const WriteOptions& o) {
  if (o.dry_run) r.Param("dryRun", "All");
  if (!o.field_manager.empty()) r.Param("fieldManager", o.field_manager);
  if (!o.field_validation.empty()) r.Param("fieldValidation", o.field_validation);
  // Three states: unset sends nothing, while an explicit false is sent as "false".
  if (o.force) r.Param("force", *o.force ? "true" : "false");
}

ResourceClient::ResourceClient(std::shared_ptr<RESTClient> client, api::GroupVersionResource gvr,
                               std::string ns)
    : client_(std::move(client)), gvr_(std::move(gvr)), namespace_(std::move(ns)) {}

ResourceClient ResourceClient::Namespace(std::string ns) const {
  return ResourceClient(client_, gvr_, std::move(ns));
}

Request ResourceClient::NewRequest(std::string verb) const {
  Request r = client_->Verb(std::move(verb));
  r.GroupVersion(gvr_.GV());
  // Without a namespace the path has no "namespaces" part, which addresses cluster-scoped objects
  // or, for a namespaced resource, all namespaces.
  if (!namespace_.empty()) r.Namespace(namespace_);
  r.Resource(gvr_.resource);
  return r;
}

Result<api::Object> ResourceClient::Get(std::string_view name, const GetOptions& options,
                                        std::string_view subresource) const {
  Request r = NewRequest("GET");
  r.Name(name);
  if (!subresource.empty()) r.SubResource(subresource);
  if (!options.resource_version.empty()) r.Param("resourceVersion", options.resource_version);
  return r.DoJSON();
}

Result<api::Object> ResourceClient::List(const ListOptions& options,
                                         const ListFormat& format) const {
  Request r = NewRequest("GET");
  if (format.as_table) r.AcceptTable(format.include_object);
  ApplyListOptions(r, options);
  return r.DoJSON();
}

Status ResourceClient::ListPages(const ListOptions& options, int64_t chunk_size,
                                 const ListFormat& format,
                                 const std::function<Status(api::Object page)>& visit) const {
  ListOptions page_options = options;
  // A positive chunk size overrides the caller's limit; with 0 the limit in options stays in
  // force. 1200 objects in chunks of 500 usually arrive as pages of 500, 500 and 200.
  if (chunk_size > 0) page_options.limit = chunk_size;
  while (true) {
    auto page = KUBE_TRY(List(page_options, format));
    // The token has to be read before the page is moved into visit. An error from visit ends the
    // loop, so no further page is requested.
    std::string next = api::NestedString(page, {"metadata", "continue"});
    KUBE_TRY_STATUS(visit(std::move(page)));
    // An empty token marks the last page. Without a limit the loop ends after one request,
    // whatever the token says.
    if (next.empty() || page_options.limit == 0) return {};
    page_options.continue_token = next;
  }
}

Result<api::Object> ResourceClient::ListAll(const ListOptions& options, int64_t chunk_size,
                                            const ListFormat& format) const {
  std::optional<api::Object> merged;
  auto paged = ListPages(options, chunk_size, format, [&](api::Object page) -> Status {
    if (!merged) {
      merged = std::move(page);
      return {};
    }
    // Plain lists carry "items" and Tables carry "rows", so whichever array the page has is
    // appended. A first page that lacks the array, or has null there, gets an empty one to append
    // to.
    for (const char* key : {"items", "rows"}) {
      auto it = page.find(key);
      if (it == page.end() || !it->is_array()) continue;
      auto& into = (*merged)[key];
      if (!into.is_array()) into = nlohmann::json::array();
      for (auto& item : *it) into.push_back(std::move(item));
    }
    // The latest page's metadata replaces the earlier one, so the result carries the resource
    // version of the last page.
    if (auto meta = page.find("metadata"); meta != page.end()) (*merged)["metadata"] = *meta;
    return {};
  });
  if (!paged) {
    // A continue token can expire between pages; nothing has been handed out yet, so start
    // over with one request for the whole list.
    if (!merged || !api::IsResourceExpired(paged.error())) return std::unexpected(paged.error());
    // Dropping both the limit and the token makes this a fresh, unpaged list. Its result replaces
    // the pages gathered so far, so no item appears twice. An expiry on the very first request is
    // returned instead, as merged is still empty then.
    ListOptions whole = options;
    whole.limit = 0;
    whole.continue_token.clear();
    merged = KUBE_TRY(List(whole, format));
  }
  if (!merged) return Fail("empty list response");
  // The merged list is complete, so paging fields left in it would wrongly tell a reader that more
  // items remain.
  if (auto meta = merged->find("metadata"); meta != merged->end() && meta->is_object()) {
    meta->erase("continue");
    meta->erase("remainingItemCount");
  }
  return std::move(*merged);
}

Result<api::Object> ResourceClient::Create(const api::Object& obj, const CreateOptions& options,
                                           std::string_view subresource) const {
  Request r = NewRequest("POST");
  // A plain create posts to the collection and the name travels in the body. A subresource sits
  // below a named object, so there the name must be in the path too.
  if (!subresource.empty()) {
    r.Name(api::GetName(obj));
    r.SubResource(subresource);
  }
  ApplyWriteOptions(r, options);
  r.JSONBody(obj);
  return r.DoJSON();
}

Result<api::Object> ResourceClient::Update(const api::Object& obj, const UpdateOptions& options,
                                           std::string_view subresource) const {
  Request r = NewRequest("PUT");
  // The path name comes from the object itself. An object without a name fails in Name, and the
  // PUT is not sent.
  r.Name(api::GetName(obj));
  if (!subresource.empty()) r.SubResource(subresource);
  ApplyWriteOptions(r, options);
  r.JSONBody(obj);
  return r.DoJSON();
}

Result<api::Object> ResourceClient::Patch(std::string_view name, std::string_view patch_type,
                                          std::string data, const PatchOptions& options,
                                          std::string_view subresource) const {
  Request r = NewRequest("PATCH");
  r.Name(name);
  if (!subresource.empty()) r.SubResource(subresource);
  ApplyWriteOptions(r, options);
  // The patch type becomes the Content-Type, which tells the server how to read the data; the
  // bytes are passed on unparsed.
  r.Body(std::move(data), patch_type);
  return r.DoJSON();
}

Result<api::Object> ResourceClient::Delete(std::string_view name,
                                           const DeleteOptions& options) const {
  Request r = NewRequest("DELETE");
  // The empty-name check in Name matters most here: a DELETE without a name would address the
  // whole collection.
  r.Name(name);
  r.JSONBody(options.ToJSON());
  // Uses Do rather than DoJSON because the status alone proves success: an empty or non-JSON body
  // yields an empty object, not an error.
  auto resp = KUBE_TRY(r.Do());
  if (resp.body.empty()) return api::Object::object();
  auto obj = codec::ParseJSON(resp.body);
  if (!obj) return api::Object::object();
  return obj;
}

Status ResourceClient::DeleteCollection(const DeleteOptions& options,
                                        const ListOptions& list_options) const {
  Request r = NewRequest("DELETE");
  // The selectors decide what is deleted. With none set, the request covers the whole collection
  // in the client's namespace, or in all namespaces when that is empty.
  ApplyListOptions(r, list_options);
  r.JSONBody(options.ToJSON());
  KUBE_TRY(r.Do());
  return {};
}

Result<std::shared_ptr<DynamicClient>> DynamicClient::New(const Config& config) {
  auto client = KUBE_TRY(RESTClient::New(config));
  return std::make_shared<DynamicClient>(std::move(client));
}

}  // namespace kube::rest
