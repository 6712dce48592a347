#include "kube/rest/warnings.h"

#include <iostream>
#include <mutex>
#include <string>

namespace kube::rest {
namespace {

// Used until the command shell installs its warning writer: every server warning is one
// "Warning: text" line on standard error.
class StderrWarningHandler : public WarningHandler {
 public:
  void HandleWarningHeader(int code, std::string_view, std::string_view text) override {
    if (code != 299 || text.empty()) return;
    std::string line = "Warning: " + std::string(text) + "\n";
    std::lock_guard lock(mu_);
    std::cerr << line << std::flush;
  }

 private:
  std::mutex mu_;
};

std::mutex g_mu;

std::shared_ptr<WarningHandler>& Slot() {
  static std::shared_ptr<WarningHandler> handler;
  return handler;
}

std::shared_ptr<WarningHandler> Fallback() {
  static std::shared_ptr<WarningHandler> handler = std::make_shared<StderrWarningHandler>();
  return handler;
}

}  // namespace

void SetDefaultWarningHandler(std::shared_ptr<WarningHandler> handler) {
  std::lock_guard lock(g_mu);
  Slot() = std::move(handler);
}

std::shared_ptr<WarningHandler> DefaultWarningHandler() {
  std::lock_guard lock(g_mu);
  return Slot() ? Slot() : Fallback();
}

}  // namespace kube::rest
