#pragma once
// The action-style request: the action, version and all parameters travel in the query
// string (and a form body); it has no path.
#include <memory>
#include <string>

#include "sdk/requests/dresk_request.h"

namespace sdk::requests {

class RpcRequest : public DreskRequest {
 public:
  RpcRequest();
  explicit RpcRequest(std::shared_ptr<BaseRequest> base) : DreskRequest(std::move(base)) {}

  void InitWithApiInfo(const std::string& product, const std::string& version,
                       const std::string& action, const std::string& serviceCode,
                       const std::string& endpointType);

  std::string BuildQueries() override;
  std::string BuildUrl() override;
  std::optional<std::string> GetBodyReader() override;
  std::string GetStyle() const override { return "RPC"; }
  // An action-style request has no path; giving it a path parameter is a programming error.
  void addPathParam(const std::string& key, const std::string& value) override;
  std::string TypeName() const override { return "RpcRequest"; }
};

}  // namespace sdk::requests
