/*
 * Tests the exec command without a cluster, a service or a terminal. Fixture swaps the pod lookup,
 * the service call and the dialling for fakes that record what they were given, then Run goes
 * through its real steps, the executor included. Complete and Validate are tested on bare Options,
 * with the terminal check replaced. The web-shell and proxy settings are read from the process
 * environment, so the tests that set them also unset them.
 */
#include "internal/cmd/exec/exec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "kube/util/errors.h"

namespace tavor::cmd::exec {
namespace {

// NewCmdFactory returns null, so this factory only suits a Complete that fails before it needs the
// cluster.
class NoFactory : public util::OrbisCloudFactory {
 public:
  ::tavor::options::AccountKey GetAccountKey() const override { return {"id", "secret", "", "r1"}; }
  std::shared_ptr<kube::cmdutil::Factory> NewCmdFactory() override { return nullptr; }
};

// A remote side that ends the session at once with the given text.
class OneShotConn : public stream::Conn {
 public:
  explicit OneShotConn(std::string text) : text_(std::move(text)) {}
  // The first call delivers the whole text, the next reports an orderly end, so a session over
  // this connection cannot block on reading.
  kube::Result<std::optional<std::string>> Read() override {
    if (sent_) return std::nullopt;
    sent_ = true;
    return text_;
  }
  kube::Status WriteText(std::string_view) override { return {}; }
  kube::Status WriteBinary(std::string_view) override { return {}; }
  void Close() override {}

 private:
  std::string text_;
  bool sent_ = false;
};

// Goes through the SDK's own Unmarshal, so Run sees a response built as the SDK builds one. The
// HTTP status is always 200; refusals are expressed in the body.
sdk::responses::CommonResponse Reply(const std::string& body) {
  sdk::http::Response http;
  http.statusCode = 200;
  http.body = body;
  sdk::responses::CommonResponse response;
  EXPECT_TRUE(sdk::responses::Unmarshal(response, http, "JSON").has_value());
  return response;
}

// Options ready to Run against fakes: a pod with `owners`, a token service answering `token_reply`.
struct Fixture {
  kube::TestIOStreams t;
  // Built from t.streams, so `t` has to be declared, and thus constructed, before it.
  Options o{t.streams};
  sdk::utils::StringMap token_query;
  std::string token_path;
  stream::DialOptions dialled;
  int in_fds[2] = {-1, -1};

  // The fakes for the service call and the dialling capture `this`, so a Fixture must not be
  // copied or moved once built.
  Fixture(nlohmann::json owners, std::string token_reply, std::string remote_text = "") {
    o.podName = "web-1";
    o.ns = "demo";
    o.accountKey = {"id", "secret", "", "r1"};
    o.getPod = [owners](const std::string& ns,
                        const std::string& name) -> kube::Result<kube::api::Object> {
      if (name != "web-1") return kube::Fail("pods \"" + name + "\" not found");
      nlohmann::json pod = {{"metadata", {{"name", name}, {"namespace", ns}}}};
      // A null value leaves the field out altogether, while an empty array is stored as such; Run
      // has to refuse both.
      if (!owners.is_null()) pod["metadata"]["ownerReferences"] = owners;
      return pod;
    };
    o.call = [this, token_reply](sdk::requests::CommonRequest& request)
        -> sdk::errors::Result<sdk::responses::CommonResponse> {
      token_query = request.GetQueryParams();
      token_path = request.PathPattern;
      return Reply(token_reply);
    };
    o.dial =
        [this, remote_text](
            const stream::DialOptions& options) -> kube::Result<std::shared_ptr<stream::Conn>> {
      // Recorded before the refusal, so the dial options can be inspected even when the handshake
      // fails.
      dialled = options;
      if (remote_text.empty()) return kube::Fail("websocket: bad handshake: 403 Forbidden");
      return std::shared_ptr<stream::Conn>(std::make_shared<OneShotConn>(remote_text));
    };
    // Input that is at its end, output to the test's standard output (nothing is written).
    EXPECT_EQ(pipe(in_fds), 0);
    // With the only write end closed, a read from the pipe returns end of input at once instead of
    // waiting.
    close(in_fds[1]);
    // Set by hand because Complete is not run here. Neither descriptor is a terminal, so the token
    // request falls back to 80 columns and 24 lines, and with Raw false no size queue is made.
    o.tty = TTY{in_fds[0], -1, false};
  }
  ~Fixture() { close(in_fds[0]); }
};

// The two uids differ so that a test can tell which owner was used; Run must ask for "app-1".
const nlohmann::json kTwoOwners = nlohmann::json::parse(
    R"([{"kind":"ReplicaSet","uid":"app-1"},{"kind":"Other","uid":"app-2"}])");
constexpr const char* kGranted = R"({"RequestId":"r","Success":true,"Data":{"Token":"tok"}})";

TEST(ExecComplete, NeedsAPodName) {
  kube::TestIOStreams t;
  Options o(t.streams);
  NoFactory f;
  auto status = o.Complete(f, {});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), "podName shouldn't be empty");
}

TEST(ExecValidate, RequiresAnInteractiveTerminal) {
  struct Case {
    bool stdin_flag, tty_flag, input_is_terminal;
    bool ok;
    std::string err;
  };
  const std::string refused =
      "sorry, currently the exec command only supports start a new tty, please add \"-it\" for "
      "your command";
  const std::string no_tty =
      "Unable to use a TTY - input is not a terminal or the right kind of file\n";
  // Only the last row expects the warning: both flags are given but the input is no terminal. With
  // -t alone, SetupTTY returns early and prints nothing, and Validate refuses all the same.
  const Case cases[] = {
      {true, true, true, true, ""},       {false, false, true, false, ""},
      {true, false, true, false, ""},     {false, true, true, false, ""},
      {true, true, false, false, no_tty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.stdin_flag << c.tty_flag << c.input_is_terminal);
    kube::TestIOStreams t;
    Options o(t.streams);
    o.podName = "web-1";
    o.streamOptions.Stdin = c.stdin_flag;
    o.streamOptions.TTY = c.tty_flag;
    // Complete normally sets this; SetupTTY needs it to be non-null.
    o.streamOptions.streams = &t.streams;
    o.streamOptions.isTerminalIn = [&](int) { return c.input_is_terminal; };
    o.streamOptions.overrideStreams = [&] { return t.streams; };
    // Must come before Validate, which judges the flags as SetupTTY leaves them.
    o.tty = o.SetupTTY();
    EXPECT_EQ(o.tty.Raw, c.ok);
    auto status = o.Validate();
    EXPECT_EQ(status.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(status.error().Message(), refused);
    }
    EXPECT_EQ(t.err.str(), c.err);
  }
  kube::TestIOStreams t;
  // Neither pod nor namespace is set, so the first check answers before the flags are looked at.
  Options nothing(t.streams);
  EXPECT_EQ(nothing.Validate().error().Message(), "pod, namespace must be specified");
}

TEST(ExecRun, AsksForATokenForTheFirstOwnerAndDialsTheWebShell) {
  setenv("TAVOR_WEBSHELL_HOST", "shell.example:8443", 1);
  // Cleared so that the origin is derived from the host set above, which also shows that the port
  // is left out of it.
  unsetenv("TAVOR_WEBSHELL_ORIGIN");
  Fixture f(kTwoOwners, kGranted, R"({"metadata":{},"status":"Success"})");
  EXPECT_TRUE(f.o.Run().has_value());
  EXPECT_EQ(f.token_path, "/pop/v1/kelvo/instance/webshellToken");
  EXPECT_EQ(f.token_query, (sdk::utils::StringMap{{"AppId", "app-1"},
                                                  {"Columns", "80"},
                                                  {"Lines", "24"},
                                                  {"PodName", "web-1"},
                                                  {"RegionId", "r1"}}));
  EXPECT_EQ(f.dialled.host, "shell.example:8443");
  EXPECT_EQ(f.dialled.origin, "https://shell.example");
  EXPECT_EQ(f.dialled.target, "/websocket/qivraWebshell?region=r1&tokenId=tok");
  unsetenv("TAVOR_WEBSHELL_HOST");
}

TEST(ExecRun, TheWebShellGoesThroughTheEnvironmentsProxyUnlessExcluded) {
  setenv("TAVOR_WEBSHELL_HOST", "shell.example", 1);
  setenv("HTTPS_PROXY", "http://proxy.internal:3128", 1);
  // The first round excludes no host, so the proxy is passed on to the dialling. The second lists
  // the web shell's own host, and the proxy must come out empty.
  for (std::string no_proxy : {"", "shell.example"}) {
    setenv("NO_PROXY", no_proxy.c_str(), 1);
    Fixture f(kTwoOwners, kGranted, R"({"metadata":{},"status":"Success"})");
    EXPECT_TRUE(f.o.Run().has_value());
    EXPECT_EQ(f.dialled.proxy, no_proxy.empty() ? "http://proxy.internal:3128" : "");
  }
  unsetenv("NO_PROXY");
  unsetenv("HTTPS_PROXY");
  unsetenv("TAVOR_WEBSHELL_HOST");
}

// Each case fails one step further along Run: pod lookup, owner, token, handshake, and finally the
// remote command itself.
TEST(ExecRun, Errors) {
  struct Case {
    std::string name;
    std::string pod;
    nlohmann::json owners;
    std::string token_reply;
    std::string remote_text;  // empty: the handshake is refused
    std::string message;
    int exit_status;
  };
  const Case cases[] = {
      {"missing pod", "nope", kTwoOwners, kGranted, "", "pods \"nope\" not found", 1},
      {"no owner", "web-1", nullptr, kGranted, "", "pod's owner shouldn't be empty", 1},
      {"empty owners", "web-1", nlohmann::json::array(), kGranted, "",
       "pod's owner shouldn't be empty", 1},
      {"token refused", "web-1", kTwoOwners,
       R"({"RequestId":"req-9","Message":"instance web-1 not found","Success":false})", "",
       "fail to get webshell token: instance web-1 not found, requestId: req-9", 1},
      {"token reply not JSON", "web-1", kTwoOwners, "<html>", "",
       "invalid character in the service reply: not JSON", 1},
      {"handshake refused", "web-1", kTwoOwners, kGranted, "",
       "websocket: bad handshake: 403 Forbidden", 1},
      {"remote failure", "web-1", kTwoOwners, kGranted,
       R"({"metadata":{},"status":"Failure","message":"command terminated with non-zero exit code: exit status 7","details":{"causes":[{"reason":"ExitCode","message":"7"}]}})",
       "command terminated with non-zero exit code: exit status 7", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.owners, c.token_reply, c.remote_text);
    // Replaces the fixture's "web-1"; the fake lookup knows only that name, so "nope" fails there.
    f.o.podName = c.pod;
    auto status = f.o.Run();
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().Message(), c.message);
    // An error that carries no exit status counts as 1. Only the remote failure has its own: the
    // "ExitCode" cause with message "7" must come back as 7.
    const auto* exit = status.error().As<kube::ExitStatusError>();
    EXPECT_EQ(exit ? exit->status : 1, c.exit_status);
  }
}

}  // namespace
}  // namespace tavor::cmd::exec
