#pragma once
// The REST-style request: a path pattern with path parameters in square brackets, query
// parameters, headers and a body of form parameters or raw content.
#include <memory>
#include <string>

#include "sdk/requests/dresk_request.h"

namespace sdk::requests {

class RoaRequest : public DreskRequest {
 public:
  RoaRequest();
  RoaRequest(std::shared_ptr<BaseRequest> base, std::shared_ptr<StringMap> pathParams);

  void InitWithApiInfo(const std::string& product, const std::string& version,
                       const std::string& action, const std::string& uriPattern,
                       const std::string& serviceCode, const std::string& endpointType);

  std::string BuildQueries() override;
  std::string BuildUrl() override;
  std::optional<std::string> GetBodyReader() override;
  std::string GetStyle() const override { return "ROA"; }
  void addPathParam(const std::string& key, const std::string& value) override {
    (*PathParams)[key] = value;
  }
  std::string TypeName() const override { return "RoaRequest"; }

  std::string pathPattern;
  std::shared_ptr<StringMap> PathParams;

  std::string buildPath() const;
  std::string buildQueryString() const;
};

}  // namespace sdk::requests
