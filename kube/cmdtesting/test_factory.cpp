/*
 * Runs whole commands in-process against a FakeServer and returns their output and exit status.
 * The toolkit factory is built over Getter, which supplies a Loader for configuration and a
 * MemCachedDiscovery for discovery; both lead requests to the fake server. RunCmd and Complete
 * only prepend arguments to run, which resets the streams and the namespace flag, installs the
 * error and warning hooks, executes the command and removes the hooks. Runs share this state, so
 * they must not overlap.
 */
#include "kube/cmdtesting/test_factory.h"

#include <map>
#include <mutex>

#include "cli/templater.h"
#include "kube/cmdutil/check_err.h"
#include "kube/discovery/discovery.h"
#include "kube/resource/url_reader.h"
#include "kube/rest/warnings.h"
#include "kube/util/log.h"

namespace kube::cmdtesting {
namespace {

// The namespace as the -n flag leaves it.
class Loader : public cmdutil::ClientConfigLoader {
 public:
  // Keeps references to the flag and the error, not copies, so values set after the loader is made
  // are still seen. The TestFactory that owns them must outlive the loader.
  Loader(const std::string& namespace_flag, const std::optional<Error>& error,
         std::shared_ptr<FakeServer> server)
      : namespace_flag_(namespace_flag), error_(error), server_(std::move(server)) {}

  Result<cmdutil::RawConfig> RawConfig() override {
    if (error_) return Fail(*error_);
    cmdutil::RawConfig raw;
    raw.clusters["test"].server = kTestServer;
    raw.contexts["test"] = {.cluster = "test", .user = "test", .ns = namespace_flag_};
    raw.current_context = "test";
    return raw;
  }

  Result<rest::Config> ClientConfig() override {
    if (error_) return Fail(*error_);
    rest::Config config;
    config.host = kTestServer;
    config.transport = server_;
    // No client-side rate limit, so nothing waits.
    config.qps = -1;
    return config;
  }

  Result<cmdutil::NamespaceInfo> Namespace() override {
    if (error_) return Fail(*error_);
    // The second field says whether the namespace was given: "-n demo" yields {"demo", true}, no
    // flag yields {"default", false}.
    if (!namespace_flag_.empty()) return cmdutil::NamespaceInfo{namespace_flag_, true};
    return cmdutil::NamespaceInfo{"default", false};
  }

 private:
  const std::string& namespace_flag_;
  const std::optional<Error>& error_;
  std::shared_ptr<FakeServer> server_;
};

// Writes each server warning to the captured standard error.
class WarningPrinter : public rest::WarningHandler {
 public:
  explicit WarningPrinter(std::ostream& err) : err_(err) {}
  void HandleWarningHeader(int code, std::string_view, std::string_view text) override {
    if (code == 299 && !text.empty()) err_ << "Warning: " << text << "\n";
  }

 private:
  std::ostream& err_;
};

// Discovery kept in memory, as the program keeps it on disk: read once, read again after
// Invalidate (api-resources without --cached, a REST mapper miss).
class MemCachedDiscovery : public discovery::DiscoveryInterface {
 public:
  explicit MemCachedDiscovery(std::shared_ptr<discovery::DiscoveryClient> client)
      : client_(std::move(client)) {}

  Result<discovery::APIGroupList> ServerGroups() override {
    std::lock_guard lock(mutex_);
    // KUBE_TRY returns before the assignment on failure, so only a successful read is remembered.
    // The lock is held during the request, so concurrent callers share one read.
    if (!groups_) groups_ = KUBE_TRY(client_->ServerGroups());
    return *groups_;
  }
  Result<discovery::APIResourceList> ServerResourcesForGroupVersion(
      const std::string& group_version) override {
    {
      // The lock is released before the request below, so a fetch does not block other lookups.
      // Two callers that miss together may both fetch; the later result stays.
      std::lock_guard lock(mutex_);
      if (auto it = lists_.find(group_version); it != lists_.end()) return it->second;
    }
    auto list = KUBE_TRY(client_->ServerResourcesForGroupVersion(group_version));
    std::lock_guard lock(mutex_);
    lists_[group_version] = list;
    return list;
  }
  Result<std::shared_ptr<const discovery::OpenAPIDocument>> OpenAPISchema() override {
    return client_->OpenAPISchema();
  }
  void Invalidate() override {
    std::lock_guard lock(mutex_);
    groups_.reset();
    lists_.clear();
    client_->Invalidate();
  }

 private:
  std::shared_ptr<discovery::DiscoveryClient> client_;
  std::mutex mutex_;
  std::optional<discovery::APIGroupList> groups_;
  std::map<std::string, discovery::APIResourceList> lists_;
};

}  // namespace

// Discovery over the fake server, kept in memory.
class TestFactory::Getter : public cmdutil::RESTClientGetter {
 public:
  explicit Getter(TestFactory& tf) : tf_(tf) {}
  std::shared_ptr<cmdutil::ClientConfigLoader> ToRawKubeConfigLoader() override {
    return std::make_shared<Loader>(tf_.namespace_flag_, tf_.config_error, tf_.server_);
  }
  Result<std::shared_ptr<discovery::DiscoveryInterface>> DiscoveryClientFor(
      rest::Config config) override {
    // Each call builds a client with an empty cache, so reuse depends on the caller keeping the
    // result.
    auto client = KUBE_TRY(rest::RESTClient::New(config));
    return std::shared_ptr<discovery::DiscoveryInterface>(std::make_shared<MemCachedDiscovery>(
        std::make_shared<discovery::DiscoveryClient>(std::move(client))));
  }

 private:
  TestFactory& tf_;
};

// Getter receives *this during construction, which works because its constructor only stores the
// reference. clock_ is declared before factory_ and so is ready for it.
TestFactory::TestFactory()
    : server_(std::make_shared<FakeServer>()),
      clock_(std::make_shared<kube::FakeClock>(kTestNow)),
      factory_(cmdutil::NewFactory(std::make_shared<Getter>(*this), clock_)) {
  // Manifests named by URL come from the fake server too, whatever their host.
  resource::SetURLReader([server = server_](const std::string& url) -> Result<rest::HTTPResponse> {
    // The lambda owns a share of the server, so it stays usable after this TestFactory is
    // destroyed.
    rest::HTTPRequest request;
    request.url = KUBE_TRY(rest::URL::Parse(url));
    return server->RoundTrip(request);
  });
}

RunResult TestFactory::RunCmd(std::unique_ptr<cli::Command> cmd,
                              const std::vector<std::string>& args, const std::string& stdin) {
  // The name is read before cmd is moved. For "show" with {"pods", "web"} the root gets {"show",
  // "pods", "web"}.
  std::vector<std::string> root_args = {cmd->Name()};
  root_args.insert(root_args.end(), args.begin(), args.end());
  return run(std::move(cmd), std::move(root_args), stdin);
}

RunResult TestFactory::Complete(std::unique_ptr<cli::Command> cmd,
                                const std::vector<std::string>& args) {
  std::vector<std::string> root_args = {"__complete", cmd->Name()};
  root_args.insert(root_args.end(), args.begin(), args.end());
  return run(std::move(cmd), std::move(root_args), "");
}

RunResult TestFactory::run(std::unique_ptr<cli::Command> cmd, std::vector<std::string> root_args,
                           const std::string& stdin) {
  // A command that read its input to the end leaves the stream at end-of-file; without clear() the
  // next run could not read the new text.
  streams_.in.clear();
  streams_.in.str(stdin);
  streams_.out.str("");
  streams_.err.str("");
  namespace_flag_.clear();

  // The root as the program builds it, reduced to what commands rely on: its help and
  // flag-error texts and the inherited namespace flag.
  cli::Command root;
  root.use = root_name;
  root.SetIn(streams_.in);
  root.SetOut(streams_.out);
  root.SetErr(streams_.err);
  // Parsing writes straight into namespace_flag_, the string every Loader refers to, so the
  // factory sees the flag.
  root.PersistentFlags().StringVarP(&namespace_flag_, "namespace", "n", "",
                                    "If present, the namespace scope for this CLI request");
  root.AddCommand(std::move(cmd));
  cli::ActsAsRootCommand(root, {}, {});
  root.silence_usage = true;
  root.silence_errors = true;
  root.SetGlobalNormalizationFunc(cli::WordSepNormalize);

  // The fatal error handler writes to the captured standard error; its exit ends the run
  // (later messages are dropped, as the process would have ended).
  RunResult result;
  std::ostringstream after_exit;
  bool exited = false;
  cmdutil::SetFatalErrorStream(&streams_.err);
  // Unlike a real exit, this returns, so the command goes on until it returns itself. The first
  // code wins; text written directly to the command's streams is still captured.
  cmdutil::SetExitFunc([&](int code) {
    if (exited) return;
    exited = true;
    result.code = code;
    cmdutil::SetFatalErrorStream(&after_exit);
  });
  rest::SetDefaultWarningHandler(std::make_shared<WarningPrinter>(streams_.err));

  root.SetArgs(std::move(root_args));
  auto [ran, status] = root.ExecuteC();
  if (!status) cmdutil::CheckErr(status.error());
  kube::log::Flush();

  rest::SetDefaultWarningHandler(nullptr);
  // The hook refers to locals of this call, so it must be removed before they go out of scope.
  cmdutil::SetExitFunc(nullptr);
  cmdutil::SetFatalErrorStream(nullptr);
  result.out = streams_.out.str();
  result.err = streams_.err.str();
  return result;
}

}  // namespace kube::cmdtesting
