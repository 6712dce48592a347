#include "internal/cmd/exec/stream/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "kube/util/errors.h"
#include "kube/util/json_member.h"
#include "kube/util/log.h"

namespace tavor::cmd::exec::stream {
namespace {

constexpr std::size_t kCopyBufferSize = 32 * 1024;

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The remote exit code named by a Kubernetes failure status: the "ExitCode" cause.
std::optional<int> ExitCodeOf(const nlohmann::json& status) {
  auto details = status.find("details");
  if (details == status.end() || !details->is_object()) return std::nullopt;
  auto causes = details->find("causes");
  if (causes == details->end() || !causes->is_array()) return std::nullopt;
  for (const auto& cause : *causes) {
    if (!cause.is_object() || kube::StringMember(cause, "reason") != "ExitCode") continue;
    std::string text = kube::StringMember(cause, "message");
    if (text.empty() || text.size() > 9) continue;
    int code = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      code = code * 10 + (c - '0');
    }
    return code;
  }
  return std::nullopt;
}

kube::Error RemoteFailure(std::string_view text) {
  // The status text normally arrives whole; a cut one still ends the session as a failure.
  std::string message;
  std::optional<int> code;
  auto status = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (status.is_object()) {
    message = kube::StringMember(status, "message");
    if (message.empty()) message = kube::StringMember(status, "reason");
    code = ExitCodeOf(status);
  }
  if (message.empty()) message = "command terminated with a failure status";
  if (code) return kube::Error::Make<kube::ExitStatusError>(message, *code);
  return kube::Error::New(message);
}

}  // namespace

std::string ResizeMessage(kube::term::Size size) {
  return nlohmann::json{{"Width", size.width}, {"Height", size.height}}.dump();
}

std::optional<kube::Status> FinalStatus(std::string_view chunk) {
  if (auto at = chunk.find(kFailureMarker); at != std::string_view::npos) {
    return kube::Fail(RemoteFailure(chunk.substr(at)));
  }
  if (chunk.find(kSuccessMarker) != std::string_view::npos) return kube::Status{};
  return std::nullopt;
}

kube::Status Executor::Stream() {
  int cancel[2];
  if (pipe2(cancel, O_CLOEXEC) != 0) {
    return kube::Fail(kube::Error::Format("unable to start the session: {}", std::strerror(errno)));
  }
  std::atomic<bool> cancelled{false};
  std::once_flag closed;
  auto close_once = [&] { std::call_once(closed, [&] { conn_->Close(); }); };
  // A keystroke that could not be sent means the connection broke: the session ends with that
  // error, since the read side then only sees the close that follows.
  std::mutex broken_mutex;
  std::optional<kube::Error> broken;

  // Input: every read of the terminal becomes one text message, so a keystroke leaves at once.
  std::thread input([&] {
    std::string buffer(kCopyBufferSize, '\0');
    while (true) {
      pollfd fds[2] = {{cancel[0], POLLIN, 0}, {option_.Stdin, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        kube::log::Error(fmt::format("reading the terminal: {}", std::strerror(errno)));
        break;
      }
      if (fds[0].revents != 0) break;
      ssize_t n = read(option_.Stdin, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) kube::log::Error(fmt::format("reading the terminal: {}", std::strerror(errno)));
      if (n <= 0) break;
      auto sent = conn_->WriteText(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (!sent) {
        if (!cancelled) {
          std::lock_guard lock(broken_mutex);
          broken = sent.error();
        }
        break;
      }
    }
    close_once();
  });

  // Output: written unchanged until a final status text or the end of the connection. The
  // chunk that holds the status text is not written: it is the session's bookkeeping, not
  // the remote terminal's output. A connection that breaks before the status ends the
  // session with its error.
  std::promise<kube::Status> stop;
  std::thread output([&] {
    bool stopped = false;
    bool output_failed = false;
    kube::Status ended;
    while (true) {
      auto chunk = conn_->Read();
      if (!chunk) ended = kube::Fail(chunk.error());
      if (!chunk || !*chunk) break;
      if (stopped) continue;
      if (auto end = FinalStatus(**chunk)) {
        stop.set_value(*end);
        stopped = true;
        continue;
      }
      if (!output_failed && !WriteAll(option_.Stdout, **chunk)) {
        kube::log::Error(fmt::format("writing the output: {}", std::strerror(errno)));
        output_failed = true;
      }
    }
    if (!stopped) {
      std::lock_guard lock(broken_mutex);
      if (ended && broken) ended = kube::Fail(*broken);
      stop.set_value(ended);
    }
  });

  std::thread resize;
  if (option_.TerminalSizeQueue != nullptr) {
    resize = std::thread([&] {
      while (auto size = option_.TerminalSizeQueue->Next()) {
        if (!conn_->WriteBinary(ResizeMessage(*size))) break;
      }
    });
  }

  kube::Status result = stop.get_future().get();
  // Closing before joining matters: a write stuck on a peer that stopped reading would
  // otherwise keep the input task, and so the session, alive.
  cancelled = true;
  (void)!write(cancel[1], "x", 1);
  if (option_.TerminalSizeQueue != nullptr) option_.TerminalSizeQueue->Stop();
  close_once();
  input.join();
  output.join();
  if (resize.joinable()) resize.join();
  close(cancel[0]);
  close(cancel[1]);
  return result;
}

}  // namespace tavor::cmd::exec::stream
