#pragma once
// The command factory of one run: what commands are given instead of globals. It holds the
// connection settings and the run's one toolkit factory, which owns every client derived from
// them (one REST configuration, so one Cloud API client and kept-alive connection; one
// discovery client; one REST mapper). Service commands (exec, upload) ask it for the account
// key; resource commands take the toolkit factory. Making it reads nothing: the account key,
// server and namespace are read when a command first asks for a client, after flag parsing.
#include <memory>

#include "kube/cmdutil/factory.h"
#include "pkg/options/config_flags.h"

namespace tavor::cmd::util {

class OrbisCloudFactory {
 public:
  virtual ~OrbisCloudFactory() = default;
  virtual ::tavor::options::AccountKey GetAccountKey() const = 0;
  // The toolkit factory of the run (the same object at every call).
  virtual std::shared_ptr<kube::cmdutil::Factory> NewCmdFactory() = 0;
};

class Factory : public OrbisCloudFactory {
 public:
  explicit Factory(std::shared_ptr<::tavor::options::Config> config)
      : config_(config), toolkit_(kube::cmdutil::NewFactory(std::move(config))) {}

  ::tavor::options::AccountKey GetAccountKey() const override { return config_->GetAccountKey(); }
  std::shared_ptr<kube::cmdutil::Factory> NewCmdFactory() override { return toolkit_; }
  const std::shared_ptr<::tavor::options::Config>& config() const { return config_; }

 private:
  std::shared_ptr<::tavor::options::Config> config_;
  std::shared_ptr<kube::cmdutil::Factory> toolkit_;
};

inline std::shared_ptr<Factory> NewOrbisCloudFactory(
    std::shared_ptr<::tavor::options::Config> config) {
  return std::make_shared<Factory>(std::move(config));
}

}  // namespace tavor::cmd::util
