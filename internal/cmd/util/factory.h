#pragma once
// The command factory: what commands are given instead of globals. Service commands (exec,
// upload) ask it for the account key; resource commands get the Kubernetes toolkit factory
// that it derives from the connection settings.
#include <memory>

#include "kube/util/error.h"
#include "pkg/options/config_flags.h"

namespace kube::cmdutil {
class Factory;
}

namespace tavor::cmd::util {

class OrbisCloudFactory {
 public:
  virtual ~OrbisCloudFactory() = default;
  virtual ::tavor::options::AccountKey GetAccountKey() const = 0;
  // The toolkit factory over the connection settings. Building it reads nothing; clients,
  // discovery and the mapper are made when a command first asks for them.
  virtual kube::Result<std::shared_ptr<kube::cmdutil::Factory>> NewCmdFactory() = 0;
};

class Factory : public OrbisCloudFactory {
 public:
  explicit Factory(std::shared_ptr<::tavor::options::Config> config) : config_(std::move(config)) {}
  ::tavor::options::AccountKey GetAccountKey() const override { return config_->GetAccountKey(); }
  kube::Result<std::shared_ptr<kube::cmdutil::Factory>> NewCmdFactory() override;
  const std::shared_ptr<::tavor::options::Config>& config() const { return config_; }

 private:
  std::shared_ptr<::tavor::options::Config> config_;
};

std::shared_ptr<Factory> NewOrbisCloudFactory(std::shared_ptr<::tavor::options::Config> config);

}  // namespace tavor::cmd::util
