#pragma once
// Settings of a Cloud API client: retries, extra User-Agent text, transports, the task pool
// and the default scheme. NewConfig() fills the defaults from the fields' "default" tags.
#include <chrono>
#include <memory>
#include <string>

#include "sdk/http/http.h"

namespace sdk {

struct Config {
  bool AutoRetry = false;
  int MaxRetryTime = 0;
  std::string UserAgent;
  bool Debug = false;
  // A standard (libcurl) transport: the client sets its per-call options.
  std::shared_ptr<http::Transport> HttpTransport;
  // Any transport; wins over HttpTransport and gets only the overall time-out.
  std::shared_ptr<http::Transport> Transport;
  bool EnableAsync = false;
  int MaxTaskQueueSize = 0;
  int RoutinePoolSize = 0;
  std::string Scheme;
  // When positive, switches on the fixed 60-second overall time-out.
  std::chrono::nanoseconds Timeout{0};

  Config& WithAutoRetry(bool v) {
    AutoRetry = v;
    return *this;
  }
  Config& WithMaxRetryTime(int v) {
    MaxRetryTime = v;
    return *this;
  }
  Config& WithUserAgent(std::string v) {
    UserAgent = std::move(v);
    return *this;
  }
  Config& WithDebug(bool v) {
    Debug = v;
    return *this;
  }
  Config& WithTimeout(std::chrono::nanoseconds v) {
    Timeout = v;
    return *this;
  }
  Config& WithHttpTransport(std::shared_ptr<http::Transport> v) {
    HttpTransport = std::move(v);
    return *this;
  }
  Config& WithEnableAsync(bool v) {
    EnableAsync = v;
    return *this;
  }
  Config& WithMaxTaskQueueSize(int v) {
    MaxTaskQueueSize = v;
    return *this;
  }
  Config& WithRoutinePoolSize(int v) {
    RoutinePoolSize = v;
    return *this;
  }
  Config& WithScheme(std::string v) {
    Scheme = std::move(v);
    return *this;
  }
};

// AutoRetry false, MaxRetryTime 3, MaxTaskQueueSize 1000, RoutinePoolSize 5, Scheme "HTTP".
std::shared_ptr<Config> NewConfig();

}  // namespace sdk
