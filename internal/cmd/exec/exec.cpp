/*
 * Opens an interactive shell in a pod through the web-shell service. The command's callback runs
 * Complete, Validate and Run on one shared Options, stopping at the first error. Complete settles
 * the pod, the namespace, the service and cluster calls and the terminal; Validate reads the flags
 * that the terminal setup may have cleared. Run takes the application id from the pod's first
 * owner, trades it for a token and passes that to the dialled connection, which streams until the
 * session ends.
 */
#include "internal/cmd/exec/exec.h"

#include <fmt/format.h>

#include "cmd/help/help.h"
#include "kube/cmdutil/check_err.h"
#include "kube/cmdutil/factory.h"
#include "kube/term/term.h"
#include "kube/util/json_member.h"
#include "kube/util/terminal.h"
#include "sdk/utils/utils.h"

namespace tavor::cmd::exec {
namespace {

constexpr const char* kTokenPath = "/pop/v1/kelvo/instance/webshellToken";
constexpr const char* kWebShellPath = "/websocket/qivraWebshell";
// Sent when no terminal reports a size, so that the remote shell still has one.
constexpr kube::term::Size kDefaultSize{80, 24};

constexpr const char* kExample = R"(
		# Switch to raw terminal mode; sends stdin to 'bash' in pod1 and sends stdout from 'bash' back to the client
		%s exec -it mypod -n myns -- /bin/bash
)";

// Unset and empty variables come out the same, so either one selects the default in the callers.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string WebShellHost() {
  std::string host = Getenv("TAVOR_WEBSHELL_HOST");
  return host.empty() ? "console." + sdk::ApiDomain() : host;
}

std::string WebShellOrigin(const std::string& host) {
  std::string origin = Getenv("TAVOR_WEBSHELL_ORIGIN");
  return origin.empty() ? "https://" + stream::SplitHostPort(host, "").first : origin;
}

Options::Options(kube::IOStreams streams) : streams_(streams) {
  streamOptions.isTerminalIn = [](int fd) { return kube::term::IsTerminal(fd); };
}

kube::Status Options::Complete(util::OrbisCloudFactory& factory,
                               const std::vector<std::string>& args) {
  // Checked before the factory is used, so a missing pod name is reported without building any
  // client.
  if (args.empty()) return kube::Fail("podName shouldn't be empty");
  // Whatever follows the pod name (a command after "--" included) is not used: the web
  // shell starts its own shell.
  podName = args[0];
  accountKey = factory.GetAccountKey();
  auto client = KUBE_TRY(service::NewClient(accountKey));
  call = service::CallWith(std::move(client));

  auto kube_factory = factory.NewCmdFactory();
  auto dynamic = KUBE_TRY(kube_factory->DynamicClient());
  // Run calls this after Complete has returned, so the client is captured by value rather than by
  // reference to the local.
  getPod = [dynamic](const std::string& ns, const std::string& name) {
    return dynamic->Resource({"", "v1", "pods"}, ns).Get(name);
  };
  // When the kubeconfig loader gives no namespace, ns keeps the value it had.
  if (auto info = kube_factory->ToRawKubeConfigLoader()->Namespace()) ns = info->name;

  // SetupTTY dereferences this pointer, so it must be set first. It points into this object, so
  // Options must stay at the same address from here on.
  streamOptions.streams = &streams_;
  tty = SetupTTY();
  return {};
}

// Picks the descriptors and decides on raw mode. It also clears streamOptions.TTY when no terminal
// can be had, which is how Validate learns of it.
TTY Options::SetupTTY() {
  kube::IOStreams& streams = *streamOptions.streams;
  if (!streamOptions.Stdin) {
    streamOptions.TTY = false;
    return TTY{-1, streams.out_fd, false};
  }
  if (streamOptions.TTY && streamOptions.isTerminalIn(streams.in_fd)) {
    kube::IOStreams standard = streamOptions.overrideStreams();
    return TTY{standard.in_fd, standard.out_fd, true};
  }
  // Reached only when both flags were given but the input is not a terminal, for example a pipe.
  // The warning gives the cause; Validate then refuses the session.
  if (streamOptions.TTY) {
    streamOptions.TTY = false;
    if (!streamOptions.Quiet) {
      streams.err << "Unable to use a TTY - input is not a terminal or the right kind of file\n";
    }
  }
  return TTY{streams.in_fd, streams.out_fd, false};
}

kube::Status Options::Validate() const {
  if (podName.empty() && ns.empty()) return kube::Fail("pod, namespace must be specified");
  if (!streamOptions.TTY || !streamOptions.Stdin) {
    return kube::Fail(
        "sorry, currently the exec command only supports start a new tty, please add \"-it\" for "
        "your command");
  }
  return {};
}

kube::Status Options::Run() {
  auto pod = KUBE_TRY(getPod(ns, podName));
  // Points into `pod`, which must therefore outlive it. A missing metadata object or owner list
  // gives null and ends in the same error as an empty list.
  const auto* owners = pod.contains("metadata") && pod["metadata"].is_object() &&
                               pod["metadata"].contains("ownerReferences")
                           ? &pod["metadata"]["ownerReferences"]
                           : nullptr;
  if (owners == nullptr || !owners->is_array() || owners->empty()) {
    return kube::Fail("pod's owner shouldn't be empty");
  }
  // The first owner is the application, whatever its kind says.
  std::string app_id = (*owners)[0].is_object() ? kube::StringMember((*owners)[0], "uid") : "";
  std::string token = KUBE_TRY(GetWebShellToken(app_id, podName));

  // The session writes straight to the descriptor, so text still buffered in the stream has to go
  // out first to keep its place.
  streams_.out.flush();
  // The pod lookup and the token request are done by now, so their errors return before the
  // terminal is switched to raw mode.
  return kube::term::Safe(tty.in, tty.Raw, [&]() -> kube::Status {
    std::optional<kube::term::SizeQueue> sizes;
    // Sizes are followed on the output if it is a terminal, otherwise on the input. The queue is
    // declared before the executor, which holds a plain pointer to it, and so is destroyed after
    // it.
    if (tty.Raw) sizes.emplace(kube::term::IsTerminal(tty.out) ? tty.out : tty.in);
    auto executor = KUBE_TRY(NewExecutor(token, sizes ? &*sizes : nullptr));
    return executor->Stream();
  });
}

kube::Result<std::string> Options::GetWebShellToken(const std::string& app_id,
                                                    const std::string& pod_name) {
  // The size is read once, here: the web shell starts the remote terminal with it.
  auto size = kube::term::GetSize(tty.out);
  // Output may be redirected while input is still a terminal, so the input is asked next, before
  // falling back to 80 by 24.
  if (!size) size = kube::term::GetSize(tty.in);
  if (!size) size = kDefaultSize;

  auto request = service::NewRequest("GET", kTokenPath);
  request->GetQueryParams() = {
      {"RegionId", accountKey.region},
      {"AppId", app_id},
      {"PodName", pod_name},
      {"Lines", std::to_string(size->height)},
      {"Columns", std::to_string(size->width)},
  };
  auto reply = call(*request);
  // A failed call is reported here; a call that was answered but refused shows up as Success being
  // false in the envelope below.
  if (!reply) return kube::Fail(service::FromSDK(reply.error()));
  auto envelope = KUBE_TRY(service::ParseEnvelope(reply->GetHttpContentString()));
  if (!envelope.Success) {
    return kube::Fail(kube::Error::Format("fail to get webshell token: {}, requestId: {}",
                                          envelope.Message, envelope.RequestId));
  }
  if (envelope.Data.is_object()) {
    auto token = envelope.Data.find("Token");
    if (token != envelope.Data.end() && token->is_string()) return token->get<std::string>();
  }
  return std::string();
}

kube::Result<std::unique_ptr<stream::Executor>> Options::NewExecutor(const std::string& token,
                                                                     kube::term::SizeQueue* sizes) {
  stream::DialOptions dial_options;
  dial_options.host = WebShellHost();
  // Derived from the host, so the host must be filled in first.
  dial_options.origin = WebShellOrigin(dial_options.host);
  dial_options.target =
      std::string(kWebShellPath) + "?" +
      sdk::utils::GetUrlFormedMap({{"region", accountKey.region}, {"tokenId", token}});
  // The web shell is reached through the same proxy as every other call of the program.
  auto proxy = sdk::ProxyForURL("https://" + dial_options.host + kWebShellPath);
  // The proxy is looked up by host and path alone; the query with the token is not part of that
  // URL.
  if (!proxy) return kube::Fail(service::FromSDK(proxy.error()));
  dial_options.proxy = *proxy;

  auto conn = KUBE_TRY(dial(dial_options));
  return std::make_unique<stream::Executor>(
      std::move(conn),
      stream::Option{
          .Stdin = tty.in, .Stdout = tty.out, .TTY = tty.Raw, .TerminalSizeQueue = sizes});
}

std::unique_ptr<cli::Command> NewCmdExec(std::shared_ptr<util::OrbisCloudFactory> factory,
                                         kube::IOStreams streams) {
  // Shared with the run callback, which keeps it alive: the flags below write through pointers
  // into this object when the command line is parsed.
  auto o = std::make_shared<Options>(streams);
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "exec -it POD -n NAMESPACE -- CMD";
  cmd->short_text = "Execute a command in a container";
  cmd->long_text = "Execute a command in a container.";
  cmd->example = help::Examples(help::Wrapper(kExample, 1));
  cmd->run = [o, factory](cli::Command&, const cli::Args& args) {
    if (kube::cmdutil::CheckErr(o->Complete(*factory, args))) return;
    if (kube::cmdutil::CheckErr(o->Validate())) return;
    kube::cmdutil::CheckErr(o->Run());
  };
  auto& flags = cmd->Flags();
  flags.BoolVarP(&o->streamOptions.Stdin, "stdin", "i", false, "Pass stdin to the container");
  flags.BoolVarP(&o->streamOptions.TTY, "tty", "t", false, "Stdin is a TTY");
  return cmd;
}

}  // namespace tavor::cmd::exec
