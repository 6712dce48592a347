#include "internal/cmd/exec/stream/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>

#include "internal/cmd/exec/stream/websocket.h"
#include "kube/util/errors.h"

namespace tavor::cmd::exec::stream {
namespace {

// An in-memory connection: the test plays the remote side.
class FakeConn : public Conn {
 public:
  // A message from the remote side.
  void Push(std::string message) {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(message));
    changed_.notify_all();
  }
  // The remote side closes.
  void End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // Calls `reply` for each message the client sends, on the client's writing thread.
  std::function<void(FakeConn&, const std::string&)> on_text;

  kube::Result<std::string> Read() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !incoming_.empty() || ended_ || closed_; });
    if (incoming_.empty()) return kube::Fail("websocket: connection closed");
    std::string message = std::move(incoming_.front());
    incoming_.pop_front();
    return message;
  }
  kube::Status WriteText(std::string_view data) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return kube::Fail("websocket: closed");
      texts.emplace_back(data);
      changed_.notify_all();
    }
    if (on_text) on_text(*this, std::string(data));
    return {};
  }
  kube::Status WriteBinary(std::string_view data) override {
    std::lock_guard lock(mutex_);
    binaries.emplace_back(data);
    changed_.notify_all();
    return {};
  }
  void Close() override {
    std::lock_guard lock(mutex_);
    ++closes;
    closed_ = true;
    changed_.notify_all();
  }
  // Waits until the client has sent `count` text messages.
  void AwaitTexts(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return texts.size() >= count; });
  }
  void AwaitBinaries(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return binaries.size() >= count; });
  }

  std::vector<std::string> texts;
  std::vector<std::string> binaries;
  int closes = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> incoming_;
  bool ended_ = false;
  bool closed_ = false;
};

struct Pipe {
  Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseWrite();
    if (fds[0] >= 0) close(fds[0]);
  }
  void CloseWrite() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  std::string Drain() {
    CloseWrite();
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) all.append(buffer, n);
    return all;
  }
  int fds[2] = {-1, -1};
};

// Runs a session whose remote side sends `chunks` and then, when `end` is set, closes.
struct Session {
  std::shared_ptr<FakeConn> conn = std::make_shared<FakeConn>();
  Pipe in, out;
  kube::Status Run(const std::vector<std::string>& chunks, bool end = true) {
    for (const auto& c : chunks) conn->Push(c);
    if (end) conn->End();
    Executor executor(conn, Option{.Stdin = in.fds[0], .Stdout = out.fds[1]});
    return executor.Stream();
  }
};

const std::string kSuccess = R"({"metadata":{},"status":"Success"})";

TEST(Stream, RemoteOutputIsWrittenByteForByteUntilTheFinalStatus) {
  Session s;
  std::string raw = "\x1b[31mred\x1b[0m \xff\xfe caf\xc3\xa9\r\n";
  auto status = s.Run({"Connected\r\n", raw, "bye\r\n" + kSuccess, "after the end"}, false);
  EXPECT_TRUE(status.has_value());
  // The chunk holding the status (and the text before it in that chunk) is not output.
  EXPECT_EQ(s.out.Drain(), "Connected\r\n" + raw);
  EXPECT_EQ(s.conn->closes, 1);
}

TEST(Stream, AConnectionThatEndsWithoutStatusEndsTheSessionQuietly) {
  Session s;
  EXPECT_TRUE(s.Run({"partial output"}).has_value());
  EXPECT_EQ(s.out.Drain(), "partial output");
}

TEST(Stream, AStatusSplitAcrossMessagesIsOutputAndTheSessionEndsWithTheConnection) {
  Session s;
  EXPECT_TRUE(s.Run({kSuccess.substr(0, 10), kSuccess.substr(10)}).has_value());
  EXPECT_EQ(s.out.Drain(), kSuccess);
}

TEST(Stream, EachReadOfTheTerminalGoesOutAsOneTextMessage) {
  Session s;
  // The remote shell answers the second keystroke with the end of the session.
  s.conn->on_text = [](FakeConn& conn, const std::string& text) {
    if (text == "\x04") conn.Push(kSuccess);
  };
  std::thread typist([&] {
    ASSERT_EQ(write(s.in.fds[1], "ls\r", 3), 3);
    s.conn->AwaitTexts(1);
    ASSERT_EQ(write(s.in.fds[1], "\x04", 1), 1);
  });
  EXPECT_TRUE(s.Run({}, false).has_value());
  typist.join();
  EXPECT_EQ(s.conn->texts, (std::vector<std::string>{"ls\r", "\x04"}));
}

TEST(Stream, EndOfInputClosesTheConnectionWhichEndsTheSession) {
  Session s;
  s.in.CloseWrite();
  EXPECT_TRUE(s.Run({}, false).has_value());
  EXPECT_EQ(s.conn->closes, 1);
}

TEST(Stream, FailureStatusCarriesTheRemoteReasonAndExitCode) {
  Session s;
  auto status = s.Run(
      {R"({"metadata":{},"status":"Failure","message":"command terminated with non-zero exit code: exit status 3","reason":"NonZeroExitCode","details":{"causes":[{"reason":"ExitCode","message":"3"}]}})"});
  ASSERT_FALSE(status.has_value());
  const auto* exit = status.error().As<kube::ExitStatusError>();
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->status, 3);
  EXPECT_EQ(status.error().Message(), "command terminated with non-zero exit code: exit status 3");
}

TEST(FinalStatus, RecognisesTheMarkersAnywhereInAChunk) {
  struct Case {
    std::string chunk;
    bool final;
    bool ok;
    std::string message;  // for failures
    int exit_status;      // -1: no exit status carried
  };
  const Case cases[] = {
      {"plain output", false, false, "", -1},
      {"out" + kSuccess, true, true, "", -1},
      {R"({"metadata":{},"status":"Failure","reason":"InternalError"})", true, false,
       "InternalError", -1},
      {R"({"metadata":{},"status":"Failure","message":"boom","details":{"causes":[{"reason":"ExitCode","message":"x"}]}})",
       true, false, "boom", -1},
      {R"({"metadata":{},"status":"Failure")", true, false,
       "command terminated with a failure status", -1},
      {R"(x{"metadata":{},"status":"Failure","details":{"causes":[{"reason":"Other","message":"1"},{"reason":"ExitCode","message":"130"}]}})",
       true, false, "command terminated with a failure status", 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    auto end = FinalStatus(c.chunk);
    ASSERT_EQ(end.has_value(), c.final);
    if (!end) continue;
    ASSERT_EQ(end->has_value(), c.ok);
    if (c.ok) continue;
    EXPECT_EQ(end->error().Message(), c.message);
    const auto* exit = end->error().As<kube::ExitStatusError>();
    EXPECT_EQ(exit ? exit->status : -1, c.exit_status);
  }
}

TEST(Stream, TerminalSizeChangesGoOutAsResizeMessages) {
  int controller, terminal;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, &ws), 0);
  kube::term::SizeQueue sizes(terminal);
  Session s;
  std::thread resizer([&] {
    winsize bigger{};
    bigger.ws_col = 132;
    bigger.ws_row = 43;
    ioctl(terminal, TIOCSWINSZ, &bigger);
    raise(SIGWINCH);
    s.conn->AwaitBinaries(1);
    s.conn->Push(kSuccess);
  });
  Executor executor(
      s.conn, Option{.Stdin = s.in.fds[0], .Stdout = s.out.fds[1], .TerminalSizeQueue = &sizes});
  EXPECT_TRUE(executor.Stream().has_value());
  resizer.join();
  EXPECT_EQ(s.conn->binaries, (std::vector<std::string>{R"({"Height":43,"Width":132})"}));
  close(controller);
  close(terminal);
}

TEST(ProxyURL, Parts) {
  struct Case {
    std::string url, host, port, userinfo;
  };
  const Case cases[] = {
      {"http://proxy:3128", "proxy", "3128", ""},
      {"proxy.example", "proxy.example", "1080", ""},
      {"http://us%40er:p%3Ass@10.0.0.1:8080/", "10.0.0.1", "8080", "us@er:p:ss"},
      {"http://[::1]:3128", "::1", "3128", ""},
  };
  for (const auto& c : cases) {
    auto parsed = ParseProxyURL(c.url);
    ASSERT_TRUE(parsed.has_value()) << c.url;
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
    EXPECT_EQ(parsed->userinfo, c.userinfo) << c.url;
  }
  EXPECT_FALSE(ParseProxyURL("socks5://proxy:1080").has_value());
  EXPECT_FALSE(ParseProxyURL("http://:3128").has_value());
}

}  // namespace
}  // namespace tavor::cmd::exec::stream
