#pragma once
// What the service commands (exec, upload) share when they call the service's own APIs: a
// Cloud API client made from the account key, the request coordinates of those APIs, and the
// reply envelope ("RequestId", "Message", "TraceId", "Data", "Code", "Success").
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "kube/util/error.h"
#include "pkg/options/config_flags.h"
#include "sdk/client.h"

namespace tavor::cmd::service {

// Sends one service call; production binds it to a Cloud API client, tests to a fake.
using CallFunc = std::function<sdk::errors::Result<sdk::responses::CommonResponse>(
    sdk::requests::CommonRequest&)>;

// A client with the security-token credential when the key carries a token, else with the
// access key alone.
kube::Result<std::shared_ptr<sdk::Client>> NewClient(const ::tavor::options::AccountKey& key);
CallFunc CallWith(std::shared_ptr<sdk::Client> client);

// A path-pattern request to the service API at `path`.
std::shared_ptr<sdk::requests::CommonRequest> NewRequest(std::string method, std::string path);

struct Envelope {
  std::string RequestId;
  std::string Message;
  std::string TraceId;
  nlohmann::json Data;
  std::int64_t Code = 0;
  bool Success = false;
};

// Decodes a reply body; members of the wrong JSON type are an error, missing ones stay empty.
kube::Result<Envelope> ParseEnvelope(std::string_view body);

// A Cloud API client error as a toolkit error with the same text.
kube::Error FromSDK(const sdk::errors::Error& err);

}  // namespace tavor::cmd::service
