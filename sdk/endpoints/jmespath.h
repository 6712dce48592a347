#pragma once
// A small JMESPath evaluator: enough for the lookups the endpoint resolvers make over the
// built-in endpoint data. It supports field access (a.b), indexes ([0], [-1]), wildcard
// projections ([*]) and filter projections with an equality test ([?key=='text']).
#include <nlohmann/json.hpp>
#include <string_view>

#include "sdk/errors/error.h"

namespace sdk::endpoints {

errors::Result<nlohmann::json> Search(std::string_view expression, const nlohmann::json& data);

}  // namespace sdk::endpoints
