/*
 * Implements the Reader interface on top of the dynamic REST client, so that descriptions can
 * fetch objects of any resource type as plain JSON. NewReader wraps a command factory, and both
 * operations ask that factory for a client when they are called.
 */
#include "kube/describe/describer.h"
#include "kube/rest/dynamic.h"

namespace kube::describe {
namespace {

class DynamicReader : public Reader {
 public:
  explicit DynamicReader(std::shared_ptr<cmdutil::Factory> factory)
      : factory_(std::move(factory)) {}

  // An error from obtaining the client or from the request itself comes back through the Result.
  Result<nlohmann::json> Get(const api::GroupVersionResource& gvr, std::string_view ns,
                             std::string_view name) override {
    auto client = KUBE_TRY(factory_->DynamicClient());
    return client->Resource(gvr, std::string(ns)).Get(name);
  }

  Result<std::vector<nlohmann::json>> List(const api::GroupVersionResource& gvr,
                                           std::string_view ns, const ListQuery& query,
                                           int64_t chunk_size) override {
    auto client = KUBE_TRY(factory_->DynamicClient());
    rest::ListOptions options;
    options.label_selector = query.label_selector;
    options.field_selector = query.field_selector;
    std::vector<nlohmann::json> items;
    // Pages are gathered into one vector before returning; if listing fails, the error is returned
    // and the items collected so far are dropped.
    KUBE_TRY_STATUS(client->Resource(gvr, std::string(ns))
                        .ListPages(options, chunk_size, {}, [&](api::Object page) -> Status {
                          auto it = page.find("items");
                          if (it != page.end() && it->is_array()) {
                            // The callback owns its page by value, so items can be moved out
                            // instead of copied.
                            for (auto& item : *it) items.push_back(std::move(item));
                          }
                          return {};
                        }));
    return items;
  }

 private:
  // Shared ownership keeps the factory alive for as long as the reader exists.
  std::shared_ptr<cmdutil::Factory> factory_;
};

}  // namespace

std::shared_ptr<Reader> NewReader(std::shared_ptr<cmdutil::Factory> factory) {
  return std::make_shared<DynamicReader>(std::move(factory));
}

}  // namespace kube::describe
