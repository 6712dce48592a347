/*
 * Runs a program with its output streams connected to two pipes and copies what arrives into the
 * caller's streams. RunProgram resolves the name through LookPath, spawns the process, closes its
 * own write ends, drains both pipes until they end, and only then waits for the exit status. That
 * order matters: waiting before draining could block forever on a program stuck at a full pipe.
 * Pipe closes the remaining descriptors on every return path.
 */
#include "internal/cmd/diff/program.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

// POSIX leaves this declaration to the program. Handing it to posix_spawn gives the child the
// current environment.
extern char** environ;

namespace tavor::cmd::diff {
namespace {

// Folders usually carry execute permission too, so the regular-file test is what rules them out.
// stat follows symbolic links.
bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The path of `name` as Go's exec.LookPath finds it.
std::optional<std::string> LookPath(const std::string& name) {
  // A name with a slash is a path already and is not searched for.
  if (name.find('/') != std::string::npos) {
    return IsExecutable(name) ? std::optional<std::string>(name) : std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  // The <= admits an empty last entry, which means the current folder. For "/bin:" the first entry
  // ends at 4, start becomes 5, equal to the size, and one more pass tries "./name".
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (!name.empty() && IsExecutable(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Go's names for the signals a diff program is likely to die of.
std::string SignalName(int sig) {
  switch (sig) {
    case SIGKILL:
      return "killed";
    case SIGTERM:
      return "terminated";
    case SIGINT:
      return "interrupt";
    case SIGSEGV:
      return "segmentation fault";
    case SIGABRT:
      return "aborted";
    case SIGPIPE:
      return "broken pipe";
    default:
      break;
  }
  // Lower-cases the first letter to match the names above, e.g. "Hangup" becomes "hangup". The
  // cast is needed because tolower is undefined for negative values.
  std::string text = strsignal(sig);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
};

}  // namespace

kube::Result<int> RunProgram(const std::vector<std::string>& argv, std::ostream& out,
                             std::ostream& err) {
  // Go's exec.Command runs no program for an empty name ("KUBECTL_EXTERNAL_DIFF= diff").
  if (argv.empty() || argv.front().empty()) return kube::Fail(kube::Error::New("exec: no command"));
  auto path = LookPath(argv.front());
  if (!path) {
    return kube::Fail(kube::Error::New("executable file not found in $PATH"));
  }
  Pipe out_pipe, err_pipe;
  // Close-on-exec keeps the pipe descriptors themselves out of the child; the copies dup2 makes
  // below do not inherit the flag.
  if (::pipe2(out_pipe.fds, O_CLOEXEC) != 0 || ::pipe2(err_pipe.fds, O_CLOEXEC) != 0) {
    return kube::Fail(fmt::format("pipe: {}", std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.fds[1], STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno. argv[0] stays as the caller
  // wrote it; only the path is the resolved one.
  int rc = ::posix_spawn(&pid, path->c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return kube::Fail(fmt::format("fork/exec {}: {}", *path, std::strerror(rc)));
  ::close(out_pipe.fds[1]);
  // Marks the end as closed so ~Pipe does not close that number again. While a write end stayed
  // open here, the read loop would never see the end of the stream.
  out_pipe.fds[1] = -1;
  ::close(err_pipe.fds[1]);
  err_pipe.fds[1] = -1;

  // Both streams are drained together so that neither pipe fills up and stalls the program.
  std::array<pollfd, 2> polls = {pollfd{out_pipe.fds[0], POLLIN, 0},
                                 pollfd{err_pipe.fds[0], POLLIN, 0}};
  std::array<std::ostream*, 2> sinks = {&out, &err};
  int open_streams = 2;
  char buffer[65536];
  while (open_streams > 0) {
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < polls.size(); ++i) {
      // Tests for any event, not just POLLIN, because a closed pipe may report POLLHUP alone. poll
      // ignores negative descriptors.
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      ssize_t n = ::read(polls[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->write(buffer, n);
      } else if (n == 0 || errno != EINTR) {
        // End of stream or a real read error retires this entry; an interrupted read is simply
        // retried. The descriptor itself is still closed by ~Pipe.
        polls[i].fd = -1;
        --open_streams;
      }
    }
  }
  out.flush();
  err.flush();

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kube::Fail(fmt::format("wait: {}", std::strerror(errno)));
  }
  if (WIFSIGNALED(status)) return kube::Fail("signal: " + SignalName(WTERMSIG(status)));
  // Any normal exit is a value, not an error, so the caller decides what 1 or 2 means.
  return WEXITSTATUS(status);
}

}  // namespace tavor::cmd::diff
