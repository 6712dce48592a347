/*
 * Creates a Config and fills it from a table of text defaults, whose rows mostly point at the
 * field to set.
 */
#include "sdk/config.h"

#include "sdk/utils/default_tag.h"

namespace sdk {

std::shared_ptr<Config> NewConfig() {
  auto config = std::make_shared<Config>();
  // The transport rows hold std::monostate instead of a pointer, so both shared pointers stay null
  // until a caller sets them.
  const utils::DefaultTagField fields[] = {
      {"AutoRetry", "false", &config->AutoRetry},
      {"MaxRetryTime", "3", &config->MaxRetryTime},
      {"UserAgent", "", &config->UserAgent},
      {"Debug", "false", &config->Debug},
      {"HttpTransport", "", std::monostate{}},
      {"Transport", "", std::monostate{}},
      {"EnableAsync", "false", &config->EnableAsync},
      {"MaxTaskQueueSize", "1000", &config->MaxTaskQueueSize},
      {"RoutinePoolSize", "5", &config->RoutinePoolSize},
      {"Scheme", "HTTP", &config->Scheme},
      {"Timeout", "", &config->Timeout},
  };
  utils::InitStructWithDefaultTag(fields);
  return config;
}

}  // namespace sdk
