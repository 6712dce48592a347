#pragma once
// The testing kit for commands: the real toolkit factory (real REST client, discovery client,
// REST mapper and resource builder) over a FakeServer, a fake clock, string streams, and a
// runner that executes a whole command in-process the way the program does: flags parsed by
// the command's own definitions, errors through the fatal error handler, whose exit is caught
// to give the status.
//
//   kube::cmdtesting::TestFactory tf;
//   tf.Server().On("GET", "/api/v1/namespaces/demo/pods/web", Reply::JSON(pod));
//   auto r = tf.RunCmd(get::NewCmdGet("tavorctl", tf.Factory(), tf.Streams()),
//                      {"pods", "web", "-n", "demo", "-o", "name"});
//   EXPECT_EQ(r.out, "pod/web\n");
//   EXPECT_EQ(r.code, 0);
//   EXPECT_THAT(tf.Server().Calls(), ElementsAre("GET /api/v1/namespaces/demo/pods/web"));
//
// The command runs under a root command named `root_name` that carries the inherited
// "-n, --namespace" flag; without it the namespace is "default", not explicitly set. Server
// warnings are written to the captured standard error as "Warning: <text>". Time stands still
// at kTestNow unless the test (or something sleeping on Clock()) moves it.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "kube/cmdtesting/fake_server.h"
#include "kube/cmdutil/factory.h"
#include "kube/util/clock.h"
#include "kube/util/io_streams.h"

namespace kube::cmdtesting {

// The fake clock's start: 2024-01-02T03:04:05Z.
inline const kube::Clock::TimePoint kTestNow =
    kube::Clock::TimePoint{} + std::chrono::seconds(1704164645);
// The server address of the fake REST configuration.
inline constexpr const char* kTestServer = "https://k8s.test";

// What a run printed and how it ended (0, or the status the fatal error handler exited with).
struct RunResult {
  std::string out;
  std::string err;
  int code = 0;
};

class TestFactory {
 public:
  TestFactory();
  TestFactory(const TestFactory&) = delete;
  TestFactory& operator=(const TestFactory&) = delete;

  FakeServer& Server() { return *server_; }
  kube::FakeClock& Clock() { return *clock_; }
  // The toolkit factory to construct commands with; one per TestFactory, kept across runs
  // (like discovery cached on disk).
  const std::shared_ptr<cmdutil::Factory>& Factory() const { return factory_; }
  // The streams to construct commands with; RunCmd fills standard input and captures the rest.
  kube::IOStreams Streams() { return streams_.streams; }

  // Runs `cmd` with `args` (after the command's name) and `stdin` as standard input.
  RunResult RunCmd(std::unique_ptr<cli::Command> cmd, const std::vector<std::string>& args,
                   const std::string& stdin = "");
  // Asks `cmd` for the shell completions of `args` (the last one is the word being
  // completed): out holds one candidate per line, then ":<directive>".
  RunResult Complete(std::unique_ptr<cli::Command> cmd, const std::vector<std::string>& args);

  // The root command's use-name, seen in command paths ("See 'tavorctl get -h' ...").
  std::string root_name = "kubectl";
  // Set: the configuration cannot be loaded (missing credentials, ...); every client, the
  // namespace and the REST configuration fail with this error.
  std::optional<Error> config_error;

 private:
  class Getter;
  RunResult run(std::unique_ptr<cli::Command> cmd, std::vector<std::string> root_args,
                const std::string& stdin);

  std::shared_ptr<FakeServer> server_;
  std::shared_ptr<kube::FakeClock> clock_;
  std::string namespace_flag_;
  std::shared_ptr<cmdutil::Factory> factory_;
  kube::TestIOStreams streams_;
};

}  // namespace kube::cmdtesting
