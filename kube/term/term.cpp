/*
 * Runs a function with the terminal in raw mode and reports changes of the window size. Safe
 * stores the old mode in a process-wide global, and either the scope's end or a termination signal
 * puts it back, whichever comes first. SizeQueue turns SIGWINCH into bytes on a pipe, so that Next
 * can wait for a resize and for Stop in a single poll. Both rely on globals that signal handlers
 * read, so one raw Safe call and one SizeQueue at a time is the rule.
 */
#include "kube/term/term.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace kube::term {
namespace {

// What the termination handler needs to put the terminal back. Signal handlers may only touch
// plain data, so this is a fixed global rather than something owned by Safe's caller.
struct Saved {
  // Whoever swaps this to false does the restoring, so the handler and RestoreOnExit cannot both
  // do it.
  std::atomic<bool> active{false};
  int fd = -1;
  termios mode{};
};
Saved g_saved;

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndDie(int sig) {
  if (g_saved.active.exchange(false)) tcsetattr(g_saved.fd, TCSANOW, &g_saved.mode);
  // Let the signal end the process the way it would have without us.
  signal(sig, SIG_DFL);
  // The signal is blocked while its handler runs, so the raised one stays pending and takes its
  // default action once the handler returns.
  raise(sig);
}

// Installs the handlers for the termination signals and puts the previous ones back when
// it goes out of scope.
class TerminationGuard {
 public:
  TerminationGuard() {
    struct sigaction action {};
    action.sa_handler = RestoreAndDie;
    sigemptyset(&action.sa_mask);
    // Blocking all four signals during the handler keeps a second one from interrupting the
    // restore.
    for (int sig : kTerminationSignals) sigaddset(&action.sa_mask, sig);
    for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
      sigaction(kTerminationSignals[i], &action, &previous_[i]);
    }
  }
  ~TerminationGuard() {
    for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
      sigaction(kTerminationSignals[i], &previous_[i], nullptr);
    }
  }
  TerminationGuard(const TerminationGuard&) = delete;
  TerminationGuard& operator=(const TerminationGuard&) = delete;

 private:
  struct sigaction previous_[std::size(kTerminationSignals)]{};
};

// Puts the saved mode back when the scope ends, whichever way it ends.
class RestoreOnExit {
 public:
  ~RestoreOnExit() {
    if (g_saved.active.exchange(false)) tcsetattr(g_saved.fd, TCSANOW, &g_saved.mode);
  }
};

// Holds -1 while no queue is listening, which makes OnWinch do nothing.
std::atomic<int> g_winch_write{-1};

void OnWinch(int) {
  // The write may change errno, and the interrupted code could be about to read it.
  int saved_errno = errno;
  int fd = g_winch_write.load();
  if (fd >= 0) {
    char one = 1;
    (void)!write(fd, &one, 1);
  }
  errno = saved_errno;
}

}  // namespace

std::optional<Size> GetSize(int fd) {
  if (fd < 0 || isatty(fd) != 1) return std::nullopt;
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return Size{ws.ws_col, ws.ws_row};
}

Status Safe(int fd, bool raw, const std::function<Status()>& fn) {
  if (!raw) return fn();
  termios previous{};
  if (tcgetattr(fd, &previous) != 0) {
    return Fail(Error::Format("unable to read the terminal mode: {}", std::strerror(errno)));
  }
  termios mode = previous;
  cfmakeraw(&mode);
  // A read returns as soon as one byte is there and waits without a time limit until then.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;

  TerminationGuard signals;
  g_saved.fd = fd;
  g_saved.mode = previous;
  // Set last, because a signal arriving earlier must not restore from a descriptor or mode that is
  // not filled in yet.
  g_saved.active = true;
  // Declared after the guard and so destroyed before it: the mode is back before the old signal
  // handlers are.
  RestoreOnExit restore;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    return Fail(
        Error::Format("unable to switch the terminal to raw mode: {}", std::strerror(errno)));
  }
  return fn();
}

SizeQueue::SizeQueue(int fd) : fd_(fd), last_(GetSize(fd)) {
  int winch[2];
  // Without O_NONBLOCK the draining loop in Next would hang on the empty pipe, and a full pipe
  // could block the signal handler.
  if (pipe2(winch, O_CLOEXEC | O_NONBLOCK) == 0) {
    winch_pipe_[0] = winch[0];
    winch_pipe_[1] = winch[1];
    g_winch_write = winch[1];
    struct sigaction action {};
    action.sa_handler = OnWinch;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, &previous_);
  }
  (void)!pipe2(stop_pipe_, O_CLOEXEC);
}

SizeQueue::~SizeQueue() {
  if (winch_pipe_[0] >= 0) {
    // The old handler returns before the descriptors are closed, so that a late SIGWINCH cannot
    // write to a closed or reused one.
    sigaction(SIGWINCH, &previous_, nullptr);
    g_winch_write = -1;
    close(winch_pipe_[0]);
    close(winch_pipe_[1]);
  }
  if (stop_pipe_[0] >= 0) {
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
  }
}

std::optional<Size> SizeQueue::Next() {
  if (winch_pipe_[0] < 0 || stop_pipe_[0] < 0) return std::nullopt;
  while (true) {
    pollfd fds[2] = {{stop_pipe_[0], POLLIN, 0}, {winch_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      // A signal interrupts poll even when its handler was installed with SA_RESTART.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The stop byte is never read, so every later call ends here as well.
    if (fds[0].revents != 0) return std::nullopt;
    char drain[64];
    // Emptying the pipe folds a burst of resizes into one report of the current size.
    while (read(winch_pipe_[0], drain, sizeof drain) > 0) {
    }
    auto size = GetSize(fd_);
    // A window that goes from 80x24 to 100x30 and back before this check reports nothing. An
    // unreadable size is not reported either, and the wait goes on.
    if (size && size != last_) {
      last_ = size;
      return size;
    }
  }
}

void SizeQueue::Stop() {
  if (stop_pipe_[1] >= 0) {
    char one = 1;
    (void)!write(stop_pipe_[1], &one, 1);
  }
}

}  // namespace kube::term
