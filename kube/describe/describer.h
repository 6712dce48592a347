#pragma once
// Describers: the detailed, human-oriented text of one object and its related objects (pods of
// a controller, endpoints of a service, events), as kubectl prints it. DescriberFor picks the
// describer of a kind, or the generic one that prints any object (custom resources included)
// field by field.
//
//   auto describer = KUBE_TRY(describe::DescriberFor(mapping, describe::NewEnv(factory)));
//   std::string text = KUBE_TRY(describer->Describe("demo", "web", {}));
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kube/api/schema.h"
#include "kube/cmdutil/factory.h"
#include "kube/meta/restmapper.h"
#include "kube/util/clock.h"
#include "kube/util/error.h"

namespace kube::describe {

struct DescriberSettings {
  bool show_events = true;
  // Page size of the lists a describer reads (events, pods, ...); 0 reads each list at once.
  int64_t chunk_size = 500;
};

struct ListQuery {
  std::string label_selector;
  std::string field_selector;
};

// What describers read from the server.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<nlohmann::json> Get(const api::GroupVersionResource& gvr, std::string_view ns,
                                     std::string_view name) = 0;
  // Every item, read in pages of `chunk_size`.
  virtual Result<std::vector<nlohmann::json>> List(const api::GroupVersionResource& gvr,
                                                   std::string_view ns, const ListQuery& query,
                                                   int64_t chunk_size) = 0;
};

// A reader over the factory's dynamic client.
std::shared_ptr<Reader> NewReader(std::shared_ptr<cmdutil::Factory> factory);

// What every describer is given: where to read from and the clock that ages are counted on.
struct Env {
  std::shared_ptr<Reader> reader;
  std::shared_ptr<Clock> clock = RealClock();
};

// Ages are counted on the factory's clock, so a test's fake clock reaches the describers.
inline Env NewEnv(std::shared_ptr<cmdutil::Factory> factory) {
  auto clock = factory->Clock();
  return Env{NewReader(std::move(factory)), std::move(clock)};
}

class ResourceDescriber {
 public:
  virtual ~ResourceDescriber() = default;
  virtual Result<std::string> Describe(std::string_view ns, std::string_view name,
                                       const DescriberSettings& settings) = 0;
};

// The describer of the mapping's kind, or the generic describer.
Result<std::unique_ptr<ResourceDescriber>> DescriberFor(const meta::RESTMapping& mapping, Env env);

}  // namespace kube::describe
