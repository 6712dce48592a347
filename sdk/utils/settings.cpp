/*
 * Resolves service hosts from environment variables with built-in defaults, reading the
 * environment afresh on each call; overriding the API domain therefore also moves the default
 * hosts of the location and token services.
 */
#include "sdk/utils/settings.h"

#include "sdk/utils/utils.h"

namespace sdk::utils {

namespace {

std::string FromEnv(const char* name, std::string fallback) {
  std::string value = Getenv(name);
  return value.empty() ? fallback : value;
}

}  // namespace

std::string ApiDomain() { return FromEnv("ORBISCLOUD_API_DOMAIN", "orbiscloudapi.com"); }

std::string LocationEndpoint() {
  return FromEnv("ORBISCLOUD_LOCATION_ENDPOINT", "location-readonly." + ApiDomain());
}

std::string StsEndpoint() { return FromEnv("ORBISCLOUD_STS_ENDPOINT", "sts." + ApiDomain()); }

std::string StsRegionalEndpoint(const std::string& region) {
  std::string global = Getenv("ORBISCLOUD_STS_ENDPOINT");
  if (!global.empty()) return global;
  return "sts." + region + "." + ApiDomain();
}

std::string MetadataEndpoint() {
  std::string value = FromEnv("ORBISCLOUD_METADATA_ENDPOINT",
                              "http://100.100.100.200/latest/meta-data/kivo/security-credentials/");
  // back() needs a non-empty string, which holds because FromEnv replaces an empty value with the
  // non-empty default.
  if (value.back() != '/') value.push_back('/');
  return value;
}

}  // namespace sdk::utils
