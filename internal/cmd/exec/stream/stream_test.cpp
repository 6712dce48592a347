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

#include "internal/cmd/exec/stream/memory_peer.h"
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
  // The remote side closes in order.
  void End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  // The connection breaks with `why`.
  void Break(std::string why) {
    std::lock_guard lock(mutex_);
    broken_ = std::move(why);
    ended_ = true;
    changed_.notify_all();
  }
  // Sending text fails with `why` (the connection broke under a keystroke).
  void BreakWrites(std::string why) {
    std::lock_guard lock(mutex_);
    write_broken_ = std::move(why);
  }
  // Calls `reply` for each message the client sends, on the client's writing thread.
  std::function<void(FakeConn&, const std::string&)> on_text;

  kube::Result<std::optional<std::string>> Read() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !incoming_.empty() || ended_ || closed_; });
    if (incoming_.empty()) {
      if (!broken_.empty() && !closed_) return kube::Fail(broken_);
      return std::nullopt;
    }
    std::string message = std::move(incoming_.front());
    incoming_.pop_front();
    return message;
  }
  kube::Status WriteText(std::string_view data) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return kube::Fail("websocket: closed");
      if (!write_broken_.empty()) return kube::Fail(write_broken_);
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
  std::string broken_;
  std::string write_broken_;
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

TEST(Stream, ABrokenConnectionIsTheSessionsErrorAfterTheOutputBeforeIt) {
  Session s;
  s.conn->Push("partial output");
  s.conn->Break("websocket: close 1006 (abnormal closure): unexpected EOF");
  Executor executor(s.conn, Option{.Stdin = s.in.fds[0], .Stdout = s.out.fds[1]});
  auto status = executor.Stream();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), "websocket: close 1006 (abnormal closure): unexpected EOF");
  EXPECT_EQ(s.out.Drain(), "partial output");
}

TEST(Stream, AKeystrokeThatCannotBeSentEndsTheSessionWithItsError) {
  Session s;
  s.conn->BreakWrites("websocket: broken pipe");
  ASSERT_EQ(write(s.in.fds[1], "ls\r", 3), 3);
  auto status = s.Run({}, false);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), "websocket: broken pipe");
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

std::string Close(unsigned code, std::string_view reason = "") {
  std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  return ServerFrame(8, payload + std::string(reason));
}

TEST(PieceReader, MessagesArePassedOnWholeOrInPiecesOfTheLimit) {
  // With 10-byte pieces: a short message whole, one of 25 bytes in two frames as 10 + 10 + 5,
  // an empty one as it is.
  std::string raw = ServerFrame(1, "hello") + ServerFrame(2, std::string(15, 'x'), false) +
                    ServerFrame(0, std::string(10, 'y')) + ServerFrame(2, "") + Close(1000);
  auto r = ReadFromMemoryPeer(raw, 10);
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.pieces, (std::vector<std::string>{"hello", "xxxxxxxxxx", "xxxxxyyyyy", "yyyyy", ""}));
  EXPECT_TRUE(r.ended);
  EXPECT_FALSE(r.error.has_value());
}

TEST(PieceReader, AMessageBeyondTheStreamsOwnLimitIsRead) {
  // WebSocket streams refuse messages over 16 MiB by default.
  auto r = ReadFromMemoryPeer(ServerFrame(2, std::string(17 << 20, 'z')) + Close(1000));
  ASSERT_EQ(r.pieces.size(), 17u);
  for (const auto& piece : r.pieces) EXPECT_EQ(piece.size(), kPieceSize);
  EXPECT_TRUE(r.ended);
  EXPECT_FALSE(r.error.has_value());
}

TEST(PieceReader, HowTheConnectionEndsDecidesTheError) {
  struct Case {
    std::string name, raw;
    bool closed_here;
    std::string error;  // empty: an orderly end
  };
  const Case cases[] = {
      {"normal close", Close(1000), false, ""},
      {"close without a code", ServerFrame(8, ""), false, ""},
      {"close with an error code", Close(1011, "boom\x1b[2J"), false,
       "websocket: close 1011 (internal server error): boom\\x1b[2J"},
      {"close with an application code", Close(4000, "bye"), false, "websocket: close 4000: bye"},
      {"lost without a close", ServerFrame(1, "partial"), false,
       "websocket: close 1006 (abnormal closure): unexpected EOF"},
      {"lost after the client began to close", ServerFrame(1, "partial"), true, ""},
      {"invalid UTF-8 in a text frame", ServerFrame(1, "ok") + ServerFrame(1, "caf\xc3 \xff"),
       false, "websocket: invalid UTF-8 in text frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ReadFromMemoryPeer(c.raw, kPieceSize, c.closed_here);
    ASSERT_TRUE(r.ended);
    EXPECT_EQ(r.error ? r.error->Message() : "", c.error);
  }
  // What came before the invalid text is still passed on; the invalid text is not.
  auto r = ReadFromMemoryPeer(ServerFrame(1, "ok") + ServerFrame(1, "caf\xc3 \xff"));
  EXPECT_EQ(r.pieces, (std::vector<std::string>{"ok"}));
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
