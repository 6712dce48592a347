#pragma once
// An HTTP response cache for discovery requests: a RoundTripper that remembers GET responses
// carrying an ETag in a directory and revalidates them with If-None-Match, so an unchanged
// document costs a 304 instead of its full body.
#include <memory>
#include <string>

#include "kube/rest/http.h"

namespace kube::discovery {

class CacheRoundTripper : public rest::RoundTripper {
 public:
  CacheRoundTripper(std::string dir, std::shared_ptr<rest::RoundTripper> delegate)
      : dir_(std::move(dir)), delegate_(std::move(delegate)) {}

  Result<rest::HTTPResponse> RoundTrip(const rest::HTTPRequest& request) override;
  std::shared_ptr<rest::RoundTripper> Wrapped() const override { return delegate_; }

 private:
  std::string dir_;
  std::shared_ptr<rest::RoundTripper> delegate_;
};

}  // namespace kube::discovery
