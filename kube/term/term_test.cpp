/*
 * Runs the raw-mode wrapper and the size queue against a kernel pseudo-terminal, so the mode flags
 * and window sizes checked are real ones. The fixture opens a fresh pair for each of its tests and
 * closes it afterwards; the tests read the mode or change the size through the terminal side. The
 * test without the fixture uses a pipe, a valid descriptor that is no terminal.
 */
#include "kube/term/term.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace kube::term {
namespace {

// A pseudo-terminal pair whose terminal side stands in for the user's terminal.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    ASSERT_EQ(openpty(&controller_, &terminal_, nullptr, nullptr, &ws), 0);
  }
  void TearDown() override {
    close(controller_);
    close(terminal_);
  }
  bool IsRaw() {
    termios mode{};
    tcgetattr(terminal_, &mode);
    // One of the three flags still set is enough to make this false, as on a newly opened pair.
    return (mode.c_lflag & (ICANON | ECHO | ISIG)) == 0;
  }
  void Resize(std::uint16_t cols, std::uint16_t rows) {
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    ASSERT_EQ(ioctl(terminal_, TIOCSWINSZ, &ws), 0);
  }

  int controller_ = -1;
  int terminal_ = -1;
};

TEST_F(Pty, SafeRunsInRawModeAndRestoresTheModeOnSuccessAndOnError) {
  ASSERT_FALSE(IsRaw());
  for (bool fail : {false, true}) {
    bool ran_raw = false;
    auto status = Safe(terminal_, true, [&]() -> Status {
      // Sampled inside the callback, because the mode is already back once Safe returns.
      ran_raw = IsRaw();
      if (fail) return Fail("remote went away");
      return {};
    });
    EXPECT_TRUE(ran_raw);
    EXPECT_EQ(status.has_value(), !fail);
    EXPECT_FALSE(IsRaw()) << "mode not restored, fail=" << fail;
  }
}

TEST_F(Pty, SafeWithoutRawLeavesTheModeAlone) {
  bool raw_inside = true;
  EXPECT_TRUE(Safe(terminal_, false, [&]() -> Status {
                raw_inside = IsRaw();
                return {};
              }).has_value());
  EXPECT_FALSE(raw_inside);
}

TEST(Terminal, SafeOnSomethingThatIsNotATerminalFailsWithoutRunning) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  bool ran = false;
  auto status = Safe(fds[0], true, [&]() -> Status {
    ran = true;
    return {};
  });
  EXPECT_FALSE(status.has_value());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(GetSize(fds[0]).has_value());
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Pty, SizeQueueReportsChangesAndStops) {
  EXPECT_EQ(GetSize(terminal_), (Size{80, 24}));
  SizeQueue queue(terminal_);
  Resize(120, 40);
  // raise() returns only after a handler has run in this thread, so the signal comes before Next()
  // without any waiting.
  raise(SIGWINCH);
  EXPECT_EQ(queue.Next(), (Size{120, 40}));

  // A signal without a change yields nothing; Stop ends the wait.
  raise(SIGWINCH);
  // Stop() may land before Next() starts to wait or during the wait; both must give nothing.
  std::thread stopper([&] { queue.Stop(); });
  EXPECT_EQ(queue.Next(), std::nullopt);
  stopper.join();
}

}  // namespace
}  // namespace kube::term
