// The built-in endpoint table. Hosts are written with "{domain}", which stands for the
// maker's API domain (ORBISCLOUD_API_DOMAIN or its default) and is filled in when the
// table is parsed. The Tavor product has no row: its hosts come from the location service.
namespace sdk::endpoints {

extern const char* const kEndpointConfigData;

const char* const kEndpointConfigData = R"json({
  "products": [
    {
      "code": "kivo",
      "document_id": "compute",
      "location_service_code": "kivo",
      "regional_endpoints": [
        {"region": "cn-north-1", "endpoint": "kivo.cn-north-1.{domain}"},
        {"region": "cn-east-1", "endpoint": "kivo.cn-east-1.{domain}"},
        {"region": "eu-central-1", "endpoint": "kivo.eu-central-1.{domain}"},
        {"region": "us-west-1", "endpoint": "kivo.us-west-1.{domain}"}
      ],
      "global_endpoint": "kivo.{domain}",
      "regional_endpoint_pattern": "kivo.[RegionId].{domain}"
    },
    {
      "code": "sts",
      "document_id": "security-token",
      "location_service_code": "sts",
      "regional_endpoints": null,
      "global_endpoint": "sts.{domain}",
      "regional_endpoint_pattern": ""
    },
    {
      "code": "location",
      "document_id": "location",
      "location_service_code": "",
      "regional_endpoints": null,
      "global_endpoint": "location-readonly.{domain}",
      "regional_endpoint_pattern": ""
    },
    {
      "code": "oss",
      "document_id": "object-storage",
      "location_service_code": "oss",
      "regional_endpoints": [
        {"region": "cn-north-1", "endpoint": "oss-cn-north-1.{domain}"},
        {"region": "cn-east-1", "endpoint": "oss-cn-east-1.{domain}"}
      ],
      "global_endpoint": "",
      "regional_endpoint_pattern": "oss-[RegionId].{domain}"
    }
  ]
})json";

}  // namespace sdk::endpoints
