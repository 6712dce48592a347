/*
 * Tests the proxy command at three depths: the address and URL helpers alone, flag sets refused
 * before serving, and a full run. The full run puts the command on a second thread against the
 * test factory's server and uses the kubeconfig it writes both as the sign of readiness and as the
 * source of the port. Plain-socket requests follow, then a SIGTERM to the test's own process.
 */
#include "internal/cmd/proxy/proxy.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "kube/cmdtesting/test_factory.h"

namespace tavor::cmd::proxy {
namespace {

using kube::cmdtesting::Reply;
using kube::cmdtesting::TestFactory;
using ::testing::HasSubstr;

TEST(ProxyTest, AddressesAndURLs) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {{"127.0.0.1", true}, {"127.8.9.1", true}, {"localhost", true},
               {"::1", true},       {"[::1]", true},     {"0.0.0.0", false},
               {"::", false},       {"10.0.0.5", false}, {"proxy.internal", false}};
  // Any 127.x.x.x address counts, since only the top byte is compared; names other than localhost
  // are not resolved, so they are false.
  for (const auto& c : cases) EXPECT_EQ(IsLoopback(c.address), c.loopback) << c.address;

  // Trailing slashes go, so "/" adds nothing and "/custom/" adds "/custom"; a wildcard address
  // becomes loopback, in brackets for IPv6.
  EXPECT_EQ(ClientURL("127.0.0.1", 8001, "/"), "http://127.0.0.1:8001");
  EXPECT_EQ(ClientURL("0.0.0.0", 9000, "/custom/"), "http://127.0.0.1:9000/custom");
  EXPECT_EQ(ClientURL("::", 9000, "/"), "http://[::1]:9000");
  // A prefix under /api is not stripped, so it is no part of the server's address.
  EXPECT_EQ(ClientURL("127.0.0.1", 8001, "/api/"), "http://127.0.0.1:8001");
}

TEST(ProxyTest, RefusedFlagCombinations) {
  // The bad regexp fails in Complete, the others in Validate. Port 9000 matters: the socket
  // conflict is detected by a port that differs from the default 8001.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--address=0.0.0.0"}, "--address=0.0.0.0 serves beyond this host: give --accept-hosts"},
      {{"--unix-socket=/tmp/x.sock", "--port=9000"},
       "cannot set --unix-socket and --port at the same time"},
      {{"--unix-socket=/tmp/x.sock", "--write-kubeconfig=k"}, "--write-kubeconfig"},
      {{"--accept-hosts=^(oops"}, "error parsing regexp"},
  };
  for (const auto& c : cases) {
    TestFactory tf;
    auto r = tf.RunCmd(NewCmdProxy(tf.Factory(), tf.Streams()), c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args[0];
    // The "Starting to serve" line comes from RunProxy, which a refused command does not reach.
    EXPECT_EQ(r.out, "");
  }
}

std::string httpGet(int port, const std::string& target, const std::string& host) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "";
  }
  std::string req =
      "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 20 seconds bound each wait, not the whole exchange; "Connection: close" lets end of
    // stream mark the end of the response.
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The whole command: it writes a private kubeconfig naming the port it got, forwards through
// the toolkit's transport, and ends cleanly on SIGTERM.
TEST(ProxyTest, ServesUntilTerminated) {
  TestFactory tf;
  tf.Server().On("GET", "/api/v1/namespaces/demo/pods",
                 Reply::JSON({{"kind", "PodList"}, {"items", nlohmann::json::array()}}));
  auto dir =
      std::filesystem::temp_directory_path() / ("proxy-cmd-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string kubeconfig = (dir / "kubeconfig").string();

  // RunCmd blocks while the proxy serves, so it needs its own thread.
  auto run = std::async(std::launch::async, [&] {
    return tf.RunCmd(NewCmdProxy(tf.Factory(), tf.Streams()),
                     {"--port=0", "--write-kubeconfig=" + kubeconfig, "-n", "demo"});
  });
  // Waits at most 500 x 10 ms, about 5 seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(kubeconfig); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(kubeconfig));
  struct stat st {};
  ASSERT_EQ(::stat(kubeconfig.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::ifstream in(kubeconfig);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("namespace: \"demo\""));
  auto at = text.str().find("server: \"http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << text.str();
  // The searched text is 26 characters long, so the port starts there; stoi stops at the closing
  // quote.
  int port = std::stoi(text.str().substr(at + 26));

  std::string out;
  for (int i = 0; i < 100 && out.empty(); ++i) {  // the listener is up before the file is written
    out = httpGet(port, "/api/v1/namespaces/demo/pods", "localhost");
  }
  EXPECT_THAT(out, HasSubstr("HTTP/1.1 200 OK"));
  EXPECT_THAT(out, HasSubstr("PodList"));
  EXPECT_THAT(httpGet(port, "/api/v1/namespaces/demo/pods", "evil.example"), HasSubstr("403"));

  ::kill(::getpid(), SIGTERM);
  // The handlers are installed before Serve, so once a request has been answered SIGTERM shuts the
  // server down instead of killing the test process.
  auto r = run.get();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Starting to serve on 127.0.0.1:" + std::to_string(port) + "\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavor::cmd::proxy
