#pragma once
// Hosts and addresses of the maker's services that the Cloud API client needs. Each is a
// built-in default that an environment variable may replace (useful against a local
// emulator or a private deployment).
#include <string>

namespace sdk::utils {

// The maker's API domain, "orbiscloudapi.com" unless ORBISCLOUD_API_DOMAIN says otherwise.
// Other layers build default hosts from it (for example "tavor.<region>.<domain>").
std::string ApiDomain();
// The location service's read-only host (ORBISCLOUD_LOCATION_ENDPOINT).
std::string LocationEndpoint();
// The security token service's global host (ORBISCLOUD_STS_ENDPOINT).
std::string StsEndpoint();
// The regional host of the security token service; the global override wins when set.
std::string StsRegionalEndpoint(const std::string& region);
// The instance metadata service's directory of role credentials, ending in "/"
// (ORBISCLOUD_METADATA_ENDPOINT).
std::string MetadataEndpoint();

}  // namespace sdk::utils
