#pragma once
// One resource a command works on: where it lives (mapping, namespace, name), where it came from
// (a file, a URL, stdin or the command line) and, once fetched or read, the object itself.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kube/api/object.h"
#include "kube/meta/restmapper.h"
#include "kube/rest/dynamic.h"

namespace kube::resource {

// The body of a list page that was parsed keeping only some fields (Builder::ProjectPages), kept
// to read the page or its items whole after all. It is parsed in full once, when first asked.
class WholePage {
 public:
  explicit WholePage(std::string body) : body_(std::move(body)) {}
  // The page itself.
  Result<api::Object> Page() const;
  // Its index-th item, typed as flattening a list types it (see api::ListItems).
  Result<api::Object> Item(size_t index) const;

 private:
  std::string body_;
  mutable std::optional<api::Object> page_;
  mutable std::optional<std::vector<api::Object>> items_;
};

// Where an object that holds only some of its fields can be read whole: its page, and its
// place there (none for the page itself).
struct WholeSource {
  std::shared_ptr<const WholePage> page;
  std::optional<size_t> item;

  explicit operator bool() const { return page != nullptr; }
  Result<api::Object> Read() const { return item ? page->Item(*item) : page->Page(); }
};

struct Info {
  std::shared_ptr<rest::RESTClient> client;
  meta::RESTMapping mapping;
  std::string ns;      // "" for cluster-scoped resources and all-namespace lists
  std::string name;    // "" for a list
  std::string source;  // file name, URL or "STDIN"; "" for command-line arguments
  api::Object object;  // null until read or fetched
  std::string resource_version;
  // Subresource the command asked for ("status", "scale"), applied to fetches.
  std::string subresource;
  // Set when `object` holds only the fields a command asked for (Builder::ProjectPages).
  WholeSource whole;

  bool Namespaced() const { return mapping.Namespaced(); }
  // "deployments.apps/web": what commands print after the verb ("deployment.apps/web deleted"
  // uses the kind form instead, see ObjectKindName).
  std::string ObjectName() const;
  // "deployment.apps/web".
  std::string ObjectKindName() const;
  // A resource client for this info's resource and namespace.
  rest::ResourceClient Client() const;
  // Fetches the current object from the server and keeps it; `transform` adjusts the request
  // (e.g. asking for a server-side Table). When the object is not found in a namespace other
  // than "default", the error names the namespace instead if that is what does not exist.
  Status Get(const std::function<void(rest::Request&)>& transform = {});
  // Replaces the object (a whole one) and its resource version.
  void Refresh(api::Object obj);
};

}  // namespace kube::resource
