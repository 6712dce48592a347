#pragma once
// Endpoint resolution: the host of a call that names none. A chain of resolvers asks the
// location service (answers cached for an hour) and then the built-in endpoint table.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>

#include "sdk/errors/error.h"
#include "sdk/requests/common_request.h"
#include "sdk/responses/response.h"
#include "sdk/utils/debug.h"

namespace sdk::endpoints {

using CommonApiFn =
    std::function<errors::Result<responses::CommonResponse>(requests::CommonRequest&)>;

struct ResolveParam {
  std::string Domain;
  std::string Product;
  std::string RegionId;
  std::string LocationProduct;
  std::string LocationEndpointType;
  // The client's ProcessCommonRequest; never written out.
  CommonApiFn CommonApi;
  // Unix time in seconds, which ages the cached location answers; the system clock when empty.
  std::function<std::int64_t()> NowUnix;

  // The JSON form without CommonApi, keys in field order.
  std::string String() const;
};

struct ResolveOutcome {
  std::string endpoint;
  bool support = false;
};

class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual std::string GetName() const = 0;
  virtual errors::Result<ResolveOutcome> TryResolve(const ResolveParam& param) = 0;
};

class LocationResolver : public Resolver {
 public:
  std::string GetName() const override { return "location resolver"; }
  errors::Result<ResolveOutcome> TryResolve(const ResolveParam& param) override;
};

class LocalRegionalResolver : public Resolver {
 public:
  std::string GetName() const override { return "local regional resolver"; }
  errors::Result<ResolveOutcome> TryResolve(const ResolveParam& param) override;
};

class LocalGlobalResolver : public Resolver {
 public:
  std::string GetName() const override { return "local global resolver"; }
  errors::Result<ResolveOutcome> TryResolve(const ResolveParam& param) override;
};

// The host for the call, or SDK.CanNotResolveEndpoint with the last resolver error as cause.
errors::Result<std::string> Resolve(const ResolveParam& param);

// A map guarded by a reader-writer lock.
template <typename V>
class Cache {
 public:
  std::optional<V> Get(const std::string& key) const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  void Set(const std::string& key, V value) {
    std::unique_lock lock(mutex_);
    values_[key] = std::move(value);
  }
  void Clear() {
    std::unique_lock lock(mutex_);
    values_.clear();
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, V> values_;
};

// Process-wide caches of location answers, keyed by product "#" region (case kept).
Cache<std::string>& endpointCache();
Cache<std::int64_t>& lastClearTimePerProduct();
// Whether the cached location answer for the key is older than an hour at `now`.
bool CheckCacheIsExpire(const std::string& key, std::int64_t now);

// The process-wide endpoint mapping (region "::" product, both lower-cased, to host).
std::string GetEndpointFromMap(const std::string& regionId, const std::string& productId);
void AddEndpointMapping(const std::string& regionId, const std::string& productId,
                        const std::string& endpoint);

// The built-in endpoint data, parsed once.
const nlohmann::json& getEndpointConfigData();

// The module's debug printer (made with the flag "sdk" on first use; tests may replace it).
utils::Debug& debug();

}  // namespace sdk::endpoints
