#pragma once
// The `logs` command: prints the log of one container of a pod, of the pod chosen for a
// workload given as TYPE/NAME, or of every pod matching a label selector; with --follow it
// reads until the containers end, several streams in parallel.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kube/api/object.h"
#include "kube/cmdutil/factory.h"
#include "kube/logs/consume.h"
#include "kube/logs/logs_for_object.h"
#include "kube/util/clock.h"
#include "kube/util/duration.h"
#include "kube/util/error.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::logs {

// Lines per pod when a selector is used and --tail was not given.
inline constexpr int64_t selectorTail = 10;

// How one log request is read into the output; waits between the calls of a followed log go
// through the clock.
using ConsumeRequestFunc =
    std::function<kube::Status(const kube::rest::RESTClient&, const kube::logs::LogRequest&,
                               const kube::logs::LineWriter&, kube::Clock&)>;

// Sends the request and writes its log line by line; a followed log is read by a chain of
// calls until the container ends.
kube::Status DefaultConsumeRequest(const kube::rest::RESTClient& client,
                                   const kube::logs::LogRequest& request,
                                   const kube::logs::LineWriter& out, kube::Clock& clock);

struct LogsOptions {
  std::string Namespace;
  std::string ResourceArg;
  kube::logs::PodLogOptions Options;
  std::vector<std::string> Resources;
  ConsumeRequestFunc ConsumeRequestFn = DefaultConsumeRequest;

  std::string SinceTime;
  kube::Duration SinceSeconds;
  bool Follow = false;
  bool Previous = false;
  bool Timestamps = false;
  bool IgnoreLogErrors = false;
  int64_t LimitBytes = 0;
  int64_t Tail = -1;
  std::string Container;
  std::string Selector;
  int MaxFollowConcurrency = 5;

  bool ContainerNameSpecified = false;
  bool TailSpecified = false;

  kube::api::Object Object;
  std::shared_ptr<kube::Clock> Clock = kube::RealClock();
  kube::Duration GetPodTimeout{20 * kube::Duration::kSecond};
  kube::IOStreams IOStreams;

  // No flags offer these: one container per pod, lines without a source prefix.
  bool AllContainers = false;
  bool InsecureSkipTLSVerifyBackend = false;
  bool Prefix = false;

  explicit LogsOptions(kube::IOStreams streams) : IOStreams(streams) {}

  kube::Status Complete(kube::cmdutil::Factory& f, cli::Command& cmd, const cli::Args& args);
  kube::Result<kube::logs::PodLogOptions> ToLogOptions() const;
  kube::Status Validate() const;
  kube::Status RunLogs(kube::cmdutil::Factory& f);

 private:
  kube::Status sequentialConsumeRequest(const kube::rest::RESTClient& client,
                                        const std::vector<kube::logs::LogRequest>& requests);
  kube::Status parallelConsumeRequest(std::shared_ptr<kube::rest::RESTClient> client,
                                      const std::vector<kube::logs::LogRequest>& requests);
};

std::unique_ptr<cli::Command> NewCmdLogs(std::shared_ptr<kube::cmdutil::Factory> factory,
                                         kube::IOStreams streams);

}  // namespace tavor::cmd::logs
