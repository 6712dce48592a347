#pragma once
// exec: an interactive terminal in an application instance through the service's web shell.
// The pod is read through the tunnel to find its application, a one-time web-shell token is
// asked of the service API, and the local terminal is streamed over a WebSocket to the web
// shell (stream/). Only an interactive terminal is supported: -i and -t are both required and
// no command is sent; the remote side starts its own shell.
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "internal/cmd/exec/stream/stream.h"
#include "internal/cmd/exec/stream/websocket.h"
#include "internal/cmd/service/service.h"
#include "internal/cmd/util/factory.h"
#include "kube/api/object.h"
#include "kube/util/io_streams.h"

namespace tavor::cmd::exec {

// The web shell's host and the Origin its handshake must carry. The defaults are the service
// console under the API domain; TAVOR_WEBSHELL_HOST and TAVOR_WEBSHELL_ORIGIN override them
// (a private console, or a local stand-in of the service).
std::string WebShellHost();
std::string WebShellOrigin(const std::string& host);

// The terminal the session runs on.
struct TTY {
  int in = -1;
  int out = -1;
  // Put `in` into raw mode while streaming.
  bool Raw = false;
};

struct StreamOptions {
  bool Stdin = false;
  bool TTY = false;
  bool Quiet = false;
  kube::IOStreams* streams = nullptr;
  // The process's own streams, which a raw terminal session uses.
  std::function<kube::IOStreams()> overrideStreams = kube::IOStreams::Standard;
  // Whether the input behind a file descriptor is a terminal.
  std::function<bool(int fd)> isTerminalIn;
};

class Options {
 public:
  explicit Options(kube::IOStreams streams);

  kube::Status Complete(util::OrbisCloudFactory& factory, const std::vector<std::string>& args);
  kube::Status Validate() const;
  kube::Status Run();

  kube::Result<std::string> GetWebShellToken(const std::string& app_id,
                                             const std::string& pod_name);
  kube::Result<std::unique_ptr<stream::Executor>> NewExecutor(const std::string& token,
                                                              kube::term::SizeQueue* sizes);
  TTY SetupTTY();

  StreamOptions streamOptions;
  TTY tty;
  ::tavor::options::AccountKey accountKey;
  std::string podName;
  std::string ns;

  // What Complete binds to the service, replaceable in tests.
  service::CallFunc call;
  std::function<kube::Result<kube::api::Object>(const std::string& ns, const std::string& name)>
      getPod;
  std::function<kube::Result<std::shared_ptr<stream::Conn>>(const stream::DialOptions&)> dial =
      stream::DialWebSocket;

 private:
  kube::IOStreams streams_;
};

std::unique_ptr<cli::Command> NewCmdExec(std::shared_ptr<util::OrbisCloudFactory> factory,
                                         kube::IOStreams streams);

}  // namespace tavor::cmd::exec
