#pragma once
// The generic request that callers fill field by field (the tunnel, the service commands,
// the location lookup, the refreshing signers). Before execution it is converted into a
// ROA view when it has a path pattern, else into an RPC view; the view shares its fields.
#include <memory>
#include <string>

#include "sdk/requests/dresk_request.h"

namespace sdk::requests {

class CommonRequest : public DreskRequest {
 public:
  // A request over defaultBaseRequest() with "x-sdk-invoke-type" "common".
  CommonRequest();

  std::string Version;
  std::string ApiName;
  std::string Product;
  std::string ServiceCode;
  std::string EndpointType;
  std::string PathPattern;
  std::shared_ptr<StringMap> PathParams = std::make_shared<StringMap>();
  // The view made by the last conversion; null before the first one.
  std::shared_ptr<DreskRequest> Ontology;

  void TransToDreskRequest();

  // These forward to the view and so need a prior conversion.
  std::string BuildQueries() override;
  std::string BuildUrl() override;
  std::optional<std::string> GetBodyReader() override;
  std::string GetStyle() const override;
  void addPathParam(const std::string& key, const std::string& value) override {
    (*PathParams)[key] = value;
  }
  std::string TypeName() const override { return "CommonRequest"; }

  // A readable dump: request line, Host, sorted headers, a blank line, then the content or
  // the sorted form parameters.
  std::string String();
};

std::shared_ptr<CommonRequest> NewCommonRequest();

}  // namespace sdk::requests
