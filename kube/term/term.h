#pragma once
// Terminal pieces for interactive commands: the window size, raw mode that is restored on
// every way out (normal return, error, termination signal), and a source of size changes
// driven by SIGWINCH. The questions asked before printing (is it a terminal, its width,
// colour) live in kube/util/terminal.h.
#include <signal.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "kube/util/error.h"

namespace kube::term {

struct Size {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool operator==(const Size&) const = default;
};

// The window size of the terminal behind `fd`, or nothing when `fd` is not a terminal or
// reports no size.
std::optional<Size> GetSize(int fd);

// Runs `fn` with the terminal behind `fd` in raw mode when `raw` is set, and puts the previous
// mode back afterwards. The previous mode is also put back when the process is ended by
// SIGINT, SIGTERM, SIGHUP or SIGQUIT while `fn` runs: the signal then takes its default
// course (the process ends as killed by it). A terminal that cannot be switched to raw mode is
// an error and `fn` does not run.
Status Safe(int fd, bool raw, const std::function<Status()>& fn);

// Size changes of the terminal behind `fd`, one per SIGWINCH that actually changed it.
// Next() blocks until a change or Stop(); only one queue may exist at a time.
class SizeQueue {
 public:
  explicit SizeQueue(int fd);
  ~SizeQueue();
  SizeQueue(const SizeQueue&) = delete;
  SizeQueue& operator=(const SizeQueue&) = delete;

  // The new size, or nothing once Stop() was called. Safe to call from one other thread.
  std::optional<Size> Next();
  // Makes a waiting and every later Next() return nothing; safe from any thread.
  void Stop();

 private:
  int fd_;
  int winch_pipe_[2] = {-1, -1};
  int stop_pipe_[2] = {-1, -1};
  struct sigaction previous_ {};
  std::optional<Size> last_;
};

}  // namespace kube::term
