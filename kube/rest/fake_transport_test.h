#pragma once
// A scripted RoundTripper for tests: records every request and answers from a queue (or with a
// handler), so tests can check exactly which requests a client made.
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "kube/rest/http.h"

namespace kube::rest::testing {

class FakeTransport : public RoundTripper {
 public:
  using Handler = std::function<Result<HTTPResponse>(const HTTPRequest&)>;

  explicit FakeTransport(Handler handler = nullptr) : handler_(std::move(handler)) {}

  void Push(int code, std::string body, Header header = {}) {
    HTTPResponse r;
    r.status_code = code;
    r.body = std::move(body);
    r.header = std::move(header);
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(r));
  }

  Result<HTTPResponse> RoundTrip(const HTTPRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    if (handler_) return handler_(request);
    if (queue_.empty())
      return Fail("fake transport: no response queued for " + request.url.String());
    auto r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }

  std::vector<HTTPRequest> requests;

 private:
  std::mutex mutex_;
  Handler handler_;
  std::deque<HTTPResponse> queue_;
};

}  // namespace kube::rest::testing
